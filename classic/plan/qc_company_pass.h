/* Company numbers of the distribution plan: the driver of a table with a company-number
 * specification, settled from the companies its operands give at each execution; the company
 * passes of a database view whose table is read in other companies than the query's (one pass
 * per driver, each pass sending only the company numbers that driver serves); the company-number
 * output of such tables; and the checks that a query still has its driver sessions.
 *
 * A table whose companies are the query's one company reads like any other table (its view's
 * condition "_compnr = c"). Any other table with a specification (constants of other companies,
 * host variables, several companies) is read through company passes: its view holds it alone
 * (beside other tables it is a view of its own of a plan of several views, joined to the others
 * through input groups), carries QPC_DBV_COMPNR_PASSES and no company condition, and is attached
 * pass by pass; a view that runs again for a new row of the views before it begins its passes
 * again. When the companies map to several drivers the table's driver is unknown until execution
 * (QPC_TBL_DRIVER_UNKNOWN, the marker driver). A specification that cannot be evaluated before the
 * rows are read (a column of another table) marks QPC_TBL_DRIVER_LATE: the table's view comes
 * after the views of the tables it names, and each pass's set is evaluated from their current
 * rows (a NULL names no company), so that the view runs per such row in that row's companies on
 * their drivers. Rows of several companies are ordered, grouped and made unique in the result
 * store, never by a driver that sees one pass.
 *
 * Pass records live in the query's run-time group with the plan. Single-threaded, like the rest
 * of the classic engine. */
#ifndef CLASSIC_PLAN_QC_COMPANY_PASS_H
#define CLASSIC_PLAN_QC_COMPANY_PASS_H

#include <stdint.h>

#include "classic/model/qc_dbview.h"
#include "classic/plan/qc_plan.h"
#include "classic/run/qp_eval.h"
#include "zdb_export.h"

/* QpcTable.flags: the table reads other companies than the query's one (company passes). */
#define QPC_TBL_OTHER_COMPANIES 0x8000
/* QpcTable.flags: the specification gave one company at the last determination. */
#define QPC_TBL_ONE_COMPANY 0x10000

/* QpcQuery.flags: the query's session stopped; every later execution and fetch fails. */
#define QPC_SESSION_ENDED 0x8000

/* Company numbers one specification may give (distinct), and their range. */
#define QPC_PASS_MAX_COMPANIES 1000
#define QPC_PASS_MAX_COMPANY 999

ZDB_BEGIN_DECLS

/* The pass state of a view with company passes: 2 the set is evaluated at the next pass, 3
 * passes remain, 4 the passes were broken off (a pass failed, or its driver session ended before
 * its rows were read) and every later pass fails until the next execution; the companies not yet
 * sent, in the specification's order. */
typedef struct QpcCompnrPasses {
    int32_t state;
    int32_t count;
    uint16_t *companies; /* QPC_PASS_MAX_COMPANIES slots */
} QpcCompnrPasses;

/* The marker driver record of a table whose driver depends on the company number. Never null
 * (a static record). */
QpDriver *qc_unknown_driver(void);

/* The driver of a table with a company-number specification (`table->compnr_spec` set) for the
 * execution of `query` in its company: every operand is evaluated (constants, host variables,
 * expressions over them, company texts "001,002" and sets) and each company's driver looked up.
 * One driver: that driver, the table's company the last one seen. Several: the marker driver,
 * company -1, QPC_TBL_DRIVER_UNKNOWN. An operand that needs a table's row: QPC_TBL_DRIVER_LATE,
 * the marker driver. QPC_TBL_DRIVER_SETTLED when every operand is a constant. Sets or clears
 * QPC_TBL_OTHER_COMPANIES. 1 when the driver or that flag changed (the plan must be rebuilt), 0
 * when not, -1 after a report (a company without a driver, a malformed company text). `common`:
 * the driver the table definitions name for every company of the table, used for each company
 * without looking it up (and not traced); null to look each company's driver up. */
