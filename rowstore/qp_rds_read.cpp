// The row data store's reading: fetching rows in order, searching the index, rewriting and
// deleting the current row, the rds_full bound, and comparing rows by the store's keys.
#include <cstdlib>

#include "rowstore/qp_rds_internal.h"
#include "rowstore/qp_trace.h"
#include "rowstore/rds_hooks.h"
#include "platform/al_env.h"
#include "text/tss_collate.h"
#include "zdb_numbers.h"

using namespace qprds;

namespace {

#define ILLEGAL() qp_illegal(kSource, __LINE__)

// ---- the process-wide rds_full value ----

int32_t g_rds_full = 0;

// Takes the first positive value from the RDS_FULL environment variable, the resource setting and
// the fallback 5. The result is kept for the life of the process, so a later change of the
// variable has no effect.
int32_t rds_full_value() {
    if (g_rds_full > 0) return g_rds_full;
    int32_t value = 0;
    const char *env = al_getenv("RDS_FULL", 1);
    // Text that is not a number gives 0 and so falls through to the resource setting.
    if (env != nullptr && *env != 0) value = static_cast<int32_t>(std::atol(env));
    if (value <= 0) value = rds_resource_full();
    if (value <= 0) value = 5;
    if (qp_trace_flags & QP_TRACE_DBV) qp_trace(0, "RDS_FULL: %d\n", value);
    g_rds_full = value;
    return value;
}

// Decodes the current row: a reduced store's next encoded row. 0 a row, 1 row number 0, -1.
int decode_next(QpRds *s) {
    const int32_t got = read_encoded_row(s, s->byte_position, s->work);
    if (got < 0) return -1;
    uint32_t number = 0;
    const int32_t used = rds_decode_row(s, s->work, got, &number);
    if (used < 0) {
        report_damaged(s, s->byte_position, "malformed row");
        return -1;
    }
    // byte_position stays on the end mark, so a further fetch meets it again and ends the same
    // way.
    if (number == 0) return 1;
    // Moves by the bytes the row really took, not by `got`: the read may have brought in the start
    // of the following rows as well.
    s->byte_position += static_cast<uint32_t>(used);
    return 0;
}

// Index position of a fixed store's position: the slot of that row.
int32_t slot_at(const QpRds *s, int32_t position) {
    return is_indexed(s) ? s->index[position] : position;
}

}  // namespace

// ---- reading ----

int rds_search(QpRds *s, const unsigned char *key_row, const unsigned char *key_states,
               const int16_t *key_list, unsigned char *work) {
    // Reduced stores are refused because their rows are encoded as differences from the row before
    // and cannot be read by rank. The result is 1 for a match and negative on failure; otherwise
    // s->position is where a row with this key belongs.
    if (s == nullptr || key_row == nullptr || is_reduced(s)) {
        ILLEGAL();
        return -1;
    }
    if (work == nullptr) work = s->work;
    // States take part only when both sides have them; otherwise both pointers are null and
    // rds_compare_col goes by the column bytes alone. The stored states lie right behind the row
    // in `work`.
    const unsigned char *stored_states =
        has_states(s) && key_states != nullptr ? work + s->row_size : nullptr;
    if (stored_states == nullptr) key_states = nullptr;
    return search_ranks(s, key_row, key_states, stored_states, key_list, work,
                        [s](int32_t rank) { return slot_at(s, rank); });
}

// Compares by column bytes even in a store that keeps states, since no key states are passed.
int rds_find(QpRds *s, const unsigned char *key_row, const int16_t *key_list, unsigned char *work) {
    return rds_search(s, key_row, nullptr, key_list, work);
}

// Returns 0 for a row, 1 at the end and -1 on failure. s->position moves past a row only after it
// was read, so a failed read leaves the position on that row.
int rds_fetch_next(QpRds *s, unsigned char *row) {
    if (s == nullptr) return -1;
    if (is_indexed(s))
        while (s->position < s->tot_entry && s->index[s->position] == RDS_DELETED) ++s->position;
    if (s->position >= s->tot_entry) return 1;
    if (is_reduced(s)) {
        const int r = decode_next(s);
        if (r != 0) return r;
        // A caller may pass s->current itself, and memcpy must not be given overlapping areas.
        if (row != nullptr && row != s->current)
            std::memcpy(row, s->current, static_cast<size_t>(s->row_size));
        ++s->position;
        return 0;
    }
    if (read_slot(s, slot_at(s, s->position), s->work) != 0) return -1;
    // Remembers the slot rather than the position, so rds_copy_current still finds the row after
    // index entries have moved.
    s->current_slot = slot_at(s, s->position);
    if (has_states(s)) rds_apply_states(s, s->states);
    if (row != nullptr) std::memcpy(row, s->work, static_cast<size_t>(s->row_size));
    ++s->position;
    return 0;
}

