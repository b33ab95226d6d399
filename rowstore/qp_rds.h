/* The row data store: rows of one fixed column layout, kept in 8 KB memory blocks and, past a
 * bound, in an overflow file of the temporary directory. A store keeps its rows in arrival order
 * in fixed slots, delta-encoded against the previous row ("reduced", the form that travels to and
 * from the database drivers), or in fixed slots with an index of row numbers in key order for
 * keyed lookup, duplicate suppression, grouping and ordering.
 *
 * Byte forms. Integers are big-endian; flt and dbl values are IEEE 754 bytes, least significant
 * first (float_in / double_in). A decoded row holds the columns at their offsets, size x depth
 * bytes each. A fixed slot is the decoded row, followed with RDS_STATES by a 2-bit state per
 * column (0 value, 1 unref, 2 clear, 3 null; column c in bits 2*(c%4) of byte c/4). An encoded
 * row is a 32-bit row number (1-based; 0 ends the rows) followed by one entry per column that
 * changed since the previous row: a 16-bit column number (1-based), a flags byte (0x01 a value
 * follows, else the column's state byte; 0x10 on the last entry) and, with 0x01, the value: for
 * vstr and vraw a 16-bit length and the bytes without their trailing blanks or zero bytes, for
 * the other types size x depth bytes. A row that changed nothing is the single entry column 1
 * with flags 0x30.
 *
 * Results: 0 success and -1 failure unless said otherwise. Failures are reported through
 * rds_report (rowstore/rds_hooks.h: the running query engine's error report) or traced as illegal
 * conditions ("Illegal condition at qp_rds.c:<line>"). The block free list, the overflow-file
 * names, the rds_full value and the pending in-process transfer are process-wide; the library is
 * single-threaded. */
#ifndef ROWSTORE_QP_RDS_H
#define ROWSTORE_QP_RDS_H

#include <stdint.h>

#include "rowstore/qp_operand.h"
#include "dbclient/ipc_deferred.h"
#include "platform/al_stream.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* Store flags. Of the bits 0x02, 0x04 and 0x08 only RDS_REDUCED, RDS_FIXED and
 * RDS_FIXED | RDS_INDEXED are valid. */
#define RDS_REDUCED 0x02     /* delta-encoded rows one after another */
#define RDS_FIXED 0x04       /* fixed slots at row number x stored row size */
#define RDS_INDEXED 0x08     /* an index of row numbers in key order */
#define RDS_KEEP 0x10        /* kept when the query's stores are reset */
#define RDS_OWN_GROUP 0x20   /* the store made its memory group and destroys it when freed */
#define RDS_STATES 0x40      /* fixed slots carry 2 bits of state per column */
#define RDS_MEMORY_ONLY 0x80 /* the block table grows instead of spilling to a file */

/* Column types. */
#define RDS_CHR 1  /* 1 byte, unsigned */
#define RDS_SHT 2  /* 2 bytes, signed */
#define RDS_LNG 3  /* 4 bytes, signed */
#define RDS_FLT 4  /* IEEE single */
#define RDS_DBL 5  /* IEEE double */
#define RDS_STR 6  /* text of size bytes, blank padded */
#define RDS_VSTR 7 /* text whose trailing blanks are not transferred */
#define RDS_RAW 8  /* fixed bytes */
#define RDS_VRAW 9 /* bytes whose trailing zero bytes are not transferred */

/* Column state bits (exactly one of the first four); the other bits are kept as they are. */
#define RDS_VALUE 0x01
#define RDS_CLEAR 0x02
#define RDS_NULL 0x04
#define RDS_UNREF 0x40
#define RDS_STATE_MASK 0x47
#define RDS_LAST_ENTRY 0x10

/* 2-bit state codes of state arrays, in their sort order. */
#define RDS_CODE_VALUE 0
#define RDS_CODE_UNREF 1
#define RDS_CODE_CLEAR 2
#define RDS_CODE_NULL 3

