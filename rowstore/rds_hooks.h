/* What the row data store takes from the query engine above it whose query is running: its error
 * report, its error number and text, the list of its stores and its memory group. The engine
 * fills in rds_hooks when the library is loaded; a field left empty makes the store act as
 * without a query: no query to join or fail, a message traced under QP_TRACE_ERRORS.
 *
 * Single-threaded, process-wide, like the rest of the store. */
#ifndef ROWSTORE_RDS_HOOKS_H
#define ROWSTORE_RDS_HOOKS_H

#include <stdint.h>

#include "zdb_export.h"

/* Longest formatted failure message, with its terminator. */
#define RDS_MESSAGE_MAX 1024

ZDB_BEGIN_DECLS

struct QpRds;

typedef struct RdsHooks {
    /* Shows a failure's message (the engine counts it, hands it to the host and traces it). */
    void (*report)(const char *message);
    /* Gives the current query the error number `code` when it has none yet. */
    void (*set_error_number)(int32_t code);
    /* Fails the current query when it has no error number yet: the number of a failed statement
     * and `message` appended to its error text. */
    void (*fail_query)(const char *message);
    /* The list of the current query's stores (which a store not of its own group joins when made
     * and leaves when freed), or null without a current query. */
    struct QpRds **(*query_stores)(void);
    /* The memory group of the current query's compile-time records, or 0 without a current
     * query. */
    int32_t (*query_group)(void);
} RdsHooks;

/* The hooks in effect; the layers above assign their fields. */
extern RdsHooks rds_hooks;

/* Failures reported through rds_report since the process started (a caller compares the count
 * before and after a call to learn whether the store reported a failure of its own). */
extern int32_t rds_error_reports;

/* Formats a failure's message (cut to RDS_MESSAGE_MAX - 1 bytes), counts it in rds_error_reports
 * and hands it to rds_hooks.report (without one, traces it under QP_TRACE_ERRORS). */
void rds_report(const char *format, ...) ZDB_PRINTF(1, 2);

/* rds_hooks.set_error_number, when filled in. */
void rds_set_error_number(int32_t code);

/* Formats the message and hands it to rds_hooks.fail_query, when filled in. */
void rds_fail_query(const char *format, ...) ZDB_PRINTF(1, 2);

/* rds_hooks.query_stores(), or null without the hook. */
struct QpRds **rds_query_stores(void);

/* rds_hooks.query_group(), or 0 without the hook. */
int32_t rds_query_group(void);

/* The database client's resource rds_full (0 or below when not set). */
int32_t rds_resource_full(void);

ZDB_END_DECLS

#endif
