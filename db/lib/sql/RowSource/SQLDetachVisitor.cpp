#include "db/lib/sql/RowSource/SQLDetachVisitor.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLDetachVisitor::VisitRowSource(SQLRowSource *rowSource) {
    rowSource->SetState(SQL_RS_PREPARED);
}

void SQLDetachVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    try {
        fetch->DoDetach();
    } catch (...) {
        if (failure_ == nullptr) failure_ = std::current_exception();
    }
}

void SQLDetachVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->SetAttachValue(0);
    cloner->AcceptOnClones(this);
}

void SQLDetachVisitor::VisitTextContent(SQLRSSCTextContent *textContent) {
    textContent->SetAttachValue(0);
}

void SQLDetachVisitor::VisitInSubquery(SQLRSSCInSubquery *condition) {
    condition->ForgetKeptRows();
}

void SQLDetachVisitor::RethrowFailure() const {
    if (failure_ != nullptr) std::rethrow_exception(failure_);
}