/* Group function codes. */
#define RDS_FUNC_NONE 0
#define RDS_FUNC_MIN 1
#define RDS_FUNC_MAX 2
#define RDS_FUNC_COUNT 3
#define RDS_FUNC_SUM_LONG 4
#define RDS_FUNC_AVG_LONG 5
#define RDS_FUNC_SUM_DBL 6
#define RDS_FUNC_AVG_DBL 7
#define RDS_FUNC_REFCNTD 8
#define RDS_FUNC_REFCNTU 9

/* Limits. */
#define RDS_BLOCK_SIZE 8192
#define RDS_INITIAL_BLOCKS 16 /* 131072 bytes in memory before the overflow file */
#define RDS_MAX_ROW 30960     /* largest row size and stored row size */
#define RDS_INDEX_STEP 256    /* the index grows by half its size, in whole steps of this */
#define RDS_PIECE 3096        /* largest piece of a transfer */
/* The stream flag of a connection to a driver inside this process (the client's
 * IPC_STREAM_INPROC). */
#define RDS_STREAM_INPROC 0x1000
#define RDS_DELETED \
    0x7FFFFFFF /* index entry marked deleted; also sets the rds_sort_compare store */

ZDB_BEGIN_DECLS

typedef struct QpRdsColumn {
    int32_t type;       /* RDS_CHR .. RDS_VRAW */
    uint8_t state;      /* RDS_VALUE, RDS_CLEAR, RDS_NULL or RDS_UNREF, plus carried bits */
    uint8_t prev_state; /* state in the previous encoded row (reduced stores) */
    uint16_t size;      /* bytes of one element */
    uint16_t offset;    /* in the decoded row */
    uint16_t depth;     /* elements; 1 for plain columns */
} QpRdsColumn;

/* One group function: the 0-based column it accumulates into and its code (RDS_FUNC_*). */
typedef struct QpRdsGroupFunc {
    int16_t column;
    int16_t code;
} QpRdsGroupFunc;

typedef struct QpRdsGroupSpec {
    int16_t *grouping; /* 1-based grouping columns ended by 0, or null: all rows fold into one */
    int32_t func_count;
    QpRdsGroupFunc *funcs;
} QpRdsGroupSpec;

/* One pair of the map of a table's columns to a store's (rowstore/rds_table_stores.h); the map ends
 * with {null, -1}. */
typedef struct QpRdsColumnMap {
    dd_column *column;
    int32_t store_column; /* 0-based */
} QpRdsColumnMap;

typedef struct QpRds {
    struct QpRds *next;     /* the current query's list of stores */
    int32_t block_count;    /* entries of the block table */
    unsigned char **blocks; /* entry b: bytes b*8192 .. b*8192+8191 of the byte space, or null */
    QpRdsColumn *columns;
    int16_t column_count;
    int32_t stored_row_size; /* slot bytes; for reduced stores the largest encoded row */
    int32_t row_size;        /* bytes of a decoded row */
    int32_t tot_entry;       /* rows in the store */
    int32_t position;        /* rows written while filling, rows read while reading */
    uint32_t tot;            /* high-water mark of the byte space */
    char *overflow_name;
    al_stream *overflow;
    int32_t flags;
    int32_t group;
    QpRdsGroupSpec *group_spec;
    uint32_t byte_position;    /* reduced stores: offset of the next encoded row */
    unsigned char *current;    /* reduced stores: the last decoded or encoded row */
    unsigned char *states;     /* RDS_STATES: state bytes of the row last read or to be written */
    int16_t *key_list;         /* 1-based columns, negative descending, ended by 0; null = all */
    int32_t *index;            /* row numbers in key order (RDS_INDEXED) */
    int32_t tot_idx;           /* capacity of the index */
    int32_t next_slot;         /* RDS_INDEXED: the row number of the next new row */
    int32_t current_slot;      /* fixed stores: the row last read, found or written; -1 none */
    unsigned char *work;       /* a slot or an encoded row */
    unsigned char *work2;      /* a second slot (sorting) */
    unsigned char *key_states; /* key states kept apart from the state buffer while searching */
    int64_t overflow_at;       /* file position of the overflow stream; -1 unknown */
} QpRds;

