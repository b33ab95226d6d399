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
#define ROW_IGNORE_NO_ROW 0x4     /* forgive 111 */
#define ROW_IGNORE_DUPLICATE 0x10 /* forgive 100 */
#define ROW_IGNORE_CHANGED 0x40   /* forgive 201 */
#define ROW_COUNT_INCREASE 0x100  /* counter change: increase (with 0x200: set) */
#define ROW_COUNT_DECREASE 0x200  /* counter change: decrease */
#define ROW_COUNT_UPDATE 0x400    /* the change applies to the update counter */
#define ROW_COUNT_DELETE 0x800    /* ... to the delete counter */
#define ROW_CALLER_BITS 0x40F000  /* 0x1000 to 0x8000 and 0x400000 */
#define ROW_CHECK_CHANGED 0x20000
#define ROW_OWN_UPDATE 0x40000
#define ROW_CHILDREN_ON_DRIVER 0x100000
#define ROW_PARENTS_ON_DRIVER 0x200000
#define ROW_NO_STAMP 0x800000 /* leave the rcd_utc column as it is */
#define ROW_SEND_NOW_MASK 0x40F001

/* The seam of the reference work (reference lists, parent counters, child checks and cascades,
 * used-table answers) in the buffered writers. The writers call these at their places when a
 * table of references is installed; without one (the default) a company record does no reference
 * work and the writers decide as if: no parents or children on the table's read driver, no
 * cascade handed to the driver, no counted parents. Each function returns 0 (or the answer
 * named), or -1 with zdb_errno to fail the write. */
typedef struct c_reference_work {
    /* Whether the company record does reference work (lists loaded): 1 yes, 0 no, -1 failed. */
    int (*prepare)(c_company_cursor *company_cursor);
    /* 1 when every parent (children reached by a cascade, for action 102 or 103) is on the
     * table's read driver, else 0. */
    int (*parents_same_driver)(c_company_cursor *company_cursor);
    int (*children_same_driver)(c_company_cursor *company_cursor, int action);
    /* Whether the driver does the cascades of action 102 or 103: 1 yes, 0 no, -1 failed. */
    int (*cascade_same_driver)(c_company_cursor *company_cursor, int action);
    /* 1 when a write must be sent alone (a counted parent; for updates a counted key that
     * changed), else 0. */
    int (*has_counted_parents)(c_company_cursor *company_cursor, uint32_t row_flags);
    int (*counted_key_changed)(c_company_cursor *company_cursor, const unsigned char *before,
                               const unsigned char *row, uint32_t row_flags);
    /* The parent checks before a write, the parent counters after it. */
    int (*from_before)(c_company_cursor *company_cursor, const unsigned char *before,
                       const unsigned char *row, int action, uint32_t row_flags);
    int (*from_after)(c_company_cursor *company_cursor, const unsigned char *before,
                      const unsigned char *row, int action, uint32_t row_flags);
    /* The child checks before a delete or update, the cascades after it. */
    int (*to_before)(c_company_cursor *company_cursor, const unsigned char *before,
                     const unsigned char *row, int action, uint32_t row_flags);
    int (*to_after_delete)(c_company_cursor *company_cursor, const unsigned char *before,
                           uint32_t row_flags);
    int (*to_after_update)(c_company_cursor *company_cursor, const unsigned char *before,
                           const unsigned char *row, uint32_t row_flags);
} c_reference_work;

ZDB_BEGIN_DECLS

/* Appends one entry (UPD_HEADER_SIZE bytes of kind and flags, then the table's record) to the
 * company cursor's update buffer under the session's next update sequence, and sends the
 * session's buffers when `flags` has a bit of ROW_SEND_NOW_MASK, `send_now` is set or
 * ZDB_ALWAYS_FLUSH asks for it. A session on several servers is flushed before such an entry is
 * added, and so is a server session whose next request would grow past 64 MiB of entries (the
 * driver takes requests of up to 256 MiB). An update's two entries are appended together by
 * buffer_update, so that no send comes between them. 0, or -1 with zdb_errno (the row store's
 * failure, or the send's). */
int buffer_update_row(c_company_cursor *company_cursor, const unsigned char *entry, uint32_t flags,
                      int send_now);
/* Appends a clear (UPD_CLEAR_TABLE) or drop (UPD_DROP_TABLE) entry whose reference work the driver
 * does: the row store's current record (zeros while it is empty) with the table command's
 * argument in the flags word; sent as buffer_update_row sends; the table is touched and its
 * scans broken as after any write. 0, or -1 with zdb_errno. */
int buffer_table_command(c_company_cursor *company_cursor, uint32_t kind, int32_t argument,
                         int send_now);

/* The bytes of one update entry of `table` in the update buffer's row store (the entry header
 * and the table's stored columns in the store's encoding), or -1 for a column the store cannot
 * hold. */
int32_t update_entry_size(const dd_table *table);

/* 0 when the update buffer can hold the rows of `table`; else -1 with zdb_errno 526 and the log
 * line "Row of table '%s' is %d bytes; the update buffer holds rows of at most %d bytes", or for
 * a column wider than a row "Column '%s' of table '%s' is %d bytes; the update buffer holds rows
 * of at most %d bytes" (keyword "Row too wide"), so that a table no write could reach its driver
 * is refused at once. */
int check_update_row_width(const dd_table *table);

/* Installs the reference work of the writers (null: none); the table is not copied. */
void set_update_reference_work(const c_reference_work *work);
/* The installed reference work, or null. */
const c_reference_work *update_reference_work(void);

/* The buffered writers of insert, delete and update. The delete takes its before image from the
 * row's delayed lock, the update compares with it and writes nothing for an unchanged row (0).
 * Insert and update stamp the session time into the table's rcd_utc column of `row` (unless
 * ROW_NO_STAMP) and settle its multi-language values: an insert gives records that fall back
 * ("und") the current data language when the first record has a text, an update merges the new
 * value into the before image's. `row` is the table's internal row (record, delayed-lock id,
 * company). 0 or -1. */
int buffer_insert(c_company_cursor *company_cursor, unsigned char *row, uint32_t row_flags,
                  int send_now);
int buffer_delete(c_company_cursor *company_cursor, const unsigned char *row, uint32_t row_flags,
                  int send_now);
int buffer_update(c_company_cursor *company_cursor, unsigned char *row, uint32_t row_flags,
                  int send_now);
/* A reference-counter change of the row of `row`'s key 1: merged into the buffer's search store
 * (one pending change per key; the counter bits of the row flags say which counter changes how)
 * and sent as a kind-5 entry before the next entry of that key or at the flush. A row flag of
 * ROW_SEND_NOW_MASK flushes the session at once. -1 with 102 for a table without key 1, 609
 * (E_ZDB_REF_COUNTER) for a change that would take the pending counter out of its column's range
 * (the merge's message logged; the pending change stays as it was), 311 when the store's spill
 * file cannot be opened, written or read, 501 when the store cannot grow. */
int buffer_refcnt(c_company_cursor *company_cursor, const unsigned char *row, uint32_t row_flags);
/* The repair of the row's multi-language values, as a kind-11 entry. 0 or -1. */
int buffer_repair_mlf(c_company_cursor *company_cursor, const unsigned char *row,
                      uint32_t row_flags, int send_now);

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
/* Entries in the company cursor's update buffer (rows of its row store), and pending counter
 * changes (rows of its search store). */
int32_t buffered_entry_count(const c_company_cursor *company_cursor);
int32_t pending_counter_count(const c_company_cursor *company_cursor);

ZDB_END_DECLS

#endif
