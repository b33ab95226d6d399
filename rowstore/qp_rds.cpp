// The row data store: creation, the byte space with its blocks and overflow file, the row forms,
// reading and writing rows, the index, searching, comparing, resetting and freeing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "classic/qc_error.h"
#include "classic/qc_query.h"
#include "classic/qp_rds_internal.h"
#include "classic/qp_trace.h"
#include "dbclient/c_dbres.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "text/tss_collate.h"
#include "zdb_numbers.h"

using namespace qprds;

namespace {

constexpr uint32_t kAllocFlags = AL_BY_ID | AL_FREEABLE | AL_ZERO;
constexpr uint8_t kCarried = 0xA8;  // state bits that are not states: 0x08, 0x20, 0x80
constexpr int kMaxOverflowAttempts = 100000;
constexpr size_t kAppendChunk = 65536;  // bytes of rows that rds_insert_unique_rows writes at once

#define ILLEGAL() qp_illegal(kSource, __LINE__)

// ---- blocks ----

// A block of the byte space; the link is used only while the block is on the free list.
struct Block {
    Block *next;
    unsigned char data[RDS_BLOCK_SIZE];
};

Block *g_free_blocks = nullptr;

unsigned char *take_block() {
    Block *b = g_free_blocks;
    if (b != nullptr) {
        g_free_blocks = b->next;
    } else {
        b = static_cast<Block *>(al_alloc(sizeof(Block), AL_DEFAULT, 0, nullptr));
        if (b == nullptr) return nullptr;
    }
    b->next = nullptr;
    return b->data;
}

void give_block(unsigned char *data) {
    Block *b = reinterpret_cast<Block *>(data - offsetof(Block, data));
    b->next = g_free_blocks;
    g_free_blocks = b;
}

void *store_alloc(const QpRds *s, int64_t size) {
    if (size <= 0 || size > INT32_MAX) return nullptr;
    return al_alloc(static_cast<int32_t>(size), kAllocFlags, s->group, nullptr);
}

// ---- overflow file ----

struct OverflowNames {
    pid_t pid = -1;
    std::string tmp;     // the temporary directory the prefix was built from
    std::string prefix;  // "<tmp>/qp<pid>."
    uint32_t counter = 0;
};

OverflowNames &overflow_names() {
    static OverflowNames names;
    return names;
}

// Opens a new overflow file "<tmp>/qp<pid, 6 digits>.<counter in hex>" that must not exist yet.
int open_overflow_file(QpRds *s) {
    const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
    if (tmp == nullptr) tmp = "/tmp";
    OverflowNames &n = overflow_names();
    if (n.pid != getpid() || n.tmp != tmp) {
        // First use in this process (a forked child names its own files), or the temporary
        // directory was changed since.
        if (n.pid != getpid()) n.counter = 0;
        n.pid = getpid();
        n.tmp = tmp;
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "/qp%06d.", static_cast<int>(n.pid));
        n.prefix = n.tmp + prefix;
    }
    std::string name;
    al_stream *stream = nullptr;
    for (int attempt = 0; attempt < kMaxOverflowAttempts; ++attempt) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%x", n.counter++);
        name = n.prefix + counter;
        stream = sopen_default(name.c_str(), "x+");
        if (stream != nullptr || errno != EEXIST) break;
    }
    if (stream == nullptr) {
        const int error = errno;
        Log_mesg(kSource, __LINE__, "open_overflow_file", 0,
                 "Can't create overflow-file <%s>, errno %d", name.c_str(), error);
        qc_set_errno(304);
        qc_error("Can't open %s (error %d)", name.c_str(), error);
        return -1;
    }
    char *kept = al_strdup(name.c_str(), AL_BY_ID | AL_FREEABLE, s->group);
    if (kept == nullptr || *kept == 0) {
        sclose(stream);
        stream_remove(name.c_str());
        return -1;
    }
    s->overflow = stream;
    s->overflow_name = kept;
    s->overflow_at = 0;
    return 0;
}

