/* The user's database roles in the classic engine, applied as the SQL engine and the record-level
 * API apply them (the rule is dbclient/c_role_restriction.h):
 * - rows: the restriction the roles put on each table a query reads (its select part's or a
 *   subquery's) joins that select part's WHERE as members of its top-level AND, so that the plan
 *   places it like any condition: into the table's database view (the driver filters), or into
 *   the library's steps, for a SELECT and for the modify view of an UPDATE or DELETE alike;
 * - tables: an UPDATE or DELETE needs the table permission of the roles before its modify view is
 *   sent (208 with the record API's text, "Permission denied").
 *
 * A restriction is made of the roles' condition texts, each read by the role-condition scanner
 * (the SQL engine's) and rewritten into a classic condition over the one table, which the classic
 * grammar compiles into the query. Restrictions depend on the company an execution runs for; the
 * members of each distinct restriction are compiled once per query (in its compile group) and
 * kept for later executions.
 *
 * Single-threaded: works on the current query (Qpc_top). */
#ifndef CLASSIC_QC_ROLES_H
#define CLASSIC_QC_ROLES_H

#include "classic/qc_query.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Puts the restrictions of the user's roles for company `company` on every select part of
 * `query` (current, parsed), replacing those of an earlier execution when they differ; a changed
 * restriction releases the plan in place (and with it the modify view), so that the next plan is
 * built over it. A table the query reads in company passes (a company-number specification) is
 * restricted only when the roles do not restrict it differently per company; otherwise the
 * execution fails with 215. A role condition that does not compile fails the execution with 217
 * and "Syntax error in role '<role>' for table <table>: <why>" (the compiler's own message has
 * been reported before). 0 the restrictions are those in place, 1 they changed, -1 after a report
 * (the query's error number and text set). */
int qc_apply_roles(QpcQuery *query, int company);

/* The table permission that the query's UPDATE or DELETE needs of the roles (the modify level for
 * an UPDATE, the delete level for a DELETE) on its table for company `company` and, when the
 * table maps it to another physical company, for that one too. 0 allowed (and for any other
 * statement); -1 refused, with zdb_errno and the query's error number 208 and its text
 * "Permission denied". */
int qc_check_modify_permission(QpcQuery *query, int company);

ZDB_END_DECLS

#endif
