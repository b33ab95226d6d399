#include "db/lib/sql/RowSource/SQLForgetKeptRowsVisitor.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"

void SQLForgetKeptRowsVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->AcceptOnClones(this);
}

void SQLForgetKeptRowsVisitor::VisitInSubquery(SQLRSSCInSubquery *condition) {
    condition->ForgetKeptRows();
}
