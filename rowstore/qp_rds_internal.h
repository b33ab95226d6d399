// Helpers shared by the row data store's source files.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/al_bytes.h"
#include "platform/al_mem.h"
#include "rowstore/qp_rds.h"

namespace qprds {

// Source name of the store's traces and log entries.
inline constexpr const char *kSource = "qp_rds.c";

// The store's encoded rows keep their lengths and offsets big-endian.
inline uint16_t get16(const unsigned char *p) { return al_get_be16(p); }
inline uint32_t get32(const unsigned char *p) { return al_get_be32(p); }
inline void put16(unsigned char *p, uint32_t v) { al_put_be16(p, static_cast<uint16_t>(v)); }
inline void put32(unsigned char *p, uint32_t v) { al_put_be32(p, v); }

// Bytes of a column in a decoded row.
inline int32_t width(const QpRdsColumn &c) {
    return int32_t{c.size} * int32_t{c.depth};
}
// Bytes of a store's state array.
inline int32_t state_bytes(const QpRds *s) {
    return (s->column_count + 3) / 4;
}
// Whether a store keeps states in its slots (reduced stores carry them in the encoding).
inline bool has_states(const QpRds *s) {
    return (s->flags & RDS_STATES) && !(s->flags & RDS_REDUCED);
}
// State bits that are not states: 0x08, 0x20, 0x80.
inline constexpr uint8_t kCarried = 0xA8;

// Zeroed, freeable memory in the store's group; null for a size of 0 or below or over INT32_MAX.
inline void *store_alloc(const QpRds *s, int64_t size) {
    if (size <= 0 || size > INT32_MAX) return nullptr;
    return al_alloc(static_cast<int32_t>(size), AL_BY_ID | AL_FREEABLE | AL_ZERO, s->group,
                    nullptr);
}

// Whether a column type drops its trailing blanks or zero bytes when encoded.
inline bool is_variable(int32_t type) {
    return type == RDS_VSTR || type == RDS_VRAW;
}

// The 2-bit state code of `column` in a state array.
inline int state_code_at(const unsigned char *states, int column) {
    return (states[column / 4] >> (2 * (column % 4))) & 3;
}

inline bool is_reduced(const QpRds *s) {
    return (s->flags & RDS_REDUCED) != 0;
}
inline bool is_indexed(const QpRds *s) {
    return (s->flags & (RDS_INDEXED | RDS_REDUCED)) == RDS_INDEXED;
}

// The 2-bit code of a state byte (rds_state_code inline).
inline int state_code(uint8_t state) {
    if (state & RDS_VALUE) return RDS_CODE_VALUE;
    if (state & RDS_UNREF) return RDS_CODE_UNREF;
    if (state & RDS_CLEAR) return RDS_CODE_CLEAR;
    if (state & RDS_NULL) return RDS_CODE_NULL;
    return RDS_CODE_VALUE;
}

// Copies bytes through the C library's memcpy. Where the compiler can bound a copy's size it
// expands it into string instructions, which are slow for the short pieces of a row.
void copy_bytes(void *to, const void *from, size_t count);

// Reads one slot (stored row size bytes) into `out`; with states the state bytes are also copied
// into the state buffer. -1 on a read error or a short slot.
int read_slot(QpRds *s, int32_t row_number, unsigned char *out);
// Writes a row and (with states) the state bytes to a slot.
int write_slot(QpRds *s, int32_t row_number, const unsigned char *row, const unsigned char *states);

// The binary search of a store's rows in key order for `key_row`, as rds_compare_rows compares
// (with `key_states` against `stored_states`, the state bytes read_slot leaves beside the row in
// `work`, when both are given): the row of rank r is read from slot `slot_of(r)` into `work`.
// Found: the store's position is the rank met and its current slot that row's slot, and 1 is
// returned. Not found: the position is the rank at which the key would stand, and 0. -1 when a
// row cannot be read.
template <class SlotOfRank>
int search_ranks(QpRds *s, const unsigned char *key_row, const unsigned char *key_states,
                 const unsigned char *stored_states, const int16_t *key_list, unsigned char *work,
                 SlotOfRank slot_of) {
    int32_t low = 0, high = s->tot_entry - 1, middle = 0;
    int cmp = 0;
    while (low <= high) {
        middle = low + (high - low) / 2;
        const int32_t slot = slot_of(middle);
        if (read_slot(s, slot, work) != 0) return -1;
        cmp = rds_compare_rows(s, key_row, work, key_states, stored_states, key_list);
        if (cmp == 0) {
            s->position = middle;
            s->current_slot = slot;
            return 1;
        }
        if (cmp < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    s->position = s->tot_entry == 0 ? 0 : middle + (cmp > 0 ? 1 : 0);
    return 0;
}
// Whether group function `code` fits column `col`: 0, or -1 after its message ("Illegal function
// in upd_group (%d)", "Illegal function for strings", "Illegal type in upd_group (%d)"). Integer
// columns take every code but the floating sums, COUNT and the counters (REFCNTD, REFCNTU) only a
// 4-byte integer column; floating columns MIN, MAX and their sums; text
// columns MIN and MAX; no other column type takes a function; code 0 fits every column.
int check_group_function(const QpRdsColumn *col, int code);
// Drops a pending in-process transfer from a store whose rows are freed.
void rds_cancel_pending(const QpRds *s);
// Reports a damaged encoded row at a byte offset.
void report_damaged(const QpRds *s, uint32_t offset, const char *what);
// Reads the bytes of a reduced store's encoded row at byte `at` into `buffer` (a stored row's
// size, fewer at the end of the bytes): their count, or -1 (reported as "rows missing" when `at`
// is at or past the end).
int32_t read_encoded_row(QpRds *s, uint32_t at, unsigned char *buffer);

}  // namespace qprds