// Moves the overflow stream to a file offset when it is elsewhere.
int overflow_seek(QpRds *s, int64_t at) {
    if (s->overflow_at == at) return 0;
    if (sseek(s->overflow, at, 0) != 0) {
        s->overflow_at = -1;
        return -1;
    }
    s->overflow_at = at;
    return 0;
}

int write_overflow(QpRds *s, int64_t at, const unsigned char *bytes, int32_t count) {
    if (s->overflow == nullptr && open_overflow_file(s) != 0) return -1;
    if (overflow_seek(s, at) != 0 || swrite(s->overflow, bytes, count) != count) {
        const int error = errno;
        s->overflow_at = -1;
        qc_error("swrite error %d", error);
        return -1;
    }
    if (sflush(s->overflow) != 0) {
        const int error = errno;
        s->overflow_at = -1;
        qc_set_errno(error);
        qc_error("sflush error %d", error);
        return -1;
    }
    s->overflow_at = at + count;
    return 0;
}

// ---- descriptors ----

int32_t type_width(int32_t type) {
    switch (type) {
        case RDS_CHR:
            return 1;
        case RDS_SHT:
            return 2;
        case RDS_LNG:
        case RDS_FLT:
            return 4;
        case RDS_DBL:
            return 8;
        default:
            return 0;
    }
}

bool descriptor_fits(const QpRdsColumn &c, int32_t row_size) {
    if (c.type < RDS_CHR || c.type > RDS_VRAW || c.size == 0 || c.depth == 0) return false;
    if (type_width(c.type) != 0 && c.size != type_width(c.type)) return false;
    return int32_t{c.offset} + width(c) <= row_size;
}

bool is_variable(int32_t type) {
    return type == RDS_VSTR || type == RDS_VRAW;
}

// ---- the state of a column ----

uint8_t state_of_code(int code) {
    switch (code & 3) {
        case RDS_CODE_UNREF:
            return RDS_UNREF;
        case RDS_CODE_CLEAR:
            return RDS_CLEAR;
        case RDS_CODE_NULL:
            return RDS_NULL;
        default:
            return RDS_VALUE;
    }
}

int state_code_at(const unsigned char *states, int column) {
    return (states[column / 4] >> (2 * (column % 4))) & 3;
}

// ---- the process-wide rds_full value ----

int32_t g_rds_full = 0;

int32_t rds_full_value() {
    if (g_rds_full > 0) return g_rds_full;
    int32_t value = 0;
    const char *env = al_getenv("RDS_FULL", 1);
    if (env != nullptr && *env != 0) value = static_cast<int32_t>(std::atol(env));
    if (value <= 0) value = db_resource_rds_full();
    if (value <= 0) value = 5;
    if (qp_trace_flags & QP_TRACE_DBV) qp_trace(0, "RDS_FULL: %d\n", value);
    g_rds_full = value;
    return value;
}

// ---- encoded rows ----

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

// Decodes the current row: a reduced store's next encoded row. 0 a row, 1 row number 0, -1.
int decode_next(QpRds *s) {
    if (s->byte_position >= s->tot) {
        report_damaged(s, s->byte_position, "rows missing");
        return -1;
    }
    const uint32_t left = s->tot - s->byte_position;
    const int32_t want = left < static_cast<uint32_t>(s->stored_row_size)
                             ? static_cast<int32_t>(left)
                             : s->stored_row_size;
    const int32_t got = rds_read_bytes(s, s->byte_position, s->work, want);
    if (got < 0) return -1;
    uint32_t number = 0;
    const int32_t used = rds_decode_row(s, s->work, got, &number);
    if (used < 0) {
        report_damaged(s, s->byte_position, "malformed row");
        return -1;
    }
    if (number == 0) return 1;
    s->byte_position += static_cast<uint32_t>(used);
    return 0;
}

// Index position of a fixed store's position: the slot of that row.
int32_t slot_at(const QpRds *s, int32_t position) {
    return is_indexed(s) ? s->index[position] : position;
}

void unlink_from(QpRds **list, QpRds *s) {
    for (QpRds **p = list; *p != nullptr; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            s->next = nullptr;
            return;
        }
    }
}

