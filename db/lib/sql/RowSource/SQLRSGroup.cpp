#include "db/lib/sql/RowSource/SQLRSGroup.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

void SQLRSGroupCol::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "GroupCol(" << column;
    if (language >= 0) trace << ", language=" << language;
    trace << ")";
}

SQLRSGroupSpec::SQLRSGroupSpec(int setFunction, SQLRSSCValueExpr *argument)
    : column(-1), language(-1), kind(kSetFunction), setFunction(setFunction) {
    expression.New(argument);
}

void SQLRSGroupSpec::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "GroupSpec(";
    switch (kind) {
        case kGroupColumn:
            trace << column;
            if (language >= 0) trace << ", language=" << language;
            break;
        case kSetFunction: {
            static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
            trace << (setFunction >= 0 && setFunction <= 4 ? kNames[setFunction] : "?(");
            if (!expression.IsNull()) expression->Print();
            trace << ")";
            break;
        }
        default:
            trace << "COUNT(*)";
            break;
    }
    trace << ")";
}

SQLRSGroup::SQLRSGroup(SQLRowSource *child, List<SQLRSGroupCol> *groupColumns,
                       List<SQLRSGroupSpec> *groupSpecs)
    : child_(child),
      groupColumns_(groupColumns),
      groupSpecs_(groupSpecs),
      sortSpec_(nullptr),
      nullsAfterData_(1),
      descriptors_(nullptr) {}

SQLRSGroup::~SQLRSGroup() {
    delete child_;
    delete groupColumns_;
    delete groupSpecs_;
    delete sortSpec_;
    delete descriptors_;
    for (int i = 0; i < languageExpressions_.Count(); ++i) delete languageExpressions_[i];
}

const SQLColumnDescriptor *SQLRSGroup::DoGetColumnDescriptor(int column) {
    if (descriptors_ == nullptr) {
        const int count = groupSpecs_->Count();
        std::unique_ptr<Array<SQLColumnDescriptor>> made(
            new Array<SQLColumnDescriptor>(count > 0 ? count : 1));
        const SQLColumnDescriptor count32(static_cast<const char *>(nullptr), ZSQL_INTEGER, 0, 0,
                                          SQLColumnDescriptor::kSchemaKind,
                                          SQLColumnDescriptor::kNotNullable, 1);
        for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
            const SQLRSGroupSpec &spec = *groupSpecs_->Current();
            if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
                const SQLColumnDescriptor *d = child_->GetColumnDescriptor(spec.column);
                if (d == nullptr) SQL_INTERNAL_ERROR("Unexpected group column %d", spec.column);
                if (spec.language < 0)
                    made->Append(*d);
                else
                    made->Append(SQLColumnDescriptor(d->GetName(), ZSQL_STRING, d->GetLength(),
                                                     d->IsMultibyte(), d->GetKind(),
                                                     d->GetNullability(), 1));
            } else if (spec.kind == SQLRSGroupSpec::kCountStar) {
                made->Append(count32);
            } else if (spec.kind != SQLRSGroupSpec::kSetFunction) {
                SQL_INTERNAL_ERROR("Unexpected type %d", spec.kind);
            } else if (spec.setFunction == SQL_SET_COUNT) {
                made->Append(count32);
            } else if (spec.setFunction == SQL_SET_AVG) {
                made->Append(SQLColumnDescriptor(static_cast<const char *>(nullptr), ZSQL_REAL, 0,
                                                 0, SQLColumnDescriptor::kSchemaKind,
                                                 SQLColumnDescriptor::kNullable, 1));
            } else if (spec.setFunction >= SQL_SET_MIN && spec.setFunction <= SQL_SET_SUM) {
                SQLColumnDescriptor a;
                spec.expression->GetColumnDescriptor(&a);
                made->Append(SQLColumnDescriptor(static_cast<const char *>(nullptr), a.GetType(),
                                                 a.GetLength(), a.IsMultibyte(), a.GetKind(),
                                                 SQLColumnDescriptor::kNullable, a.GetDepth()));
            } else {
                SQL_INTERNAL_ERROR("Unexpected type");
            }
        }
        descriptors_ = made.release();
    }
    if (column < 0 || column >= descriptors_->Count()) return nullptr;
    return &(*descriptors_)[column];
}

SQLRowSource *SQLRSGroup::Simplify(SQLRSSimplifyInfo *) {
    throw SQLExUnsupported("Grouping (GROUP BY, HAVING or a set function) not supported");
}
SQLRowSource *SQLRSGroup::PushDown(const SQLHints *, pSQLRSSCSearchCondList *) {
    throw SQLExUnsupported("Grouping (GROUP BY, HAVING or a set function) not supported");
}

SQLRowSource *SQLRSGroup::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSGroup::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}

SQLRowSource *SQLRSGroup::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    List<SQLRSGroupCol> *columns = nullptr;
    List<SQLRSGroupSpec> *specs = nullptr;
    try {
        columns = new List<SQLRSGroupCol>(*groupColumns_);
        specs = new List<SQLRSGroupSpec>();
        for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
            SQLRSGroupSpec spec = *groupSpecs_->Current();
            if (!spec.expression.IsNull()) spec.expression.New(spec.expression->Clone(context));
            specs->Append(spec);
        }
        return new SQLRSGroup(child, columns, specs);
    } catch (...) {
        delete specs;
        delete columns;
        delete child;
        throw;
    }
}

void SQLRSGroup::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSGroup");
    trace << "Group Columns:";
    trace.EndLine();
    for (int more = groupColumns_->First(); more; more = groupColumns_->Next()) {
        groupColumns_->Current()->Print();
        trace.EndLine();
    }
    if (sortSpec_ != nullptr) {
        trace << "Sort Column Ids:";
        trace.EndLine();
        for (int more = sortSpec_->First(); more; more = sortSpec_->Next()) {
            sortSpec_->Current()->Print();
            trace.EndLine();
        }
        trace << "Sorts NULLs after data: ";
        trace.WriteBool(nullsAfterData_);
        trace.EndLine();
    }
    trace << "Group Specifications:";
    trace.EndLine();
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        groupSpecs_->Current()->Print();
        PrintNewLine();
    }
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSGroup::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        SQLRSGroupSpec *spec = groupSpecs_->Current();
        if (spec->kind == SQLRSGroupSpec::kSetFunction && !spec->expression.IsNull())
            spec->expression->Accept(visitor);
    }
    visitor->VisitGroup(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