/* ---- creation ---- */

/* Makes a store of `column_count` columns copied from `columns` (each state set to value).
 * group 0 makes a memory group of its own (RDS_OWN_GROUP); other stores are linked at the head of
 * the current query's store list when there is one. The stored row size of a reduced store is
 * its largest encoded row, of an RDS_STATES store the row size plus the state bytes, else the row
 * size. Null when a size is above RDS_MAX_ROW (logged "Rds size (%d,%d) exceeds internal limit
 * (%d)"), when a descriptor does not fit the row or has a bad type, size or depth, or when memory
 * runs out. Flags outside the valid combinations are traced and kept. */
QpRds *rds_create(int32_t flags, int32_t group, int32_t stored_row_size, int32_t row_size,
                  int16_t column_count, const QpRdsColumn *columns);

/* A one-column store in the current query's compile group: `kind_or_type` is the store type when
 * options has bit 0x1, else a value kind (33 str, 34 lng, 35 dbl). RDS_FIXED with options bit
 * 0x2, else RDS_FIXED | RDS_KEEP; RDS_INDEXED unless bit 0x1 is set without bit 0x4. Null without
 * a current query or for another kind. */
QpRds *rds_create_single(int32_t kind_or_type, int32_t options, int32_t size);

/* Fills `out` from a dictionary column at `offset`, with `type_class` (0: the column's own type)
 * choosing the store type. Returns the offset after the column, or -1 for a class that has no
 * store type (illegal condition; `out` untouched). */
int32_t rds_column_desc_from_dd(QpRdsColumn *out, const dd_column *column, int32_t offset,
                                int32_t type_class);
/* Fills `out` with a column of depth 1 at `offset` for number class `type_class` alone (1 byte,
 * 2 short, 3 long, 4 float, 5 double: a column without a dictionary column). Returns the offset
 * after the column, or -1 for another class (`out` untouched). */
int32_t rds_column_desc_of_class(QpRdsColumn *out, int32_t type_class, int32_t offset);

/* The operand kind of a column type: 34 long (chr, sht, lng), 35 double (flt, dbl), 33 string
 * (str .. vraw), 0 otherwise. */
int32_t rds_value_kind(int32_t type);

/* Copies a key list (ended by 0; null clears it) into the store. -1 when an entry names no
 * column of the store. */
int rds_set_key_list(QpRds *rds, const int16_t *key_list);

/* Copies group functions into the store (null clears them). -1, the store's own left as they
 * were, for a column outside the store or a function that does not fit its column (reported as
 * upd_group reports it: "Illegal function in upd_group (%d)", "Illegal function for strings",
 * "Illegal type in upd_group (%d)"). The merge relies on this check and repeats it for no row. */
int rds_set_group_spec(QpRds *rds, const QpRdsGroupSpec *spec);

/* ---- filling ---- */

/* Appends a decoded row (row size bytes): encoded at the byte position (reduced), or written to
 * slot `position` with the column states (RDS_STATES) or without. Refused for indexed stores. */
int rds_add_row(QpRds *rds, const unsigned char *row);

/* Indexed stores: without `replace` writes the row into a new slot and puts its number into the
 * index at `index_position` (0 .. row count); with `replace` overwrites the slot the index holds
 * there. RDS_STATES slots take the state buffer as it is. */
int rds_insert_at(QpRds *rds, const unsigned char *row, int32_t index_position, int replace);
int rds_insert_front(QpRds *rds, const unsigned char *row);
/* Inserts in key order before an equal row (duplicates kept). */
int rds_insert_sorted(QpRds *rds, const unsigned char *row);
/* Indexed stores: gives the index room for `rows` more entries (a multiple of RDS_INDEX_STEP), so
 * that appending them (rds_insert_at at tot_entry) copies it no more. -1 without memory. */
