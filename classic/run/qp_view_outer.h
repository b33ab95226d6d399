/* Outer references between database views at run time: a later view joined to the rows of the
 * views before it by a reference that keeps the referring row whose referenced row is missing
 * (REF CLEAR, SETUNREF, CLEARUNREF). For each run of such a view (a new row of the views before
 * it) the view delivers its rows; when it has none, it delivers once a row in which the columns
 * of the referenced table are cleared (REF CLEAR; REF CLEARUNREF when the referring value is
 * empty) or marked unreferenced (REF SETUNREF; REF CLEARUNREF otherwise).
 *
 * The record lives in the query's run-time group with the rest of the plan. Single-threaded. */
#ifndef CLASSIC_RUN_QP_VIEW_OUTER_H
#define CLASSIC_RUN_QP_VIEW_OUTER_H

#include "classic/model/qc_dbview.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* What a database view needs to give a referring row without its referenced row. */
typedef struct QpcOuterRef {
    int32_t oper;           /* 24 REF CLEAR, 25 REF SETUNREF, 26 REF CLEARUNREF */
    struct QpcTable *table; /* the referenced table (the view's only table) */
    QpOperand *referring;   /* the referring value (a column of an earlier view) */
    int32_t rows;           /* rows the view delivered in its current run */
    int8_t filled;          /* the run's row without a referenced row was delivered */
} QpcOuterRef;

/* The next row of `view` in a walk: its next row from the driver (dbv_fetch); a view with an
 * outer reference that ends a run without any row delivers once its row without the referenced
 * row (the output columns of the referenced table get status 4 clear or 3 unref). 0 a row, 1 no
 * more rows, -1 an error (reported by the fetch, or by the evaluation of the referring value). */
int qc_view_step_fetch(QpcDbView *view);

/* A walk reached `view`'s step by descent: the view runs again for the new row of the steps
 * before it (dbv_restart), and its outer reference starts a new run. */
void qc_view_step_restart(QpcDbView *view);

/* The outer reference of `view` traced at `depth`: "Database View - Outer Reference:", then one
 * level deeper the reference's operator name and its referring column ("REF (clear) u.p1");
 * nothing for a view without one. */
void qc_dump_outer_reference(const QpcDbView *view, int depth);

ZDB_END_DECLS

#endif
