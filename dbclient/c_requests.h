/* The row, table, database and system requests to the drivers: to which server sessions they
 * go, in which order, with which retries, undo steps and traces (request traces: debug flag
 * C_DEBUG_REQUESTS, on the standard error stream). The session-level request (EXE_SESSION) is in
 * c_session_requests.h.
 *
 * Requests that carry table data are repeated after the driver's missing-dictionary answer (513)
 * once the dictionaries it lists are sent (dbc_request_dd). Every failure leaves the driver's
 * reply code, or the client's own code, in zdb_errno. Single-threaded. */
#ifndef DBCLIENT_C_REQUESTS_H
#define DBCLIENT_C_REQUESTS_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* EXE_ROW_CNTR: reads one row by the table's first key through the company cursor's server
 * session, for logical company `company`; `argument` is 1 for a locked read, else 0. `key` holds
 * `key_length` bytes of the key image and must have room for the table's internal row length:
 * the row found is read over it, and its length is left in c_request_block.row_cntr.row_length
 * (0: the buffer keeps its bytes). `key_columns` (null-terminated, or null) names the key's
 * columns for the trace. 0, or -1 with the reply code (102 for a key longer than 65535 bytes). */
int send_exe_row_cntr(int company, c_company_cursor *company_cursor, uint32_t argument,
                      unsigned char *key, int key_length, dd_column *const *key_columns);

/* EXE_TBL_CNTR: the table command `word` (code in the low byte, flag word above) with *argument
 * on every server of the company cursor's table. Audit servers of the table that are not
 * connected are connected first. A table on several servers is first locked on each (in server
 * order) for clear_table, clr_ref_cnt, drop_table and lock_table, and a lock that fails makes
 * the servers locked before it abort; for lock_table the locks are the command (*argument
 * becomes 0). Then the command goes to the audit servers (create_table, clear_table and
 * drop_table only) and to the servers in order. On success *argument is the last reply's
 * argument; on failure the failing reply's, and a create_table is undone (drop_table) on the
 * other servers where it succeeded (logged). 0, or -1 with the failing code. */
int send_exe_tbl_cntr(c_company_cursor *company_cursor, uint32_t word, int32_t *argument);

/* EXE_DB_CNTR: the database command `word` on one server session; commits and aborts are timed
 * in the vode trace when it records transactions. 0, or -1 with the reply code. */
int send_exe_db_cntr(uint32_t word, c_server_session *server_session);

/* The database command `word` on every audit server of the session (after its list of changed
 * tables is emptied): connected ones are sent the request, the others answer for themselves.
 * After the first failure the remaining audit servers are sent abort_trans instead. 0, or -1
 * with the first failure's code. */
int send_exe_db_cntr_audit(c_session *session, uint32_t word);

/* EXE_SYSTEM `code` with *length bytes of *message to a server, connecting it first when it is
 * not (ensure_server_attached). The answer's length replaces *length and, when not 0, the answer
 * (in the reply buffer until the next request) replaces *message. 0, or -1: the reply code, the
 * attach's failure, 102 for a length outside 0 to 65535. */
int send_exe_system(uint32_t code, c_server *server, int *length, const char **message);

ZDB_END_DECLS

#endif
