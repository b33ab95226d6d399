/* The distribution plan of a classic query and its evaluation: the driver of every table, the
 * database views that the drivers evaluate, and the evaluation record of the main select part
 * whose step walk delivers the result rows one at a time.
 *
 * Today a plan has one database view: every table of the statement lives with one driver, and
 * that driver evaluates the whole statement (its conditions, joins, grouping with HAVING and
 * ordering). A table read in other companies than the query's is read company by company, one
 * pass per driver (qc_company_pass.h). A statement that needs more (subqueries, tables of several
 * drivers) is refused at execution with a message and 215.
 *
 * Plan records live in the query's compile group (qp_alloc) and are rebuilt only when a table's
 * driver changes; the driver records are process-wide and never freed. This module owns the
 * process's one list of driver connections (DbvConnection), shared by queries and by UPDATE and
 * DELETE views: one record per driver session and server, with one break and one close list. A
 * record lives until its driver session ends (qc_end_session). Single-threaded, like the rest of
 * the classic engine. */
#ifndef CLASSIC_PLAN_QC_PLAN_H
#define CLASSIC_PLAN_QC_PLAN_H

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

/* The driver of a table at a logical company: the company mapped through the table's company map,
 * its read driver, and the process-wide record of that driver (added when new). Null after
 * reporting "No database specified for '%s' (company %03d)". */
QpDriver *qc_driver_for(QpcTable *table, int company);

/* The connection of the query's session with `driver`: the session's driver session on it
 * (attached, the driver started when needed) and its record on the process's connection list
 * (made on first use). Null with zdb_errno set: the attach's code, 505 when it left none, 501 when
 * memory runs out; an attach that gave the driver's connection up also sets the query's error and
 * adds the database client's message, which names the driver. */
DbvConnection *qc_driver_connection(const QpcQuery *query, const QpDriver *driver);

/* The end of a driver session (before it is detached from its driver): the pending break and close
 * lists of its connection records are sent (a failed message is logged with the ids it drops),
 * every database view attached to one of them forgets it (connection null, view id 0, a new
 * statement at its next execution) and the records are unlinked and freed, so that no id of the
 * ended session reaches a later session and nothing refers to the freed driver session. 0, or -1
 * when a message failed (the records are dropped all the same). */
int qc_end_session(struct c_server_session *session);

/* Drops every connection record without sending anything (the database client's state is reset);
 * the views attached to them forget them as at qc_end_session. */
void qc_forget_connections(void);

/* The database client gave up the connection of `server` (the step it calls, installed when a
 * connection record is looked up): the views attached to a connection record of the server forget
 * it as at qc_end_session, and the records' break and close lists (ids of views of the driver that
 * is gone) are emptied, sending nothing. The records stay, for the server's sessions attached
 * again. */
void qc_server_given_up(struct c_server *server);

/* Decides the driver of every table of the current query: 1 when some driver changed, 0 when none
 * did, -1 after an error was reported. */
int qc_determine_drivers(void);

/* Builds the query's plan, or reuses it when no table's driver changed: 1 reused, 0 (re)built, -1
 * after a report (zdb_errno and the query's error set). Works on the main select part. */
int qc_distribute(QpcQuery *query);

/* Forgets the query's plan: the views the drivers know go to their close lists, the plan's
 * records and stores (all in the run-time group) are freed with the group's contents, and the
 * tables lose their plan marks. Records of the old plan must not be used afterwards. */
void qc_release_plan(QpcQuery *query);

/* Gives the query a run-time memory group of its own (1024-byte steps) unless it has one, so that
 * releasing a plan or a view made there gives its memory back. 0, or -1 when the group cannot be
 * made. */
int qc_separate_runtime_group(QpcQuery *query);

/* The evaluation record of the query's main select part, or null before the first plan. */
QpcEvalRecord *qc_main_record(const QpcQuery *query);

/* Attaches every database view of the query to its driver's session and sends the session's
 * buffered record updates. 0, or -1 with zdb_errno set. */
int qc_attach_views(QpcQuery *query);

/* Puts every database view of the query that the driver may still be running on its connection's
 * break list (qc_queue_break). */
void qc_break_views(QpcQuery *query);

/* Puts every database view of the query that the driver knows on its connection's close list
 * (qc_queue_close), for the query's release. */
void qc_close_views(QpcQuery *query);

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

/* The plan dump: "Query Distribution Plan (QID : %ld)\n", "Query: %s\n" (the kept text or "??")
 * and per database view, in the order they were made, its driver line and its tables. */
void qp_dump_plan(const QpcQuery *query);

/* A database view at `depth`: its id and flags, its driver session, tables, conditions, host
 * variables, ordering, grouping, output columns and RDS Out (traced). */
void qp_dump_dbview(const QpcDbView *view, int depth);

ZDB_END_DECLS

#endif