int rds_skip(QpRds *s, int32_t count) {
    if (s == nullptr || count < 0) {
        ILLEGAL();
        return -1;
    }
    if (is_reduced(s)) {
        // Each row has to be decoded, because the next one is built on it. If the rows run out
        // first, the position stays where the decoding stopped.
        for (int32_t i = 0; i < count; ++i)
            if (rds_fetch_next(s, nullptr) != 0) return -1;
        return 0;
    }
    // The sum is made in 64 bits so that a large count cannot wrap. Skipping exactly to the end is
    // allowed: with 5 entries and position 3, a count of 2 succeeds and 3 fails without moving.
    // Entries marked as deleted count here.
    if (int64_t{s->position} + count > s->tot_entry) {
        qp_trace(0, "Skip to high (skip %d total %d cur %d)\n", count, s->tot_entry, s->position);
        return -1;
    }
    s->position += count;
    return 0;
}

// Both positions must go back together: in a reduced store the first row carries every column, so
// decoding can start afresh only from there.
void rds_rewind(QpRds *s) {
    s->position = 0;
    s->byte_position = 0;
}

// Empties the store but keeps the index memory and its capacity for the next fill, which starts
// again at slot 0.
void rds_truncate(QpRds *s) {
    s->tot_entry = 0;
    s->position = 0;
    s->byte_position = 0;
    s->next_slot = 0;
    s->current_slot = -1;
    s->tot = 0;
}

int rds_at_end(const QpRds *s) {
    return s->position >= s->tot_entry;
}

int rds_rewrite_current(QpRds *s, const unsigned char *row) {
    if (s == nullptr || row == nullptr || !is_indexed(s) || s->position <= 0 ||
        s->position > s->tot_entry) {
        ILLEGAL();
        return -1;
    }
    // The states are packed from s->columns, so the caller must set them for the new row first.
    // The index is not reordered, so a change to a key column would leave the row out of key
    // order.
    if (has_states(s)) rds_pack_states(s, s->states);
    if (write_slot(s, s->index[s->position - 1], row, s->states) != 0) return -1;
    s->current_slot = s->index[s->position - 1];
    return 0;
}

int rds_delete_last_fetched(QpRds *s) {
    if (s == nullptr || !is_indexed(s) || s->position <= 0 || s->position > s->tot_entry) {
        ILLEGAL();
        return -1;
    }
    // Fetching has already moved on, so the last row is at position - 1. The entry is only marked,
    // which keeps positions valid during a fetch loop; rds_compact_index closes the gaps.
    s->index[s->position - 1] = RDS_DELETED;
    return 0;
}

int rds_delete_at(QpRds *s, int32_t p) {
    if (s == nullptr || !is_indexed(s) || p < 0 || p >= s->tot_entry) {
        ILLEGAL();
        return -1;
    }
    s->index[p] = RDS_DELETED;
    // Compacting at once also removes entries marked earlier by rds_delete_last_fetched.
    return rds_compact_index(s);
}

