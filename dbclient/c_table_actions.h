/* Table and database actions: the table commands of a cursor's company (zdb_exec_table) and the
 * transaction commands of a session (zdb_exec_db), both declared in zdb_api.h.
 *
 * The writes of a session are buffered per table (c_update_buffer.h). A commit sends what is
 * still buffered, asks every driver of the session to commit and, when one refuses, turns the
 * rest into an abort; an abort throws the buffers away and asks every driver to abort. The
 * drivers that hold the session's row writes come first, those where it holds only reference
 * checks, locks and counter changes last (a commit over several drivers is not atomic: a lock
 * that protects a parent is released after the children written under it are committed). Either
 * end clears the session's delayed locks, touched-table list and session time.
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_TABLE_ACTIONS_H
#define DBCLIENT_C_TABLE_ACTIONS_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_export.h"

/* Row-state bits of a company cursor's scan state (c_scan_state.row_state). */
#define C_ROW_CURRENT 0x1    /* a current row exists */
#define C_ROW_POSITIONED 0x8 /* next and previous may continue */
/* C_ROW_LOCKED (0x2) and C_TABLE_LOCKED (0x4) are in c_dlock.h. */

/* zdb_errno codes of the table and database actions beside those of zdb_errno.h. */
#define E_ZDB_READ_ONLY 204      /* a write in a transaction set read only */
#define E_ZDB_NOT_UPDATED 213    /* a transaction started but not updated (driver) */
#define E_ZDB_MAPPED_COMPANY 214 /* drop_table on a company mapped to another one */

ZDB_BEGIN_DECLS

/* Breaks the scans of the company cursors of a table attachment (their statements must be run
 * again before the next fetch). 0 or -1. The hook is break_attachment_scans (c_scan.h); a null
 * hook breaks nothing and succeeds. */
typedef int (*c_scan_break_fn)(c_table_attachment *attachment);
extern c_scan_break_fn c_scan_break_hook;
int close_table_scans(c_table_attachment *attachment);

/* The table command `command` on one company cursor; *argument is the key number of
 * change_order, the commit switch of clear_table, else a value, and receives the driver's
 * answer. 0, or -1 with zdb_errno (508, 509, 519, 208 refused by the roles, 214 drop_table on a
 * mapped company, 103 an unknown key for change_order, or the driver's code). */
int exec_table_command(int command, c_company_cursor *company_cursor, int32_t *argument);

/* Resets the session's update sequence to 1 and sends its buffered updates. 0, or -1 with
 * zdb_errno (518 for an invalid session id). */
int flush_transaction_updates(int session_id);

/* For a write of the session (a record write, or DELETE or UPDATE by either query engine): -1
 * with zdb_errno 204 ("Transaction is read only") when set_readonly made the session's
 * transaction read only, before anything is sent; else 0 (an unknown session or one without a
 * record is not read only). */
int refuse_read_only_write(int session_id);

/* 1 when a company cursor (open or parked, copies included) of the session still holds update
 * entries, else 0. */
int session_has_pending_updates(const c_session *session);

/* Throws away every buffered update of the session: every update buffer of every table
 * attachment loses its entries and its pending counter rows. */
void discard_session_updates(c_session *session);

ZDB_END_DECLS

#endif
