/* Retry points of a classic SELECT written with ORDER BY ... WITH RETRY: saving the values of the
 * row last delivered, running the query again from there (the retry condition, which holds the
 * WHERE condition, takes the WHERE condition's place in a plan built anew), and the reset of a
 * query's run-time plan that such a run needs.
 *
 * The retry record and its values are made at parse time in the query's compile group; the saved
 * values live there too. Query flags: QPC_RPOINT a point is saved, QPC_RETRY the next execution
 * (and any plan built meanwhile) runs from the point, QPC_RETRY_PLAN the plan in place was built
 * from the retry condition. Single-threaded, like the rest of the classic engine. */
#ifndef CLASSIC_QC_RETRY_H
#define CLASSIC_QC_RETRY_H

#include "classic/qc_parse.h"
#include "classic/qc_plan.h"
#include "classic/qc_query.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The retry value operand of `entry`'s select item in `record`, added (of the kind of the item's
 * type, a long when the type has none) when the record has none yet, so that every predicate over
 * one item shares one value. Null when memory runs out. */
QpOperand *qc_retry_value(const QpcOrderItem *entry, QpcRetryRecord *record);

/* Copies the current output row of the current query's main plan into the retry values of
 * `record`: texts (types 6 and 14) as the item's size in bytes and a NUL, numbers through
 * zdbcol_to_iqcol. Traces "Set retry value for vcol %s: " under flag 0x40. 0, or -1 when there is
 * no record or row ("Illegal condition at %s:%d\n" traced) or a value was refused (reported). */
int qc_set_retry_values(QpcRetryRecord *record);

/* The tables of `sel` lose their plan marks (ordered, in a database view, in the current group). */
void qc_clear_table_marks(QpcSelPart *sel);

/* Forgets the query's run-time plan so that the next qc_distribute builds it anew: the database
 * views the drivers know go to their close lists, the evaluation records and views are dropped,
 * the tables' and conditions' plan marks are cleared and the row data stores without the keep mark
 * are freed. The parse tree is left as it is. */
void qc_reset_plan(QpcQuery *query);

/* The start of an execution: when a retry is pending, or the plan in place was built from the retry
 * condition, the plan is reset (the caller's qc_distribute builds it again, from the retry
 * condition while QPC_RETRY stays set). Returns the main evaluation record of the plan that was
 * reset (its host records are carried over by qc_retry_exec_planned), else null; `*retrying` tells
 * whether this execution runs from the retry point (the query is then not broken first). */
QpcEvalRecord *qc_retry_exec_begin(QpcQuery *query, int *retrying);

/* After the execution's plan was built: the host records of whole-table items and the row limit
 * of `old` (from qc_retry_exec_begin) go to the new main record, and a pending retry becomes the
 * plan's mark (QPC_RETRY cleared, QPC_RETRY_PLAN set). */
void qc_retry_exec_planned(QpcQuery *query, QpcEvalRecord *old);

/* The mode of the second host call for a FOR UPDATE row: 2 when the query's retry point is
 * inclusive (REPEAT LAST ROW), else 1. */
int qc_retry_row_mode(const QpcQuery *query);

/* Saves the retry point on the row last fetched ("SqlSaveRpoint (incl)" / "(excl)" call trace):
 * the values go to the retry record and the query is marked saved. Without a retry record, or
 * before any row of the execution was fetched, nothing is saved. 0, or -1 for an invalid id. */
int SqlSaveRpoint(QpcQuery *query);

/* Runs the query again from its retry point: with a point saved, the plan is rebuilt from the
 * retry condition (the next SqlExec applies it once more) and fetching can go on at once; without
 * one the query is broken and runs again from the last point applied, or whole. Status 3. -1 with
 * "Not a RetryPoint query\n" for a query without a retry clause, or after a planning failure. */
int SqlRetry(QpcQuery *query);

ZDB_END_DECLS

#endif
