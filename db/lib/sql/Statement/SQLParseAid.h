// The parse aid: builders that the grammar's actions call to assemble logical nodes from the
// values of a production.
//
// The grammar reads the left operand of IN, LIKE and IS NULL as a row value constructor, before
// it can know whether a list or one value follows; the predicate builders take the one value out
// of an implicit constructor (one expression written without parentheses) and refuse any other.
// BuildElementAccess decides from the pieces of name(arguments) whether an array element, a
// substring or a node that name resolution decides (substring or indexing) is meant.
// BuildQueryStatement puts the nodes of a whole query statement above its query expression.
//
// Every builder owns all its arguments from the call on: on failure it deletes them and what it
// made, and the exception passes on. Its result carries the line number; the grammar sets
// nothing more on it.
#pragma once

class SQLVTHints;
class SQLVTNode;
class SQLVTSCRowValueConstr;
class SQLVTSCSearchCond;
class SQLVTSCValueExpr;
class SQLVTSortSpecList;

// IN (list): SQLVTSCInSet(value, list), inside SQLVTSCNot when `notFlag` is 1.
// SQLExSyntaxError "42I26" "Combined expression in IN predicate" at the operand's line when the
// operand is not one plain expression.
SQLVTSCSearchCond *BuildInListPredicate(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *list,
                                        int notFlag);
// LIKE: SQLVTSCLike(value, pattern, escape or null, mode), inside SQLVTSCNot when `notFlag` is
// 1. "42I08" "Combined expression in LIKE predicate" for an operand that is not one expression.
SQLVTSCSearchCond *BuildLikePredicate(SQLVTSCRowValueConstr *operand, SQLVTSCValueExpr *pattern,
                                      SQLVTSCValueExpr *escape, int notFlag, int mode);
// IS NULL: SQLVTSCIsNull(value), inside SQLVTSCNot when `notFlag` is 1. "42I81" "Row value
// constructor in IS NULL predicate" for an operand that is not one expression.
SQLVTSCSearchCond *BuildIsNullPredicate(SQLVTSCRowValueConstr *operand, int notFlag);
// name(first [, length]) or name[index](first [, length]): with an index, a substring of the
// element SQLVTSCSubstr(SQLVTSCIndexing(operand, index), first, length or null); else with a
// length SQLVTSCSubstr(operand, first, length); else SQLVTSCSubstrOrIndexing(operand, first).
// The nodes take the operand's line.
SQLVTSCValueExpr *BuildElementAccess(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *first,
                                     SQLVTSCValueExpr *index, SQLVTSCValueExpr *length);
// The node of a whole query statement: the query, under SQLVTSort when there is a sort list,
// under SQLVTClearUnref when `parseFlags` holds 0x04. A hint clause gives its index hints to the
// tables below and its SQLHints record to the top node, and is deleted. `prepared` (AS PREPARED
// SET) is refused with SQLExUnsupported ("QP999") until prepared sets are built.
SQLVTNode *BuildQueryStatement(SQLVTNode *query, SQLVTSortSpecList *sortSpecs, int prepared,
                               SQLVTHints *hints, int parseFlags);
