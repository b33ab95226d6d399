/*
 * Stands in a cloner's template for a table whose company is not yet known, and turns into a real
 * fetch when cloned. DoClone is the heart: it looks for the company parameter in the clone context
 * and, when it is there, reads its current value and builds the fetch and its role filter. Without
 * it the result is another placeholder. Nearly all other row-source operations end in
 * UnexpectedMessage, since the template itself is never run.
 */
#include "db/lib/sql/RowSource/SQLRSCompnrTable.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/Schema/SQLRolesCache.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/c_compnr.h"

namespace {

// A separate function because the lookup happens in the constructor's initialiser list. Only the
// "not exists" exception becomes error 513; others pass through unchanged.
SQLSchemaPtr LookupSchema(const char *tableName) {
    try {
        return SQLSchema::Lookup(tableName);
    } catch (const SQLSchemaExNotExists &) {
        throw SQLExZDBError(513);
    }
}

}  // namespace

SQLRSCompnrTable::SQLRSCompnrTable(const char *tableName, SQLParameter *dataLanguageParameter,
                                   SQLParameter *compnrParameter, const SQLIndexSpec *indexHints)
    : tableName_(nullptr),
      schema_(LookupSchema(tableName)),
      dataLanguageParameter_(dataLanguageParameter),
      compnrParameter_(compnrParameter),
      indexHints_(),
      hasIndexHints_(indexHints != nullptr) {
    if (indexHints != nullptr) indexHints_ = *indexHints;
    // Allocated last: a constructor that throws does not run the destructor, so nothing after this
    // line may fail, or the copy would leak.
    tableName_ = SQLStrDup(tableName);
}

SQLRSCompnrTable::~SQLRSCompnrTable() {
    delete[] tableName_;
}

SQLRowSource *SQLRSCompnrTable::Simplify(SQLRSSimplifyInfo *usage) {
    SQLSimplifyTracePart(this, "SQLRSCompnrTable", usage, "in-out");
    return this;
}

// This and the following refusals have no return statement, so they depend on UnexpectedMessage
// never returning. Pushed hints, filters and projections do not get this far, because the cloner
// puts them in nodes above its template.
int SQLRSCompnrTable::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    UnexpectedMessage("RejectsAllOnNullifiedCols");
}
void SQLRSCompnrTable::PushHints(const SQLHints *) {
    UnexpectedMessage("PushHints");
}
SQLRowSource *SQLRSCompnrTable::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSCompnrTable::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSCompnrTable::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSCompnrTable::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSCompnrTable::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSCompnrTable::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
SQLRowSource *SQLRSCompnrTable::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *,
                                            int *) {
    UnexpectedMessage("CombineJoin");
}
void SQLRSCompnrTable::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    UnexpectedMessage("createTokenString");
}
void SQLRSCompnrTable::createNatSubquery() {
    UnexpectedMessage("createNatSubquery");
}
void SQLRSCompnrTable::DoPrepare(SQLRSPrepareContext *) {
    UnexpectedMessage("DoPrepare");
}
SQLValueStore *SQLRSCompnrTable::DoGetValueStoreAddr(int) {
    UnexpectedMessage("DoGetValueStoreAddr");
}
int SQLRSCompnrTable::DoSetMaxRows(int) {
    UnexpectedMessage("DoSetMaxRows");
}
void SQLRSCompnrTable::DoExec() {
    UnexpectedMessage("DoExec");
}
int SQLRSCompnrTable::DoFetch() {
    UnexpectedMessage("DoFetch");
}
int SQLRSCompnrTable::DoSkipRows(int) {
    UnexpectedMessage("DoSkipRows");
}
int SQLRSCompnrTable::DoBreak() {
    UnexpectedMessage("DoBreak");
}

SQLRowSource *SQLRSCompnrTable::DoClone(SQLCloneContext *context) {
    int fixed = 0;
    // The context lists the parameters whose values are fixed for this clone. They are matched by
    // pointer, so a different parameter holding the same company does not count.
    if (context != nullptr)
        for (int more = context->First(); more && !fixed; more = context->Next())
            fixed = *context->Current() == compnrParameter_;
    // The copy shares both parameters, so a later clone with the company fixed can still resolve
    // it.
    if (!fixed)
        return new SQLRSCompnrTable(tableName_, dataLanguageParameter_, compnrParameter_,
                                    hasIndexHints_ ? &indexHints_ : nullptr);
    // The value is read once and built into the fetch, so the parameter must be set before
    // cloning, and later changes do not affect this clone. The cloner has already refused numbers
    // outside 0 to 999, so the narrowing to 16 bits loses nothing.
    const int logical = compnrParameter_->GetInteger();
    const int physical = map_compnr(static_cast<int16_t>(logical), find_compnr_map(tableName_));
    std::unique_ptr<SQLRowSource> fetch(
        new SQLRSNetFetch(tableName_, physical, hasIndexHints_ ? &indexHints_ : nullptr));
    // The role lookup may mark the data language as used; the statement's mark stays as it was.
    int32_t languageUsed = 0;
    // Roles go by the logical company, rows by the physical one. If the mapping sends 200 to 100,
    // the fetch reads company 100 under the restriction for 200.
    SQLRSSCSearchCond *restriction =
        SQLRolesCache::GetSearchCond(tableName_, dataLanguageParameter_, &languageUsed, logical);
    // No restriction for this table and company, so the bare fetch is the whole clone.
    if (restriction == nullptr) return fetch.release();
    try {
        // The fetch is released only once the filter exists. If the constructor throws, the
        // unique_ptr still deletes the fetch and the handler below deletes the restriction.
        SQLRowSource *filter = new SQLRSFilter(fetch.get(), restriction);
        fetch.release();
        return filter;
    } catch (...) {
        delete restriction;
        throw;
    }
}

void SQLRSCompnrTable::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSCompnrTable");
    trace << "name: " << tableName_;
    trace.EndLine();
    trace << "CompnrParameters: ";
    compnrParameter_->Print();
    PrintClose();
}

void SQLRSCompnrTable::DoAccept(SQLVisitor *visitor) {
    // There is no input to descend into, so the visit ends with this node on the stack.
    visitor->PushRowSource(this);
}
