/* Cursors: a table opened in a session (c_cursor, zdb_open in zdb_api.h) and its per-company
 * cursors on the table's drivers.
 *
 * zdb_open sends nothing. The first operation on a company makes the cursor's company cursor for
 * it (get_company_cursor): the company is mapped to its physical company, the table definition
 * names the table's servers, the session is attached to each, and one company cursor is made per
 * server, all sharing one company record. They form a chain in server order (the first server's
 * cursor, then its copies on the mirror servers); cursors on audit servers are kept apart on the
 * record's audit list. A company cursor whose session still holds unsent buffered updates for its
 * table is not freed when its cursor closes but parked on its table attachment; the next open of
 * the same table and company in the session takes it back.
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_CURSOR_H
#define DBCLIENT_C_CURSOR_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* The scan state of a company record: the current row's state, its delayed-lock id, the direction
 * of the last read, two key buffers of the table's longest key image (one block with the
 * record), and the scan statements of the reads that run as SQL (c_scan.h). */
#define C_SCAN_EQUAL 1 /* direction: an equality read */
struct c_scan_slot;
struct c_scan_state {
    uint32_t row_state;
    int32_t dlock_id;
    uint32_t direction; /* C_SCAN_EQUAL ... of the last read */
    int32_t key_length; /* bytes of each key buffer */
    unsigned char *keys[2];
    uint8_t read_mode;         /* of the last scan read (c_scan_sql.h) */
    uint8_t current_slot;      /* the slot of the last scan read */
    struct c_scan_slot *slots; /* made at the first scan read (owned; destroy_scans) */
};

ZDB_BEGIN_DECLS

/* 1 when `cursor` is on the cursor list of some session (an open cursor), else 0. The pointer
 * itself is never read. */
int is_open_cursor(const c_cursor *cursor);

/* The company cursor of an open cursor for a logical company (0 to 999) into *out: the one made
 * before, or a new one from zdb_open_internal, linked first on the cursor's list. 0, or -1: 519
 * for a company outside 0 to 999 (logged "Wrong compnr %d for '%s'."), else as
 * zdb_open_internal. */
int get_company_cursor(int company, c_cursor *cursor, c_company_cursor **out);

/* Makes the company cursors of a table for logical company `company` in a session and returns
 * the first server's in *out (see the file comment); parked company cursors of the same table
 * and company are taken back instead. `bindings` and `count` are the cursor's bind entries (or,
 * with count 0, its row buffer); they are stored in the company record. 0, or -1 with zdb_errno:
 * 508 not logged on, 519 a company the mapping refuses, 505 no table definition or no server in
 * it (logged "No server, server_nr: %d, tabledef.nr_server: %d") or a server that cannot be
 * had, 509 parked company cursors that do not match the servers (logged), 501 memory. Nothing
 * made is left behind on failure. */
int zdb_open_internal(c_company_cursor **out, dd_table *table, int company, void *bindings,
                      int count, c_session *session);
/* zdb_open_internal of the table `child` at `company` (count 0) for the rows that a reference
 * reaches there from a row of the parent's table read through `parent`: the record's
 * roles_company is the company whose reads show those rows (compnr_reached_reader from the
 * parent record's roles' and physical company), so that the roles judge them as those reads do. */
int open_reached_child(c_company_cursor **out, const c_company_cursor *parent, dd_table *child,
                       int company, void *row_buffer, c_session *session);

/* The session's table attachment for place `index` of the server list: the server session
 * (choose_server_session) and on it the attachment of the pair (company, table), made when it
 * has none. Null with 505 when no server session can be had, 501 on memory. */
c_table_attachment *get_table_attachment(int company, dd_table *table, c_session *session,
                                         const td_server_list *definition, int index);

/* The process-wide record of the pair (table, logical company), made at the first request (null
 * with 501 when memory fails). Never freed. */
c_table_company *intern_table_company(int company, dd_table *table);

/* The update buffer that the session already uses for the pair: that of a company cursor (open
 * or parked) of the pair on any of the session's server sessions; null when there is none. A
 * company record without one is logged ("Warning: No dub-info table %s%03d") and passed over. */
c_update_buffer *find_update_buffer(int company, c_session *session, const dd_table *table);

/* Closes a company cursor with its copies and audit copies: parked when its update buffer holds
 * entries, else freed with its company record. It leaves its cursor's list either way. 0, or -1:
 * 508 not logged on, 509 a company cursor that is not valid. */
int close_company_cursor(c_company_cursor *company_cursor);
/* Frees a company cursor and the copies chained after it: each leaves its table attachment's
 * list (open or parked) and gives up its reference to the update buffer (freed with the last).
 * The company record is not freed. 0, or -1 with 509 for a company cursor that is not valid. */
int close_copies(c_company_cursor *company_cursor);

/* 0 when the company cursor, each copy and each audit copy carry the valid marker, else -1 with
 * 509. */
int check_cursor(const c_company_cursor *company_cursor);
/* 0 when the logical company of the company record is 0 to 999, else -1 with 519 (traced
 * "<-> ATT_CURSOR failed, error %d", logged "Wrong compnr %d for '%s'."). */
int check_att_cursor(const c_company_cursor *company_cursor);

/* ---- sessions and their end ---- */

/* zdb_close of every cursor of the session. 0, or -1 with the first failure's code (the cursors
 * that did not close stay on the list). */
int close_session_cursors(c_session *session);
/* Frees the cursors left on the session's list and their company cursors, without a word to a
 * driver (the end of a session whose server sessions are gone). */
void forget_session_cursors(c_session *session);
/* Frees every company cursor that lies on the table attachment (open or parked), with all of its
 * chain and company record, wherever the others lie; a company cursor of an open cursor leaves
 * the cursor's list. The attachment itself is not freed. */
void release_table_attachment(c_table_attachment *attachment);

ZDB_END_DECLS

#endif
