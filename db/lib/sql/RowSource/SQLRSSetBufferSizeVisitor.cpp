#include "db/lib/sql/RowSource/SQLRSSetBufferSizeVisitor.h"

#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLRSSetBufferSizeVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    fetch->SetBufferSize(size_);
}
