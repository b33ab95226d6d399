// The row data store's rows: the encoded (reduced) form and filling a store, in arrival order,
// into its index in key order, without duplicates and by a sorted fill.
#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "rowstore/qp_rds_internal.h"
#include "rowstore/qp_trace.h"
#include "rowstore/rds_hooks.h"
#include "platform/al_mem.h"

using namespace qprds;

namespace {

constexpr size_t kAppendChunk = 65536;  // bytes of rows that rds_insert_unique_rows writes at once

#define ILLEGAL() qp_illegal(kSource, __LINE__)

// Whether a column of the row to encode differs from the current row.
bool column_changed(const QpRds *s, const QpRdsColumn &c, const unsigned char *row, bool first) {
    if (first) return true;
    const int code = state_code(c.state);
    if (code != state_code(c.prev_state)) return true;
    if (code != RDS_CODE_VALUE) return false;
    // Columns are short: a plain loop beats a call of memcmp.
    const unsigned char *a = row + c.offset, *b = s->current + c.offset;
    for (int32_t i = 0, n = width(c); i < n; ++i)
        if (a[i] != b[i]) return true;
    return false;
}

}  // namespace

// ---- encoded rows ----

namespace {

// Encodes a row against the current row without making it the current row.
int32_t encode_row(const QpRds *s, const unsigned char *row, unsigned char *out) {
    const bool first = s->position == 0;
    put32(out, static_cast<uint32_t>(s->position) + 1);
    int32_t p = 4;
    int32_t last_flags = -1;
    for (int i = 0; i < s->column_count; ++i) {
        const QpRdsColumn &c = s->columns[i];
        if (!column_changed(s, c, row, first)) continue;
        put16(out + p, static_cast<uint32_t>(i + 1));
        const bool value = state_code(c.state) == RDS_CODE_VALUE;
        out[p + 2] = value ? RDS_VALUE : static_cast<unsigned char>(c.state & ~RDS_LAST_ENTRY);
        last_flags = p + 2;
        p += 3;
        if (!value) continue;
        const unsigned char *v = row + c.offset;
        int32_t n = width(c);
        if (is_variable(c.type)) {
            const unsigned char pad = c.type == RDS_VSTR ? ' ' : 0;
            while (n > 0 && v[n - 1] == pad) --n;
            put16(out + p, static_cast<uint32_t>(n));
            p += 2;
        }
        std::memcpy(out + p, v, static_cast<size_t>(n));
        p += n;
    }
    if (last_flags < 0) {
        put16(out + p, 1);
        out[p + 2] = 0x20 | RDS_LAST_ENTRY;
        p += 3;
    } else {
        out[last_flags] |= RDS_LAST_ENTRY;
    }
    return p;
}

// Makes an encoded row the current row.
void commit_row(QpRds *s, const unsigned char *row) {
    std::memcpy(s->current, row, static_cast<size_t>(s->row_size));
    for (int i = 0; i < s->column_count; ++i) s->columns[i].prev_state = s->columns[i].state;
}

}  // namespace

int32_t rds_encode_row(QpRds *s, const unsigned char *row, unsigned char *out) {
    const int32_t n = encode_row(s, row, out);
    commit_row(s, row);
    return n;
}

