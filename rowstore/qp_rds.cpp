// The row data store: creation, the byte space with its blocks and overflow file, the column
// states, resetting and freeing. The row forms and filling are in qp_rds_rows.cpp, reading,
// searching and comparing in qp_rds_read.cpp.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include "rowstore/rds_hooks.h"
#include "rowstore/qp_rds_internal.h"
#include "rowstore/qp_trace.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

using namespace qprds;

namespace {

// Bounds the search for a free name. Only names that already exist use up attempts;
// open_overflow_file stops at once on another error.
constexpr int kMaxOverflowAttempts = 100000;

// A macro rather than a function, so that __LINE__ is the line of the failed check.
#define ILLEGAL() qp_illegal(kSource, __LINE__)

// ---- blocks ----

// A block of the byte space; the link is used only while the block is on the free list.
struct Block {
    Block *next;
    unsigned char data[RDS_BLOCK_SIZE];
};

// Shared by all stores of the process, without a lock. Blocks are not allocated in a store's
// group, so a store must hand them back through give_block before its group is destroyed. Blocks
// on this list are kept for reuse, not freed.
Block *g_free_blocks = nullptr;

// Takes a used block from the free list before allocating a new one. A reused block still holds
// the bytes of its last store, so nothing may be read from it beyond what was written;
// rds_read_bytes sees to this by stopping at tot.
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
    // Callers hold only the data pointer, so the block around it is found by stepping back over
    // the link. The pointer must be one that take_block returned, not one into the middle of a
    // block.
    Block *b = reinterpret_cast<Block *>(data - offsetof(Block, data));
    b->next = g_free_blocks;
    g_free_blocks = b;
}

// ---- overflow file ----

struct OverflowNames {
    // No process has the id -1, so the first call of open_overflow_file always builds the prefix.
    pid_t pid = -1;
    std::string tmp;     // the temporary directory the prefix was built from
    std::string prefix;  // "<tmp>/qp<pid>."
    // Runs on across all stores of the process, and also when only the temporary directory
    // changes; a changed process id sets it back to 0.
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
        // With process id 1234, directory "/tmp" and counter 26 the name becomes
        // "/tmp/qp001234.1a". The counter advances even when the open fails, so the next attempt
        // tries another name.
        std::snprintf(counter, sizeof counter, "%x", n.counter++);
        name = n.prefix + counter;
        // Mode "x+" creates the file exclusively: a file left by an earlier process with the same
        // id gives EEXIST and the loop goes on to the next number instead of overwriting it.
        stream = sopen_default(name.c_str(), "x+");
        if (stream != nullptr || errno != EEXIST) break;
    }
    if (stream == nullptr) {
        // Saved first, because the logging calls below may change errno.
        const int error = errno;
        Log_mesg(kSource, __LINE__, "open_overflow_file", 0,
                 "Can't create overflow-file <%s>, errno %d", name.c_str(), error);
        rds_set_error_number(304);
        rds_report("Can't open %s (error %d)", name.c_str(), error);
        return -1;
    }
    // rds_close_overflow needs the name to remove the file. When it cannot be kept, the file is
    // closed and removed right here, as nobody could find it later.
    char *kept = al_strdup(name.c_str(), AL_BY_ID | AL_FREEABLE, s->group);
    if (kept == nullptr || *kept == 0) {
        sclose(stream);
        stream_remove(name.c_str());
        return -1;
    }
    s->overflow = stream;
    s->overflow_name = kept;
    // A new stream stands at its start, so a first write at file offset 0 needs no seek.
    s->overflow_at = 0;
    return 0;
}

// Moves the overflow stream to a file offset when it is elsewhere.
int overflow_seek(QpRds *s, int64_t at) {
    // overflow_at caches the stream's offset. After a failure it is -1, which equals no offset
    // asked for, so the next access is forced to seek.
    if (s->overflow_at == at) return 0;
    if (sseek(s->overflow, at, 0) != 0) {
        s->overflow_at = -1;
        return -1;
    }
    s->overflow_at = at;
    return 0;
}

// Creates the overflow file on the first write that needs it, so a store that fits into its blocks
// never has one. After a failed seek, write or flush the stream's offset counts as unknown.
int write_overflow(QpRds *s, int64_t at, const unsigned char *bytes, int32_t count) {
    if (s->overflow == nullptr && open_overflow_file(s) != 0) return -1;
    if (overflow_seek(s, at) != 0 || swrite(s->overflow, bytes, count) != count) {
        const int error = errno;
        s->overflow_at = -1;
        rds_report("swrite error %d", error);
        return -1;
    }
    // Flushing at each write brings a full disk to light here, while rds_write_bytes can still
    // fail without having advanced tot, and not at some later read or close.
    if (sflush(s->overflow) != 0) {
        const int error = errno;
        s->overflow_at = -1;
        rds_set_error_number(error);
        rds_report("sflush error %d", error);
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
            // 0 means that the type has no fixed width; descriptor_fits then accepts any size but
            // 0.
            return 0;
    }
}