// Frees a store's own pieces (not its group).
void free_pieces(QpRds *s) {
    if (s->flags & RDS_OWN_GROUP) return;
    al_free(s->blocks);
    al_free(s->columns);
    al_free(s->current);
    al_free(s->index);
    al_free(s->key_list);
    if (s->group_spec != nullptr) {
        al_free(s->group_spec->grouping);
        al_free(s->group_spec->funcs);
        al_free(s->group_spec);
    }
}

}  // namespace

// ---- shared helpers ----

namespace qprds {

__attribute__((noinline)) void copy_bytes(void *to, const void *from, size_t count) {
    std::memcpy(to, from, count);
}

int read_slot(QpRds *s, int32_t row_number, unsigned char *out) {
    const uint64_t at = uint64_t(uint32_t(row_number)) * uint64_t(s->stored_row_size);
    if (row_number < 0 || at + uint64_t(s->stored_row_size) > s->tot) {
        qc_error("R: Part of overflow skipped (tot %d offset %ld)\n", static_cast<int>(s->tot),
                 static_cast<long>(at));
        return -1;
    }
    if (rds_read_bytes(s, static_cast<uint32_t>(at), out, s->stored_row_size) != s->stored_row_size)
        return -1;
    if (has_states(s))
        std::memcpy(s->states, out + s->row_size, static_cast<size_t>(state_bytes(s)));
    return 0;
}

int write_slot(QpRds *s, int32_t row_number, const unsigned char *row,
               const unsigned char *states) {
    const uint64_t at = uint64_t(uint32_t(row_number)) * uint64_t(s->stored_row_size);
    if (row_number < 0 || at > s->tot || at + uint64_t(s->stored_row_size) > UINT32_MAX) {
        ILLEGAL();
        return -1;
    }
    if (!has_states(s)) return rds_write_bytes(s, static_cast<uint32_t>(at), row, s->row_size);
    unsigned char *slot = s->work2;
    std::memcpy(slot, row, static_cast<size_t>(s->row_size));
    std::memcpy(slot + s->row_size, states, static_cast<size_t>(state_bytes(s)));
    return rds_write_bytes(s, static_cast<uint32_t>(at), slot, s->stored_row_size);
}

void report_damaged(const QpRds *s, uint32_t offset, const char *what) {
    qc_error("Damaged RDS: %s at byte %lu of %lu\n", what, static_cast<unsigned long>(offset),
             static_cast<unsigned long>(s->tot));
}

}  // namespace qprds

// ---- creation ----

