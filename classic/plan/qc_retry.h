/* Retry points of a classic SELECT written with ORDER BY ... WITH RETRY: saving the values of the
 * row last delivered, running the query again from there (the retry condition, which holds the
 * WHERE condition, takes the WHERE condition's place in a plan built anew), and the reset of a
 * query's run-time plan that such a run needs.
 *
 * The retry record and its values are made at parse time in the query's compile group; the saved
 * values live there too. Query flags: QPC_RPOINT a point is saved, QPC_RETRY the next execution
 * (and any plan built meanwhile) runs from the point, QPC_RETRY_PLAN the plan in place was built
 * from the retry condition. Single-threaded, like the rest of the classic engine. */
#ifndef CLASSIC_PLAN_QC_RETRY_H
#define CLASSIC_PLAN_QC_RETRY_H

#include "classic/model/qc_select_items.h"
#include "classic/plan/qc_plan.h"
#include "classic/model/qc_query.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The retry value operand of `entry`'s select item in `record`, added (of the kind of the item's
 * type, a long when the type has none) when the record has none yet, so that every predicate over
 * one item shares one value. Null when memory runs out. */
QpOperand *qc_retry_value(const QpcOrderItem *entry, QpcRetryRecord *record);

/* Copies the current output row of the current query's main plan into the retry values of
 * `record`: texts (types 6 and 14) as the item's size in bytes and a NUL, numbers through
 * zdbcol_to_iqcol, raw bytes (type 15) as they are, and a key without a value as its state
 * (unreferenced, cleared or NULL). A point with raw bytes or a state among its keys is marked
 * `library_point`: the retry condition cannot compare it (no comparison holds for a missing
 * value), so a run from it reads the rows of the WHERE condition and the library passes over those
 * up to the point (qc_retry_row_after_point). So is a point of values when an ascending ORDER BY
 * item belongs to a table that a reference of the WHERE condition keeps without its row (UNREF
 * CLEAR, SETUNREF, CLEARUNREF): the rows without that row sort after the values and the retry
 * condition would not hold for them. Traces "Set retry value for vcol %s: " under flag
 * 0x40. 0, or -1 with the point saved before put back: no record or row ("Illegal condition at
 * %s:%d\n" traced), a text value of an item whose column is no text (301, "Converting dbs type %d to
 * qp type %d not allowed\n"), a number that zdbcol_to_iqcol refuses (301 and a message naming the
 * item and type), memory running out. */
int qc_set_retry_values(QpcRetryRecord *record);

/* Whether the current output row of `query`'s main plan comes after its saved retry point in the
 * order of the ORDER BY list, keys compared in turn until one differs, each in its direction:
 * first by state, in the order the drivers and the row store sort them (ascending: a value, then
 * unreferenced, cleared, NULL; descending the reverse), then two values as the engine compares
 * them (texts by collation, numbers numerically, raw bytes bytewise as unsigned bytes). A row
 * equal to the point in every key comes after it only with REPEAT LAST ROW. 1 after, 0 not; -1
 * (215, "Illegal condition" traced) when a key's value cannot be read. */
int qc_retry_row_after_point(QpcQuery *query);

/* The next row of `query`'s main plan (qp_fetch_main_row): while a run from a point that only the
 * library can find has not reached it, rows up to the point are passed over (and not counted
 * against a row limit). 0 a row, 1 the end, -1 failure. */
int qc_retry_fetch_row(QpcQuery *query);

/* 1 when the plan in place reads the rows of the WHERE condition to find its retry point in the
 * library: a row limit then stays the library's (the driver would count the rows passed over). */
int qc_retry_limit_in_library(const QpcQuery *query);

/* The tables of `sel` lose their plan marks (ordered, in a database view, in the current group). */
void qc_clear_table_marks(QpcSelPart *sel);

/* Forgets the query's run-time plan so that the next qc_distribute builds it anew: the database
 * views the drivers know go to their close lists, the evaluation records and views are dropped
 * with the run-time group's contents (qc_release_plan), the tables' and conditions' plan marks are
 * cleared and the row data stores without the keep mark are freed. The parse tree is left as it
 * is; records of the old plan must not be used afterwards, so a query reset at every execution
 * keeps the same size. */
void qc_reset_plan(QpcQuery *query);

/* What a plan built anew keeps from the plan it replaces: the host records of the whole-table
 * items (per select item, null for none) and the row limit of AS SET WITH x ROWS. Copied out of
 * the old plan before it is released; `item_record` is owned (new[]) and given back by
 * qc_carry_over_release. Zeroed: nothing carried. */
typedef struct QpcCarryOver {
    int32_t item_count;
    void **item_record;
    int32_t row_limit;
    int8_t saved; /* a plan was there to copy from */
} QpcCarryOver;

/* Gives back what `carry` owns and empties it. Null is ignored. */
void qc_carry_over_release(QpcCarryOver *carry);

/* The start of an execution: when a retry is pending, or the plan in place was built from the retry
 * condition, what the plan carries over is copied into `*carry` and the plan is reset (the caller's
 * qc_distribute builds it again, from the retry condition while QPC_RETRY stays set); otherwise
 * `*carry` is left empty. `*retrying` tells whether this execution runs from the retry point (the
 * query is then not broken first). The caller gives `*carry` to qc_retry_exec_planned, or back with
 * qc_carry_over_release when the execution fails before its plan. */
void qc_retry_exec_begin(QpcQuery *query, int *retrying, QpcCarryOver *carry);

/* After the execution's plan was built: the host records of whole-table items and the row limit
 * in `carry` (from qc_retry_exec_begin) go to the new main record, `carry` is released, and a
 * pending retry becomes the plan's mark (QPC_RETRY cleared, QPC_RETRY_PLAN set). */
void qc_retry_exec_planned(QpcQuery *query, QpcCarryOver *carry);

/* The mode of the second host call for a FOR UPDATE row: 2 when the query's retry point is
 * inclusive (REPEAT LAST ROW), else 1. */
int qc_retry_row_mode(const QpcQuery *query);

/* Saves the retry point on the row last fetched ("SqlSaveRpoint (incl)" / "(excl)" call trace):
 * the values go to the retry record and the query is marked saved. Without a retry record, or
 * before any row of the execution was fetched, nothing is saved. 0; -1 for an invalid id, or when
 * the row cannot be saved (qc_set_retry_values; zdb_errno and the query's error tell why), the
 * point saved before then staying as it was. */
int SqlSaveRpoint(QpcQuery *query);

/* Runs the query again from its retry point: with a point saved, the plan is rebuilt from the
 * retry condition (the next SqlExec applies it once more) and fetching can go on at once; without
 * one the query is broken and runs again from the last point applied, or whole. Status 3. -1 with
 * "Not a RetryPoint query\n" for a query without a retry clause, with 505 for a query whose
 * session stopped (qc_check_query_session), or after a planning failure. A point whose plan
 * cannot be built is dropped with what was built of the plan: the query is then not executed
 * (status 7) and the next SqlExec runs it whole. Memory running out before the old plan is let go
 * keeps the retry pending. */
int SqlRetry(QpcQuery *query);

ZDB_END_DECLS

#endif
