#include "db/lib/sql/VTNode/SQLVTUnion.h"

#include <cstring>
#include <memory>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRSUnion.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTColumnScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTProject.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// Name-resolution flag: the FROM tables carry their unreferenced-row action (clear/unref node).
constexpr int kMapUnrefActions = 0x02;

const char kNoName[] = "";

}  // namespace

SQLColumnDescriptor SQLVTUnionColumn(const SQLColumnDescriptor &l, const SQLColumnDescriptor &r,
                                     int column, int line) {
    int type;
    if (l.GetType() == r.GetType())
        type = l.GetType();
    else if ((l.GetType() == ZSQL_INTEGER && r.GetType() == ZSQL_REAL) ||
             (l.GetType() == ZSQL_REAL && r.GetType() == ZSQL_INTEGER))
        type = ZSQL_REAL;
    else if ((l.GetType() == ZSQL_STRING && r.GetType() == ZSQL_ML_STRING) ||
             (l.GetType() == ZSQL_ML_STRING && r.GetType() == ZSQL_STRING))
        type = ZSQL_ML_STRING;
    else
        throw SQLExSyntaxError(
            "42T21",
            String("Incompatible types for UNION column ") + std::to_string(column).c_str(), line);
    bool depthsAgree;
    if (type == ZSQL_ML_STRING) {
        auto fits = [](const SQLColumnDescriptor &d) {
            return d.GetType() == ZSQL_ML_STRING ||
                   (d.GetType() == ZSQL_STRING && d.GetDepth() == 1);
        };
        depthsAgree = fits(l) && fits(r);
    } else {
        depthsAgree = l.GetDepth() == r.GetDepth();
    }
    if (!depthsAgree)
        throw SQLExSyntaxError(
            "42T22",
            String("Incompatible array depth for UNION column ") + std::to_string(column).c_str(),
            line);
    const char *name = kNoName;
    if (l.GetName() != nullptr && r.GetName() != nullptr &&
        std::strcmp(l.GetName(), r.GetName()) == 0)
        name = l.GetName();
    return SQLUnionColumnDescriptor(l, r, name);
}

SQLVTUnion::SQLVTUnion(SQLVTNode *left, SQLVTNode *right, int all)
    : left_(left), right_(right), all_(all), descriptors_(nullptr) {}

SQLVTUnion::~SQLVTUnion() {
    delete descriptors_;
    delete left_;
    delete right_;
}

SQLVTNode *SQLVTUnion::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    throw SQLExSyntaxError("42I74", "A RETRY clause cannot be used in a UNION query", 0);
}

SQLRowSource *SQLVTUnion::DoCreateRS() {
    std::unique_ptr<SQLRowSource> left(left_->CreateRS());
    std::unique_ptr<SQLRowSource> right(right_->CreateRS());
    SQLRowSource *result = new SQLRSUnion(left.get(), right.get(), all_);
    left.release();
    right.release();
    return result;
}

const SQLColumnDescriptor *SQLVTUnion::GetColumnDescriptor(int position) {
    if (descriptors_ == nullptr) return left_->GetColumnDescriptor(position);
    return &(*descriptors_)[position];
}

void SQLVTUnion::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    SQLVTPrintOpen("VTUnion");
    SQLVTPrintField("All", all_);
    SQLVTPrintNewLine();
    trace << "LeftChild:";
    trace.EndLine();
    trace.Indent();
    left_->Print();
    trace.Unindent();
    SQLVTPrintNewLine();
    trace << "RightChild:";
    trace.EndLine();
    trace.Indent();
    right_->Print();
    trace.Unindent();
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}

SQLVTNode *SQLVTUnion::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                           List<const char *> *tableNames,
                                           SQLWhereUsedFunc whereUsed) {
    int leftFlags = flags & ~kMapUnrefActions;
    int rightFlags = flags & ~(kMapUnrefActions | kSQLVTMapTopLevel);
    if (!all_) {
        leftFlags &= ~kSQLVTMapWholeMLValue;
        rightFlags &= ~kSQLVTMapWholeMLValue;
    }
    left_ = left_->MapColumnNamesToIds(scope, parseInfo, leftFlags, tableNames, whereUsed);
    std::unique_ptr<SQLVTScopeLevel> leftLevel(scope->Pop());
    right_ = right_->MapColumnNamesToIds(scope, parseInfo, rightFlags, tableNames, whereUsed);
    std::unique_ptr<SQLVTScopeLevel> rightLevel(scope->Pop());
    const int n = left_->GetNumCols();
    if (right_->GetNumCols() != n)
        throw SQLExSyntaxError("42I71", "Queries in UNION have different number of result columns",
                               lineNumber);
    auto descriptors = std::make_unique<Array<SQLColumnDescriptor>>(n > 0 ? n : 1);
    for (int i = 0; i < n; ++i)
        descriptors->Append(SQLVTUnionColumn(*left_->GetColumnDescriptor(i),
                                             *right_->GetColumnDescriptor(i), i + 1, lineNumber));
    SQLVTSCCompnrSet *set = nullptr;
    if (tableNames != nullptr && tableNames->Count() > 0) {
        const int ansi = (flags & kSQLVTMapAnsi) != 0;
        SQLVTSCCompnrSet *leftSet =
            SQLVTScope::FindCompnrSetInLevel(nullptr, leftLevel.get(), ansi);
        SQLVTSCCompnrSet *rightSet =
            SQLVTScope::FindCompnrSetInLevel(nullptr, rightLevel.get(), ansi);
        if (leftSet != nullptr && rightSet != nullptr) {
            leftSet->AddSetRef(rightSet);
            rightSet->AddSetRef(leftSet);
            set = leftSet;
        }
    }
    auto columns = std::make_unique<Array<SQLVTColumnScopeEntry>>(n > 0 ? n : 1);
    for (int i = 0; i < n; ++i)
        columns->Append(SQLVTColumnScopeEntry("", (*descriptors)[i], -1, set, nullptr, nullptr, 0,
                                              SQLVTUnrefSpecRefPtr()));
    auto *level = new SQLVTColumnScopeLevel(columns.get(), nullptr, nullptr);
    columns.release();
    scope->Push(level);
    delete descriptors_;
    descriptors_ = descriptors.release();
    return this;
}

void SQLVTUnion::DeriveTypes() {
    left_->DeriveTypes();
    right_->DeriveTypes();
}

void SQLVTUnion::CheckArrays() {
    left_->CheckArrays();
    right_->CheckArrays();
}

void SQLVTUnion::SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) {
    if (indexHints == nullptr || indexHints->Count() == 0) return;
    indexHints->First();
    throw SQLExSyntaxError("42I76", "Index hint specified on UNION query",
                           indexHints->Current()->lineNumber);
}