int rds_reserve_index(QpRds *rds, int32_t rows);
/* Inserts in key order unless a row with an equal key exists; 0 both ways. */
int rds_insert_unique(QpRds *rds, const unsigned char *row);
/* rds_insert_unique of `count` rows of row size bytes each, one after the other in `rows` (the
 * caller's, only read): into an empty store without RDS_STATES the rows are sorted once by the key
 * list and appended, the first of equal rows kept, in O(count log count) comparisons without
 * reading the store back; otherwise they are inserted one by one. 0, or -1 without memory or on a
 * write error (the rows inserted so far stay). */
int rds_insert_unique_rows(QpRds *rds, const unsigned char *rows, int32_t count);
/* A fill of an indexed store in key order whose rows are all given before any is read: each
 * rds_sorted_fill_add gives the store exactly what rds_insert_sorted (or with `unique`,
 * rds_insert_unique) gives it, same slots, same index order, same states, but keeps the index
 * order in a balanced tree, so that n rows cost O(n log^2 n) steps whatever their order (one by one
 * each insert moves the tail of the index). The index is written when the fill ends; until then
 * the store must not be read. rds_sorted_fill_begin takes an indexed store with a key list and no
 * rows (any other store is filled one by one); nullptr without memory. */
typedef struct QpRdsSortedFill QpRdsSortedFill;
QpRdsSortedFill *rds_sorted_fill_begin(QpRds *rds);
/* One row (the caller's, only read) with the store's current column states. 0, or -1 without
 * memory or on a write error (the rows added before stay). */
int rds_sorted_fill_add(QpRdsSortedFill *fill, const unsigned char *row, int unique);
/* Writes the index of the rows added and frees `fill` (nullptr: nothing). Always called, also
 * after an error of rds_sorted_fill_add. */
void rds_sorted_fill_end(QpRdsSortedFill *fill);
/* rds_insert_unique, but a store without RDS_STATES takes the row only when its first column's
 * state is value; 0 otherwise. */
int rds_insert_unique_valued(QpRds *rds, const unsigned char *row);

/* ---- reading ---- */

/* Binary search of the index (of the slots in order for a fixed store without index) by the key
 * list (null: all columns); `key_states` (or null) are the key row's packed states. `work` (or
 * null for the store's own) receives the rows read, stored row size bytes. Returns 1 with the
 * store's position at an equal row, 0 with the position where the key belongs, -1 on a read
 * error. */
int rds_search(QpRds *rds, const unsigned char *key_row, const unsigned char *key_states,
               const int16_t *key_list, unsigned char *work);
int rds_find(QpRds *rds, const unsigned char *key_row, const int16_t *key_list,
             unsigned char *work);

/* Delivers the next row into `row` (row size bytes; may be null) and moves on: 0 a row, 1 no more
 * rows, -1 an error (damaged encoded rows included). Indexed stores read in index order and pass
 * over entries marked deleted. */
int rds_fetch_next(QpRds *rds, unsigned char *row);
/* Moves the read position forward by `count` rows; -1 past the end. */
int rds_skip(QpRds *rds, int32_t count);
void rds_rewind(QpRds *rds);
/* Empties the store, keeping its blocks and overflow file for reuse. */
void rds_truncate(QpRds *rds);
int rds_at_end(const QpRds *rds);
/* Overwrites the row last fetched from an indexed store (with the columns' states). */
int rds_rewrite_current(QpRds *rds, const unsigned char *row);
/* Mark index entries deleted; rds_delete_at also compacts. */
int rds_delete_last_fetched(QpRds *rds);
int rds_delete_at(QpRds *rds, int32_t index_position);
/* Removes the marked entries and lowers the row count by their number. */
int rds_compact_index(QpRds *rds);
/* Copies the current row (reduced: the last decoded or encoded row; fixed: the row last fetched,
 * found by a search or written, the first row before any) into `row`, or zeros when the store
 * holds no row. */
