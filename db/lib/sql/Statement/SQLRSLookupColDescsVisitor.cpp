#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"

void SQLRSLookupColDescsVisitor::VisitColumnRef(SQLRSSCColumnRef *reference) {
    SQLRowSource *source = GetRowSource(-reference->GetLevel());
    if (source == nullptr)
        SQL_INTERNAL_ERROR("Column reference of level %d has no row source", reference->GetLevel());
    const SQLColumnDescriptor *descriptor = source->GetColumnDescriptor(reference->GetColumn());
    if (descriptor == nullptr)
        SQL_INTERNAL_ERROR("Column %d of %s has no descriptor", reference->GetColumn(),
                           source->ClassName());
    reference->SetDescriptor(*descriptor);
}

void SQLRSLookupColDescsVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->GetTemplate()->Accept(this);
    PopRowSources(1);
}
