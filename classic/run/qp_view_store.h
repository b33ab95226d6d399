/* The result store of an evaluation view: the output columns of an evaluation record and the row
 * data store that collects, groups or sorts its rows when the library (not a driver) has to. */
#ifndef CLASSIC_RUN_QP_VIEW_STORE_H
#define CLASSIC_RUN_QP_VIEW_STORE_H

#include <stdint.h>

#include "classic/model/qc_select_items.h"
#include "classic/model/qc_eval_record.h"
#include "rowstore/qp_rds.h"
#include "zdb_export.h"

/* Output function codes (of evaluation records and database views). */
#define QPC_OUT_NONE 0
#define QPC_OUT_MIN 1
#define QPC_OUT_MAX 2
#define QPC_OUT_SUM_LONG 3
#define QPC_OUT_SUM_DBL 4
#define QPC_OUT_AVG_LONG 5
#define QPC_OUT_AVG_DBL 6
#define QPC_OUT_COUNT 7
#define QPC_OUT_ROWNR 9
#define QPC_OUT_EXISTS 10

/* QpcEvalRecord.flags beside the mode. */
#define QPC_EVAL_SORTS 0x40
#define QPC_EVAL_GROUPS 0x80
#define QPC_EVAL_UNIQUE 0x100

ZDB_BEGIN_DECLS

/* An output column of an evaluation record. */
typedef struct QpcOutColumn {
    struct QpcCondNode *reference; /* its column-reference node, or null */
    const QpcTable *table;         /* the table of `column`; null for a COUNT of rows */
    const dd_column *column;       /* the dictionary column, null for a COUNT of rows */
    uint8_t function;              /* QPC_OUT_* */
    uint8_t type_class;            /* dictionary type code of the stored value; 0 the column's */
    uint8_t status;                /* 1 value, 2 null, 3 unref, 4 clear */
    int16_t size;
    uint16_t store_column;             /* 0-based, set by rds_create_for_view */
    unsigned char *data;               /* the column's place in the record's row buffer */
    const struct QpcOutColumn *source; /* the database view's output column that delivers it */
} QpcOutColumn;

/* The select-list aggregate (QPC_FN_*) that output function `out_function` (QPC_OUT_*) computes:
 * MIN, MAX, SUM (both kinds), AVG (both kinds) or COUNT; 0 for any other. */
int qp_out_aggregate(int out_function);

/* Makes the result store of `record` over its output columns (record->out, record->out_count):
 * one store column per output column, typed from its dictionary column and type class (a column
 * without dictionary column from its type class alone: 1 chr, 2 sht, 3 lng, 4 flt, 5 dbl). With
 * QPC_EVAL_GROUPS the columns carrying a group function form the store's group functions and the
 * others its grouping columns, and after the output columns the store keeps one lng column per
 * AVG output column (in their order), summing 1 per merged row whose AVG column holds a value:
 * the count each AVG is divided by (no output column carries it). The store is reduced unless the
 * record groups or sorts (QPC_EVAL_GROUPS, QPC_EVAL_SORTS), keeps unique rows (QPC_EVAL_UNIQUE) or
 * its mode is 2; otherwise fixed (mode 5) or fixed and indexed, with column states unless the mode
 * is 2 and the record does not group. With QPC_EVAL_SORTS its key list comes from `view`'s ORDER BY
 * items (the output column carrying each item, negated for DESC), followed, for unique rows that
 * are not grouped, by every other column (so that equal keys mean equal rows; without ORDER BY
 * every column is the key). Sets every output column's store column, size and data pointer, and the
 * record's rds and row (a row buffer of the store's row size). The store lives in the current
 * query's run-time group (its own group without a current query). Null, nothing kept, after a
 * report: a column without a store type, an ORDER BY item no output column carries, a row too
 * large, no memory. */
QpRds *rds_create_for_view(QpcEvalRecord *record, const QpcSelPart *view);

ZDB_END_DECLS

#endif