int rds_copy_current(QpRds *rds, unsigned char *row);
/* 1 when the row count reached `limit`, or for limit 0 the process-wide rds_full value (the
 * environment variable RDS_FULL when above 0, else the database resource rds_full when above 0,
 * else 5; read once); else 0. */
int rds_is_full(const QpRds *rds, int32_t limit);
int32_t rds_row_size(const QpRds *rds);

/* ---- transfer ---- */

/* Writes the store to a driver stream: the high-water mark and (when not 0) the row count as
 * 32-bit integers, then the byte space in pieces of at most RDS_PIECE bytes. On a connection to a
 * driver inside this process (stream flag RDS_STREAM_INPROC) with no transfer pending, the stream
 * is flushed and the byte space is left as the pending transfer instead. */
int rds_send(al_stream *stream, QpRds *rds);
/* Replaces the store's bytes with those of rds_send read from a stream; position and byte
 * position stay. A fixed store whose rows do not fit the bytes, a reduced store whose bytes are not
 * its rows (rds_check_rows), a negative count or a short read is an error that leaves the store
 * empty. An indexed store gets its rows in arrival order. */
int rds_receive(QpRds *rds, al_stream *stream);
/* Reads a store sent by rds_send into *image: null for an empty store, else a block from `group`
 * (0: the default group) of the byte count and the row count (32-bit big-endian each) and the
 * bytes; with `skip` the store is read and dropped (*image null). -1 on a read error. */
int rds_read_image(al_stream *stream, int32_t group, int skip, unsigned char **image);
/* Loads an image of rds_read_image (null empties the store) like rds_receive. */
int rds_load_image(QpRds *rds, const unsigned char *image);

/* ---- bytes ---- */

/* Writes `count` bytes at `offset` (at most the high-water mark) of the byte space: into blocks
 * while the offset lies inside the block table, growing it for memory-only stores, else into the
 * overflow file (opened on first use). Raises the high-water mark when everything was written. */
int rds_write_bytes(QpRds *rds, uint32_t offset, const void *bytes, int32_t count);
/* Reads up to `count` bytes at `offset`, cut at the high-water mark; the number read, or -1. */
int32_t rds_read_bytes(QpRds *rds, uint32_t offset, void *buffer, int32_t count);
/* Closes and removes the overflow file. */
void rds_close_overflow(QpRds *rds);

/* Encodes a decoded row against the current row into `out` (stored row size bytes), as row
 * number position + 1 (every column for position 0); makes it the current row. Returns its
 * length. */
int32_t rds_encode_row(QpRds *rds, const unsigned char *row, unsigned char *out);
/* Decodes one encoded row of `available` bytes into the current row and the column states; the
 * row number goes to *row_number. Returns the bytes used (4 for row number 0), or -1 when the
 * bytes are not a well-formed row of this store: too short, a column outside the store or out of
 * order, a length beyond the column, or no last entry. */
int32_t rds_decode_row(QpRds *rds, const unsigned char *in, int32_t available,
                       uint32_t *row_number);
/* Checks the bytes of a reduced store with the decoder of rds_decode_row, changing nothing: they
 * must hold `rows` well-formed rows numbered 1 to rows, the first carrying every column, and
 * nothing after them but a row number 0. 0, or -1 after reporting where the bytes are damaged
 * ("Damaged RDS: %s at byte %lu of %lu") or that they cannot be read. */
int rds_check_rows(QpRds *rds, int32_t rows);

/* ---- states ---- */

/* The 2-bit code of a state byte (value when no state bit is set). */
int rds_state_code(uint8_t state);
/* Packs the columns' states into `out` ((column count + 3) / 4 bytes). */
void rds_pack_states(const QpRds *rds, unsigned char *out);
/* Gives each column the state of its code in `states`. */
void rds_apply_states(QpRds *rds, const unsigned char *states);
/* Sets `state` when the column has none of its bits, keeping the bits 0x08, 0x10, 0x20, 0x80. */
void rds_set_column_state(QpRdsColumn *column, uint8_t state);

