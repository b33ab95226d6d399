/* The record of one statement of the classic engine, from its parse to its close, and the
 * process-wide current query that every part of the classic engine works on.
 *
 * The record has no operations of its own: the statement interface makes and releases it, and
 * each module reads and writes its own fields. Sub-records that belong to other modules are
 * reached through pointers to their (there declared) types. */
#ifndef CLASSIC_MODEL_QC_QUERY_H
#define CLASSIC_MODEL_QC_QUERY_H

#include <stdint.h>

#include "zdb_export.h"

/* QpcQuery.validity of a live query. */
#define QPC_VALID 166

/* QpcQuery.status */
#define QPC_PARSED 2
#define QPC_EXECUTED 3
#define QPC_FETCHING 4
#define QPC_BROKEN 7

/* QpcQuery.flags */
#define QPC_QUIET 0x1        /* errors are counted but not reported (only while parsing) */
#define QPC_RETRY 0x4        /* a retry is pending */
#define QPC_RPOINT 0x8       /* a retry point is saved */
#define QPC_SAME_COMPNR 0x10 /* same company number as the previous execution */
#define QPC_RETRY_PLAN 0x20  /* the plan in place compares with the retry values */
#define QPC_CHOSEN_ROWS 0x40 /* UPDATE or DELETE of the rows a select of the library chose */
#define QPC_ALL_ROWS 0x80    /* reads every row, whatever the roles hide (QC_MODE_ALL_ROWS) */

ZDB_BEGIN_DECLS

struct QpRds;
struct QpcEvalRecord;
struct QpcDbView;
struct QpcSelPart;
struct QpcCondNode;
struct QpTableMatrix;
struct QpcDependency;

/* One host variable named in a statement (in the compile group). */
typedef struct QpcHostvarEntry {
    struct QpcHostvarEntry *next;
    char *name;
    void *handle;       /* from the host's create-variable function, or null */
    int32_t value_kind; /* 0 none, 33 string, 34 long, 35 double, 36 set */
    union {
        long lng;
        char *text;
        void *record;
    } value;
    uint8_t declared_type; /* 0 not known, 2 string, 3 number, 4 any */
    uint8_t flags;         /* 0x1 changed since last sent, 0x2 text owned, 0x4 bound explicitly */
} QpcHostvarEntry;

/* The trace flag bit (qp_trace_flags) that keeps a query's fetch-time counters. */
#define QC_TRACE_TIMES 0x80

/* Fetch-time counters in milliseconds (kept under QC_TRACE_TIMES). */
typedef struct QpcFetchTimes {
    int32_t first_row;
    int32_t longest;
    int32_t total;
    int32_t rows;
} QpcFetchTimes;

/* Dependencies recorded while no dependency matrix exists. */
typedef struct QpcPendingDependencies {
    struct QpcDependency *entries;
    int32_t capacity;
    int32_t count;
} QpcPendingDependencies;

typedef struct QpcQuery {
    struct QpcQuery *next; /* the process-wide query list, newest first */
    struct QpRds *stores;  /* stores made for this query (not own-group ones) */
    struct QpcEvalRecord *evaluation_records;
    struct QpcDbView *database_views;
    struct QpcSelPart *select_parts;
    int32_t compile_group; /* memory group of everything made while parsing; the query's id */
    int32_t runtime_group; /* memory group of the records of an execution */
    int32_t qid;
    int32_t status;
    int32_t session;
    int32_t clause_phase; /* while parsing: 1 WHERE or subquery, 2 HAVING */
    struct QpcCondNode *retry_expression;
    QpcHostvarEntry *host_variables;
    struct QpTableMatrix *dependency_matrix;
    QpcPendingDependencies pending_dependencies;
    int16_t company;
    int32_t error_number; /* first error recorded since the last clear; 0 none */
    int32_t error_capacity;
    char *error_text;
    char *statement_text;
    int32_t flags; /* QPC_* */
    uint8_t validity;
    QpcFetchTimes *fetch_times;
    int32_t rows_per_batch;
    int32_t timeout;
    int64_t deadline; /* seconds since 1970 (the views' clock); 0 none */
    QpcHostvarEntry today;
    QpcHostvarEntry now;
    void *roles; /* the restrictions of the user's roles in place (qc_roles.h), or null */
    void *chosen_rows; /* with QPC_CHOSEN_ROWS: the select and the change by key (qc_modify.h) */
} QpcQuery;

/* The current query, or null. */
extern QpcQuery *Qpc_top;
/* The live (successfully parsed, not closed) queries, newest first. */
extern QpcQuery *qc_query_list;

/* A new query record in a memory group of its own, with an empty main select part, validity
 * QPC_VALID, company -1, `session` and the next QID of the process (the first is 1001). Not yet
 * on the query list. Null when memory runs out. */
QpcQuery *qc_new_query(int32_t session);

/* Puts a query at the head of the query list (after its parse succeeded). */
void qc_link_query(QpcQuery *query);

/* 1 when `id` is a query on the query list with a main select part and validity QPC_VALID, else
 * 0. A closed id is recognised without reading its released memory. */
int qc_valid_query_id(const void *id);

/* The planner's step when a query is released, filled in when the library is loaded
 * (qc_stmt.cpp): closes the query's database views. Empty, a release closes none. */
typedef struct QcQueryHooks {
    void (*close_views)(QpcQuery *query);
} QcQueryHooks;
extern QcQueryHooks qc_query_hooks;

/* Releases a query: unlinks it from the query list, closes its views (qc_query_hooks), clears
 * Qpc_top when it is the current query, frees its stores and destroys its run-time group (when
 * separate) and its own group, with the record itself. */
void qc_free_query(QpcQuery *query);

ZDB_END_DECLS

#endif
