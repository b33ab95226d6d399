/* Row actions: the engine behind zdb_exec_row (zdb_api.h). It settles the company, checks the
 * company cursor's row state, moves the bound variables into a row buffer and back, and routes
 * the command:
 *
 *   writes and counter changes   the session's update buffer (c_update_buffer.h), sent at once
 *                                for the plain writes, at the next flush for the batched ones
 *   equality reads on key 1      one EXE_ROW_CNTR request
 *   the current row, key 1 order one EXE_ROW_CNTR request with the key kept in the scan state
 *   every other read             a scan through SQL (c_scan_read_hook: scan_read, c_scan.h)
 *
 * The driver does not apply the user's roles to a read by key: on a table whose rows the roles
 * restrict (cursor_rows_restricted, c_perm.h) the library judges the image of each equality read
 * on key 1 and of each read of the current row as the scans' statements judge rows
 * (cursor_row_visible). A row the roles hide is then not found: an equality read answers it as a
 * missing row (-1, 111), with no delayed lock kept. The lock our driver takes for a locked one is
 * its write transaction, as for a locked read of a missing key; a table the roles show no row of
 * is not asked at all.
 *
 * Row flags (the `row_flags` of zdb_exec_row) read here: C_ROWF_IGNORE_* below; ROW_SEND_NOW
 * (c_update_buffer.h) is added for the plain writes.
 *
 * Single-threaded; re-entered by the reference code while a command runs. */
#ifndef DBCLIENT_C_ROW_ACTIONS_H
#define DBCLIENT_C_ROW_ACTIONS_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_export.h"

#define C_ROWF_IGNORE_NOT_FOUND 0x4  /* 111 counts as success */
#define C_ROWF_IGNORE_DUPLICATE 0x10 /* 100 counts as success */
#define C_ROWF_IGNORE_CHANGED 0x40   /* 201 counts as success */

/* zdb_errno codes of the row actions beside those of zdb_errno.h. */
#define E_ZDB_END_OF_SCAN 107
#define E_ZDB_SCAN_POSITION 208

ZDB_BEGIN_DECLS

/* A read answered by a scan: the command (taken modulo 256), the company cursor and the row
 * buffer (read over on success). 0, or nonzero with zdb_errno. scan_read (c_scan.h); a null hook
 * makes such reads fail with 1 and zdb_errno 215. */
typedef int (*c_scan_read_fn)(int command, c_company_cursor *company_cursor, unsigned char *row);
extern c_scan_read_fn c_scan_read_hook;

/* The engine behind zdb_exec_row for one company cursor: 0; 1 for a failed scan read; -1 with
 * zdb_errno (508, 509, 112, 206, 205, 102 for the codes 44 to 50, 65 to 100 and above 109, 208
 * for a counter change (64) the roles do not allow as an update of the stored row, read by key
 * when they do not allow an update of every row, and 111 for one of a row they hide; 204 for a
 * write or counter change of a transaction set read only (nothing buffered or sent), and the
 * codes of what the command reaches). A code below 1 or of 26 to 30 has an empty flag word and
 * ends as an illegal read (1 with 215). The buffered actions 101 to 109 are taken as they are:
 * zdb_exec_row refuses them before they reach here. */
int exec_row_command(int command, c_company_cursor *company_cursor, int32_t row_flags);

/* Routes one command with a ready row buffer (the table's internal row): writes to the update
 * buffer (the domain check of the resource domaincheck first, for every command that writes a
 * new image), equality reads on key 1 and reads of the current row in key-1 order (by the key
 * kept in the scan state) to exec_row_by_key unless the roles restrict the table's rows, other
 * reads to the scan. A read that takes no lock
 * clears the cursor's delayed-lock id. Marks the server session active. 0, 1 or -1 as
 * exec_row_command. */
int dispatch_row_command(c_company_cursor *company_cursor, unsigned char *row, int command,
                         int32_t row_flags);

/* An equality read on key 1 by one EXE_ROW_CNTR request, locked with `lock` 1; the session's
 * buffered updates are sent first. The user's roles do not apply: for the library's own reads
 * (a scan's lock of a row it fetched, the reference work's reads of the rows it checks and
 * writes). The record found replaces the record bytes of `row`. 0, or -1
 * with zdb_errno (215 without a key 1, logged; the driver's code, 111 when no row has the key). */
int exec_row_by_key(c_company_cursor *company_cursor, int lock, unsigned char *row);

/* The delayed variant of a plain read (1 -> 31, 3 -> 32, ... 19 -> 40); any other command
 * unchanged. */
int delayed_read_command(int command);

/* The row state after `command` ended with `result` (zdb_errno is read only for a failure). */
uint32_t update_row_state(int command, int result, uint32_t row_state);

ZDB_END_DECLS

#endif
