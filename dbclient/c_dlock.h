/* Delayed locks: rows read without a lock whose images are remembered, so that a later update or
 * delete can be checked against them.
 *
 * Each table attachment (session, server, table, company) has a Dlock_hdr from its first
 * delayed lock on. The n-th row stored since the header's last reset gets the id start + n; the
 * numbering goes on across transactions. Rows live in slots of 10-slot blocks, indexed by a
 * chained hash table over the values of the table's key 1, so that the same key stored twice
 * keeps one id. Blocks, enlarged block tables and the hash index come from the session's
 * delayed-lock memory group, which is destroyed as a whole at each transaction end; the header
 * itself (and its commit-resistant row) is freed with its table attachment.
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_DLOCK_H
#define DBCLIENT_C_DLOCK_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_export.h"

#define DLOCK_BLOCK_SLOTS 10
#define DLOCK_FIRST_BLOCKS 8
#define DLOCK_SLOT_UPDATED 1 /* the slot's row was replaced by the session's own update */

/* Row-state bits of a company cursor's scan state that a transaction end clears. */
#define C_ROW_LOCKED 0x2
#define C_TABLE_LOCKED 0x4

ZDB_BEGIN_DECLS

struct dlock_hash;

/* One slot: id, hash value, flags, then the row bytes. */
typedef struct Dlock_slot {
    int32_t id;
    uint32_t hash;
    uint8_t flags; /* DLOCK_SLOT_UPDATED */
    unsigned char row[1];
} Dlock_slot;

struct Dlock_hdr {
    int32_t start;       /* the id before the first id of the current numbering */
    int32_t count;       /* rows stored since the last reset */
    int32_t block_count; /* entries of the block table */
    int32_t row_length;  /* the table's row length */
    int32_t slot_size;   /* row length rounded down to a multiple of 4, plus 12 */
    int32_t finished;    /* 1 after a transaction end: the next store resets first */
    int32_t commit_resistant_id;
    unsigned char *commit_resistant_row; /* freeable, row length bytes, or null */
    struct dlock_hash *hash;
    unsigned char **blocks; /* first_blocks, or a larger table from the delayed-lock group */
    unsigned char *first_blocks[DLOCK_FIRST_BLOCKS];
    const dd_table *table;
};
typedef struct Dlock_hdr Dlock_hdr;

/* The exported entry points (zdb_determine_row_cursor, init_dlock_offset, put_dlock_row,
 * put_commit_resistant_dlock_row) are declared in zdb_api.h. */

/* ---- internal ---- */

/* Stores a row on the table attachment: its new id, or the id of the stored row with the same
 * key (whose image becomes this row). -1 with 517 when memory fails. */
int put_dlock(c_table_attachment *attachment, const unsigned char *row);
/* The slot of an id of the current numbering, or null with 206. */
Dlock_slot *dlock_row_by_id(int32_t id, c_table_attachment *attachment);
/* The id of the stored row with the same key as `row`, or 0. */
int32_t find_dlock_row(c_company_cursor *company_cursor, const unsigned char *row);
/* Replaces the slot's row by `row` (re-hashed and moved to its new chain) and marks it updated.
 * 0, or -1 with 215 when the hash index is inconsistent. */
int update_dlock_row(c_company_cursor *company_cursor, Dlock_slot *slot, const unsigned char *row);
/* An id of 0 or below stores the row (put_dlock); else the id's row is replaced by `row` and its
 * updated mark cleared. An id that another cursor of the session holds as its current delayed
 * lock (another company record of the same table attachment) keeps its row: the row is stored
 * as put_dlock stores it. The id, or -1. */
int put_or_update_dlock(int32_t id, c_company_cursor *company_cursor, const unsigned char *row);

/* The hash of a row: CRC-32 over the bytes of key 1's columns in key order. */
uint32_t row_hash(const dd_table *table, const unsigned char *row);
/* Buckets of the header's hash index (0 without one). */
int32_t dlock_hash_buckets(const Dlock_hdr *header);

/* Clears the delayed-lock positions of every company cursor of the server session; with
 * `finish` runs the transaction end of each table attachment. */
void clear_session_positions(c_server_session *server_session, int finish);
/* The end of the session's transaction (and of the session, mode 0): positions cleared, the
 * delayed-lock group destroyed; mode 1 stores each commit-resistant row again under its id, any
 * other mode forgets them. */
void end_session_dlocks(c_session *session, int mode);
/* Frees an attachment's header with its commit-resistant row. */
void free_dlock_header(c_table_attachment *attachment);

ZDB_END_DECLS

#endif
