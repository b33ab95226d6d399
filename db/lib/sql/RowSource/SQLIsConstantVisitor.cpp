/*
 * Lowers a result that starts at 1; nothing raises it again, so the order of visits does not
 * matter.
 */
#include "db/lib/sql/RowSource/SQLIsConstantVisitor.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLIsConstantVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    if (!fetch->IsConstant(GetSubqueryDepth())) result_ = 0;
}

void SQLIsConstantVisitor::VisitCloner(SQLRSCloner *) {
    result_ = 0;
}

void SQLIsConstantVisitor::VisitColumnRef(SQLRSSCColumnRef *reference) {
    // Level 0 at depth 1 gives 1, the subquery's own row; level -1 gives 0.
    if (reference->GetLevel() + GetSubqueryDepth() <= 0) result_ = 0;
}

void SQLIsConstantVisitor::VisitParameterRef(SQLRSSCParameterRef *) {
    result_ = 0;
}
