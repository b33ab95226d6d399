/*
 * Frees the expressions still held, because the list's elements are plain pointers.
 */
#include "db/lib/sql/VTSC/SQLVTSCValueExprList.h"

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

SQLVTSCValueExprList::~SQLVTSCValueExprList() {
    for (int more = list_.First(); more; more = list_.Next()) delete *list_.Current();
}
