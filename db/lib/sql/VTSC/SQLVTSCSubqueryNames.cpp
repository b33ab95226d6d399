/*
 * Resolves the names of a query nested in an expression against the enclosing scope, once a set
 * function's argument has been ruled out as its place.
 */
#include "db/lib/sql/VTSC/SQLVTSCSubqueryNames.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"

namespace {

// The flags that pass into a subquery: 0x08, 0x10 and 0x100.
constexpr int kSubqueryFlags = 0x118;

}  // namespace

SQLVTNode *SQLVTSCResolveSubquery(SQLVTNode *subquery, SQLVTScope *scope, SQLParseInfo *parseInfo,
                                  int flags, SQLWhereUsedFunc whereUsed) {
    if (flags & kSQLVTMapInSetFunction)
        throw SQLExSyntaxError("42I90", "Subquery used in set function specification",
                               subquery->lineNumber);
    // The mask drops all other bits: flags 0x218 reach the query as 0x018.
    SQLVTNode *resolved =
        subquery->MapColumnNamesToIds(scope, parseInfo, flags & kSubqueryFlags, nullptr, whereUsed);
    delete scope->Pop();
    return resolved;
}
