// The row data store's calls to the layers above it, through the hooks they fill in.
#include "rowstore/rds_hooks.h"

#include <cstdarg>
#include <cstdio>

#include "dbclient/c_dbres.h"
#include "rowstore/qp_trace.h"

// Passes the store's failures and questions upward through one process-wide table of function
// pointers that starts out empty. Each wrapper tests its own hook before calling it, so a partly
// filled table works. Messages are formatted into a local buffer, so a hook gets text that lives
// only until it returns. The resource limit bypasses the table and comes from the database client.
RdsHooks rds_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};
int32_t rds_error_reports = 0;

void rds_report(const char *format, ...) {
    char message[RDS_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Counted before the hook is tested, so the count rises even when nothing is shown.
    ++rds_error_reports;
    if (rds_hooks.report != nullptr)
        rds_hooks.report(message);
    else if (qp_trace_flags & QP_TRACE_ERRORS)
        qp_trace(0, "%s\n", message);
}

void rds_set_error_number(int32_t code) {
    if (rds_hooks.set_error_number != nullptr) rds_hooks.set_error_number(code);
}

void rds_fail_query(const char *format, ...) {
    if (rds_hooks.fail_query == nullptr) return;
    char message[RDS_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    rds_hooks.fail_query(message);
}

QpRds **rds_query_stores(void) {
    return rds_hooks.query_stores != nullptr ? rds_hooks.query_stores() : nullptr;
}

int32_t rds_query_group(void) {
    return rds_hooks.query_group != nullptr ? rds_hooks.query_group() : 0;
}

int32_t rds_resource_full(void) {
    return db_resource_rds_full();
}
