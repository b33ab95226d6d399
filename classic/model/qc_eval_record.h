/* The records of a classic query's distribution plan that the planner makes and the run time
 * walks: the driver of a table, the evaluation record of a select part with its steps, output
 * columns and result store, and the index of the columns its library conditions read.
 *
 * The planner (classic/plan) fills them in; the run time (classic/run) reads them. They live in
 * the query's run-time group with the rest of the plan. Single-threaded. */
#ifndef CLASSIC_MODEL_QC_EVAL_RECORD_H
#define CLASSIC_MODEL_QC_EVAL_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "classic/model/qc_dbview.h"
#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

/* Step operations of the walk. */
#ifndef QP_OP_DBVIEW
#define QP_OP_DBVIEW 27
#endif

/* QpcTable.flags of the plan. */
#define QPC_TBL_DRIVER_SETTLED 0x0800
#define QPC_TBL_DRIVER_UNKNOWN 0x1000
#define QPC_TBL_DRIVER_LATE 0x2000
#define QPC_TBL_NO_TABLEDEF 0x4000 /* no table definition names one server for every company */

/* QpcEvalRecord.flags: the mode in the low bits, then the planner's bits. */
#define QPC_EVAL_MODE 0x7
#define QPC_EVAL_STREAMED 5
#define QPC_EVAL_LINKED 0x8

/* QpcEvalRecord.state */
#define QPC_EVAL_NEW 1
#define QPC_EVAL_OPENED 2
#define QPC_EVAL_RUNNING 3
#define QPC_EVAL_AT_END 4

ZDB_BEGIN_DECLS

struct td_element;
struct c_server_session;

/* One driver: the read-driver element of the table definitions that names it. */
typedef struct QpDriver {
    struct QpDriver *next;
    struct td_element *element;
} QpDriver;

/* The evaluation record of the main select part: its steps (a "DBView" step over the plan's
 * database view, then "EndQ"), the walk's stack, the row limit of AS SET WITH x ROWS and, per
 * select item, the first output column of the database view that delivers it. */
typedef struct QpcEvalRecord {
    struct QpcEvalRecord *next;
    QpcSelPart *sel;
    QpcCondNode *steps;
    QpcDbView *view;   /* the plan's (last) database view */
    int32_t row_limit; /* 0 none */
    int32_t row_count;
    QpcCondNode **stack;
    int16_t top;
    int16_t capacity;
    int32_t flags; /* QPC_EVAL_* */
    uint8_t state; /* QPC_EVAL_NEW .. QPC_EVAL_AT_END */
    int32_t item_count;
    int16_t *item_position;   /* per select item its first output position, -1 none */
    int16_t *item_columns;    /* per select item the number of its output columns */
    unsigned char **item_row; /* per whole-table item the table's row (dd internal length) */
    void **item_record;       /* per whole-table item the host's record (or null) */
    int8_t group_by_view;     /* GROUP BY done by the database view */
    int8_t order_by_view;     /* ORDER BY done by the database view */
    struct QpcOutColumn *out; /* output columns of a record with a result store */
    int16_t out_count;
    struct QpRds *rds;  /* the result store (rds_create_for_view); null in mode 5 */
    unsigned char *row; /* one row of the result store */
    /* Plans of several database views (qc_plan_views.h): the views in walk order, the view that
     * delivers each select item (null: `view`), and per output column the database view and the
     * index of its output column that the column stores. */
    struct QpcDbView **views;
    int16_t view_count;
    struct QpcDbView **item_view;
    struct QpcDbView **out_view;
    int16_t *out_source;
    /* Plans of several database views: the column uses that the library's conditions read,
     * sorted by address, each with the database view and output column that delivers it. */
    struct QpcViewColumn *read_columns;
    int32_t read_count;
    /* Per whole-table item its table and that table's "_compnr" column inside the row (or null),
     * looked up once per plan for every row it delivers; null until then. */
    QpcTable **item_table;
    const dd_column **item_compnr;
} QpcEvalRecord;

/* An entry of an evaluation record's index of the columns its library conditions read
 * (QpcEvalRecord.read_columns): the column use, the database view that delivers it and that
 * view's output column. */
typedef struct QpcViewColumn {
    const QpcColUse *use;
    QpcDbView *view;
    int16_t out;
} QpcViewColumn;

/* The evaluation record of the query's main select part, or null before the first plan. */
static inline QpcEvalRecord *qc_main_record(const QpcQuery *query) {
    return query != NULL && query->select_parts != NULL
               ? (QpcEvalRecord *)query->select_parts->evaluation
               : NULL;
}

ZDB_END_DECLS

#endif