/* ---- reset and free ---- */

/* Frees the rows (blocks back to the free list) and the overflow file and empties the store; an
 * RDS_KEEP store only when forced. */
void rds_reset(QpRds *rds, int force);
/* rds_reset of every store of a list that holds bytes (RDS_KEEP ones only when forced). */
void rds_reset_list(QpRds *list, int force);
/* rds_reset of any store. */
void rds_free_rows(QpRds *rds);
/* Frees a store (rows, overflow file, its memory; its own group), unlinking it from the current
 * query's list. */
void rds_free(QpRds *rds);
/* Frees every store of a list and empties it; the _unkept variant keeps RDS_KEEP stores linked;
 * the _group variant frees and unlinks only the stores of one memory group. */
void rds_free_list(QpRds **list);
void rds_free_list_unkept(QpRds **list);
void rds_free_group_list(QpRds **list, int32_t group);

/* ---- comparison ---- */

/* Compares column |column| (1-based) of a key row and a stored row: positive when the key sorts
 * after, negated for a negative column. With both state arrays the state codes decide first
 * (value < unref < clear < null; equal non-value states are equal). */
int rds_compare_col(const QpRds *rds, int column, const unsigned char *key_row,
                    const unsigned char *stored_row, const unsigned char *key_states,
                    const unsigned char *stored_states);
/* The first non-zero rds_compare_col over the key list (null: all columns in order). */
int rds_compare_rows(const QpRds *rds, const unsigned char *key_row,
                     const unsigned char *stored_row, const unsigned char *key_states,
                     const unsigned char *stored_states, const int16_t *key_list);
/* A qsort comparison of two index entries (row numbers) by the store's key list. A call whose
 * first entry is RDS_DELETED makes the second argument (a QpRds) the store; answers 0. */
int rds_sort_compare(const void *a, const void *b);

/* ---- columns and values ---- */

/* The first element of a numeric column (chr, sht, lng, flt, dbl) of a decoded row; 0 for other
 * types (illegal condition). */
long rds_get_long(const QpRdsColumn *column, const unsigned char *row);
double rds_get_double(const QpRdsColumn *column, const unsigned char *row);
/* Stores a value into the first element of a numeric column; -1 for other types. */
int rds_set_long(const QpRdsColumn *column, unsigned char *row, long value);
int rds_set_double(const QpRdsColumn *column, unsigned char *row, double value);
/* Turns column `column` (0-based) of a decoded row into an operand: QP_LONG; QP_DOUBLE with the
 * value in the operand's record (allocated in the store's group when missing, with digits 255 and
 * rounding 1); QP_STRING with a NUL-terminated copy of size x depth bytes in the operand's buffer
 * (allocated when missing; an existing one must hold size x depth + 1 bytes). */
int rds_get_operand(QpRds *rds, const unsigned char *row, int32_t column, QpOperand *operand);
/* As rds_get_operand, but the caller provides the double record or the text buffer; -1 when
 * missing. */
int rds_get_column_operand(const QpRds *rds, const unsigned char *row, int32_t column,
                           QpOperand *operand);
/* As rds_get_column_operand for element `element` (from 0) of an array column: its one element's
 * value (a text element's size bytes). -1 for an element beyond the column's depth. */
int rds_get_element_operand(const QpRds *rds, const unsigned char *row, int32_t column,
                            int32_t element, QpOperand *operand);
/* Copies a column between rows of two layouts: chr and sht widen to lng, flt to dbl, equal types
 * copy (cut or padded to the destination). -1 for other pairs. */
int rds_convert_column(unsigned char *to_row, const unsigned char *from_row,
                       const QpRdsColumn *from, const QpRdsColumn *to);
/* Gives the column the value of an unref column: zero bytes (chr, raw, vraw), the fill character
 * (str, vstr), 0 (sht, lng) or 0.0 (flt, dbl) in every element. */