namespace {

// Reads one encoded row of `available` bytes: into the current row and the column states when
// `store` is set, else only checking it (nothing changes). The row number goes to *row_number;
// with `entries` the number of column entries read. The bytes used (4 for row number 0), or -1
// when they are not a well-formed row of this store.
int32_t read_row(QpRds *s, const unsigned char *in, int32_t available, uint32_t *row_number,
                 bool store, int32_t *entries) {
    if (available < 4) return -1;
    const uint32_t number = get32(in);
    *row_number = number;
    if (entries != nullptr) *entries = 0;
    if (number == 0) return 4;
    int32_t p = 4;
    int last = 0;
    for (;;) {
        if (available - p < 3) return -1;
        const int column = get16(in + p);
        const uint8_t flags = in[p + 2];
        p += 3;
        if (column <= last || column > s->column_count) return -1;
        last = column;
        if (entries != nullptr) ++*entries;
        QpRdsColumn &c = s->columns[column - 1];
        const int32_t w = width(c);
        if (flags & RDS_VALUE) {
            int32_t n = w;
            if (is_variable(c.type)) {
                if (available - p < 2) return -1;
                n = get16(in + p);
                p += 2;
                if (n > w) return -1;
            }
            if (available - p < n) return -1;
            if (store) {
                unsigned char *to = s->current + c.offset;
                std::memcpy(to, in + p, static_cast<size_t>(n));
                if (n < w)
                    std::memset(to + n, c.type == RDS_VSTR ? ' ' : 0, static_cast<size_t>(w - n));
                c.state = static_cast<uint8_t>((c.state & kCarried) | RDS_VALUE);
            }
            p += n;
        } else if (const uint8_t st = flags & (RDS_CLEAR | RDS_NULL | RDS_UNREF); st != 0) {
            if (st != RDS_CLEAR && st != RDS_NULL && st != RDS_UNREF) return -1;
            if (store) c.state = static_cast<uint8_t>((c.state & kCarried) | st);
        }
        if (store) c.prev_state = c.state;
        if (flags & RDS_LAST_ENTRY) return p;
    }
}

}  // namespace

int32_t rds_decode_row(QpRds *s, const unsigned char *in, int32_t available, uint32_t *row_number) {
    return read_row(s, in, available, row_number, true, nullptr);
}

namespace qprds {

int32_t read_encoded_row(QpRds *s, uint32_t at, unsigned char *buffer) {
    if (at >= s->tot) {
        report_damaged(s, at, "rows missing");
        return -1;
    }
    const uint32_t left = s->tot - at;
    const int32_t want = left < static_cast<uint32_t>(s->stored_row_size)
                             ? static_cast<int32_t>(left)
                             : s->stored_row_size;
    return rds_read_bytes(s, at, buffer, want);
}

}  // namespace qprds

int rds_check_rows(QpRds *s, int32_t rows) {
    uint32_t at = 0;
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t got = read_encoded_row(s, at, s->work2);
        if (got < 0) return -1;
        uint32_t number = 0;
        int32_t entries = 0;
        const int32_t used = read_row(s, s->work2, got, &number, false, &entries);
        // Rows are numbered from 1 in turn, and the first one carries every column.
        if (used < 0 || number != static_cast<uint32_t>(i) + 1 ||
            (i == 0 && entries != s->column_count)) {
            report_damaged(s, at, "malformed row");
            return -1;
        }
        at += static_cast<uint32_t>(used);
    }
    // Nothing after the rows but, at most, the row number 0 that ends them.
    unsigned char end[4];
    const uint32_t rest = s->tot - at;
    if (rest != 0 && (rest != 4 || rds_read_bytes(s, at, end, 4) != 4 || get32(end) != 0)) {
        report_damaged(s, at, "bytes after the rows");
        return -1;
    }
    return 0;
}

// ---- filling ----

namespace {

// The index capacity after `capacity` when it is full: half as much again, in whole steps of
// RDS_INDEX_STEP, so that filling an index of n entries copies it O(n) bytes in all.
int64_t next_index_capacity(int64_t capacity) {
    const int64_t more = (capacity / 2 + RDS_INDEX_STEP - 1) / RDS_INDEX_STEP * RDS_INDEX_STEP;
    return capacity + (more > RDS_INDEX_STEP ? more : RDS_INDEX_STEP);
}

// Gives the index of `s` room for `capacity` entries (its entries kept): 0, or -1 without memory.
int grow_index(QpRds *s, int64_t capacity) {
    if (capacity <= s->tot_idx) return 0;
    if (capacity > INT32_MAX / 4) return -1;
    auto *grown = static_cast<int32_t *>(store_alloc(s, capacity * 4));
    if (grown == nullptr) return -1;
    std::memcpy(grown, s->index, static_cast<size_t>(s->tot_entry) * 4);
    if (!(s->flags & RDS_OWN_GROUP)) al_free(s->index);
    s->index = grown;
    s->tot_idx = static_cast<int32_t>(capacity);
    return 0;
}

}  // namespace

