#include "db/lib/sql/RowSource/SQLRSSetBufferSizeVisitor.h"

#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLRSSetBufferSizeVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    fetch->SetBufferSize(size_);
}

void SQLRSSetBufferSizeVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->SetBufferSizeValue(size_);
    cloner->AcceptOnClones(this);
}
