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

class SQLVTGroupByList;
class SQLVTHints;
class SQLVTMultiJoin;
class SQLVTNode;
class SQLVTSelectList;
class SQLVTSCRowValueConstr;
class SQLVTSCSearchCond;
class SQLVTSCValueExpr;
class SQLVTSortSpecList;

// IN (subquery): SQLVTSCInSubquery(value, subquery), inside SQLVTSCNot when `notFlag` is 1;
// "42I26" "Combined expression in IN predicate" at the operand's line when the operand is not one
// plain expression.
SQLVTSCSearchCond *BuildInSubqueryPredicate(SQLVTSCRowValueConstr *operand, SQLVTNode *subquery,
                                            int notFlag);
// A subquery's node: a hint clause (or null) gives its index hints to the tables below and its
// SQLHints record to the node, and is deleted; the node takes `line` (the line saved at the
// subquery's start).
SQLVTNode *BuildSubquery(SQLVTNode *query, SQLVTHints *hints, int line);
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
// under SQLVTPrepare when `prepared` (AS PREPARED SET) is set, under SQLVTClearUnref when
// `parseFlags` holds 0x04. A hint clause gives its index hints to the tables below and its
// SQLHints record to the top node, and is deleted.
SQLVTNode *BuildQueryStatement(SQLVTNode *query, SQLVTSortSpecList *sortSpecs, int prepared,
                               SQLVTHints *hints, int parseFlags);

// The node of a query specification, built in this order over the FROM list (an empty one when
// `from` is null): the REFERS TO predicates and then the company-number restrictions move out of
// the WHERE condition into the FROM list (FOR UPDATE marks the FROM tables in between); what
// remains of the condition becomes an SQLVTFilter; a company-number IN list (one query per
// listed company) puts a star projection and an SQLVTMultiCompnrUnion over it; a GROUP BY, a HAVING
// or a set function in the select list gives an SQLVTGroup (tentative without GROUP BY and HAVING;
// at the outermost level outside the ansi mode, MIN, MAX, SUM or AVG add the implicit HAVING
// COUNT(*) > 0) with the HAVING condition in an SQLVTFilter above it; then SQLVTProject over the
// select list. A hint clause gives its index hints to the tables and its record to the projection.
// With the parse flag 0x02 a missing FROM clause is completed from the select list's qualifiers.
// Errors (SQLExSyntaxError): "42I60" "FROM clause is missing" (line 0); "42I89" "Multiple
// _compnr IN predicates defined within a query specification"; "42I89" "Multi <compnr
// column> join used in the WHERE clause"; "42I57" "Table '<name>' selected for update in
// grouped query"; "42I32" "Compnr specification in HAVING clause"; "42I33" "REFERS TO predicate
// in HAVING clause".
SQLVTNode *BuildQuerySpecification(int distinct, int forUpdate, SQLVTSelectList *selectList,
                                   SQLVTMultiJoin *from, SQLVTSCSearchCond *where,
                                   SQLVTGroupByList *groupBy, SQLVTSCSearchCond *having,
                                   SQLVTHints *hints);

class SQLVTSetClauseList;
class SQLVTTable;

// The node of a DELETE (SQLVTDelete) or UPDATE (SQLVTUpdate) statement on `table`: the
// company-number restrictions move out of the WHERE condition into the node's array (made only
// when there is a condition). SQLExSyntaxError "42I61" "REFERS TO predicate in WHERE clause of
// DELETE statement" / "42I62" "... of UPDATE statement" at the first such predicate's line.
SQLVTNode *BuildDeleteStatement(SQLVTTable *table, SQLVTSCSearchCond *where);
SQLVTNode *BuildUpdateStatement(SQLVTTable *table, SQLVTSetClauseList *setClauses,
                                SQLVTSCSearchCond *where);
