#include "db/lib/sql/VTNode/SQLVTClearUnref.h"

#include <memory>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "platform/al_resource_general.h"

namespace {

// Name-resolution flag: the FROM tables carry their unreferenced-row action into the scope.
constexpr int kMapUnrefActions = 0x02;

void PrintIds(const List<int> &ids) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    SQLVTPrintLabel("ColumnIds");
    List<int> walk(ids);
    int first = 1;
    for (int more = walk.First(); more; more = walk.Next()) {
        if (!first) trace << ",";
        trace << *walk.Current();
        first = 0;
    }
}

void PrintGroup(const char *name, const intList *ids) {
    SQLVTPrintNewLine();
    SQLVTPrintOpen(name);
    PrintIds(*ids);
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}

// Deletes the operations of a list that never reached a row source, and the list.
void DeleteOperations(SQLRSClearUnref::OperationList *ops) {
    for (int more = ops->First(); more; more = ops->Next()) delete *ops->Current();
    delete ops;
}

}  // namespace

SQLVTClearUnref::SQLVTClearUnref(SQLVTNode *child)
    : child_(child),
      clearColumnIds_(nullptr),
      unrefColumnIds_(nullptr),
      clearUnrefSpecs_(nullptr),
      columnCount_(0) {}

SQLVTClearUnref::~SQLVTClearUnref() {
    delete child_;
    delete unrefColumnIds_;
    delete clearColumnIds_;
    if (clearUnrefSpecs_ != nullptr) {
        for (int more = clearUnrefSpecs_->First(); more; more = clearUnrefSpecs_->Next())
            delete *clearUnrefSpecs_->Current();
        delete clearUnrefSpecs_;
    }
}

SQLVTNode *SQLVTClearUnref::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTClearUnref::BuildRetryFilter() called");
    return nullptr;
}

SQLVTNode *SQLVTClearUnref::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                int flags, List<const char *> *tableNames,
                                                SQLWhereUsedFunc whereUsed) {
    child_ = child_->MapColumnNamesToIds(scope, parseInfo, flags | kMapUnrefActions, tableNames,
                                         whereUsed);
    columnCount_ = scope->GetNumCols();
    for (int i = 0; i < columnCount_; ++i) {
        int32_t action = 0;
        SQLVTUnrefSpecRefPtr spec;
        scope->GetColumnNullSpec(i, &action, &spec);
        if (action == 1) {
            if (clearColumnIds_ == nullptr) clearColumnIds_ = new intList;
            clearColumnIds_->Append(i);
        } else if (action == 2) {
            if (unrefColumnIds_ == nullptr) unrefColumnIds_ = new intList;
            unrefColumnIds_->Append(i);
        } else if (action == 3 && !spec.IsNull()) {
            if (clearUnrefSpecs_ == nullptr) clearUnrefSpecs_ = new SpecList;
            SQLVTClearUnrefSpec *group = nullptr;
            for (int more = clearUnrefSpecs_->First(); more && group == nullptr;
                 more = clearUnrefSpecs_->Next()) {
                SQLVTClearUnrefSpec *candidate = *clearUnrefSpecs_->Current();
                if (candidate->key->GetNumber() == spec->GetNumber()) group = candidate;
            }
            if (group == nullptr) {
                auto made = std::make_unique<SQLVTClearUnrefSpec>(spec);
                clearUnrefSpecs_->Append(made.get());
                group = made.release();
            }
            group->Append(i);
        }
    }
    return this;
}

SQLRowSource *SQLVTClearUnref::DoCreateRS() {
    std::unique_ptr<SQLRowSource> rs(child_->CreateRS());
    auto *ops = new SQLRSClearUnref::OperationList;
    try {
        auto append = [ops](intList *ids, int mode, List<SQLRSSCValueExpr *> *keys) {
            std::unique_ptr<SQLRSClearUnref::SQLRSClearUnrefOp> op(
                new SQLRSClearUnref::SQLRSClearUnrefOp(ids, mode, keys));
            ops->Append(op.get());
            op.release();
        };
        if (unrefColumnIds_ != nullptr) append(new intList(*unrefColumnIds_), 1, nullptr);
        if (clearColumnIds_ != nullptr) append(new intList(*clearColumnIds_), 0, nullptr);
        if (clearUnrefSpecs_ != nullptr) {
            for (int more = clearUnrefSpecs_->First(); more; more = clearUnrefSpecs_->Next()) {
                SQLVTClearUnrefSpec *group = *clearUnrefSpecs_->Current();
                std::unique_ptr<SQLRSClearUnref::SQLRSClearUnrefOp> op(
                    new SQLRSClearUnref::SQLRSClearUnrefOp(new intList(*group), 2,
                                                           new List<SQLRSSCValueExpr *>));
                auto *row = dynamic_cast<SQLVTSCRowValueConstr *>(group->key->GetReferringRow());
                if (row != nullptr) {
                    for (int m = row->FirstValue(); m; m = row->NextValue()) {
                        std::unique_ptr<SQLRSSCValueExpr> key(row->CurrentValue()->CreateRSSC());
                        op->foreignKeys->Append(key.get());
                        key.release();
                    }
                }
                // The row source makes the value slots when it is prepared.
                ops->Append(op.get());
                op.release();
            }
        }
    } catch (...) {
        DeleteOperations(ops);
        throw;
    }
    char fill = al_res_noref_ch != 0 ? al_res_noref_ch : '*';
    SQLRSClearUnref *result;
    try {
        result = new SQLRSClearUnref(rs.get(), ops, fill);
    } catch (...) {
        DeleteOperations(ops);
        throw;
    }
    rs.release();
    return result;
}

void SQLVTClearUnref::Print() {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintOpen("VTClearUnref");
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (clearColumnIds_ != nullptr) PrintGroup("ClearSpec", clearColumnIds_);
    if (unrefColumnIds_ != nullptr) PrintGroup("UnrefSpec", unrefColumnIds_);
    if (clearUnrefSpecs_ != nullptr) {
        for (int more = clearUnrefSpecs_->First(); more; more = clearUnrefSpecs_->Next()) {
            SQLVTClearUnrefSpec *group = *clearUnrefSpecs_->Current();
            SQLVTPrintNewLine();
            SQLVTPrintOpen("ClearUnrefSpec");
            PrintIds(*group);
            SQLVTPrintLabel("Key");
            trace << "ClearUnrefKey(" << group->key->GetNumber() << ",";
            auto *row = dynamic_cast<SQLVTSCRowValueConstr *>(group->key->GetReferringRow());
            if (row != nullptr) row->Print();
            trace << ")";
            SQLVTPrintNewLine();
            SQLVTPrintClose();
        }
    }
    SQLVTPrintNewLine();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    child_->Print();
    trace.Unindent();
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}
