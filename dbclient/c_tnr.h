/* Transaction notifications: the rows of "ztaud110" that record which audited tables a committed
 * transaction changed, and the vode records of transaction boundaries. */
#ifndef DBCLIENT_C_TNR_H
#define DBCLIENT_C_TNR_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Inserts one "ztaud110" row per entry of the session's notification list (oldest entry first,
 * transaction numbers 1, 2, ...) through a cursor of the session, in the entry's company when the
 * resource audit_per_compnr is not 0, else in company 0. The rows join the session's buffered
 * updates. 1, or -1 with zdb_errno 254 and a log line when the table has no dictionary, the
 * cursor cannot be opened or an insert fails (rows inserted before stay buffered). */
int audit_write_tnr(c_session *session);

/* The vode transaction records (class 3): kind 0 when a commit begins or 1 when an abort begins
 * (time, nanoseconds, the transaction id, 16-bit 0 and the location text with its NUL); kind 2
 * when a commit fails on its way (the transaction id). Written at once when the class's threshold
 * is negative, else timed in the slot of the kind (vode_timer_start). Nothing unless transactions
 * are traced. */
void trace_transaction_begin(int32_t transaction_id, int kind);
void trace_transaction_end(int32_t transaction_id);
/* The vode record of a commit (kind 3) or an abort (kind 4) sent to a server: time,
 * nanoseconds and the four values (session id, the server's host address, the driver's process
 * id, the server session id), 28 bytes; written at once or timed as the kinds 0 and 1. */
void trace_server_transaction(int kind, uint32_t session_id, uint32_t host_address,
                              uint32_t driver_pid, uint32_t server_session_id);
/* 1 when the vode trace records transactions. */
int trace_transactions_on(void);

ZDB_END_DECLS

#endif