QpRds *rds_create(int32_t flags, int32_t group, int32_t stored_row_size, int32_t row_size,
                  int16_t column_count, const QpRdsColumn *columns) {
    const int32_t kind = flags & (RDS_REDUCED | RDS_FIXED | RDS_INDEXED);
    if (kind != RDS_REDUCED && kind != RDS_FIXED && kind != (RDS_FIXED | RDS_INDEXED))
        qp_trace(0, "Illegal flag for RDS: %o (%o)\n", static_cast<unsigned>(kind),
                 static_cast<unsigned>(flags));
    if (stored_row_size > RDS_MAX_ROW || row_size > RDS_MAX_ROW) {
        Log_mesg(kSource, __LINE__, "rds", 0, "Rds size (%d,%d) exceeds internal limit (%d)\n",
                 stored_row_size, row_size, RDS_MAX_ROW);
        return nullptr;
    }
    if (row_size <= 0 || column_count <= 0 || columns == nullptr || group < 0) {
        ILLEGAL();
        return nullptr;
    }
    int32_t variable = 0;
    for (int i = 0; i < column_count; ++i) {
        if (!descriptor_fits(columns[i], row_size)) {
            ILLEGAL();
            return nullptr;
        }
        if (is_variable(columns[i].type)) ++variable;
    }
    flags &= ~RDS_OWN_GROUP;
    if (group == 0) {
        group = al_group_create(1024, 0);
        if (group == 0) return nullptr;
        flags |= RDS_OWN_GROUP;
    }

    QpRds probe{};
    probe.group = group;
    probe.flags = flags;
    probe.column_count = column_count;
    probe.row_size = row_size;
    const int32_t nstates = state_bytes(&probe);
    if (flags & RDS_REDUCED)
        stored_row_size = 4 + 3 * int32_t{column_count} + 2 * variable + row_size;
    else if (has_states(&probe))
        stored_row_size = row_size + nstates;
    else
        stored_row_size = row_size;

    // One block for the buffers: current row, state buffer, key states, two work areas.
    const int64_t buffers = int64_t{row_size} + 2 * int64_t{nstates} + 2 * int64_t{stored_row_size};
    auto *s = static_cast<QpRds *>(store_alloc(&probe, sizeof(QpRds)));
    QpRdsColumn *cols = static_cast<QpRdsColumn *>(
        store_alloc(&probe, int64_t{column_count} * int64_t(sizeof(QpRdsColumn))));
    auto *blocks = static_cast<unsigned char **>(
        store_alloc(&probe, RDS_INITIAL_BLOCKS * int64_t(sizeof(unsigned char *))));
    auto *area = static_cast<unsigned char *>(store_alloc(&probe, buffers));
    int32_t *index = nullptr;
    if (is_indexed(&probe))
        index = static_cast<int32_t *>(store_alloc(&probe, RDS_INDEX_STEP * int64_t{4}));
    if (s == nullptr || cols == nullptr || blocks == nullptr || area == nullptr ||
        (is_indexed(&probe) && index == nullptr)) {
        if (flags & RDS_OWN_GROUP) {
            al_group_destroy(group);
        } else {
            al_free(s);
            al_free(cols);
            al_free(blocks);
            al_free(area);
            al_free(index);
        }
        return nullptr;
    }
    *s = probe;
    s->stored_row_size = stored_row_size;
    s->block_count = RDS_INITIAL_BLOCKS;
    s->blocks = blocks;
    s->columns = cols;
    for (int i = 0; i < column_count; ++i) {
        cols[i] = columns[i];
        cols[i].state = RDS_VALUE;
        cols[i].prev_state = RDS_VALUE;
    }
    s->current = area;
    s->states = area + row_size;
    s->key_states = s->states + nstates;
    s->work = s->key_states + nstates;
    s->work2 = s->work + stored_row_size;
    s->index = index;
    s->tot_idx = index != nullptr ? RDS_INDEX_STEP : 0;
    s->overflow_at = -1;
    s->current_slot = -1;
    if (!(flags & RDS_OWN_GROUP) && Qpc_top != nullptr) {
        s->next = Qpc_top->stores;
        Qpc_top->stores = s;
    }
    return s;
}

int rds_set_key_list(QpRds *rds, const int16_t *key_list) {
    if (rds == nullptr) return -1;
    int16_t *copy = nullptr;
    if (key_list != nullptr) {
        int n = 0;
        for (; key_list[n] != 0; ++n) {
            if (key_list[n] > rds->column_count || key_list[n] < -rds->column_count) {
                qc_error("RdsId out of range: %d (nr_cols %d)\n", key_list[n], rds->column_count);
                return -1;
            }
        }
        copy = static_cast<int16_t *>(store_alloc(rds, (n + 1) * int64_t{2}));
        if (copy == nullptr) return -1;
        std::memcpy(copy, key_list, static_cast<size_t>(n + 1) * 2);
    }
    if (!(rds->flags & RDS_OWN_GROUP)) al_free(rds->key_list);
    rds->key_list = copy;
    return 0;
}