// Refuses a column that is of unknown type, is empty, has a size other than its type's fixed
// width, or reaches past the row. It may end exactly at the row's end: 4 bytes at offset 12 fit a
// row of 16, at offset 13 they do not.
bool descriptor_fits(const QpRdsColumn &c, int32_t row_size) {
    if (c.type < RDS_CHR || c.type > RDS_VRAW || c.size == 0 || c.depth == 0) return false;
    if (type_width(c.type) != 0 && c.size != type_width(c.type)) return false;
    return int32_t{c.offset} + width(c) <= row_size;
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

// Walks the links rather than the stores, so the head of the list needs no special case. A store
// that is not on the list is left as it is, which rds_free relies on.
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
    // The pieces of such a store lie in its own group and go when rds_free destroys that group.
    if (s->flags & RDS_OWN_GROUP) return;
    al_free(s->blocks);
    al_free(s->columns);
    // Also releases the states, key states and both work areas, which rds_create cuts from this
    // one block; they must not be freed separately.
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

// Reads a whole stored row, so `out` needs stored_row_size bytes, not just row_size. The states
// behind the row are copied to s->states. With 20 stored bytes, row 3 starts at 60 and needs a tot
// of at least 80. A short read is a failure too.
int read_slot(QpRds *s, int32_t row_number, unsigned char *out) {
    const uint64_t at = uint64_t(uint32_t(row_number)) * uint64_t(s->stored_row_size);
    if (row_number < 0 || at + uint64_t(s->stored_row_size) > s->tot) {
        rds_report("R: Part of overflow skipped (tot %d offset %ld)\n", static_cast<int>(s->tot),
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
    // A row may overwrite a stored one or follow directly on the last, but leave no gap. With 20
    // stored bytes and tot 60, row 3 (at 60) appends and row 4 (at 80) is refused. The product is
    // 64 bits wide, so a large row number cannot wrap into the valid range.
    if (row_number < 0 || at > s->tot || at + uint64_t(s->stored_row_size) > UINT32_MAX) {
        ILLEGAL();
        return -1;
    }
    if (!has_states(s)) return rds_write_bytes(s, static_cast<uint32_t>(at), row, s->row_size);
    // Row and states are joined here to go out in one write. `row` must therefore not point into
    // work2 itself.
    unsigned char *slot = s->work2;
    std::memcpy(slot, row, static_cast<size_t>(s->row_size));
    std::memcpy(slot + s->row_size, states, static_cast<size_t>(state_bytes(s)));
    return rds_write_bytes(s, static_cast<uint32_t>(at), slot, s->stored_row_size);
}

void report_damaged(const QpRds *s, uint32_t offset, const char *what) {
    rds_report("Damaged RDS: %s at byte %lu of %lu\n", what, static_cast<unsigned long>(offset),
               static_cast<unsigned long>(s->tot));
}

}  // namespace qprds

// ---- creation ----

QpRds *rds_create(int32_t flags, int32_t group, int32_t stored_row_size, int32_t row_size,
                  int16_t column_count, const QpRdsColumn *columns) {
    const int32_t kind = flags & (RDS_REDUCED | RDS_FIXED | RDS_INDEXED);
    // Three combinations are expected: reduced, fixed, and fixed with index. Another one is only
    // traced, and creation goes on.
    if (kind != RDS_REDUCED && kind != RDS_FIXED && kind != (RDS_FIXED | RDS_INDEXED))
        qp_trace(0, "Illegal flag for RDS: %o (%o)\n", static_cast<unsigned>(kind),
                 static_cast<unsigned>(flags));
    // The stored row size passed in is used for this check alone; the value the store works with
    // is computed below from the columns and flags.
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
    // The bit is set only when the group is created here. Were it taken over from the caller,
    // rds_free would destroy a group that belongs to someone else.
    flags &= ~RDS_OWN_GROUP;
    if (group == 0) {
        group = al_group_create(1024, 0);
        if (group == 0) return nullptr;
        flags |= RDS_OWN_GROUP;
    }

    // A stand-by record on the stack: the helpers for sizes and allocation take a store, but the
    // real one does not exist yet. It is later copied into the new store, which also clears the
    // fields not set here.
    QpRds probe{};
    probe.group = group;
    probe.flags = flags;
    probe.column_count = column_count;
    probe.row_size = row_size;
    const int32_t nstates = state_bytes(&probe);
    // A reduced row is given 4 bytes, 3 for each column, 2 more for each variable one, and the row
    // itself: 3 columns, one of them variable, and a row of 40 bytes make 4 + 9 + 2 + 40 = 55.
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
    // All allocations are made first and tested together, so one cleanup serves every failure. A
    // missing index counts only for an indexed store.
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
        // Each column starts with the state RDS_VALUE, whatever the caller's descriptor holds. The
        // descriptors are copied, so the caller's array is not needed afterwards.
        cols[i].state = RDS_VALUE;
        cols[i].prev_state = RDS_VALUE;
    }
    // The order and sizes must match the sum in `buffers`. With a row of 40, 1 state byte and 41
    // stored bytes, the pieces start at 0, 40, 41, 42 and 83, and the block ends at 124.
    s->current = area;
    s->states = area + row_size;
    s->key_states = s->states + nstates;
    s->work = s->key_states + nstates;
    s->work2 = s->work + stored_row_size;
    s->index = index;
    s->tot_idx = index != nullptr ? RDS_INDEX_STEP : 0;
    s->overflow_at = -1;
    s->current_slot = -1;
    // Only stores in a caller's group join the query's list, at its head. A store with its own
    // group is on no list and must be freed by its holder.
    QpRds **query_stores = (flags & RDS_OWN_GROUP) ? nullptr : rds_query_stores();
    if (query_stores != nullptr) {
        s->next = *query_stores;
        *query_stores = s;
    }
    return s;
}

// Copies a list of column numbers that count from 1, may be negative and end with 0; null removes
// the list. The old list is replaced only once the new one is checked and copied, so a failure
// keeps it. For {2, -1, 0} three numbers, 6 bytes, are copied.
int rds_set_key_list(QpRds *rds, const int16_t *key_list) {
    if (rds == nullptr) return -1;
    int16_t *copy = nullptr;
    if (key_list != nullptr) {
        int n = 0;
        for (; key_list[n] != 0; ++n) {
            if (key_list[n] > rds->column_count || key_list[n] < -rds->column_count) {
                rds_report("RdsId out of range: %d (nr_cols %d)\n", key_list[n], rds->column_count);
                return -1;
            }
        }
        copy = static_cast<int16_t *>(store_alloc(rds, (n + 1) * int64_t{2}));
        if (copy == nullptr) return -1;
        std::memcpy(copy, key_list, static_cast<size_t>(n + 1) * 2);
    }
    // In a store with its own group the old list simply stays until the group is destroyed.
    if (!(rds->flags & RDS_OWN_GROUP)) al_free(rds->key_list);
    rds->key_list = copy;
    return 0;
}

// The two parts count columns differently: grouping numbers start at 1 and end with 0, function
// columns start at 0. With 3 columns, grouping accepts 1 to 3 and functions 0 to 2. A null spec
// removes the present one.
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
    // Reached only with a complete copy or null, so a failure above leaves the old specification
    // in force.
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
        rds_report("W: Part of overflow skipped (tot %d offset %ld)\n", static_cast<int>(s->tot),
                   static_cast<long>(offset));
        return -1;
    }
    // Offsets and tot are 32 bits wide, so the end of the write must fit as well.
    if (count <= 0 || uint64_t{offset} + uint64_t(count) > UINT32_MAX) {
        ILLEGAL();
        return -1;
    }
    auto *from = static_cast<const unsigned char *>(bytes);
    uint32_t at = offset;
    int32_t left = count;
    while (left > 0) {
        if (uint64_t{at} >= uint64_t(s->block_count) * RDS_BLOCK_SIZE) {
            // Only a memory-only store enlarges its block table. Any other leaves the loop, and
            // the remaining bytes go to the overflow file.
            if (!(s->flags & RDS_MEMORY_ONLY)) break;
            int32_t grown = static_cast<int32_t>(s->block_count * 1.3);
            // For small tables the product rounds down to the old count: 3 blocks give 3.9, cut to
            // 3, so 4 is forced. 10 blocks become 13.
            if (grown <= s->block_count) grown = s->block_count + 1;
            auto *table = static_cast<unsigned char **>(
                store_alloc(s, grown * int64_t(sizeof(unsigned char *))));
            if (table == nullptr) return -1;
            // Only the pointers move; the blocks stay where they are. A null entry means that no
            // block has been taken yet, so the added entries must be null.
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
        // One pass goes no further than the end of the block. Starting 10 bytes before it, a write
        // of 25 puts 10 bytes here and 15 into the next block.
        const int32_t n = left < int32_t(RDS_BLOCK_SIZE - in) ? left : int32_t(RDS_BLOCK_SIZE - in);
        copy_bytes(s->blocks[b] + in, from, static_cast<size_t>(n));
        from += n;
        at += static_cast<uint32_t>(n);
        left -= n;
    }
    if (left > 0) {
        // File offset 0 is the first byte behind the block table. If 10 blocks held 4096 bytes
        // each, byte 41000 of the store would be byte 40 of the file. This holds only while
        // block_count stays fixed, as it does for stores that overflow.
        const int64_t file_at = int64_t{at} - int64_t{s->block_count} * RDS_BLOCK_SIZE;
        if (write_overflow(s, file_at, from, left) != 0) return -1;
        at += static_cast<uint32_t>(left);
    }
    // Advanced only after every byte is stored, so a failed append stays invisible. Overwriting
    // earlier bytes leaves tot alone.
    if (at > s->tot) s->tot = at;
    return 0;
}

