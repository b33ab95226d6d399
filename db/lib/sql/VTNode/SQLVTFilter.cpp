#include "db/lib/sql/VTNode/SQLVTFilter.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

SQLVTFilter::~SQLVTFilter() {
    delete condition_;
    delete child_;
}

SQLVTNode *SQLVTFilter::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTFilter::BuildRetryFilter() called");
}

SQLRowSource *SQLVTFilter::DoCreateRS() {
    SQLRowSource *childRS = child_->CreateRS();
    SQLRSSCSearchCond *condition = nullptr;
    try {
        condition = condition_->CreateRSSC();
        return new SQLRSFilter(childRS, condition);
    } catch (...) {
        delete condition;
        delete childRS;
        throw;
    }
}

const SQLColumnDescriptor *SQLVTFilter::GetColumnDescriptor(int position) {
    return child_->GetColumnDescriptor(position);
}

int SQLVTFilter::GetNumCols() {
    return child_->GetNumCols();
}

int SQLVTFilter::IsForUpdate() {
    return child_->IsForUpdate();
}

void SQLVTFilter::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "VTFilter(";
    trace.EndLine();
    trace.Indent();
    trace << "SearchCond: ";
    trace.EndLine();
    trace.Indent();
    condition_->Print();
    if (!trace.AtLineStart()) trace.EndLine();
    trace.Unindent();
    trace << "Child: ";
    trace.EndLine();
    trace.Indent();
    child_->Print();
    if (!trace.AtLineStart()) trace.EndLine();
    trace.Unindent();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

SQLVTNode *SQLVTFilter::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                            List<const char *> *tableNames,
                                            SQLWhereUsedFunc whereUsed) {
    child_ = child_->MapColumnNamesToIds(scope, parseInfo, flags, tableNames, whereUsed);
    condition_->MapColumnNamesToIds(scope, parseInfo, flags & ~kSQLVTMapWholeMLValue, whereUsed);
    return this;
}

void SQLVTFilter::DeriveTypes() {
    child_->DeriveTypes();
    condition_->CheckTypes();
}

void SQLVTFilter::CheckArrays() {
    child_->CheckArrays();
    condition_->CheckArrays();
}

void SQLVTFilter::SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) {
    child_->SetIndexHintsOnTables(indexHints);
}

int SQLVTFilter::IsGroupByQuery() {
    return child_->IsGroupByQuery();
}