int rds_set_group_spec(QpRds *rds, const QpRdsGroupSpec *spec) {
    if (rds == nullptr) return -1;
    QpRdsGroupSpec *copy = nullptr;
    if (spec != nullptr) {
        int n = 0;
        if (spec->grouping != nullptr) {
            for (; spec->grouping[n] != 0; ++n)
                if (spec->grouping[n] < 1 || spec->grouping[n] > rds->column_count) return -1;
        }
        if (spec->func_count < 0 || (spec->func_count > 0 && spec->funcs == nullptr)) return -1;
        for (int i = 0; i < spec->func_count; ++i)
            if (spec->funcs[i].column < 0 || spec->funcs[i].column >= rds->column_count) return -1;
        // Checked once here, so that merging each row needs no check.
        for (int i = 0; i < spec->func_count; ++i)
            if (check_group_function(&rds->columns[spec->funcs[i].column], spec->funcs[i].code) !=
                0)
                return -1;
        copy = static_cast<QpRdsGroupSpec *>(store_alloc(rds, sizeof(QpRdsGroupSpec)));
        if (copy == nullptr) return -1;
        if (spec->grouping != nullptr) {
            copy->grouping = static_cast<int16_t *>(store_alloc(rds, (n + 1) * int64_t{2}));
            if (copy->grouping == nullptr) return -1;
            std::memcpy(copy->grouping, spec->grouping, static_cast<size_t>(n + 1) * 2);
        }
        copy->func_count = spec->func_count;
        if (spec->func_count > 0) {
            copy->funcs = static_cast<QpRdsGroupFunc *>(
                store_alloc(rds, spec->func_count * int64_t(sizeof(QpRdsGroupFunc))));
            if (copy->funcs == nullptr) return -1;
            std::memcpy(copy->funcs, spec->funcs,
                        static_cast<size_t>(spec->func_count) * sizeof(QpRdsGroupFunc));
        }
    }
    if (rds->group_spec != nullptr && !(rds->flags & RDS_OWN_GROUP)) {
        al_free(rds->group_spec->grouping);
        al_free(rds->group_spec->funcs);
        al_free(rds->group_spec);
    }
    rds->group_spec = copy;
    return 0;
}

// ---- bytes ----

int rds_write_bytes(QpRds *s, uint32_t offset, const void *bytes, int32_t count) {
    if (offset > s->tot) {
        ILLEGAL();
        qc_error("W: Part of overflow skipped (tot %d offset %ld)\n", static_cast<int>(s->tot),
                 static_cast<long>(offset));
        return -1;
    }
    if (count <= 0 || uint64_t{offset} + uint64_t(count) > UINT32_MAX) {
        ILLEGAL();
        return -1;
    }
    auto *from = static_cast<const unsigned char *>(bytes);
    uint32_t at = offset;
    int32_t left = count;
    while (left > 0) {
        if (uint64_t{at} >= uint64_t(s->block_count) * RDS_BLOCK_SIZE) {
            if (!(s->flags & RDS_MEMORY_ONLY)) break;
            int32_t grown = static_cast<int32_t>(s->block_count * 1.3);
            if (grown <= s->block_count) grown = s->block_count + 1;
            auto *table = static_cast<unsigned char **>(
                store_alloc(s, grown * int64_t(sizeof(unsigned char *))));
            if (table == nullptr) return -1;
            std::memcpy(table, s->blocks, static_cast<size_t>(s->block_count) * sizeof *table);
            if (!(s->flags & RDS_OWN_GROUP)) al_free(s->blocks);
            s->blocks = table;
            s->block_count = grown;
        }
        const uint32_t b = at / RDS_BLOCK_SIZE;
        if (s->blocks[b] == nullptr) {
            s->blocks[b] = take_block();
            if (s->blocks[b] == nullptr) return -1;
        }
        const uint32_t in = at % RDS_BLOCK_SIZE;
        const int32_t n = left < int32_t(RDS_BLOCK_SIZE - in) ? left : int32_t(RDS_BLOCK_SIZE - in);
        copy_bytes(s->blocks[b] + in, from, static_cast<size_t>(n));
        from += n;
        at += static_cast<uint32_t>(n);
        left -= n;
    }
    if (left > 0) {
        const int64_t file_at = int64_t{at} - int64_t{s->block_count} * RDS_BLOCK_SIZE;
        if (write_overflow(s, file_at, from, left) != 0) return -1;
        at += static_cast<uint32_t>(left);
    }
    if (at > s->tot) s->tot = at;
    return 0;
}

