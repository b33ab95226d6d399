/* A main evaluation view collected in its result store (mode 4): the rows of the step walk are
 * merged into groups (GROUP BY and aggregates that no database view could do), kept unique, kept
 * in ORDER BY order or appended; grouped stores are then finished (each AVG divided by the count of
 * the values it summed, HAVING, ordering after grouping) and the rows delivered one per fetch under
 * the view's row limit.
 *
 * A subquery view is materialised the same way into its result: a single value (mode 1), a set
 * of values (mode 2) or an existence flag (mode 3), afresh at each evaluation.
 *
 * The walk stays with its owner: the collecting entry pulls rows through a callback. A row handed
 * over is the evaluation record's row buffer (record->row, one row of record->rds) with each store
 * column's state (value, null, unref or clear, rds_set_column_state) set for that row.
 *
 * Failures are reported through the classic error report (qc_error) or traced as illegal
 * conditions; the record then keeps its state and its store what it held. Single-threaded, like
 * the rest of the classic engine. */
#ifndef CLASSIC_RUN_QP_VIEW_GROUP_H
#define CLASSIC_RUN_QP_VIEW_GROUP_H

#include <stdint.h>

#include "classic/model/qc_dbview.h"
#include "classic/model/qc_eval_record.h"
#include "classic/run/qp_eval.h"
#include "rowstore/qp_rds.h"
#include "classic/run/qp_view_store.h"
#include "zdb_export.h"

/* QpcEvalRecord.flags: a subquery view answered by one database view with input groups. */
#define QPC_EVAL_VIEW_INPUTS 0x8000

ZDB_BEGIN_DECLS

/* The walk's next complete row of `record`: 0 a row in record->row (states in record->rds's
 * columns), 1 no more rows, -1 an error already reported. */
typedef int (*QpViewRowSource)(QpcEvalRecord *record, void *argument);

/* The output columns and result store of a main view that groups in its store because no single
 * database view could (the plan did not leave the GROUP BY to a database view). `views` are the
 * plan's database views (view_count of them). One output column per grouping or aggregate record
 * of each table of `sel` (QpcTable.functions: GROUP BY columns, the aggregates of the select list
 * and of HAVING), in table order: a plain or MIN/MAX column keeps its column's own type; AVG and
 * SUM are a dbl (AVG(D), SUM(D)) over a flt or dbl column, else a lng (AVG(L), SUM(L)); COUNT and
 * EXISTS are a lng COUNT without a column (the store keeps each AVG's count of values itself,
 * rds_create_for_view). Every column but a COUNT is delivered by the database view whose output
 * column carries the same table and column without a function: *out_view and *out_source get per
 * output column that view and the index of its output column (null and -1 for a COUNT). The
 * record gets mode 4 with QPC_EVAL_GROUPS, and QPC_EVAL_SORTS when `sel` has an ORDER BY; its
 * select part becomes `sel`; its store is made by rds_create_for_view. Arrays are taken from the
 * current query's run-time group with the rest of the plan (qp_alloc_plan). 0, or -1 with the
 * record unchanged: a column no database view delivers ("Column '%s' is not delivered by a database
 * view of the plan"), a select part without grouping records (illegal condition), a store that
 * cannot be made, no memory. */
int qp_view_plan_groups(QpcEvalRecord *record, QpcSelPart *sel, QpcDbView *const *views,
                        int view_count, QpcDbView ***out_view, int16_t **out_source);

/* The output column of a grouping record that carries (table, column) with the select-list
 * aggregate `function` (QPC_FN_*, 0 a plain column); every COUNT column counts the group's rows,
 * so any serves a COUNT. Null when none does. For delivering a grouped row's select items. */
const QpcOutColumn *qp_view_group_column(const QpcEvalRecord *record, const QpcTable *table,
                                         const dd_column *column, int function);

/* The record whose groups qp_view_finish_groups is finishing (its HAVING being evaluated), or
 * null. */
const QpcEvalRecord *qp_view_finishing(void);

/* While a record's groups are finished: the value of a column of that record's select part in the
 * current group (its grouping column) into `slot`, null when its state is not a value. 0; 1 when
 * no groups are being finished or the column's table is of another select part (the caller reads
 * it where it reads such a column otherwise); -1 after a report when the column is not grouped. */
int qp_view_finishing_column(const QpcColUse *use, QpOperand *slot, QpEvalScratch *scratch);

/* The next row of a main view collected in its store (mode 4; its flags say whether the store
 * groups, sorts or keeps unique rows): 0 a row in record->row with the output columns' statuses
 * set from the store's column states (qp_set_output_states), 1 no more rows, -1 an error.
 *
 * The first call after a (re)start (state new or opened) collects the whole result: the store is
 * emptied, then every row `next_row` delivers is stored by qp_view_store_row; when the store
 * appends (no grouping, sorting or unique rows) collecting stops once the row limit is reached.
 * At the end of input a grouping store is finished (qp_view_finish_groups) and the store is
 * rewound; the record is then in state running. Each call then delivers the next stored row;
 * with a row limit (record->row_limit above 0) at most that many rows are delivered from the
 * start (record->row_count counts them), a grouped or unique view included. At the end the
 * record is in state at end and every further call answers 1.
 *
 * A record without a store or row buffer, or of another mode, is the illegal condition (-1). A
 * failure of `next_row`, of a store operation or of the finishing answers -1 and leaves the
 * record in its state (the next SqlExec or SqlBreak restarts it). */
int qp_view_next_stored(QpcEvalRecord *record, QpViewRowSource next_row, void *argument);