int rds_reserve_index(QpRds *s, int32_t rows) {
    if (s == nullptr || rows < 0 || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    const int64_t needed = int64_t{s->tot_entry} + rows;
    if (needed <= s->tot_idx) return 0;
    return grow_index(s, (needed + RDS_INDEX_STEP - 1) / RDS_INDEX_STEP * RDS_INDEX_STEP);
}

int rds_add_row(QpRds *s, const unsigned char *row) {
    if (s == nullptr || row == nullptr) return -1;
    if (is_reduced(s)) {
        // The row becomes the current row only once it is written.
        const int32_t n = encode_row(s, row, s->work);
        if (rds_write_bytes(s, s->byte_position, s->work, n) != 0) return -1;
        commit_row(s, row);
        s->byte_position += static_cast<uint32_t>(n);
        ++s->position;
        // Rows after this one were encoded against another row and can no longer be read.
        s->tot_entry = s->position;
        return 0;
    }
    if (s->flags & RDS_INDEXED) {
        ILLEGAL();
        return -1;
    }
    if (has_states(s)) rds_pack_states(s, s->states);
    if (write_slot(s, s->position, row, s->states) != 0) return -1;
    s->current_slot = s->position;
    ++s->position;
    if (s->tot_entry < s->position) s->tot_entry = s->position;
    return 0;
}

int rds_insert_at(QpRds *s, const unsigned char *row, int32_t p, int replace) {
    if (s == nullptr || row == nullptr || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    if (p < 0 || p > s->tot_entry || (replace && p == s->tot_entry)) {
        rds_report("InsIdx too large (rds->tot_entry %d ins_idx %d)\n", s->tot_entry, p);
        return -1;
    }
    if (replace) {
        if (write_slot(s, s->index[p], row, s->states) != 0) return -1;
        s->current_slot = s->index[p];
        return 0;
    }
    if (s->next_slot == INT32_MAX) return -1;
    if (s->tot_entry == s->tot_idx && grow_index(s, next_index_capacity(s->tot_idx)) != 0)
        return -1;
    const int32_t number = s->next_slot;
    if (write_slot(s, number, row, s->states) != 0) return -1;
    std::memmove(s->index + p + 1, s->index + p, static_cast<size_t>(s->tot_entry - p) * 4);
    s->index[p] = number;
    s->current_slot = number;
    ++s->next_slot;
    ++s->tot_entry;
    ++s->position;
    return 0;
}

int rds_insert_front(QpRds *s, const unsigned char *row) {
    return rds_insert_at(s, row, 0, 0);
}

int rds_insert_sorted(QpRds *s, const unsigned char *row) {
    if (s == nullptr || row == nullptr || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    const bool states = has_states(s);
    if (states) rds_pack_states(s, s->key_states);
    int32_t at = s->tot_entry;
    if (s->key_list == nullptr) {
        ILLEGAL();
    } else {
        if (rds_search(s, row, states ? s->key_states : nullptr, s->key_list, nullptr) < 0)
            return -1;
        at = s->position;
    }
    if (states) std::memcpy(s->states, s->key_states, static_cast<size_t>(state_bytes(s)));
    return rds_insert_at(s, row, at, 0);
}

int rds_insert_unique(QpRds *s, const unsigned char *row) {
    if (s == nullptr || row == nullptr || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    const bool states = has_states(s);
    if (states) rds_pack_states(s, s->key_states);
    const int found = rds_search(s, row, states ? s->key_states : nullptr, s->key_list, nullptr);
    if (found < 0) return -1;
    if (found == 1) return 0;
    if (states) {
        rds_apply_states(s, s->key_states);
        std::memcpy(s->states, s->key_states, static_cast<size_t>(state_bytes(s)));
    }
    return rds_insert_at(s, row, s->position, 0);
}

int rds_insert_unique_rows(QpRds *s, const unsigned char *rows, int32_t count) {
    if (s == nullptr || count < 0 || (count > 0 && rows == nullptr) || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    const size_t size = static_cast<size_t>(s->row_size);
    if (s->tot_entry > 0 || has_states(s)) {
        // Rows to merge with, or states to keep per row: one at a time.
        for (int32_t i = 0; i < count; ++i)
            if (rds_insert_unique(s, rows + static_cast<size_t>(i) * size) != 0) return -1;
        return 0;
    }
    std::vector<const unsigned char *> order;
    try {
        order.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = rows + static_cast<size_t>(i) * size;
    const int16_t *keys = s->key_list;
    // Stable, so that of equal rows the first given stays, as with rds_insert_unique.
    std::stable_sort(order.begin(), order.end(),
                     [s, keys](const unsigned char *a, const unsigned char *b) {
                         return rds_compare_rows(s, a, b, nullptr, nullptr, keys) < 0;
                     });
    const auto end = std::unique(order.begin(), order.end(),
                                 [s, keys](const unsigned char *a, const unsigned char *b) {
                                     return rds_compare_rows(s, a, b, nullptr, nullptr, keys) == 0;
                                 });
    const auto kept = static_cast<int32_t>(end - order.begin());
    if (rds_reserve_index(s, kept) != 0) return -1;
    // The rows go to consecutive slots, written a chunk at a time: past the store's memory blocks
    // each write is one write to its overflow file.
    const size_t per_chunk = size < kAppendChunk ? kAppendChunk / size : 1;
    std::vector<unsigned char> chunk;
    try {
        chunk.resize(per_chunk * size);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    for (auto row = order.begin(); row != end;) {
        const size_t n = std::min(per_chunk, static_cast<size_t>(end - row));
        for (size_t i = 0; i < n; ++i) std::memcpy(chunk.data() + i * size, row[i], size);
        const uint64_t at = uint64_t{uint32_t(s->next_slot)} * size;
        if (s->next_slot > INT32_MAX - static_cast<int32_t>(n) || at > s->tot ||
            at + n * size > UINT32_MAX) {
            ILLEGAL();
            return -1;
        }
        if (rds_write_bytes(s, static_cast<uint32_t>(at), chunk.data(),
                            static_cast<int32_t>(n * size)) != 0)
            return -1;
        for (size_t i = 0; i < n; ++i) s->index[s->tot_entry++] = s->next_slot++;
        s->position += static_cast<int32_t>(n);
        s->current_slot = s->next_slot - 1;
        row += static_cast<ptrdiff_t>(n);
    }
    return 0;
}

// The index order of a sorted fill: an implicit treap (a node's rank is the size of what lies
// left of it), so that reading or inserting at a rank takes O(log n) expected steps.
struct QpRdsSortedFill {
    struct Node {
        int32_t left, right, size, slot;
        uint32_t priority;
    };
    QpRds *store = nullptr;
    bool direct = false;  // the store is filled one by one
    std::vector<Node> nodes;
    int32_t root = -1;
    uint32_t seed = 0x9E3779B9u;

    int32_t size_of(int32_t n) const { return n < 0 ? 0 : nodes[static_cast<size_t>(n)].size; }
    void update(int32_t n) {
        Node &x = nodes[static_cast<size_t>(n)];
        x.size = 1 + size_of(x.left) + size_of(x.right);
    }
    // Splits `n` into the first `rank` entries and the rest.
    void split(int32_t n, int32_t rank, int32_t *left, int32_t *right) {
        if (n < 0) {
            *left = *right = -1;
            return;
        }
        Node &x = nodes[static_cast<size_t>(n)];
        if (size_of(x.left) < rank) {
            split(x.right, rank - size_of(x.left) - 1, &nodes[static_cast<size_t>(n)].right, right);
            *left = n;
        } else {
            split(x.left, rank, left, &nodes[static_cast<size_t>(n)].left);
            *right = n;
        }
        update(n);
    }
    int32_t merge(int32_t a, int32_t b) {
        if (a < 0) return b;
        if (b < 0) return a;
        if (nodes[static_cast<size_t>(a)].priority > nodes[static_cast<size_t>(b)].priority) {
            nodes[static_cast<size_t>(a)].right = merge(nodes[static_cast<size_t>(a)].right, b);
            update(a);
            return a;
        }
        nodes[static_cast<size_t>(b)].left = merge(a, nodes[static_cast<size_t>(b)].left);
        update(b);
        return b;
    }
    int32_t slot_at_rank(int32_t rank) const {
        int32_t n = root;
        for (;;) {
            const Node &x = nodes[static_cast<size_t>(n)];
            const int32_t left = size_of(x.left);
            if (rank == left) return x.slot;
            if (rank < left) {
                n = x.left;
            } else {
                rank -= left + 1;
                n = x.right;
            }
        }
    }
    // Inserts `slot` at `rank`: 0, or -1 without memory.
    int insert(int32_t rank, int32_t slot) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        try {
            nodes.push_back(Node{-1, -1, 1, slot, seed});
        } catch (const std::bad_alloc &) {
            return -1;
        }
        const auto n = static_cast<int32_t>(nodes.size() - 1);
        int32_t left = -1, right = -1;
        split(root, rank, &left, &right);
        root = merge(merge(left, n), right);
        return 0;
    }
};

QpRdsSortedFill *rds_sorted_fill_begin(QpRds *s) {
    if (s == nullptr || !is_indexed(s)) {
        ILLEGAL();
        return nullptr;
    }
    auto *fill = new (std::nothrow) QpRdsSortedFill;
    if (fill == nullptr) return nullptr;
    fill->store = s;
    fill->direct = s->tot_entry > 0 || s->key_list == nullptr;
    return fill;
}

int rds_sorted_fill_add(QpRdsSortedFill *fill, const unsigned char *row, int unique) {
    if (fill == nullptr || row == nullptr) {
        ILLEGAL();
        return -1;
    }
    QpRds *s = fill->store;
    if (fill->direct) return unique ? rds_insert_unique(s, row) : rds_insert_sorted(s, row);
    // The search of rds_search over the ranks of the tree, so that of equal keys the same one is
    // met.
    const bool states = has_states(s);
    if (states) rds_pack_states(s, s->key_states);
    const unsigned char *stored_states = states ? s->work + s->row_size : nullptr;
    const int found =
        search_ranks(s, row, states ? s->key_states : nullptr, stored_states, s->key_list, s->work,
                     [fill](int32_t rank) { return fill->slot_at_rank(rank); });
    if (found < 0) return -1;
    if (found == 1 && unique) return 0;
    if (states) {
        if (unique) rds_apply_states(s, s->key_states);
        std::memcpy(s->states, s->key_states, static_cast<size_t>(state_bytes(s)));
    }
    // What rds_insert_at does, with the index order kept in the tree.
    if (s->next_slot == INT32_MAX) return -1;
    if (s->tot_entry == s->tot_idx && grow_index(s, next_index_capacity(s->tot_idx)) != 0)
        return -1;
    const int32_t number = s->next_slot;
    if (write_slot(s, number, row, s->states) != 0) return -1;
    if (fill->insert(s->position, number) != 0) return -1;
    s->current_slot = number;
    ++s->next_slot;
    ++s->tot_entry;
    ++s->position;
    return 0;
}

void rds_sorted_fill_end(QpRdsSortedFill *fill) {
    if (fill == nullptr) return;
    if (!fill->direct) {
        // In order, without recursion or memory: each node's right link to a subtree is walked
        // once, with the parents kept in the nodes' `priority` fields, no longer needed.
        std::vector<QpRdsSortedFill::Node> &nodes = fill->nodes;
        int32_t *out = fill->store->index;
        int32_t at = 0;
        int32_t n = fill->root;
        int32_t up = -1;  // the node whose left subtree is being walked
        while (n >= 0 || up >= 0) {
            while (n >= 0) {
                nodes[static_cast<size_t>(n)].priority = static_cast<uint32_t>(up);
                up = n;
                n = nodes[static_cast<size_t>(n)].left;
            }
            n = up;
            up = static_cast<int32_t>(nodes[static_cast<size_t>(n)].priority);
            out[at++] = nodes[static_cast<size_t>(n)].slot;
            n = nodes[static_cast<size_t>(n)].right;
        }
    }
    delete fill;
}

int rds_insert_unique_valued(QpRds *s, const unsigned char *row) {
    if (s == nullptr) return -1;
    if (!has_states(s) && rds_state_code(s->columns[0].state) != RDS_CODE_VALUE) return 0;
    return rds_insert_unique(s, row);
}