int qc_determine_compnr_driver(QpcTable *table, QpcQuery *query, QpDriver *common);

/* Whether a company-number predicate (QP_OP_COMPNR over a QPC_COMPNR_TBL) stays in its view as
 * the condition "_compnr = c": its table's specification is constant and names the query's one
 * company. 1 yes, 0 no. */
int qc_compnr_condition_constant(const QpcPredicate *predicate);

/* Whether `node` is a group (an OR of company-number predicates, as "_compnr = :a or _compnr =
 * :b") whose leaves are all company-number predicates: they only name the companies the table is
 * read in, which its view's company or passes already give. 1 yes, 0 no. */
int qc_compnr_only_group(const QpcCondNode *node);

/* Whether the view of a plan of one view reads its table through company passes: a table of it
 * reads other companies than the query's. Then that table must be the view's only one; -1
 * (reported, 215) when the specification needs a table's row (qc_refuse_late_company), and an
 * illegal condition (215) when the view holds another table (a subquery's) or the select part
 * orders or groups its rows over several companies: qc_companies_need_views sends such a select
 * part to the plan of several views, which joins the others to the passes' rows and orders and
 * groups them in the store (the driver would order and group each pass apart). 1 passes, 0
 * none. */
int qc_view_needs_passes(QpcDbView *view);

/* Reports (215) that the table's company-number specification reads a row of a table that is not
 * read before it (its own, or one of a later view). -1. */
int qc_refuse_late_company(const QpcTable *table);

/* Makes the pass record of a view with company passes (in the query's run-time group) and marks
 * the view QPC_DBV_COMPNR_PASSES. 0, or -1 when memory runs out. */
int qc_make_passes(QpcDbView *view);

/* The next company pass of `view`: evaluates the set when a new execution begins, takes the first
 * remaining company and every other one its driver serves (in order) as the pass's allowed
 * companies, and attaches the view to that driver (moving it from another one: its old driver
 * view is closed and the statement is sent anew). 0 a pass is ready, 1 no companies left (the
 * next call begins a new set), -1 after a report; a failure breaks the passes off (every later
 * call fails until qc_reset_passes). */
int dbv_allowed_compnrs(QpcDbView *view);

/* Whether passes remain after the current one. */
int qc_passes_remain(const QpcDbView *view);

/* A new execution of the query: the view's passes begin again with a new set. */
void qc_reset_passes(QpcDbView *view);
/* A new row of the views before `view` (it runs again for it): its passes begin again with a new
 * set, evaluated with that row; passes broken off stay so. */
void qc_restart_passes(QpcDbView *view);

/* A fetch of `view` failed: its passes (when it has them) are broken off, so that a later fetch
 * neither skips the rest of the failed pass nor begins the set again. */
void qc_passes_failed(QpcDbView *view);

/* The driver session of `view` ends (before it forgets its connection): when a pass is being
 * read (rows of it may be unread), the passes are broken off and the next fetch fails, as the
 * rows cannot be read again without repeating those delivered. Between passes nothing is lost. */
void qc_passes_session_ended(QpcDbView *view);

/* 1 when some query of the query list has a database view attached through `connection`, else
 * 0. */
int qc_valid_sqlid(const DbvConnection *connection);

/* Marks every query of the session as ended (QPC_SESSION_ENDED): the session stopped, and a new
 * session that reuses its id must not run them. */
void qc_session_stopped(int session_id);

/* Whether the query's session still serves it: the session did not stop since the query was
 * parsed (its id is in use and was not reused by a new session). 0, or -1 after reporting "The
 * session of the query has ended" (505). */
int qc_check_query_session(QpcQuery *query);

/* The company number of the view's current row for a select item or a table row: the driver's
 * "_compnr" output of a table read in other companies than the query's, else the query's
 * company; written most significant byte first in `size` bytes (qc_compnr_image). */
void qc_put_compnr_image(const QpcQuery *query, const QpcDbView *view, const QpcTable *table,
                         unsigned char *out, int size);
