#include "db/lib/sql/RowSource/SQLAttachVisitor.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLAttachVisitor::VisitRowSource(SQLRowSource *rowSource) {
    rowSource->SetState(SQL_RS_ATTACHED);
}

void SQLAttachVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    fetch->DoAttach(sessionId_);
}

void SQLAttachVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->SetAttachValue(sessionId_);
    cloner->AcceptOnClones(this);
}

void SQLAttachVisitor::VisitTextContent(SQLRSSCTextContent *textContent) {
    textContent->SetAttachValue(sessionId_);
}
