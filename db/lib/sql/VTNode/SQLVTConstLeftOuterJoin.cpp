#include "db/lib/sql/VTNode/SQLVTConstLeftOuterJoin.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

SQLVTConstLeftOuterJoin::~SQLVTConstLeftOuterJoin() {
    delete child_;
    delete condition_;
}

SQLVTNode *SQLVTConstLeftOuterJoin::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTConstLeftOuterJoin::BuildRetryFilter() called");
}

SQLRowSource *SQLVTConstLeftOuterJoin::DoCreateRS() {
    SQLRowSource *childRS = child_->CreateRS();
    SQLRSSCSearchCond *condition = nullptr;
    try {
        condition = condition_->CreateRSSC();
        return new SQLRSConstLeftOuterJoin(childRS, condition);
    } catch (...) {
        delete condition;
        delete childRS;
        throw;
    }
}

const SQLColumnDescriptor *SQLVTConstLeftOuterJoin::GetColumnDescriptor(int position) {
    return child_->GetColumnDescriptor(position);
}

int SQLVTConstLeftOuterJoin::GetNumCols() {
    return child_->GetNumCols();
}

int SQLVTConstLeftOuterJoin::IsForUpdate() {
    SQL_INTERNAL_ERROR("SQLVTConstLeftOuterJoin::IsForUpdate() called");
}

void SQLVTConstLeftOuterJoin::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "VTConstLeftOuterJoin(";
    trace.EndLine();
    trace.Indent();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    child_->Print();
    if (!trace.AtLineStart()) trace.EndLine();
    trace.Unindent();
    trace << "JoinCond:";
    trace.EndLine();
    trace.Indent();
    condition_->Print();
    if (!trace.AtLineStart()) trace.EndLine();
    trace.Unindent();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

SQLVTNode *SQLVTConstLeftOuterJoin::MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int,
                                                        List<const char *> *, SQLWhereUsedFunc) {
    SQL_INTERNAL_ERROR("SQLVTConstLeftOuterJoin::MapColumnNamesToIds() called");
}

void SQLVTConstLeftOuterJoin::DeriveTypes() {
    child_->DeriveTypes();
    condition_->CheckTypes();
}

void SQLVTConstLeftOuterJoin::CheckArrays() {
    child_->CheckArrays();
    condition_->CheckArrays();
}

void SQLVTConstLeftOuterJoin::SetIndexHintsOnTables(List<SQLVTIndexHint> *) {
    SQL_INTERNAL_ERROR("SQLVTConstLeftOuterJoin::SetIndexHintsOnTables() called");
}

SQLVTReferenceEdge::~SQLVTReferenceEdge() {
    delete condition;
}