/* The same into a table's row at its "_compnr" column `column` (null: the table has none;
 * qc_row_put_compnr for other tables). */
void qc_put_row_compnr(const QpcQuery *query, const QpcDbView *view, const QpcTable *table,
                       const dd_column *column, unsigned char *row);

ZDB_END_DECLS

#ifdef __cplusplus
#include <functional>
#include <vector>
/* Appends to `out` every company of the table's company-number specification for the current
 * execution, in order (constants, host variables' values, expressions over them, company texts
 * and sets evaluated). 1 done; 0 when the specification reads columns of tables (its companies
 * differ per row); -1 after a report (a malformed company text, a value that is no company). */
int qc_specified_companies(QpcTable *table, std::vector<int> *out);

/* Appends the "_compnr" column of every table of the select part that reads through company
 * passes and delivers its row or its company (QPC_TBL_EXPANDED with QPC_TBL_COMPNR or
 * QPC_TBL_COMPNR_MORE) and whose company column is not delivered yet. */
void qc_add_compnr_outputs(QpcSelPart *sel, std::vector<QpcDbvOutCol> *out);

/* Companies in plans of several database views (qc_company_views.cpp).
 * Whether the select part's companies need the plan of several views: a table read in other
 * companies than the query's beside other tables (it gets a view of its own, joined to the others
 * through input groups), or alone with an ORDER BY, a grouping or unique rows over several
 * companies (done in the result store, as the driver orders, groups and removes duplicates in each
 * pass apart). */
bool qc_companies_need_views(const QpcSelPart *sel);
/* Whether a table of the select part is read in several companies through passes. */
bool qc_select_spans_companies(const QpcSelPart *sel);
/* Whether the table gets a database view of its own: it is read through company passes. */
bool qc_table_reads_alone(const QpcTable *table);
/* Whether a top-level condition only names the companies of a table that its view's passes (or
 * the query's company) already give: a company-number predicate of a table read through passes
 * or with a specification that is not constant, or a group of company-number predicates. The
 * split of several views leaves it out. */
bool qc_company_condition_skipped(const QpcCondNode *condition);
/* Whether the rows of a view come from several companies (passes over a set of more than one),
 * which its driver cannot order as one. */
bool qc_view_spans_companies(const QpcDbView *view);
/* The columns that the views must deliver for the companies: the "_compnr" column of each table
 * read through passes whose row or company is selected (`use` null), and every column of another
 * table that a specification reads from the rows before the table's view (`use` its column use,
 * read by the library when the passes begin). `add` returns -1 after a report, which ends the
 * walk. 0, or -1. */
int qc_company_columns(QpcSelPart *sel,
                       const std::function<int(QpcTable *table, dd_column *column, QpcColUse *use,
                                               QpcTable *reader)> &add);
/* The tables whose columns a table's company specification reads (QPC_TBL_DRIVER_LATE), each
 * once, in the order the specification names them; empty for other tables. The table is read
 * after them all. */
std::vector<QpcTable *> qc_company_sources(const QpcTable *table);
/* Whether an output column is the "_compnr" column of a table read through company passes: the
 * company each of its rows was read in. */
bool qc_company_output(const QpcDbvOutCol *out);
/* The company passes of a view of several whose table is read in other companies: made when
 * needed (qc_make_passes). 0, or -1. */
int qc_views_company_passes(QpcDbView *view);
/* The used column of the table's "_compnr" column (the company each of its rows was read in),
 * added when new; null for a table without one, or without memory. */
QpcColUse *qc_compnr_use(QpcTable *table);
/* The company-number hook of the library's conditions (qp_eval_hooks.compnr_value): the company of
 * the table's current row, from its view's "_compnr" output where a view delivers it (rows read in
 * company passes), else the company the table is read in. 0. */
int qc_view_compnr_value(QpOperand *slot, const QpOperand *table, QpEvalScratch *scratch);
#endif

#endif
