// Name resolution of a query nested in a predicate or an expression (EXISTS, IN and scalar
// subqueries): the rules the three share.
#pragma once

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLParseInfo;
class SQLVTScope;

// Resolves `subquery` (owned by the caller throughout) under the outer `scope`: 42I90
// "Subquery used in set function specification" at the query's line when `flags` hold 0x20 (a
// set function's argument); else the query's MapColumnNamesToIds with only the flags 0x08, 0x10
// and 0x100, after which the level the query left on the scope is removed and deleted, so that
// the scope holds as many levels as before. Returns the node that stands in the query's place.
// Errors of the query's resolution pass on.
SQLVTNode *SQLVTSCResolveSubquery(SQLVTNode *subquery, SQLVTScope *scope, SQLParseInfo *parseInfo,
                                  int flags, SQLWhereUsedFunc whereUsed);