// Returns the number of bytes read, which may be fewer than asked, so callers must compare it.
// With tot 100, asking for 20 bytes at 90 gives 10; at offset 100 nothing is left and the result
// is -1.
int32_t rds_read_bytes(QpRds *s, uint32_t offset, void *buffer, int32_t count) {
    if (offset > s->tot) {
        ILLEGAL();
        rds_report("R: Part of overflow skipped (tot %d offset %ld)\n", static_cast<int>(s->tot),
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
    // Starts as a failure, so a failed seek takes the same error path as a short read.
    long got = -1;
    if (overflow_seek(s, file_at) == 0) got = sread(s->overflow, want, to + done);
    if (got != want) {
        const int error = errno;
        s->overflow_at = -1;
        rds_report("sread error %d", error);
        return -1;
    }
    s->overflow_at = file_at + want;
    return count;
}

// Closes the stream before removing its file. It may be called for a store without overflow and
// repeatedly, since each field is cleared once handled.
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
    // The codes are or-ed in below, so the bytes must start at zero. Each takes two bits, the
    // first column in the lowest: column 5 (counting from 0) lands in byte 1, shifted left by 2.
    std::memset(out, 0, static_cast<size_t>(state_bytes(s)));
    for (int c = 0; c < s->column_count; ++c)
        out[c / 4] |=
            static_cast<unsigned char>(rds_state_code(s->columns[c].state) << (2 * (c % 4)));
}

// The reverse of rds_pack_states. It goes through rds_set_column_state, so the flags kept beside
// the state survive.
void rds_apply_states(QpRds *s, const unsigned char *states) {
    for (int c = 0; c < s->column_count; ++c)
        rds_set_column_state(&s->columns[c], state_of_code(state_code_at(states, c)));
}

void rds_set_column_state(QpRdsColumn *column, uint8_t state) {
    // States are bits. One that is already set changes nothing; otherwise it replaces the old
    // state, while the kCarried bits and RDS_LAST_ENTRY stay.
    if ((column->state & state) == 0)
        column->state = static_cast<uint8_t>((column->state & (kCarried | RDS_LAST_ENTRY)) | state);
}

// ---- reset and free ----

void rds_free_rows(QpRds *s) {
    // Done first, while the rows, blocks and overflow file still exist.
    rds_cancel_pending(s);
    // Every block goes back to the shared free list, but the table keeps its size, so the store
    // can be filled again at once. Columns, key list and group specification are not touched.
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
    // A store marked RDS_KEEP holds on to its rows unless the caller forces the reset.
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
    if (QpRds **query_stores = rds_query_stores(); query_stores != nullptr)
        unlink_from(query_stores, s);
    // Must come before the group is destroyed: the blocks are not part of the group, and the
    // overflow file's name is needed to remove the file.
    rds_free_rows(s);
    if (s->flags & RDS_OWN_GROUP) {
        // The store itself lies in this group, so it must not be touched afterwards.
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
        // The store is off the list before it is freed. This matters when the list is the query's
        // own, which rds_free searches as well.
        s->next = nullptr;
        rds_free(s);
    }
}

void rds_free_list_unkept(QpRds **list) {
    QpRds **p = list;
    while (*p != nullptr) {
        QpRds *s = *p;
        if (s->flags & RDS_KEEP) {
            // Moves on only past a kept store. After a removal the link already holds the next
            // store, and advancing would skip it.
            p = &s->next;
            continue;
        }
        *p = s->next;
        s->next = nullptr;
        rds_free(s);
    }
}

// Frees the listed stores of one group and leaves the others in order. It must run before that
// group is destroyed, because the stores and their links lie in its memory.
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
