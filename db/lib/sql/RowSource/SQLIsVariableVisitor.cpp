/*
 * Raises a result that starts at 0; nothing lowers it again, so one variable node decides for the
 * whole tree.
 */
#include "db/lib/sql/RowSource/SQLIsVariableVisitor.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLIsVariableVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    if (fetch->IsVariable(GetSubqueryDepth())) result_ = 1;
}

void SQLIsVariableVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->GetTemplate()->Accept(this);
    PopRowSources(1);
}

void SQLIsVariableVisitor::VisitColumnRef(SQLRSSCColumnRef *reference) {
    // Level -1 at depth 1 gives 0 and counts; level 0 gives 1.
    if (reference->GetLevel() + GetSubqueryDepth() <= 0) result_ = 1;
}
