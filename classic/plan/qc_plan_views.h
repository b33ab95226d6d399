/* Plans of a classic query whose tables live with several drivers: the tables are collected level
 * by level into database views, one per run of tables of one driver; each later view takes the
 * values it needs of the earlier views' rows as input groups and is run again for every row of
 * the views before it; the conditions that join rows of different views and that no view can take
 * are evaluated in the library between the views' steps; an ORDER BY that the first view cannot
 * do is done in the evaluation record's result store.
 *
 * Records live in the query's run-time group with the rest of the plan. Single-threaded. */
#ifndef CLASSIC_PLAN_QC_PLAN_VIEWS_H
#define CLASSIC_PLAN_QC_PLAN_VIEWS_H

#include "classic/model/qc_dbview.h"
#include "classic/plan/qc_plan.h"
#include "classic/run/qp_eval.h"
#include "classic/run/qp_view_columns.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Builds the plan of the query's main select part over several database views (its tables have
 * several drivers, or a table is read in other companies than the query's:
 * qc_companies_need_views), or over the one view of one driver whose unique rows or groups over a
 * reference that keeps rows without their referenced row the result store makes: views, input
 * groups, condition steps, the evaluation record and its steps. 0, or -1 after a report (215 for
 * what is not supported yet: a condition spanning views with an aggregate or a table operand, a
 * reference that keeps rows without their referenced row in a form the views cannot give, a
 * grouping on a combined column). A grouping that no view can do is done in the record's result
 * store (qp_view_plan_groups); unique rows (AS PREPARED SET) are kept in the store too. Installs
 * the library's column values for conditions (qp_eval_hooks.column_value). */
int qc_build_views_plan(QpcQuery *query);

/* Builds the plan of a subquery `sub` that is more than one view of its driver (its tables live
 * with several drivers, one is read in other companies, a nested subquery has a plan of its own,
 * or it reads values of enclosing rows other than plain columns of the main query) into `record`
 * (mode 1 value, 2 set, 3 existence): its database views as for a main select part (one per run
 * of tables of one driver, later views taking the values of earlier ones as input groups, a table
 * read in other companies a view of its own with company passes, the conditions no view takes
 * evaluated in the library), the plans of its own subqueries (qc_views_subquery_plans), its steps,
 * and its output columns and result store: the first output column carries the select item
 * (existence reads no value); an aggregate is grouped in the store. A correlated subquery's views
 * take `hostvars` (NULL-ended) as their host variables and `outer` (outer_count values of
 * enclosing rows, each one of those host variables) as what their conditions read of enclosing
 * rows; without them (null) the query's host variables. The views are linked into the query; the
 * record is not. 0, or -1 after a report. */
int qc_build_subquery_views(QpcQuery *query, QpcSelPart *sub, QpcEvalRecord *record, int mode,
                            QpcHostvarEntry **hostvars, QpcOuterValue *outer, int32_t outer_count);

ZDB_END_DECLS

#endif
