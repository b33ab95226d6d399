/* The session update buffer: row writes kept per session, table and company as update entries,
 * and sent to the drivers as EXE_UPDATE requests at once or at the next flush.
 *
 * An entry as a writer hands it over is the kind (32-bit), the row flags (32-bit) and the
 * record bytes at the column offsets of the table's dictionary, all big-endian. The buffer's row
 * store (a reduced store of the classic engine) holds it as three lng columns (the session's
 * update sequence, the kind, the flags) followed by the table's stored columns; the record's
 * columns are moved to the store's places by the buffer's column map.
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_UPDATE_BUFFER_H
#define DBCLIENT_C_UPDATE_BUFFER_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "platform/al_stream.h"
#include "zdb_export.h"

/* Entry kinds. */
#define UPD_INSERT 1
#define UPD_DELETE 2
#define UPD_UPDATE_NEW 3
#define UPD_UPDATE_OLD 4
#define UPD_REFCNT 5
#define UPD_DELETE_REFS 6
#define UPD_UPDATE_OLD_REFS 7
#define UPD_CLEAR_TABLE 9
#define UPD_DROP_TABLE 10
#define UPD_REPAIR_MLF 11

#define UPD_HEADER_SIZE 8 /* kind and flags of a caller's entry */

/* Row flags the buffer reads. */
#define ROW_SEND_NOW 0x1
#define ROW_CHECK_CHANGED 0x20000
#define ROW_OWN_UPDATE 0x40000
#define ROW_SEND_NOW_MASK 0x40F001

ZDB_BEGIN_DECLS

/* Appends one entry (UPD_HEADER_SIZE bytes of kind and flags, then the table's record) to the
 * company cursor's update buffer under the session's next update sequence, and sends the
 * session's buffers when `flags` has a bit of ROW_SEND_NOW_MASK, `send_now` is set or
 * ZDB_ALWAYS_FLUSH asks for it. A session on several servers is flushed before such an entry is
 * added. 0, or -1 with zdb_errno (the row store's failure, or the send's). */
int buffer_update_row(c_company_cursor *company_cursor, const unsigned char *entry, uint32_t flags,
                      int send_now);

/* The buffered writers of insert, delete and update. The delete takes its before image from the
 * row's delayed lock, the update compares with it and writes nothing for an unchanged row (0).
 * `row` is the table's internal row (record, delayed-lock id, company). 0 or -1. */
int buffer_insert(c_company_cursor *company_cursor, unsigned char *row, uint32_t row_flags,
                  int send_now);
int buffer_delete(c_company_cursor *company_cursor, const unsigned char *row, uint32_t row_flags,
                  int send_now);
int buffer_update(c_company_cursor *company_cursor, unsigned char *row, uint32_t row_flags,
                  int send_now);

/* Moves the pending reference-counter rows of the company cursor's buffer into its row store. */
int flush_update_buffer(c_company_cursor *company_cursor);
/* flush_update_buffer for every company cursor (open or parked) of the session. */
int flush_session_buffers(c_session *session);
/* Sends every buffered entry of the server session's session: one EXE_UPDATE per server session
 * with entries, audit servers last and only when all others succeeded; nothing more after the
 * first failure. Every buffer that had entries is emptied either way, and parked company cursors
 * are closed. Null does nothing. 0, or -1 with the first failure's code. */
int flush_buffered_updates(c_server_session *server_session);
/* One EXE_UPDATE of the marked table attachments of a server session, repeated with an empty
 * batch after the missing dictionaries were sent. 0 or -1. */
int send_exe_update(c_server_session *server_session);
/* The body of EXE_UPDATE: the table count and per marked attachment its name, company and row
 * store; a table count of 0 for the repeat after a 513. 0 or nonzero. */
int write_update_batch(c_server_session *server_session, al_stream *stream);
/* Entries in the company cursor's update buffer (rows of its row store). */
int32_t buffered_entry_count(const c_company_cursor *company_cursor);

ZDB_END_DECLS

#endif
