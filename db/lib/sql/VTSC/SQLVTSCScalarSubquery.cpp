/*
 * Makes a query usable as a value expression by handing each step on to the query node it owns.
 * Name resolution comes first: it may put another node in subquery_ and makes sure that the query
 * has exactly one column. Cast, AddTypes and GetDepth then read the descriptor of column 0, and
 * CreateRSSC wraps the query's row source for the runtime.
 */
#include "db/lib/sql/VTSC/SQLVTSCScalarSubquery.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// The flags that pass into a scalar subquery: 0x08, 0x10 and 0x100.
constexpr int kSubqueryFlags = 0x118;

}  // namespace

SQLVTSCScalarSubquery::~SQLVTSCScalarSubquery() {
    delete subquery_;
}

SQLVTSCValueExpr *SQLVTSCScalarSubquery::Cast(int type, int) {
    int columnType = subquery_->GetColumnDescriptor(0)->GetType();
    // The allowance runs one way: REAL asked of an INTEGER column passes, INTEGER asked of a REAL
    // column throws.
    if (type == columnType || (type == ZSQL_REAL && columnType == ZSQL_INTEGER)) return this;
    const char *name = SQLUtil::TypeName(type);
    throw SQLExSyntaxError("42T19",
                           String("Invalid type ") + (name ? name : "?") + " for scalar subquery",
                           lineNumber);
}

SQLRSSCValueExpr *SQLVTSCScalarSubquery::CreateRSSC() {
    SQLRowSource *rs = subquery_->CreateRS();
    try {
        return new SQLRSSCScalarSubquery(rs);
    } catch (...) {
        delete rs;
        throw;
    }
}

void SQLVTSCScalarSubquery::AddTypes(SQLTypeSet &set) {
    set.Add(subquery_->GetColumnDescriptor(0)->GetType());
}

void SQLVTSCScalarSubquery::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "ScalarSubquery(";
    trace.EndLine();
    trace.Indent();
    subquery_->Print();
    trace.Unindent();
    trace << ")";
}

void SQLVTSCScalarSubquery::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCScalarSubquery::MapColumnIds() called");
}

SQLVTSCValueExpr *SQLVTSCScalarSubquery::MapColumnNamesToIds(SQLVTScope *scope,
                                                             SQLParseInfo *parseInfo, int flags,
                                                             SQLWhereUsedFunc whereUsed, int) {
    // Tested before anything is resolved, so this error leaves the query node and the scope as
    // they were.
    if (flags & kSQLVTMapInSetFunction)
        throw SQLExSyntaxError("42I90", "Subquery used in set function specification",
                               subquery_->lineNumber);
    // The mask drops every other flag of the surrounding expression: 0x109 goes in as 0x108. The
    // node returned replaces the old one and is what the destructor deletes.
    subquery_ = subquery_->MapColumnNamesToIds(scope, parseInfo, flags & kSubqueryFlags, nullptr,
                                               whereUsed);
    // Popped before the column count is tested, so that the query's level is off the scope even
    // when 42I25 is thrown.
    delete scope->Pop();
    if (subquery_->GetNumCols() != 1)
        throw SQLExSyntaxError("42I25",
                               "SELECT clause of scalar subquery contains more than 1 item",
                               subquery_->lineNumber);
    return this;
}

int SQLVTSCScalarSubquery::GetDepth() {
    const SQLColumnDescriptor *d = subquery_->GetColumnDescriptor(0);
    return d->GetType() == ZSQL_ML_STRING ? 1 : d->GetDepth();
}

void SQLVTSCScalarSubquery::CheckTypes() {
    subquery_->DeriveTypes();
}

void SQLVTSCScalarSubquery::CheckArrays() {
    subquery_->CheckArrays();
}
