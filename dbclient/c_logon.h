/* Initialisation, logon and sessions of the record-level API (the exported entry points are
 * declared in zdb_api.h).
 *
 * A program initialises the process (zdb_init_api), logs on (zdb_logon), starts and stops
 * sessions and logs off (zdb_logoff), which detaches every session from its drivers and every
 * driver. Session ids run from 1 to 255; a stopped session keeps its record and its driver
 * attachments, so that the next start under the same name gets the same id back.
 *
 * The debug flags of the client come from the resource zdb_debug (octal):
 *   1 structure dumps after each server attach    2 request traces
 *   4 delayed-lock traces    8 reference traces    64 permission and role traces
 *   128 cursor traces
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_LOGON_H
#define DBCLIENT_C_LOGON_H

#include "dbclient/c_state.h"
#include "zdb_api.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The default query time-out of a session into *timeout. 0, or -1 for an invalid id (518). */
int get_default_query_timeout(int session_id, int *timeout);

/* The statement time of the session's current transaction: fixed at its first use (the current
 * time, or the shared-memory clock when that is switched on) and kept until the transaction
 * ends. -1 for an invalid id (518). */
int get_session_time(int session_id);

/* Change callback of the resource zdb_debug: takes its value as the debug flags, exports it as
 * ZDB_DEBUG ("%#lo") and writes "---- ZDB_DEBUG set to %#lo\n" to the standard error stream. 0. */
int zdb_debug_changed(void);

/* Releases a server session: its table attachments (with their company cursors), its pending
 * SQL packets and classic views, then DET_SESSION; it leaves the lists of its session and its
 * server (whose session count drops) and is freed. 0, or -1 when DET_SESSION failed, or with 215
 * when the record was missing from its session's or its server's list ("Warning: Session not in
 * transaction's list." / "Warning: Session not in server's list." logged under "Remove session");
 * the record is released all the same. */
int detach_server_session(c_server_session *server_session);

/* Releases a session: its SQL statements, its server sessions and its cursors; the record leaves
 * the session list and is freed. 0, or -1 after the first failure (the rest is released). */
int remove_session(c_session *session);

/* Releases a server: its remaining server sessions, the prepared statements of the SQL engine on
 * it, then DET_SERVER (a server whose driver refuses has its connection closed all the same); the
 * record leaves the server list and is freed. 0 or -1 as remove_session. */
int remove_server(c_server *server);

ZDB_END_DECLS

#endif