int rds_compact_index(QpRds *s) {
    if (s == nullptr || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    int32_t kept = 0, position = s->position;
    for (int32_t i = 0; i < s->tot_entry; ++i) {
        if (s->index[i] == RDS_DELETED) {
            // Each removed entry before the position pulls it back by one, so the next fetch finds
            // the same row. With slots 4, deleted, 7, deleted, 2 and position 3, the index becomes
            // 4, 7, 2 and the position 2, and slot 2 is next both before and after.
            if (i < s->position) --position;
            continue;
        }
        s->index[kept++] = s->index[i];
    }
    s->tot_entry = kept;
    s->position = position;
    return 0;
}

int rds_copy_current(QpRds *s, unsigned char *row) {
    if (s == nullptr || row == nullptr) return -1;
    if (s->tot_entry == 0) {
        std::memset(row, 0, static_cast<size_t>(s->row_size));
        return 0;
    }
    if (is_reduced(s)) {
        std::memcpy(row, s->current, static_cast<size_t>(s->row_size));
        return 0;
    }
    // With no current slot yet, the first row of the store stands in for it.
    const int32_t slot = s->current_slot >= 0 ? s->current_slot : slot_at(s, 0);
    if (read_slot(s, slot, s->work) != 0) return -1;
    std::memcpy(row, s->work, static_cast<size_t>(s->row_size));
    return 0;
}

int rds_is_full(const QpRds *s, int32_t limit) {
    // A limit of 0 selects the process-wide bound. Entries marked as deleted count toward it until
    // the index is compacted.
    const int32_t bound = limit != 0 ? limit : rds_full_value();
    return s->tot_entry >= bound ? 1 : 0;
}

int32_t rds_row_size(const QpRds *s) {
    return s->row_size;
}

// ---- comparison ----

int rds_compare_col(const QpRds *s, int column, const unsigned char *key_row,
                    const unsigned char *stored_row, const unsigned char *key_states,
                    const unsigned char *stored_states) {
    // Column numbers are 1-based, and a negative one asks for descending order, done by turning
    // the result round at the end.
    const int c = column < 0 ? -column : column;
    if (c < 1 || c > s->column_count) {
        rds_report("RdsId out of range: %d (nr_cols %d)\n", column, s->column_count);
        return 0;
    }
    const QpRdsColumn &d = s->columns[c - 1];
    int r = 0;
    if (key_states != nullptr && stored_states != nullptr) {
        const int a = state_code_at(key_states, c - 1);
        const int b = state_code_at(stored_states, c - 1);
        if (a != b) r = a < b ? -1 : 1;
        // Columns in different states are ordered by their state codes. Two columns in the same
        // state other than a value are equal, whatever bytes they hold.
        if (a != b || a != RDS_CODE_VALUE) return column < 0 ? -r : r;
    }
    const unsigned char *k = key_row + d.offset;
    const unsigned char *v = stored_row + d.offset;
    // An array column is compared element by element, and the first difference decides.
    for (int e = 0; e < d.depth && r == 0; ++e, k += d.size, v += d.size) {
        switch (d.type) {
            case RDS_CHR:
                r = (*k > *v) - (*k < *v);
                break;
            case RDS_SHT: {
                // The casts bring back the sign: bytes 0xFFFF are -1 and sort before 0.
                const auto a = static_cast<int16_t>(get16(k)), b = static_cast<int16_t>(get16(v));
                r = (a > b) - (a < b);
                break;
            }
            case RDS_LNG: {
                const auto a = static_cast<int32_t>(get32(k)), b = static_cast<int32_t>(get32(v));
                r = (a > b) - (a < b);
                break;
            }
            case RDS_FLT:
            case RDS_DBL: {
                const double a = d.type == RDS_FLT ? float_out(k) : double_out(k);
                const double b = d.type == RDS_FLT ? float_out(v) : double_out(v);
                r = (a > b) - (a < b);
                break;
            }
            case RDS_STR:
            case RDS_VSTR: {
                const int w = width(d);
                r = TssMbsNNCmp(key_row + d.offset, w, stored_row + d.offset, w);
                r = (r > 0) - (r < 0);
                // Without this, equal texts would be compared again for each further element.
                e = d.depth;  // the whole column at once
                break;
            }
            case RDS_RAW:
            case RDS_VRAW:
                r = std::memcmp(key_row + d.offset, stored_row + d.offset,
                                static_cast<size_t>(width(d)));
                r = (r > 0) - (r < 0);
                e = d.depth;
                break;
            default:
                rds_report("Unknown type %d in rds_compare_col", d.type);
                return 0;
        }
    }
    return column < 0 ? -r : r;
}

int rds_compare_rows(const QpRds *s, const unsigned char *key_row, const unsigned char *stored_row,
                     const unsigned char *key_states, const unsigned char *stored_states,
                     const int16_t *key_list) {
    if (key_list == nullptr) {
        for (int c = 1; c <= s->column_count; ++c) {
            const int r = rds_compare_col(s, c, key_row, stored_row, key_states, stored_states);
            if (r != 0) return r;
        }
        return 0;
    }
    // The list ends with 0, and a later key is looked at only when all earlier ones are equal. The
    // list 2, -1, 0 sorts by column 2 ascending, then by column 1 descending.
    for (const int16_t *k = key_list; *k != 0; ++k) {
        const int r = rds_compare_col(s, *k, key_row, stored_row, key_states, stored_states);
        if (r != 0) return r;
    }
    return 0;
}

namespace {
// A sort comparison gets just the two elements, so the store has to reach it through this
// variable. It is shared by the process, so sorts of two stores must not overlap.
QpRds *g_sort_store = nullptr;
}

int rds_sort_compare(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
    // This value makes the call a setup call: `b` is then the store itself, to be passed in before
    // sorting starts. The index must therefore be free of deleted entries when it is sorted, or
    // one of them would be taken for a setup call.
    if (x == RDS_DELETED) {
        g_sort_store = const_cast<QpRds *>(static_cast<const QpRds *>(b));
        return 0;
    }
    const int32_t y = *static_cast<const int32_t *>(b);
    QpRds *s = g_sort_store;
    if (s == nullptr) {
        ILLEGAL();
        return 0;
    }
    if (x > s->tot_idx) {
        qp_trace(0, "Arg1 (%d) > rds->tot_idx (%d)\n", x, s->tot_idx);
        return 0;
    }
    if (y > s->tot_idx) {
        qp_trace(0, "Arg2 (%d) > rds->tot_idx (%d)\n", y, s->tot_idx);
        return 0;
    }
    // The second slot goes to the area past the first (work2 holds a stored row too).
    if (read_slot(s, x, s->work) != 0 || read_slot(s, y, s->work2) != 0) return 0;
    const bool states = has_states(s);
    return rds_compare_rows(s, s->work, s->work2, states ? s->work + s->row_size : nullptr,
                            states ? s->work2 + s->row_size : nullptr, s->key_list);
}
