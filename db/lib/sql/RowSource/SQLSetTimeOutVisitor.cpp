/*
 * Passes one stored deadline to whichever node is visited; a cloner is instead handed the visitor
 * itself, so its clones get the same value.
 */
#include "db/lib/sql/RowSource/SQLSetTimeOutVisitor.h"

#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLSetTimeOutVisitor::VisitRowSource(SQLRowSource *rowSource) {
    rowSource->SetDeadline(deadline_);
}

void SQLSetTimeOutVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    fetch->DoSetTimeOut(deadline_);
}

void SQLSetTimeOutVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->AcceptOnClones(this);
}
