#include "db/lib/sql/RowSource/SQLRSPrepare.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSPrepare::~SQLRSPrepare() {
    delete child_;
}

SQLRowSource *SQLRSPrepare::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSPrepare::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSPrepare::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSPrepare::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSPrepare::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSPrepare::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
int SQLRSPrepare::RowSetIsPrepared() {
    UnexpectedMessage("RowSetIsPrepared");
}
SQLRowSource *SQLRSPrepare::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    UnexpectedMessage("CombineJoin");
}

SQLRowSource *SQLRSPrepare::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    try {
        return new SQLRSPrepare(child);
    } catch (...) {
        delete child;
        throw;
    }
}

void SQLRSPrepare::DoPrint() {
    PrintOpen("SQLRSPrepare");
    SQLTraceStream::Instance() << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSPrepare::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    visitor->VisitPrepare(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
