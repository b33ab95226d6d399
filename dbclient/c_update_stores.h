/* The stores of an update buffer: its entries (c_update_buffer.rows) and its pending reference
 * counter changes (c_update_buffer.search) are row stores, and the row store sits above this
 * client. It fills in c_update_stores when the library is loaded (rowstore/rds_update_stores.cpp);
 * the update buffer reaches its stores only through these functions. The row store installs them
 * before main in every program linked with the client (rowstore/rds_update_stores.h).
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_UPDATE_STORES_H
#define DBCLIENT_C_UPDATE_STORES_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "platform/al_stream.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* The widest row an update buffer's entry store holds. */
#define C_UPDATE_MAX_ROW 30960

ZDB_BEGIN_DECLS

typedef struct CUpdateStores {
    /* Makes the buffer's entry store and its row description for `table` when it has none. 0, or
     * -1 with zdb_errno. */
    int (*open_rows)(c_update_buffer *buffer, const dd_table *table);
    /* Entries in the entry store, and counter rows in the search store (0 without the store). */
    int32_t (*entry_count)(const c_update_buffer *buffer);
    int32_t (*counter_count)(const c_update_buffer *buffer);
    /* The bytes the buffer's entries take in a batch and those its counter rows would take as
     * entries (0 without an entry store). */
    int64_t (*batch_bytes)(const c_update_buffer *buffer);
    /* The bytes one entry of the open entry store takes in a batch. */
    int64_t (*entry_bytes)(const c_update_buffer *buffer);
    /* Appends an entry (UPD_HEADER_SIZE bytes of kind and flags, then the table's record) to the
     * open entry store under the session's next update sequence. 0, or -1 with zdb_errno. */
    int (*add_entry)(c_session *session, c_update_buffer *buffer, const unsigned char *entry);
    /* Writes into `entry` (UPD_HEADER_SIZE + the table's record length bytes) an entry of `kind`
     * with the flags word `word` whose record is the open entry store's current row (zeros while
     * it is empty). */
    void (*current_entry)(const c_update_buffer *buffer, const dd_table *table, uint32_t kind,
                          uint32_t word, unsigned char *entry);
    /* Moves the pending counter row of the key of `record` (one of `table`), when there is one,
     * into the entry store as a counter entry (UPD_REFCNT). 0, or -1 with zdb_errno. */
    int (*take_counter)(c_session *session, c_update_buffer *buffer, const dd_table *table,
                        const unsigned char *record);
    /* Merges a counter change of `record`'s key 1 into the search store (made on first use);
     * `merge` holds the operation of the delete counter in bits 0-2 and of the update counter in
     * bits 3-5 (1 add, 2 subtract, 3 set). 0, or -1 with zdb_errno (E_ZDB_REF_COUNTER for a
     * counter that leaves its column's range). */
    int (*merge_counter)(c_update_buffer *buffer, const dd_table *table,
                         const unsigned char *record, int merge);
    /* Moves every pending counter row into the open entry store as a counter entry and empties
     * the search store. 0, or -1 with zdb_errno. */
    int (*move_counters)(c_session *session, c_update_buffer *buffer, const dd_table *table);
    /* Writes the entry store to `stream` as the driver reads a table's entries (dumped to
     * standard error first with `dump`). 0, or -1 on a write error. */
    int (*send_entries)(c_update_buffer *buffer, al_stream *stream, int dump);
    /* Empties the entry store, the search store (each when there is one). */
    void (*reset_entries)(c_update_buffer *buffer);
    void (*reset_counters)(c_update_buffer *buffer);
    /* Frees both stores and the row description. */
    void (*free_stores)(c_update_buffer *buffer);
    /* The bytes a column takes in an entry, or -1 for a column no store can hold. */
    int32_t (*column_width)(const dd_column *column);
} CUpdateStores;

/* The functions in effect; the row store assigns them. */
extern CUpdateStores c_update_stores;

ZDB_END_DECLS

#endif