/* Stores record->row in record->rds: merged into its group when the record groups (rds_merge_row,
 * mode 0; each AVG's count of values grows by 1 when the AVG's column holds a value); otherwise,
 * for unique rows, inserted only when no equal row is there (rds_insert_unique; the store's key
 * list covers every column); sorted rows are inserted in key order keeping duplicates
 * (rds_insert_sorted); any other row is appended (rds_add_row). 0 or -1.
 */
int qp_view_store_row(QpcEvalRecord *record);

/* Finishes a grouping store (record->rds with its group functions): a store without rows whose
 * every function is COUNT and whose every column carries one gets one row of zero counts; otherwise
 * each row has its AVG columns (output functions AVG(L), AVG(D)) divided by the count of the
 * values each summed, kept beside it in the store (qp_finish_avg: null for a count of 0, an AVG
 * over nulls only; COUNT(*) still counts every row) and is dropped when the
 * view's HAVING (record->sel->having) does not hold for it; the surviving rows are written back. A
 * record that also sorts then orders the groups by the store's key list, equal keys keeping their
 * group order. The store is rewound. 0, or -1: no store or group functions, an AVG without its
 * count of values (illegal conditions), an AVG of another type, a HAVING that fails, a write-back
 * that fails. HAVING operands (kind 42) read the current group's output column of the same
 * aggregate while the finishing runs. */
int qp_view_finish_groups(QpcEvalRecord *record);

/* Writes `row` back over the group last read from an indexed store (slot index[position - 1]
 * with the store columns' states). A read position outside 1 .. row count reports
 * "InsIdx too large (rds->tot_entry %d ins_idx %d)\n" (row count, position - 1); -1. */
int qp_view_write_group(QpRds *rds, const unsigned char *row);

/* Where a subquery view's materialisation leaves its result (the caller's records, borrowed for
 * the call): `value` becomes, by the record's mode, 1 the single value (QP_LONG, QP_DOUBLE in
 * `number`, QP_STRING in `text` of text_size bytes) or QP_NULL_VALUE, 2 QP_SET over `set`, 3 a
 * QP_LONG that is 1 when a row exists, else 0. `set` is a one-column store that takes the first
 * column's values (converted as rds_convert_column converts); mode 2 only. */
typedef struct QpViewResult {
    QpOperand *value;
    QpRds *set;
    char *text;
    int32_t text_size;
    QpDouble *number;
} QpViewResult;

/* Materialises `record` (its mode in its flags: 1 value, 2 set, 3 existence, 4 the main view's
 * store) from the rows `next_row` delivers. The record's store is emptied first (and mode 2's
 * set); each row is then, by mode:
 * - 1: merged into its group when the record groups (rds_merge_row), the store then holding
 *   exactly one group; otherwise the first row's first output column is the value. A second row
 *   (or group) reports "Subquery should return just 1 result" (-1).
 * - 2: merged into its group when the record groups; otherwise its first output column, when
 *   it holds a value, becomes a member of the set (nulls are no members; each value is kept
 *   once).
 * - 3: the flag becomes 1 and no further row is asked for.
 * - 4: stored as qp_view_store_row stores it; a store that appends stops at the row limit.
 * A grouping store is then finished (qp_view_finish_groups), also when it holds no row (COUNTs
 * alone over no rows give one row of zeros). Mode 1 takes the value of the one group left; no
 * group (no row, or none left after HAVING) gives the null value. Mode 2 takes the
 * first column of the finished groups into the set, values only and each once. The set and the
 * store are left rewound, the record in state running.
 * 0 a result (a value, a set with members, a flag, a collected store); 1 no row (mode 1: the
 * value is null) or an empty set (mode 2); -1 after a report, the record left in its state: a
 * failing `next_row` or store operation, a second row of a single value, a member the set cannot
 * keep ("The rows of a subquery cannot be kept", also the query's error 301), a record without
 * store or row buffer (modes 1, 2 and 4), a mode 2 without set, a mode-1 text buffer too small for
 * the column, another mode (illegal conditions). */
int qp_view_materialise_rows(QpcEvalRecord *record, QpViewResult *result, QpViewRowSource next_row,
                             void *argument);

/* qp_view_materialise_rows over the record's step walk, started from its first step: each
 * complete row is copied from the database views' rows into the record's row (qc_views_build_row,
 * which takes the record's out_view and out_source). Same results. */
int qp_view_materialise(QpcEvalRecord *record, QpViewResult *result);

/* The record's next result: modes 4 and 5 the main view's next row (as SqlFetch takes it; 0 a
 * row, 1 no more rows). Modes 1 to 3 (subquery views): a record not materialised since its last
 * reset (state new or opened) is materialised (qp_view_materialise); mode 1 then answers 0 with
 * the value (null for no row), mode 3 0 with the flag, mode 2 moves over the set's next member
 * under the row limit (0 a member, 1 none: the record is at its end). A mode-1 or mode-3 record
 * asked again before a reset answers 1 and goes back to state opened. -1 on a failure. */
int qp_view_next(QpcEvalRecord *record, QpViewResult *result);

/* After an evaluation of a subquery view: back to state opened with an empty stack; unless the
 * record has QPC_EVAL_VIEW_INPUTS, every database view without input groups whose step stands
 * in the first chain of its steps is put back to needing a request (QPC_FETCH_NEEDED), so that
 * the next evaluation runs it afresh; a view with input groups is run again when the walk
 * reaches its step (dbv_restart sends it the new input rows). */
void qp_view_reset(QpcEvalRecord *record);

/* Sets the status of each of `count` output columns from the state of its store column: value 1,
 * null 2, unref 3, clear 4. */
void qp_set_output_states(const QpRds *rds, int count, QpcOutColumn *out);

ZDB_END_DECLS

#endif