int32_t rds_read_bytes(QpRds *s, uint32_t offset, void *buffer, int32_t count) {
    if (offset > s->tot) {
        ILLEGAL();
        qc_error("R: Part of overflow skipped (tot %d offset %ld)\n", static_cast<int>(s->tot),
                 static_cast<long>(offset));
        return -1;
    }
    if (count > 0 && uint64_t{offset} + uint64_t(count) > s->tot)
        count = static_cast<int32_t>(s->tot - offset);
    if (count <= 0) {
        ILLEGAL();
        return -1;
    }
    auto *to = static_cast<unsigned char *>(buffer);
    uint32_t at = offset;
    int32_t done = 0;
    while (done < count && uint64_t{at} < uint64_t(s->block_count) * RDS_BLOCK_SIZE) {
        const unsigned char *block = s->blocks[at / RDS_BLOCK_SIZE];
        if (block == nullptr) return done;
        const uint32_t in = at % RDS_BLOCK_SIZE;
        const int32_t want = count - done;
        const int32_t n = want < int32_t(RDS_BLOCK_SIZE - in) ? want : int32_t(RDS_BLOCK_SIZE - in);
        copy_bytes(to + done, block + in, static_cast<size_t>(n));
        done += n;
        at += static_cast<uint32_t>(n);
    }
    if (done == count || s->overflow == nullptr) return done;
    const int64_t file_at = int64_t{at} - int64_t{s->block_count} * RDS_BLOCK_SIZE;
    const int32_t want = count - done;
    long got = -1;
    if (overflow_seek(s, file_at) == 0) got = sread(s->overflow, want, to + done);
    if (got != want) {
        const int error = errno;
        s->overflow_at = -1;
        qc_error("sread error %d", error);
        return -1;
    }
    s->overflow_at = file_at + want;
    return count;
}

void rds_close_overflow(QpRds *s) {
    if (s->overflow != nullptr) {
        sclose(s->overflow);
        s->overflow = nullptr;
    }
    if (s->overflow_name != nullptr) {
        stream_remove(s->overflow_name);
        if (!(s->flags & RDS_OWN_GROUP)) al_free(s->overflow_name);
        s->overflow_name = nullptr;
    }
    s->overflow_at = -1;
}

// ---- states ----

int rds_state_code(uint8_t state) {
    return state_code(state);
}

void rds_pack_states(const QpRds *s, unsigned char *out) {
    std::memset(out, 0, static_cast<size_t>(state_bytes(s)));
    for (int c = 0; c < s->column_count; ++c)
        out[c / 4] |=
            static_cast<unsigned char>(rds_state_code(s->columns[c].state) << (2 * (c % 4)));
}

void rds_apply_states(QpRds *s, const unsigned char *states) {
    for (int c = 0; c < s->column_count; ++c)
        rds_set_column_state(&s->columns[c], state_of_code(state_code_at(states, c)));
}

void rds_set_column_state(QpRdsColumn *column, uint8_t state) {
    if ((column->state & state) == 0)
        column->state = static_cast<uint8_t>((column->state & (kCarried | RDS_LAST_ENTRY)) | state);
}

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

