/* The walk of an evaluation record's steps that delivers the rows of a plan one at a time: the
 * walk's stack, its restart for a new execution, and the next row of the main select part.
 * Single-threaded. */
#ifndef CLASSIC_RUN_QP_VIEW_H
#define CLASSIC_RUN_QP_VIEW_H

#include "classic/model/qc_eval_record.h"
#include "classic/model/qc_query.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The next row of the main select part: 0 a row (the values in the database view's row), 1 no
 * more rows, -1 an error (reported). Keeps the DBG_TIMES counters under trace flag 0x80. */
int qp_fetch_main_row(QpcQuery *query);

/* Pushes a step onto the record's stack: a stack without room is made with the depth of the step
 * tree (qp_step_depth) and a full one grows by 32 entries (a new array in the current query's
 * run-time group, the old entries copied). 0, or -1 after "Stack overflow [QueryId = %ld]" when
 * the stack would pass 32767 entries, or when memory runs out. */
int qp_view_push(QpcEvalRecord *record, QpcCondNode *node);

/* The depth of a step chain: a leaf counts 1 plus the depth of the rest of its chain, a group 1
 * plus the larger of the depth of the rest and of its sub-chain. */
int qp_step_depth(const QpcCondNode *node);

/* Back to the start of the walk for a new execution or after a break: state 1, stack empty, row
 * count 0. */
void qp_view_restart(QpcEvalRecord *record);

ZDB_END_DECLS

#endif