void fill_unref(const QpRdsColumn *column, unsigned char *row, char fill);
/* The group function of a 0-based column, 0 when none. */
int rds_group_func_of(const QpRds *rds, int32_t column);

/* ---- merging and group functions ---- */

/* Merges a decoded row into a store with group functions (an indexed fixed store): a row whose
 * grouping columns (the grouping list; without one every row) equal those of a stored row is
 * folded into it by upd_group and the stored row rewritten when it changed; otherwise the row is
 * inserted at its place with its function columns started: COUNT 1, a REFCNTD counter with value
 * v by the mode's bits 0-2 (1: 2v, 2: -2v, 3: 2v + 1, else 0), a REFCNTU counter the same by bits
 * 3-5 (8, 16, 24). With RDS_STATES the row's column states are the store columns' states, and
 * COUNT and the counters become values (a null counter value v counting as 0). 0
 * merged or inserted, -1 when the store cannot be searched or written (left unchanged but for a
 * failed write) or when upd_group fails; a new group fails the same way when a started counter
 * does not fit ("Overflow of %s in rds_merge_row (column %d)"), the store then left unchanged.
 * The functions fit their columns: rds_set_group_spec refused any others. */
int rds_merge_row(QpRds *rds, const unsigned char *row, int mode);

/* Counts the overflows rds_merge_row and upd_group have reported (a function result its column
 * cannot hold): a caller tells such a failure from one of the store's reads and writes by
 * whether the count grew. */
extern int32_t rds_overflow_reports;

/* Folds `new_row` (may be null: only COUNT and the counters change) into `stored_row` by the
 * store's group functions, in their order: COUNT adds 1 to its integer column; MIN and MAX keep
 * the smaller or larger value (texts by collation over size x depth characters); SUM and AVG add
 * a non-zero new value; REFCNTD and REFCNTU fold by the mode (1/8 add 2, 2/16 subtract 2, 3/24
 * set 1). The store's group functions were checked when set (rds_set_group_spec), so the fold
 * checks no function against its column. A sum, count or counter that does not fit its column is
 * reported ("Overflow of %s in upd_group (column %d)", the function's name and the 1-based
 * column) and ends the fold with -1, `stored_row` then partly folded (the caller drops it); so
 * does a store without group functions (illegal condition). With RDS_STATES `stored_row`
 * is a slot (the row followed by its state bytes, which are updated) and the new row's states are
 * the store columns' states: a new value that is not a value (null, unref, clear) leaves MIN, MAX,
 * SUM and AVG alone, and a stored one that is not a value takes the new value. 1 when the stored
 * row changed, 0 when not, -1 after a message. */
int upd_group(QpRds *rds, const unsigned char *new_row, unsigned char *stored_row, int mode);

/* The store code of an output-column function code: 0 -> 0, 1 MIN -> 1, 2 MAX -> 2, 3 SUM(L)
 * -> 4, 4 SUM(D) -> 6, 5 AVG(L) -> 5, 6 AVG(D) -> 7, 7 COUNT -> 3, 8 and 9 -> 0; another code is
 * the illegal condition and gives 0. */
int rds_func_of_qp_func(int qp_function);

/* Divides the AVG columns of a grouped row (1-based store columns, ended by 0) by the row's count
 * in `count_column` (1-based; 0 none), in place: chr, sht and lng with integer division toward
 * zero, flt and dbl with floating division. Without a count column, or with a count of 0, each AVG
 * column is null: its bytes zero and its store column's state null. Another column type prints
 * "Illegal type %d for AVG\n" on the standard error stream; -1. */
int qp_finish_avg(int32_t count_column, unsigned char *row, QpRds *rds, const int16_t *avg_columns);

/* ---- dumps ---- */

/* The description and rows of a store on the classic trace; the store's reading state is kept. */
void rds_dump(QpRds *rds);
void rds_dump_info(QpRds *rds);
/* The name of a group function code ("Unknown RDS function" for others). */
const char *rds_func_name(int code);

ZDB_END_DECLS

#endif