int32_t rds_decode_row(QpRds *s, const unsigned char *in, int32_t available, uint32_t *row_number) {
    if (available < 4) return -1;
    const uint32_t number = get32(in);
    *row_number = number;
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
        QpRdsColumn &c = s->columns[column - 1];
        unsigned char *to = s->current + c.offset;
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
            std::memcpy(to, in + p, static_cast<size_t>(n));
            if (n < w)
                std::memset(to + n, c.type == RDS_VSTR ? ' ' : 0, static_cast<size_t>(w - n));
            p += n;
            c.state = static_cast<uint8_t>((c.state & kCarried) | RDS_VALUE);
        } else if (const uint8_t st = flags & (RDS_CLEAR | RDS_NULL | RDS_UNREF); st != 0) {
            if (st != RDS_CLEAR && st != RDS_NULL && st != RDS_UNREF) return -1;
            c.state = static_cast<uint8_t>((c.state & kCarried) | st);
        }
        c.prev_state = c.state;
        if (flags & RDS_LAST_ENTRY) return p;
    }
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
        qc_error("InsIdx too large (rds->tot_entry %d ins_idx %d)\n", s->tot_entry, p);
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
    // The search of rds_search, rank by rank, so that of equal keys the same one is met.
    const bool states = has_states(s);
    if (states) rds_pack_states(s, s->key_states);
    const unsigned char *stored_states = states ? s->work + s->row_size : nullptr;
    int32_t low = 0, high = s->tot_entry - 1, middle = 0;
    int cmp = 0;
    bool found = false;
    while (low <= high && !found) {
        middle = low + (high - low) / 2;
        const int32_t slot = fill->slot_at_rank(middle);
        if (read_slot(s, slot, s->work) != 0) return -1;
        cmp = rds_compare_rows(s, row, s->work, states ? s->key_states : nullptr, stored_states,
                               s->key_list);
        if (cmp == 0) {
            s->position = middle;
            s->current_slot = slot;
            found = true;
        } else if (cmp < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    if (found && unique) return 0;
    if (!found) s->position = s->tot_entry == 0 ? 0 : middle + (cmp > 0 ? 1 : 0);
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

// ---- reading ----

int rds_search(QpRds *s, const unsigned char *key_row, const unsigned char *key_states,
               const int16_t *key_list, unsigned char *work) {
    if (s == nullptr || key_row == nullptr || is_reduced(s)) {
        ILLEGAL();
        return -1;
    }
    if (work == nullptr) work = s->work;
    const unsigned char *stored_states =
        has_states(s) && key_states != nullptr ? work + s->row_size : nullptr;
    if (stored_states == nullptr) key_states = nullptr;
    int32_t low = 0, high = s->tot_entry - 1, middle = 0;
    int cmp = 0;
    while (low <= high) {
        middle = low + (high - low) / 2;
        if (read_slot(s, slot_at(s, middle), work) != 0) return -1;
        cmp = rds_compare_rows(s, key_row, work, key_states, stored_states, key_list);
        if (cmp == 0) {
            s->position = middle;
            s->current_slot = slot_at(s, middle);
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

int rds_find(QpRds *s, const unsigned char *key_row, const int16_t *key_list, unsigned char *work) {
    return rds_search(s, key_row, nullptr, key_list, work);
}

int rds_fetch_next(QpRds *s, unsigned char *row) {
    if (s == nullptr) return -1;
    if (is_indexed(s))
        while (s->position < s->tot_entry && s->index[s->position] == RDS_DELETED) ++s->position;
    if (s->position >= s->tot_entry) return 1;
    if (is_reduced(s)) {
        const int r = decode_next(s);
        if (r != 0) return r;
        if (row != nullptr && row != s->current)
            std::memcpy(row, s->current, static_cast<size_t>(s->row_size));
        ++s->position;
        return 0;
    }
    if (read_slot(s, slot_at(s, s->position), s->work) != 0) return -1;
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
        for (int32_t i = 0; i < count; ++i)
            if (rds_fetch_next(s, nullptr) != 0) return -1;
        return 0;
    }
    if (int64_t{s->position} + count > s->tot_entry) {
        qp_trace(0, "Skip to high (skip %d total %d cur %d)\n", count, s->tot_entry, s->position);
        return -1;
    }
    s->position += count;
    return 0;
}

void rds_rewind(QpRds *s) {
    s->position = 0;
    s->byte_position = 0;
}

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
    s->index[s->position - 1] = RDS_DELETED;
    return 0;
}

int rds_delete_at(QpRds *s, int32_t p) {
    if (s == nullptr || !is_indexed(s) || p < 0 || p >= s->tot_entry) {
        ILLEGAL();
        return -1;
    }
    s->index[p] = RDS_DELETED;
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
    const int32_t slot = s->current_slot >= 0 ? s->current_slot : slot_at(s, 0);
    if (read_slot(s, slot, s->work) != 0) return -1;
    std::memcpy(row, s->work, static_cast<size_t>(s->row_size));
    return 0;
}

int rds_is_full(const QpRds *s, int32_t limit) {
    const int32_t bound = limit != 0 ? limit : rds_full_value();
    return s->tot_entry >= bound ? 1 : 0;
}

int32_t rds_row_size(const QpRds *s) {
    return s->row_size;
}

// ---- reset and free ----

void rds_free_rows(QpRds *s) {
    rds_cancel_pending(s);
    for (int32_t b = 0; b < s->block_count; ++b) {
        if (s->blocks[b] != nullptr) {
            give_block(s->blocks[b]);
            s->blocks[b] = nullptr;
        }
    }
    rds_close_overflow(s);
    s->tot_entry = 0;
    s->position = 0;
    s->tot = 0;
    s->byte_position = 0;
    s->next_slot = 0;
    s->current_slot = -1;
}

void rds_reset(QpRds *s, int force) {
    if (s == nullptr || ((s->flags & RDS_KEEP) && !force)) return;
    rds_free_rows(s);
}

void rds_reset_list(QpRds *list, int force) {
    for (QpRds *s = list; s != nullptr; s = s->next) {
        if (s->tot == 0 && s->tot_entry == 0 && s->overflow == nullptr) continue;
        rds_reset(s, force);
    }
}

void rds_free(QpRds *s) {
    if (s == nullptr) return;
    if (Qpc_top != nullptr) unlink_from(&Qpc_top->stores, s);
    rds_free_rows(s);
    if (s->flags & RDS_OWN_GROUP) {
        al_group_destroy(s->group);
        return;
    }
    free_pieces(s);
    al_free(s);
}

void rds_free_list(QpRds **list) {
    while (*list != nullptr) {
        QpRds *s = *list;
        *list = s->next;
        s->next = nullptr;
        rds_free(s);
    }
}

void rds_free_list_unkept(QpRds **list) {
    QpRds **p = list;
    while (*p != nullptr) {
        QpRds *s = *p;
        if (s->flags & RDS_KEEP) {
            p = &s->next;
            continue;
        }
        *p = s->next;
        s->next = nullptr;
        rds_free(s);
    }
}

void rds_free_group_list(QpRds **list, int32_t group) {
    QpRds **p = list;
    while (*p != nullptr) {
        QpRds *s = *p;
        if (s->group != group) {
            p = &s->next;
            continue;
        }
        *p = s->next;
        s->next = nullptr;
        rds_free(s);
    }
}

// ---- comparison ----

int rds_compare_col(const QpRds *s, int column, const unsigned char *key_row,
                    const unsigned char *stored_row, const unsigned char *key_states,
                    const unsigned char *stored_states) {
    const int c = column < 0 ? -column : column;
    if (c < 1 || c > s->column_count) {
        qc_error("RdsId out of range: %d (nr_cols %d)\n", column, s->column_count);
        return 0;
    }
    const QpRdsColumn &d = s->columns[c - 1];
    int r = 0;
    if (key_states != nullptr && stored_states != nullptr) {
        const int a = state_code_at(key_states, c - 1);
        const int b = state_code_at(stored_states, c - 1);
        if (a != b) r = a < b ? -1 : 1;
        if (a != b || a != RDS_CODE_VALUE) return column < 0 ? -r : r;
    }
    const unsigned char *k = key_row + d.offset;
    const unsigned char *v = stored_row + d.offset;
    for (int e = 0; e < d.depth && r == 0; ++e, k += d.size, v += d.size) {
        switch (d.type) {
            case RDS_CHR:
                r = (*k > *v) - (*k < *v);
                break;
            case RDS_SHT: {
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
                qc_error("Unknown type %d in rds_compare_col", d.type);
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
    for (const int16_t *k = key_list; *k != 0; ++k) {
        const int r = rds_compare_col(s, *k, key_row, stored_row, key_states, stored_states);
        if (r != 0) return r;
    }
    return 0;
}

namespace {
QpRds *g_sort_store = nullptr;
}

int rds_sort_compare(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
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
