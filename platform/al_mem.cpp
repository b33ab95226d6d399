// Memory groups: the arena, the groups, freeable blocks, string areas and slot pools.
//
// Address space comes from one arena that is reserved once (no access, no swap reservation) and
// committed piece by piece; it is never returned. Groups carve their memory from chunks; freeable
// blocks carry a 16-byte header and are found again by best fit on the group's free list, through
// a size index that gives the block the walk of the list would give.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/al_bytes.h"
#include "platform/al_mem_internal.h"

namespace almem {

constinit State S = {};
constinit al_mem_group g_default = {0, 0, nullptr, nullptr, nullptr, 0, 32768, 0, 0, 0, 0, 0, 0};
constinit al_mem_group g_perm = {0, 0, nullptr, nullptr, &g_default, 0, 32768, 0, 0, 0, 0, 0, 0};

namespace {

// Largest arena: offsets and sizes must fit 32 bits, with room to spare below 4 GiB.
constexpr size_t kMaxArena = (size_t{1} << 32) - (size_t{1} << 16);
constexpr size_t kMinArena = size_t{16} << 20;
constexpr uint32_t kMaxChunkSize = 1u << 30;
constexpr uint32_t kNoBest = 999999999;
char g_empty_string[1] = {0};

inline uint64_t round8(uint64_t n) {
    return (n + 7) & ~uint64_t{7};
}
// Rounds up to a multiple of 1024, adding a full 1024 when it already is one.
inline uint64_t next_kb_step(uint64_t n) {
    return (n / 1024 + 1) * 1024;
}

// Sets the bounds of pointers al_free may be given (see State::body_low) after the committed
// memory grew.
void update_bounds() {
    const size_t low = S.granularity + sizeof(BlockHdr);
    const size_t span = S.committed > low ? S.committed - low : 0;
    S.body_low = reinterpret_cast<uintptr_t>(S.base) + low;
    S.body_span = span;
    S.link_span = static_cast<uint32_t>(span);
}

// Reserves the arena on first use: the largest range the system grants, from 4 GiB down.
void reserve_arena() {
    long page = sysconf(_SC_PAGESIZE);
    size_t gran = page > 0 ? static_cast<size_t>(page) : 4096;
    if (gran < 65536) gran = 65536;
    for (size_t len = kMaxArena; len >= kMinArena; len /= 2) {
        void *m = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) continue;
        S.base = static_cast<char *>(m);
        S.reserved = len & ~(gran - 1);
        // The first granule stays inaccessible, so offset 0 can mean "none".
        S.committed = gran;
        S.granularity = gran;
        S.ceiling = S.base + S.reserved;
        update_bounds();
#ifdef ZDB_MEM_ASAN
        // Blocks may hold the only pointers to heap memory; let the leak checker see them.
        __lsan_register_root_region(S.base, S.reserved);
#endif
        return;
    }
}

// ---- free pieces --------------------------------------------------------------------------

// Gives a piece back to the free-piece list, merging it with touching neighbours; a put-off chunk
// must already be on the list.
void piece_put_now(char *p, uint32_t size) {
    S.back_off = 0;
    S.free_bytes += size;
    uint32_t prev = 0, cur = S.free_chunks;
    while (cur != 0 && at(cur) < p) {
        prev = cur;
        cur = chk(cur)->next;
    }
    unpoison(p, sizeof(ChunkHdr));
    auto *n = reinterpret_cast<ChunkHdr *>(p);
    n->size = size;
    n->next = cur;
    if (cur != 0 && p + n->size == at(cur)) {
        n->size += chk(cur)->size;
        n->next = chk(cur)->next;
        poison(at(cur), sizeof(ChunkHdr));
    }
    if (prev != 0 && at(prev) + chk(prev)->size == p) {
        chk(prev)->size += n->size;
        chk(prev)->next = n->next;
        poison(p, sizeof(ChunkHdr));
    } else if (prev != 0) {
        chk(prev)->next = off_of(p);
    } else {
        S.free_chunks = off_of(p);
    }
}

// Gives a piece back to the free-piece list, after any chunk whose return was put off.
void piece_put(char *p, uint32_t size) {
    settle_pending();
    piece_put_now(p, size);
}

// Whether first fit over the free pieces, with the put-off chunk returned to them, would hand out
// exactly that chunk, unchanged, as a new chunk of `d` bytes, and leave every other piece as it
// is. The free pieces have not changed since the chunk was put off.
bool pending_comes_back(uint64_t d) {
    char *p = at(S.pending);
    const uint32_t ps = S.pending_size;
    uint32_t cur = S.free_chunks;
    // A lower piece would be taken first, or would have merged with the chunk.
    for (; cur != 0 && at(cur) < p; cur = chk(cur)->next)
        if (chk(cur)->size >= d || at(cur) + chk(cur)->size == p) return false;
    if (cur != 0 && at(cur) == p + ps)  // merged with the piece behind it, split where it ended
        return ps == d && uint64_t{ps} + chk(cur)->size >= d + 1024;
    return ps >= d && ps < d + 1024;  // big enough, and taken whole
}

// The group's current chunk `cur` has just been emptied by a free: it goes back to the free
// pieces, at once in reference mode, else put off (see State::pending). A chunk known to come back
// for the group's chunk size, as large as that, is parked (see State::parked).
[[gnu::noinline]] void chunk_emptied(al_mem_group *g, ChunkHdr *cur) {
    if (S.reference) [[unlikely]] {
        g->chunks = cur->next;
        g->fb = nullptr;
        g->fb_remaining = 0;
        piece_put(reinterpret_cast<char *>(cur), cur->size);
        return;
    }
    const uint32_t off = off_of(cur);
    // Parked before, carved from and emptied again, with nothing in between that looked at the
    // free pieces (that would have voided it): it is parked as it was.
    if (S.pending == off && S.parked == g) return;
    if (S.pending != 0) settle_pending();
    S.pending = off;
    S.pending_size = cur->size;
    if (off == S.back_off && cur->size == S.back_size && g->chunk_size == S.back_d &&
        cur->size == g->chunk_size) {
        S.parked = g;
        return;
    }
    S.ghost = g;
    g->fb_remaining = 0;
}

// Makes the put-off chunk the current chunk of its group again, as it was before the free
// emptied it (see pending_comes_back).
inline void ghost_comes_back(al_mem_group *g) {
    g->fb_remaining = S.pending_size - static_cast<uint32_t>(sizeof(ChunkHdr));
    S.pending = 0;
    S.ghost = nullptr;
}

// Whether the put-off chunk is known to come back for a new chunk of `d` bytes: it came back,
// as large as it is, for that size before and the free pieces have not changed since.
inline bool ghost_known_back(uint64_t d) {
    return S.pending == S.back_off && S.pending_size == S.back_size && d == S.back_d;
}

// Unlinks the piece `cur` (whose predecessor is `prev`) and returns it.
char *piece_unlink(uint32_t prev, uint32_t cur) {
    S.back_off = 0;
    if (prev != 0)
        chk(prev)->next = chk(cur)->next;
    else
        S.free_chunks = chk(cur)->next;
    S.free_bytes -= chk(cur)->size;
    return at(cur);
}

// ---- group lists --------------------------------------------------------------------------

[[gnu::noinline]] al_mem_group *find_group_slow(int32_t id) {
    if (id == kPermHeaderId) return &g_perm;
    if (id < 0) return nullptr;
    if (S.cache != nullptr && S.cache->id == id) return S.cache;
    for (al_mem_group *g = g_default.next; g != nullptr; g = g->next) {
        if (g->id == id) {
            S.cache = g;
            return g;
        }
    }
    return nullptr;
}

// The group with this id (header id: -1 is the permanent group, 0 the default group); null when
// there is none.
inline al_mem_group *find_group(int32_t id) {
    if (id == 0) return &g_default;
    if (id > 0 && S.cache != nullptr && S.cache->id == id) return S.cache;
    return find_group_slow(id);
}

// True for the two static groups and the record of a live created group. Created records live in
// the permanent group, so anything outside the arena is refused without being read.
bool is_live_group(al_mem_group *rec) {
    if (rec == &g_perm || rec == &g_default) return true;
    const char *c = reinterpret_cast<const char *>(rec);
    if (rec == nullptr || S.base == nullptr || c < S.base + S.granularity ||
        c + sizeof(al_mem_group) > S.base + S.committed ||
        reinterpret_cast<uintptr_t>(rec) % alignof(al_mem_group) != 0 ||
        !readable(rec, sizeof(al_mem_group)))
        return false;
    return rec->id > 0 && find_group(rec->id) == rec;
}

// ---- the size index of a free list --------------------------------------------------------
//
// Best fit must find the block that a walk of the free list from its head finds: the first block
// (in list order) of needed .. needed + 16 bytes, else the first of the smallest size above. The
// index mirrors the list by size: one bin per size up to kMaxBinned bytes and one list for larger
// blocks, each in free-list order. A free block's position in the list is its stamp, kept in its
// id word (kStampBias + stamp; a larger stamp is nearer the head), and its links within its bin
// are the first 8 bytes of its body. Blocks of 16 bytes have no body: they are only counted, and
// a request that one of them could serve walks the list.

constexpr uint32_t kMaxBinned = 4088;
constexpr uint32_t kBinCount = kMaxBinned / 8 + 1;  // bin i holds blocks of 8 * i bytes
constexpr uint32_t kMapWords = kBinCount / 64;
constexpr uint32_t kStampBias = 0x80000000u;
constexpr uint32_t kMaxStamp = 0x7ffffffdu;  // keeps stamped ids at -3 and below
static_assert(kBinCount % 64 == 0);

struct BinLinks {
    uint32_t next;        // the next older block of the bin
    uint32_t next_stamp;  // its stamp (in the small bins)
};

struct BinHead {
    uint32_t first;  // the block
    uint32_t stamp;  // its stamp
};

struct Bins {
    uint64_t total;           // bytes on the free list
    uint32_t bare;            // blocks of 16 bytes on it
    uint32_t stamp;           // stamp of the newest block
    uint32_t large;           // blocks above kMaxBinned bytes
    uint32_t recycle;         // next unused index record (handle)
    uint64_t map[kMapWords];  // every bin that is not empty; a bin a close fit emptied may be too
    BinHead head[kBinCount];  // first block of each size; {0, 0} for an empty bin
};

// Index records live outside the arena, in slabs mapped on demand; a handle is 1 + the record's
// number.
constexpr uint32_t kBinsPerSlab = 64;
constexpr uint32_t kBinSlabs = 16384;
Bins *g_bin_slabs[kBinSlabs];
uint32_t g_bins_made;      // handles handed out so far
uint32_t g_bins_recycled;  // first record given back by a destroyed group

inline Bins *bins_record(uint32_t handle) {
    return g_bin_slabs[(handle - 1) / kBinsPerSlab] + (handle - 1) % kBinsPerSlab;
}
// The group whose index was looked up last, and its index.
const al_mem_group *g_bins_group;
Bins *g_bins_last;

inline Bins *bins_of(const al_mem_group *g) {
    if (g == g_bins_group) return g_bins_last;
    if (g->bins == 0) return nullptr;
    g_bins_group = g;
    g_bins_last = bins_record(g->bins);
    return g_bins_last;
}
inline BinLinks *links(uint32_t off) {
    return reinterpret_cast<BinLinks *>(at(off) + sizeof(BlockHdr));
}
inline uint32_t stamp_of(uint32_t off) {
    return static_cast<uint32_t>(blk(off)->id) - kStampBias;
}
inline void set_stamp(BlockHdr *b, uint32_t stamp) {
    b->id = static_cast<int32_t>(kStampBias + stamp);
}
inline bool bin_used(const Bins *x, uint32_t i) {
    return (x->map[i / 64] >> (i % 64)) & 1u;
}
// Bytes at the start of a free block that the allocator keeps readable: header and bin links.
inline size_t kept_bytes(uint32_t size) {
    return size > sizeof(BlockHdr) ? sizeof(BlockHdr) + sizeof(BinLinks) : sizeof(BlockHdr);
}

// Enters the block at `off` (size and stamp in its header) in the index as the newest of its
// size.
inline void bin_insert(Bins *x, uint32_t off) {
    const uint32_t size = blk(off)->size;
    x->total += size;
    if (size == sizeof(BlockHdr)) {
        ++x->bare;
        return;
    }
    BinLinks *l = links(off);
    if (size > kMaxBinned) {
        l->next = x->large;
        l->next_stamp = 0;
        x->large = off;
        return;
    }
    const uint32_t i = size / 8;
    BinHead &h = x->head[i];
    l->next = h.first;  // {0, 0} when the bin is empty
    l->next_stamp = h.stamp;
    x->map[i / 64] |= uint64_t{1} << (i % 64);
    h.first = off;
    h.stamp = stamp_of(off);
}

// Takes the block at `off` out of the index (its header still has the size it was entered with).
// Best fit takes the newest block of a size, which is the head of its bin; any other block is
// found by a walk of its bin.
void bin_remove(Bins *x, uint32_t off) {
    const uint32_t size = blk(off)->size;
    x->total -= size;
    if (size == sizeof(BlockHdr)) {
        --x->bare;
        return;
    }
    const BinLinks *l = links(off);
    uint32_t *from = &x->large;
    if (size <= kMaxBinned) {
        const uint32_t i = size / 8;
        BinHead &h = x->head[i];
        if (h.first == off) {
            h.first = l->next;
            h.stamp = l->next_stamp;
            if (l->next == 0) x->map[i / 64] &= ~(uint64_t{1} << (i % 64));
            return;
        }
        from = &h.first;
    }
    if (*from == off) {
        *from = l->next;
        return;
    }
    uint32_t p = *from;
    while (links(p)->next != off) p = links(p)->next;
    *links(p) = *l;
}

// Empties an index, to be filled again from the tail of its free list up.
void bins_clear(Bins *x) {
    x->total = 0;
    x->bare = 0;
    x->large = 0;
    for (uint32_t w = 0; w < kMapWords; ++w) {
        for (uint64_t bits = x->map[w]; bits != 0; bits &= bits - 1)
            x->head[w * 64 + static_cast<uint32_t>(std::countr_zero(bits))] = BinHead{0, 0};
        x->map[w] = 0;
    }
    x->stamp = 0;
}

// Enters the free block at `off`, the next one up from the tail of the list, in an index that
// bins_clear emptied.
inline void bins_add_next_up(Bins *x, uint32_t off) {
    set_stamp(blk(off), ++x->stamp);
    unpoison(blk(off), kept_bytes(blk(off)->size));
    bin_insert(x, off);
}

// Rebuilds the index of a group from its free list, stamping the blocks from the tail up.
void bins_rebuild(al_mem_group *g, Bins *x) {
    bins_clear(x);
    uint32_t tail = 0;
    for (uint32_t cur = g->free; cur != 0; cur = blk(cur)->next) tail = cur;
    for (uint32_t cur = tail; cur != 0; cur = blk(cur)->prev) bins_add_next_up(x, cur);
}

// The index of a group, made on first use; null when no record can be had (the list is then
// walked).
Bins *bins_attach(al_mem_group *g) {
    if (g->bins != 0) return bins_record(g->bins);
    uint32_t handle = g_bins_recycled;
    if (handle != 0) {
        g_bins_recycled = bins_record(handle)->recycle;
    } else {
        if (g_bins_made >= kBinSlabs * kBinsPerSlab) return nullptr;
        Bins *&slab = g_bin_slabs[g_bins_made / kBinsPerSlab];
        if (slab == nullptr) {
            void *m = mmap(nullptr, sizeof(Bins) * kBinsPerSlab, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) return nullptr;
            slab = static_cast<Bins *>(m);
        }
        handle = ++g_bins_made;
    }
    g->bins = handle;
    Bins *x = bins_record(handle);
    bins_rebuild(g, x);
    return x;
}

// Gives a group's index record back for reuse.
void bins_detach(al_mem_group *g) {
    if (g->bins == 0) return;
    if (g_bins_group == g) g_bins_group = nullptr;
    bins_record(g->bins)->recycle = g_bins_recycled;
    g_bins_recycled = g->bins;
    g->bins = 0;
}

// ---- free lists ---------------------------------------------------------------------------
void free_push(al_mem_group *g, BlockHdr *b, uint32_t size) {
    const size_t kept = kept_bytes(size);
    unpoison(b, kept);
    poison(reinterpret_cast<char *>(b) + kept, size - kept);
    b->id = kFreeMark;
    b->size = size;
    b->prev = 0;
    b->next = g->free;
    if (g->free != 0) blk(g->free)->prev = off_of(b);
    g->free = off_of(b);
    if (g->free_count < UINT16_MAX) ++g->free_count;
    if (g->bins == 0) {
        bins_attach(g);  // indexes the whole list, this block included
    } else {
        Bins *x = bins_record(g->bins);
        if (x->stamp >= kMaxStamp) {
            bins_rebuild(g, x);  // stamps the list afresh, this block included
        } else {
            set_stamp(b, ++x->stamp);
            bin_insert(x, off_of(b));
        }
    }
}

void list_unlink(uint32_t &head, BlockHdr *b) {
    if (b->prev != 0)
        blk(b->prev)->next = b->next;
    else
        head = b->next;
    if (b->next != 0) blk(b->next)->prev = b->prev;
}

// Takes a block off the group's free list and out of its index.
void free_unlink(al_mem_group *g, BlockHdr *b) {
    if (Bins *x = bins_of(g)) bin_remove(x, off_of(b));
    list_unlink(g->free, b);
}

// Changes the size of the block at the head of the group's free list.
void free_resize(al_mem_group *g, BlockHdr *b, uint32_t size) {
    Bins *x = bins_of(g);
    if (x != nullptr) bin_remove(x, off_of(b));
    b->size = size;
    unpoison(b, kept_bytes(size));
    if (x != nullptr) bin_insert(x, off_of(b));
}

// Poisons what is left of the header and links of a free block merged into another one.
void poison_merged(BlockHdr *b, uint32_t size) {
    b->id = kFreeMark;
    poison(b, kept_bytes(size));
}

// Pushes a block on the group's used list, naming the group by its header id `id`.
inline void used_push(al_mem_group *g, BlockHdr *b, int32_t id) {
    const auto self = static_cast<uint32_t>(reinterpret_cast<char *>(b) - S.base);
    const uint32_t old = g->used;
    b->id = id;
    b->prev = 0;
    b->next = old;
    if (old != 0) reinterpret_cast<BlockHdr *>(S.base + old)->prev = self;
    g->used = self;
}

// Merge sort of a list linked through `next`, by descending address.
uint32_t sort_desc(uint32_t head) {
    if (head == 0 || blk(head)->next == 0) return head;
    uint32_t slow = head, fast = blk(head)->next;
    while (fast != 0 && blk(fast)->next != 0) {
        slow = blk(slow)->next;
        fast = blk(blk(fast)->next)->next;
    }
    uint32_t second = blk(slow)->next;
    blk(slow)->next = 0;
    uint32_t a = sort_desc(head), b = sort_desc(second);
    uint32_t out = 0, tail = 0;
    while (a != 0 || b != 0) {
        uint32_t take;
        if (b == 0 || (a != 0 && a > b)) {
            take = a;
            a = blk(a)->next;
        } else {
            take = b;
            b = blk(b)->next;
        }
        if (tail != 0)
            blk(tail)->next = take;
        else
            out = take;
        tail = take;
    }
    blk(tail)->next = 0;
    return out;
}

// The blocks of a free list by descending address, in a scratch array of the allocator's own
// outside the arena, which stays valid until the next call; null when none can be had. A list
// that was compacted before is in address order behind the blocks pushed on it since: only those
// are sorted, and merged with the ordered rest.
uint32_t *sorted_desc(uint32_t head, size_t *count) {
    static uint32_t *scratch = nullptr, *merged = nullptr;
    static size_t capacity = 0;
    size_t n = 0;
    for (uint32_t cur = head; cur != 0; cur = blk(cur)->next) {
        if (n == capacity) {
            const size_t more = capacity == 0 ? 4096 : capacity * 2;
            auto *grown = static_cast<uint32_t *>(std::realloc(scratch, more * sizeof(uint32_t)));
            if (grown == nullptr) return nullptr;
            scratch = grown;
            grown = static_cast<uint32_t *>(std::realloc(merged, more * sizeof(uint32_t)));
            if (grown == nullptr) return nullptr;
            merged = grown;
            capacity = more;
        }
        scratch[n++] = cur;
    }
    *count = n;
    if (n == 0) return scratch;
    // scratch[rest..n) ascends: reversed, it descends.
    size_t rest = n - 1;
    while (rest > 0 && scratch[rest - 1] < scratch[rest]) --rest;
    auto desc = [](uint32_t a, uint32_t b) { return a > b; };
    std::sort(scratch, scratch + rest, desc);
    std::reverse(scratch + rest, scratch + n);
    std::merge(scratch, scratch + rest, scratch + rest, scratch + n, merged, desc);
    return merged;
}

// compact for a free list linked through `next` by descending address (when no scratch array
// can be had).
void compact_list(al_mem_group *g, uint32_t desc) {
    uint32_t kept = 0;  // lowest block kept so far: the head of the new list
    while (desc != 0) {
        BlockHdr *b = blk(desc);
        desc = b->next;
        char *end = reinterpret_cast<char *>(b) + b->size;
        if (g->fb != nullptr && end == g->fb) {
            g->fb = reinterpret_cast<char *>(b);
            g->fb_remaining += b->size;
            poison_merged(b, b->size);
        } else if (kept != 0 && end == at(kept)) {
            BlockHdr *k = blk(kept);
            const uint32_t k_size = k->size;
            b->size += k_size;
            b->next = k->next;
            poison_merged(k, k_size);
            kept = off_of(b);
        } else {
            b->next = kept;
            kept = off_of(b);
        }
    }
    uint32_t prev = 0;
    for (uint32_t cur = kept; cur != 0; cur = blk(cur)->next) {
        blk(cur)->prev = prev;
        prev = cur;
    }
    g->free = kept;
    if (Bins *x = bins_of(g)) bins_rebuild(g, x);
}

// Compacts the free list when more than 5 blocks went on it since the last time: blocks that end
// at the free base go back into it, touching blocks merge, and the list ends up by address.
bool compact(al_mem_group *g) {
    if (g->free_count <= 5) return false;
    if (S.ghost == g || S.parked == g) settle_pending();  // the free base is the real one again
    g->free_count = 0;
    g->used_size = -1;
    size_t n = 0;
    uint32_t *a = sorted_desc(g->free, &n);
    if (a == nullptr) {
        compact_list(g, sort_desc(g->free));
        return true;
    }
    // Down from the highest block; a[0..k) keeps the blocks that stay, descending.
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        BlockHdr *b = blk(a[i]);
        char *end = reinterpret_cast<char *>(b) + b->size;
        if (g->fb != nullptr && end == g->fb) {
            g->fb = reinterpret_cast<char *>(b);
            g->fb_remaining += b->size;
            poison_merged(b, b->size);
        } else if (k != 0 && end == at(a[k - 1])) {
            BlockHdr *above = blk(a[k - 1]);
            const uint32_t above_size = above->size;
            b->size += above_size;
            poison_merged(above, above_size);
            a[k - 1] = a[i];
        } else {
            a[k++] = a[i];
        }
    }
    // The list runs up by address, a[k - 1] first; the index is stamped from the tail, a[0], up.
    for (size_t j = 0; j < k; ++j) {
        BlockHdr *b = blk(a[j]);
        b->next = j > 0 ? a[j - 1] : 0;
        b->prev = j + 1 < k ? a[j + 1] : 0;
    }
    g->free = k != 0 ? a[k - 1] : 0;
    if (Bins *x = bins_of(g)) {
        bins_clear(x);
        for (size_t j = 0; j < k; ++j) bins_add_next_up(x, a[j]);
    }
    return true;
}

// Retires the current free base: its aligned remainder becomes a free block when worth keeping.
void retire_free_base(al_mem_group *g) {
    if (g->fb == nullptr) return;
    char *end = g->fb + g->fb_remaining;
    char *a = reinterpret_cast<char *>(round8(reinterpret_cast<uintptr_t>(g->fb)));
    if (end > a && end - a > 32)
        free_push(g, reinterpret_cast<BlockHdr *>(a), static_cast<uint32_t>(end - a));
    g->fb = nullptr;
    g->fb_remaining = 0;
}

// Grows the current chunk by a free piece that starts where it ends, when that covers `c`.
bool extend_from_piece(al_mem_group *g, uint32_t c) {
    settle_pending();
    if (g->fb == nullptr) return false;
    char *end = g->fb + g->fb_remaining;
    uint32_t prev = 0, cur = S.free_chunks;
    while (cur != 0 && at(cur) < end) {
        prev = cur;
        cur = chk(cur)->next;
    }
    if (cur == 0 || at(cur) != end) return false;
    uint32_t piece = chk(cur)->size;
    if (uint64_t{g->fb_remaining} + piece < c) return false;
    uint64_t e = next_kb_step(c - g->fb_remaining);
    uint32_t take;
    if (piece < e + 1024) {
        take = piece;
        piece_unlink(prev, cur);
    } else {
        take = static_cast<uint32_t>(e);
        uint32_t rest_next = chk(cur)->next;
        unpoison(end + take, sizeof(ChunkHdr));
        auto *rest = reinterpret_cast<ChunkHdr *>(end + take);
        rest->next = rest_next;
        rest->size = piece - take;
        if (prev != 0)
            chk(prev)->next = off_of(rest);
        else
            S.free_chunks = off_of(rest);
        S.free_bytes -= take;
        S.back_off = 0;
    }
    poison(end, sizeof(ChunkHdr));  // the piece's header is now untouched free base
    chk(g->chunks)->size += take;
    g->fb_remaining += take;
    return true;
}

// Carves `c` bytes (a multiple of 8, at most INT32_MAX) from the group's free base when the
// current chunk cannot hold them, getting memory as needed.
[[gnu::noinline]] char *carve_slow(al_mem_group *g, uint64_t c) {
    if (c > INT32_MAX) fatal_stop("Negative memory allocation");
    if (S.ghost == g) {
        uint64_t d = g->chunk_size;
        if (c + 8 > d) d = next_kb_step(c + 8);
        if (ghost_known_back(d)) {
            ghost_comes_back(g);
        } else if (pending_comes_back(d)) {
            S.back_off = S.pending;
            S.back_size = S.pending_size;
            S.back_d = static_cast<uint32_t>(d);
            ghost_comes_back(g);
        } else {
            settle_pending();
        }
    }
    if (g->fb_remaining < c && !extend_from_piece(g, static_cast<uint32_t>(c))) {
        settle_pending();
        uint64_t d = g->chunk_size;
        if (c + 8 > d) d = next_kb_step(c + 8);
        char *chunk = nullptr;
        uint32_t size = 0;
        for (uint32_t prev = 0, cur = S.free_chunks; cur != 0; prev = cur, cur = chk(cur)->next) {
            if (chk(cur)->size >= d) {
                size = chk(cur)->size;
                chunk = piece_unlink(prev, cur);
                if (size >= d + 1024) {
                    piece_put(chunk + d, static_cast<uint32_t>(size - d));
                    size = static_cast<uint32_t>(d);
                }
                break;
            }
        }
        if (chunk == nullptr) {
            size = static_cast<uint32_t>(d);
            chunk = static_cast<char *>(mal_own_sbrk(&size));
            if (g->fb != nullptr && chunk == g->fb + g->fb_remaining) {
                chk(g->chunks)->size += size;
                g->fb_remaining += size;
                chunk = nullptr;
            }
        }
        if (chunk != nullptr) {
            retire_free_base(g);
            unpoison(chunk, sizeof(ChunkHdr));
            auto *h = reinterpret_cast<ChunkHdr *>(chunk);
            h->size = size;
            h->next = g->chunks;
            g->chunks = off_of(h);
            g->fb = chunk + sizeof(ChunkHdr);
            g->fb_remaining = size - static_cast<uint32_t>(sizeof(ChunkHdr));
        }
    }
    char *p = g->fb;
    g->fb += c;
    g->fb_remaining -= static_cast<uint32_t>(c);
    unpoison(p, c);
    return p;
}

// Carves `c` bytes (a multiple of 8, at most INT32_MAX) from the group's free base, getting
// memory as needed.
inline char *carve(al_mem_group *g, uint64_t c) {
    if (c > g->fb_remaining) return carve_slow(g, c);
    char *p = g->fb;
    g->fb += c;
    g->fb_remaining -= static_cast<uint32_t>(c);
    unpoison(p, c);
    return p;
}

// Best fit by walking the free list: the first block of needed .. needed + 16 bytes, else the
// first of the smallest size above; the list is compacted once first when it holds more than a
// chunk's worth without a close fit. The block's offset, or 0.
uint32_t best_fit_walk(al_mem_group *g, uint32_t needed) {
    bool compacted = false;
    for (;;) {
        uint32_t best = 0, best_size = kNoBest;
        uint64_t total = 0;
        bool stopped = false;
        for (uint32_t cur = g->free; cur != 0; cur = blk(cur)->next) {
            uint32_t s = blk(cur)->size;
            total += s;
            if (s >= needed && s < best_size) {
                best = cur;
                best_size = s;
                if (s <= needed + 16) {
                    stopped = true;
                    break;
                }
            }
        }
        if (!stopped && !compacted && total > uint64_t{g->chunk_size} + needed) {
            compacted = true;
            if (compact(g)) continue;
        }
        return best;
    }
}

// The first block in list order of needed .. needed + 16 bytes, through the index (0 = none).
uint32_t first_close_fit(const Bins *x, uint32_t needed) {
    const uint64_t hi = uint64_t{needed} + 16;
    if (hi <= kMaxBinned) {
        // The bins of needed, needed + 8 and needed + 16 bytes: the newest of their heads.
        const uint32_t i = needed / 8;
        uint64_t bits = x->map[i / 64] >> (i % 64);
        if (i % 64 > 61) bits |= x->map[i / 64 + 1] << (64 - i % 64);
        bits &= 7;
        if (bits == 0) return 0;
        // Stamps are 1 and up, so 0 stands for an empty bin.
        const uint32_t s0 = (bits & 1) != 0 ? x->head[i].stamp : 0;
        const uint32_t s1 = (bits & 2) != 0 ? x->head[i + 1].stamp : 0;
        const uint32_t s2 = (bits & 4) != 0 ? x->head[i + 2].stamp : 0;
        uint32_t k = s1 > s0 ? 1 : 0;
        k = s2 > (s1 > s0 ? s1 : s0) ? 2 : k;
        return x->head[i + k].first;
    }
    // Near the largest binned size: the bins up to it, then the first close one of the large.
    uint32_t best = 0, best_stamp = 0;
    for (uint64_t s = needed; s <= kMaxBinned; s += 8) {
        const auto i = static_cast<uint32_t>(s / 8);
        if (bin_used(x, i) && x->head[i].stamp > best_stamp) {
            best = x->head[i].first;
            best_stamp = x->head[i].stamp;
        }
    }
    for (uint32_t cur = x->large; cur != 0; cur = links(cur)->next) {
        const uint32_t s = blk(cur)->size;
        if (s >= needed && s <= hi && s < kNoBest) {
            if (stamp_of(cur) > best_stamp) best = cur;
            break;
        }
    }
    return best;
}

// The first block in list order of the smallest size of at least `needed` bytes, through the
// index, when no block is within 16 bytes of it (0 = none).
uint32_t smallest_fit(Bins *x, uint32_t needed) {
    const uint64_t from = (uint64_t{needed} + 24) / 8;
    if (from < kBinCount) {
        // The first bin with a block; the bits of bins found empty are cleared on the way.
        auto w = static_cast<uint32_t>(from / 64);
        uint64_t bits = x->map[w] & (~uint64_t{0} << (from % 64));
        for (;;) {
            for (; bits != 0; bits &= bits - 1) {
                const uint32_t i = w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
                if (x->head[i].first != 0) return x->head[i].first;
                x->map[w] &= ~(uint64_t{1} << (i % 64));
            }
            if (++w == kMapWords) break;
            bits = x->map[w];
        }
    }
    uint32_t best = 0, best_size = kNoBest;
    for (uint32_t cur = x->large; cur != 0; cur = links(cur)->next) {
        const uint32_t s = blk(cur)->size;
        if (s >= needed && s < best_size) {
            best = cur;
            best_size = s;
        }
    }
    return best;
}

// The block best_fit_walk would give, through the index.
uint32_t best_fit_indexed(al_mem_group *g, Bins *x, uint32_t needed) {
    if (needed == sizeof(BlockHdr) && x->bare != 0) return best_fit_walk(g, needed);
    uint32_t best = first_close_fit(x, needed);
    if (best != 0) return best;
    if (x->total > uint64_t{g->chunk_size} + needed && compact(g)) {
        best = first_close_fit(x, needed);
        if (best != 0) return best;
    }
    return smallest_fit(x, needed);
}

// The block best fit takes when it is a close fit in the bins (needed + 16 <= kMaxBinned; no
// 16-byte block could serve): off the free list and out of the index. Null when there is none.
inline BlockHdr *take_close_fit(al_mem_group *g, Bins *x, uint32_t needed) {
    // As first_close_fit: the newest head of the bins of needed, needed + 8 and needed + 16 bytes
    // (stamps are 1 and up; an empty bin's is 0). A close fit is taken whole.
    const uint32_t i = needed / 8;
    const BinHead *heads = x->head + i;
    // Which bin is newest is as good as random: the largest of stamp * 4 + bin, without branches.
    const uint64_t newest =
        std::max({uint64_t{heads[0].stamp} << 2, uint64_t{heads[1].stamp} << 2 | 1,
                  uint64_t{heads[2].stamp} << 2 | 2});
    if (newest < 4) return nullptr;
    const uint32_t j = i + static_cast<uint32_t>(newest & 3);
    BinHead &h = x->head[j];
    char *const base = S.base;
    auto *b = reinterpret_cast<BlockHdr *>(base + h.first);
    const auto *l = reinterpret_cast<const BinLinks *>(b + 1);
    x->total -= j * 8;
    const uint32_t later = l->next;
    h.first = later;
    h.stamp = l->next_stamp;  // an emptied bin keeps its bit in the map
    const uint32_t next = b->next, prev = b->prev;
    // The list's head is often the block just freed: the link to change is chosen without a
    // branch.
    uint32_t *link = prev != 0 ? &reinterpret_cast<BlockHdr *>(base + prev)->next : &g->free;
    *link = next;
    if (next != 0) reinterpret_cast<BlockHdr *>(base + next)->prev = prev;
    unpoison(b, j * 8);
    return b;
}

// Best fit from the free list, else fresh memory: returns the header of a block of at least
// `needed` bytes (its size set), not yet on any list.
[[gnu::noinline]] BlockHdr *take_freeable_slow(al_mem_group *g, uint32_t needed) {
    if (g->free != 0) {
        Bins *x = S.reference ? nullptr : bins_of(g);
        const uint32_t best =
            x != nullptr ? best_fit_indexed(g, x, needed) : best_fit_walk(g, needed);
        if (best != 0) {
            BlockHdr *b = blk(best);
            const uint32_t size = b->size;
            free_unlink(g, b);
            if (size > needed + 32) {
                free_push(g, reinterpret_cast<BlockHdr *>(reinterpret_cast<char *>(b) + needed),
                          size - needed);
                b->size = needed;
            }
            unpoison(b, b->size);
            return b;
        }
    }
    auto *b = reinterpret_cast<BlockHdr *>(carve(g, needed));
    b->size = needed;
    return b;
}

// As take_freeable_slow, with the common cases of an empty free list inline.
inline BlockHdr *take_freeable(al_mem_group *g, uint32_t needed) {
    if (g->free != 0) {
        Bins *x = bins_of(g);
        if (x != nullptr && !S.reference && needed + 16 <= kMaxBinned &&
            (needed != sizeof(BlockHdr) || x->bare == 0))
            if (BlockHdr *b = take_close_fit(g, x, needed)) return b;
    } else {
        if (needed > g->fb_remaining && S.ghost == g && ghost_known_back(g->chunk_size) &&
            uint64_t{needed} + 8 <= g->chunk_size)
            ghost_comes_back(g);
        if (needed <= g->fb_remaining) {
            auto *b = reinterpret_cast<BlockHdr *>(g->fb);
            g->fb += needed;
            g->fb_remaining -= needed;
            unpoison(b, needed);
            b->size = needed;
            return b;
        }
    }
    return take_freeable_slow(g, needed);
}

al_mem_group *select_group(uint32_t flags, int32_t id, al_mem_group *rec) {
    if (flags & AL_PERM) return &g_perm;
    if (flags & AL_DEFAULT) return &g_default;
    if (flags & AL_BY_ID) return find_group(id);
    if (flags & AL_BY_REC) return is_live_group(rec) ? rec : nullptr;
    return nullptr;
}

// Reports `p`, handed to `op`, as a bad block: a memory error that ends the process.
[[gnu::cold, gnu::noinline]] BlockHdr *bad_block(void *p, const char *op) {
    char *c = static_cast<char *>(p);
    bool in_arena = S.base != nullptr && c >= S.base + S.granularity + sizeof(BlockHdr) &&
                    c <= S.base + S.committed;
    long id = 0;
    if (in_arena && (reinterpret_cast<uintptr_t>(p) & 7u) == 0 &&
        readable(c - sizeof(BlockHdr), sizeof(BlockHdr)))
        id = reinterpret_cast<BlockHdr *>(c - sizeof(BlockHdr))->id;
    // The id word of a free block holds its stamp; it is reported as the mark of a free block.
    if (id < kPermHeaderId - 1) id = kFreeMark;
    al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP, "bad memory %s id %ld in %s.\n",
                 AddrText(p).text, id, op);
    return nullptr;  // not reached
}

// Whether `off`, a multiple of 8, can be the offset of a block header that lies wholly in
// committed memory and may be read.
[[gnu::always_inline]] inline bool link_ok(uint32_t off) {
    return off - static_cast<uint32_t>(S.granularity) <= S.link_span &&
           readable(blk(off), sizeof(BlockHdr));
}

// Checks that `p` is the body of a live freeable block and returns its header and group; any
// doubt is a memory error.
[[gnu::always_inline]] inline BlockHdr *checked_block(void *p, al_mem_group **group,
                                                      const char *op) {
    const auto u = reinterpret_cast<uintptr_t>(p);
    auto *h = reinterpret_cast<BlockHdr *>(u - sizeof(BlockHdr));
    if (u - S.body_low > S.body_span || (u & 7u) != 0 || !readable(h, sizeof(BlockHdr)))
        [[unlikely]]
        return bad_block(p, op);
    // The id word of a free block holds a mark or a stamp below -1, which names no group.
    const int32_t id = h->id;
    al_mem_group *g = id == 0 ? &g_default : find_group(id);
    const auto self =
        static_cast<uint32_t>(u - sizeof(BlockHdr) - reinterpret_cast<uintptr_t>(S.base));
    const uint32_t size = h->size, next = h->next, prev = h->prev;
    // The size and the links (0 for none) are multiples of 8.
    bool ok = g != nullptr && ((size | next | prev) & 7u) == 0 && size >= sizeof(BlockHdr) &&
              uint64_t{self} + size <= S.committed;
    if (ok && next != 0) ok = link_ok(next) && blk(next)->prev == self;
    if (ok) ok = prev != 0 ? link_ok(prev) && blk(prev)->next == self : g->used == self;
    if (!ok) [[unlikely]]
        return bad_block(p, op);
    *group = g;
    return h;
}

// Merges the block just pushed on the free list with the one that was the head before it, when
// they touch: the lower one absorbs the higher one and stays the head.
[[gnu::noinline]] void merge_with_old_head(al_mem_group *g, BlockHdr *b, BlockHdr *o) {
    char *start = reinterpret_cast<char *>(b);
    if (reinterpret_cast<char *>(o) + o->size == start) {
        // The merged header is marked before the links of the grown block are written: they may
        // be where it is.
        const uint32_t b_size = b->size;
        free_unlink(g, b);  // the old head is the head again
        poison_merged(b, b_size);
        free_resize(g, o, o->size + b_size);
    } else if (start + b->size == reinterpret_cast<char *>(o)) {
        const uint32_t o_size = o->size;
        free_unlink(g, o);
        poison_merged(o, o_size);
        free_resize(g, b, b->size + o_size);
    }
}

// free_push for blocks without a bin of their own or a group without an index.
[[gnu::noinline]] void free_push_other(al_mem_group *g, BlockHdr *b) {
    free_push(g, b, b->size);
}

// Returns a block to its group's free list (the block is already off the used list and does not
// end at the free base), merging it with the list's head when they touch.
[[gnu::always_inline]] inline void free_to_list(al_mem_group *g, BlockHdr *b) {
    char *const base = S.base;
    const uint32_t size = b->size;
    const auto self = static_cast<uint32_t>(reinterpret_cast<char *>(b) - base);
    const uint32_t old = g->free;
    Bins *x = bins_of(g);
    if (x == nullptr || size - (sizeof(BlockHdr) + 8) > kMaxBinned - (sizeof(BlockHdr) + 8) ||
        x->stamp >= kMaxStamp) [[unlikely]] {
        free_push_other(g, b);
    } else {
        // free_push for a block with a bin of its own.
        constexpr size_t kKept = sizeof(BlockHdr) + sizeof(BinLinks);
        unpoison(b, kKept);
        poison(reinterpret_cast<char *>(b) + kKept, size - kKept);
        const uint32_t stamp = ++x->stamp;
        set_stamp(b, stamp);
        b->prev = 0;
        b->next = old;
        if (old != 0) reinterpret_cast<BlockHdr *>(base + old)->prev = self;
        g->free = self;
        g->free_count += g->free_count != UINT16_MAX;
        x->total += size;
        const uint32_t i = size / 8;
        BinHead &h = x->head[i];
        auto *l = reinterpret_cast<BinLinks *>(b + 1);
        l->next = h.first;  // {0, 0} when the bin is empty
        l->next_stamp = h.stamp;
        x->map[i / 64] |= uint64_t{1} << (i % 64);
        h.first = self;
        h.stamp = stamp;
    }
    if (old != 0) {
        auto *o = reinterpret_cast<BlockHdr *>(base + old);
        if (reinterpret_cast<char *>(o) + o->size == reinterpret_cast<char *>(b) ||
            reinterpret_cast<char *>(b) + size == reinterpret_cast<char *>(o)) [[unlikely]]
            merge_with_old_head(g, b, o);
    }
}

// Returns a block to its group (the block is already off the used list).
[[gnu::always_inline]] inline void release_block(al_mem_group *g, BlockHdr *b) {
    char *start = reinterpret_cast<char *>(b);
    const uint32_t size = b->size;
    if (start + size != g->fb) {  // also when the group has no free base (null)
        free_to_list(g, b);
        return;
    }
    b->id = kFreeMark;
    g->fb = start;
    const uint32_t remaining = g->fb_remaining + size;
    g->fb_remaining = remaining;
    poison(b, size);
    if (remaining + 8 >= g->chunk_size) {
        ChunkHdr *cur = chk(g->chunks);
        if (cur != nullptr && reinterpret_cast<char *>(cur) + sizeof(ChunkHdr) == start &&
            cur->size == remaining + sizeof(ChunkHdr)) {
            // The whole current chunk is untouched again; parked already unless something looked
            // at the free pieces since it was last emptied.
            if (S.parked != g || S.pending != off_of(cur)) chunk_emptied(g, cur);
        }
    }
}

void give_back_chunks(uint32_t head) {
    while (head != 0) {
        ChunkHdr *c = chk(head);
        head = c->next;
        poison(c + 1, c->size - sizeof(ChunkHdr));
        piece_put(reinterpret_cast<char *>(c), c->size);
    }
}

uint32_t round_chunk_size(uint32_t size, bool *ok) {
    *ok = size <= kMaxChunkSize;
    if (size == 0) return 4096;
    return static_cast<uint32_t>((uint64_t{size} + 1023) / 1024 * 1024);
}

// ---- slot pools ---------------------------------------------------------------------------

int link_bytes(const al_slot_pool *pool) {
    return pool->count < 256 ? 1 : 2;
}

int32_t read_link(const al_slot_pool *pool, const unsigned char *slot) {
    return link_bytes(pool) == 1 ? slot[0] : al_get_be16(slot);
}

void write_link(const al_slot_pool *pool, unsigned char *slot, int32_t index) {
    if (link_bytes(pool) == 1) {
        slot[0] = static_cast<unsigned char>(index);
    } else {
        al_put_be16(slot, static_cast<uint16_t>(index));
    }
}

void slot_pool_init(al_slot_pool *pool) {
    if (pool->next_free != -1) return;
    if (pool->count < 0 || pool->slot_size < 1 || pool->count >= 65536 ||
        (pool->count >= 256 && pool->slot_size < 2) || (pool->count > 0 && pool->slots == nullptr))
        al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP,
                     "slot pool %s: %d slots of %d bytes cannot hold their links.\n",
                     AddrText(pool).text, pool->count, pool->slot_size);
    auto *base = static_cast<unsigned char *>(pool->slots);
    for (int32_t i = 1; i <= pool->count; ++i)
        write_link(pool, base + static_cast<size_t>(i - 1) * pool->slot_size,
                   i < pool->count ? i + 1 : 0);
    pool->next_free = pool->count > 0 ? 1 : 0;
}

}  // namespace

bool pending_due() {
    if (S.pending == 0) return false;
    const al_mem_group *g = S.parked;
    // A parked chunk is due while its group has not carved from it: still its current chunk,
    // with the free base at the start and all of it remaining.
    return g == nullptr || (g->chunks == S.pending && g->fb == at(S.pending) + sizeof(ChunkHdr) &&
                            uint64_t{g->fb_remaining} + sizeof(ChunkHdr) == S.pending_size);
}

void settle_pending() {
    if (S.pending == 0) return;
    if (S.parked != nullptr) {
        const bool due = pending_due();
        al_mem_group *g = S.parked;
        S.parked = nullptr;
        if (!due) {  // the group took it back (first fit would have handed it out again)
            S.pending = 0;
            return;
        }
        S.ghost = g;
    }
    al_mem_group *g = S.ghost;
    ChunkHdr *c = chk(S.pending);
    g->chunks = c->next;
    g->fb = nullptr;
    g->fb_remaining = 0;
    S.pending = 0;
    S.ghost = nullptr;
    piece_put_now(reinterpret_cast<char *>(c), S.pending_size);
}

void set_reference_mode(bool on) {
    S.reference = on;
    if (on) settle_pending();
}

}  // namespace almem

using namespace almem;

extern "C" {

void *mal_own_sbrk(uint32_t *size) {
    if (*size == 0) fatal_stop("mal_own_sbrk called with parameter '0'");
    if (S.base == nullptr) reserve_arena();
    if (S.base == nullptr) fatal_stop("Can't reserve & commit virtual memory");
    size_t rounded = (size_t{*size} + S.granularity - 1) & ~(S.granularity - 1);
    if (rounded > S.reserved - S.committed) fatal_stop("Can't reserve & commit virtual memory");
    char *p = S.base + S.committed;
    if (mprotect(p, rounded, PROT_READ | PROT_WRITE) != 0)
        fatal_stop("Can't reserve & commit virtual memory");
    poison(p, rounded);
    S.committed += rounded;
    update_bounds();
    S.current += rounded;
    S.peak = S.current;
    if (rounded - *size > 8)
        piece_put(p + *size, static_cast<uint32_t>(rounded - *size));
    else
        *size = static_cast<uint32_t>(rounded);
    low_memory_check();
    return p;
}

// The allocation-failure hook of the tests (al_mem_fail_nth): allocations left until the one that
// fails (0: off), allocations counted since it was set, and whether the failure happened.
static int64_t g_fail_countdown = 0;
static int64_t g_fail_counted = 0;
static bool g_fail_happened = false;
static uint64_t g_refusals = 0;  // allocations refused for lack of memory

// Counts one allocation while the hook is on; true for the one that must fail.
[[gnu::noinline, gnu::cold]] static bool count_for_failure() {
    ++g_fail_counted;
    if (--g_fail_countdown != 0) return false;
    g_fail_happened = true;
    ++g_refusals;
    return true;
}

// True when the test hook makes this allocation fail; one load and a branch while it is off.
static inline bool failure_injected() {
    return __builtin_expect(g_fail_countdown != 0, 0) && count_for_failure();
}

void al_mem_fail_nth(int64_t n) {
    g_fail_countdown = n > 0 ? n : 0;
    g_fail_counted = 0;
    g_fail_happened = false;
}

int64_t al_mem_fail_counted(void) {
    return g_fail_counted;
}

int al_mem_fail_happened(void) {
    return g_fail_happened ? 1 : 0;
}

uint64_t al_mem_refusals(void) {
    return g_refusals;
}

int32_t al_group_count(void) {
    int32_t n = 0;
    for (const al_mem_group *g = g_default.next; g != nullptr; g = g->next) ++n;
    return n;
}

// al_alloc, for any request.
[[gnu::noinline]] static void *alloc_any(int32_t size, uint32_t flags, int32_t group_id,
                                         al_mem_group *group) {
    if (size < 0 || (size == 0 && !(flags & AL_FREEABLE))) return nullptr;
    al_mem_group *g = select_group(flags, group_id, group);
    if (g == nullptr) return nullptr;
    uint64_t body = round8(static_cast<uint64_t>(size));
    g->used_size = -1;
    if (!(flags & AL_FREEABLE)) {
        if (body > INT32_MAX) return nullptr;
        char *p = carve(g, body);
        if (flags & AL_ZERO) std::memset(p, 0, body);
        return p;
    }
    if (body + sizeof(BlockHdr) > INT32_MAX) return nullptr;
    if (g->used != 0) __builtin_prefetch(at(g->used), 1);  // the block goes in front of it
    BlockHdr *b = take_freeable(g, static_cast<uint32_t>(body + sizeof(BlockHdr)));
    if (flags & AL_ZERO) std::memset(b + 1, 0, b->size - sizeof(BlockHdr));
    used_push(g, b, header_id(g));
    return b + 1;
}

// The two hot entry points start on a cache line of their own, so that their speed does not
// depend on where the code before them ends.
[[gnu::aligned(64)]] void *al_alloc(int32_t size, uint32_t flags, int32_t group_id,
                                    al_mem_group *group) {
    if (failure_injected()) return nullptr;
    // The usual request, a freeable block of the default group or of the group last found by id
    // that a close fit or the free base serves, without calls but tail calls; alloc_any serves
    // the others, and these when neither can.
    if ((flags & (AL_FREEABLE | AL_PERM)) == AL_FREEABLE &&
        static_cast<uint32_t>(size) <= 1u << 20) {
        al_mem_group *g = nullptr;
        if (flags & AL_DEFAULT)
            g = &g_default;
        else if ((flags & AL_BY_ID) && group_id > 0 && S.cache != nullptr &&
                 S.cache->id == group_id)
            g = S.cache;
        if (g != nullptr) {
            const auto needed = static_cast<uint32_t>(round8(static_cast<uint32_t>(size))) +
                                static_cast<uint32_t>(sizeof(BlockHdr));
            BlockHdr *b = nullptr;
            if (g->free == 0) {
                if (needed > g->fb_remaining && S.ghost == g && ghost_known_back(g->chunk_size) &&
                    uint64_t{needed} + 8 <= g->chunk_size)
                    ghost_comes_back(g);
                if (needed <= g->fb_remaining) {
                    b = reinterpret_cast<BlockHdr *>(g->fb);
                    g->fb += needed;
                    g->fb_remaining -= needed;
                    unpoison(b, needed);
                    b->size = needed;
                }
            } else if (Bins *x = bins_of(g); x != nullptr && !S.reference &&
                                             needed + 16 <= kMaxBinned &&
                                             (needed != sizeof(BlockHdr) || x->bare == 0)) {
                b = take_close_fit(g, x, needed);
            }
            if (b != nullptr) {
                g->used_size = -1;
                used_push(g, b, g->id);  // never the permanent group here
                if (flags & AL_ZERO) return std::memset(b + 1, 0, b->size - sizeof(BlockHdr));
                return b + 1;
            }
        }
    }
    return alloc_any(size, flags, group_id, group);
}

[[gnu::aligned(64)]] void al_free(void *p) {
    if (p == nullptr) return;
    al_mem_group *g = nullptr;
    BlockHdr *b = checked_block(p, &g, "free");
    __builtin_prefetch(S.base + g->free, 1);  // a free block goes in front of the list's head
    list_unlink(g->used, b);
    g->used_size = -1;
    release_block(g, b);
}

void *al_realloc(void *p, int32_t size) {
    if (p == nullptr) return al_alloc(size, AL_FREEABLE | AL_ZERO | AL_DEFAULT, 0, nullptr);
    al_mem_group *g = nullptr;
    BlockHdr *b = checked_block(p, &g, "realloc");
    if (size < 0) return nullptr;
    uint64_t want = round8(static_cast<uint64_t>(size));
    if (want + sizeof(BlockHdr) > INT32_MAX) return nullptr;
    if (b->size < want + sizeof(BlockHdr)) {
        void *n = al_alloc(size, AL_FREEABLE | AL_ZERO | AL_BY_REC, 0, g);
        if (n == nullptr) return nullptr;
        std::memcpy(n, p, b->size - sizeof(BlockHdr));
        al_free(p);
        return n;
    }
    if (b->size > want + 48) {
        uint32_t keep = static_cast<uint32_t>(want + sizeof(BlockHdr));
        free_push(g, reinterpret_cast<BlockHdr *>(reinterpret_cast<char *>(b) + keep),
                  b->size - keep);
        b->size = keep;
        g->used_size = -1;
    }
    return p;
}

char *al_strdup(const char *text, uint32_t flags, int32_t group_id) {
    al_mem_group *g = nullptr;
    if (flags & AL_BY_ID)
        g = find_group(group_id);
    else if (flags & AL_DEFAULT)
        g = &g_default;
    else if (flags & AL_PERM)
        g = &g_perm;
    if (g == nullptr) return g_empty_string;
    if (text == nullptr) text = "";
    if (*text == '\0' && (!(flags & AL_FREEABLE) || (flags & AL_PERM))) return g_empty_string;
    size_t len = std::strlen(text) + 1;
    if (len > INT32_MAX / 2) return nullptr;
    uint32_t l = static_cast<uint32_t>(len);
    if (!(flags & AL_FREEABLE) && failure_injected()) return nullptr;  // al_alloc counts the other
    if (flags & AL_FREEABLE) {
        auto *c =
            static_cast<char *>(al_alloc(static_cast<int32_t>(l), AL_FREEABLE | AL_BY_REC, 0, g));
        if (c != nullptr) std::memcpy(c, text, l);
        return c;
    }
    if (g->str_remaining < l) {
        uint32_t area = ((l >> 8) + 1) * 256;
        char *p = carve(g, area);
        poison(p, area);  // handed out string by string
        g->used_size = -1;
        if (g->str_area != nullptr && p == g->str_area + g->str_remaining) {
            g->str_remaining += area;
        } else {
            if (g->str_area != nullptr) {
                char *end = g->str_area + g->str_remaining;
                char *a =
                    reinterpret_cast<char *>(round8(reinterpret_cast<uintptr_t>(g->str_area)));
                if (end > a && end - a > 32)
                    free_push(g, reinterpret_cast<BlockHdr *>(a), static_cast<uint32_t>(end - a));
            }
            g->str_area = p;
            g->str_remaining = area;
        }
    }
    char *c = g->str_area;
    unpoison(c, l);
    std::memcpy(c, text, l);
    g->str_area += l;
    g->str_remaining -= l;
    return c;
}

void *al_memdup(const void *bytes, int32_t length, uint32_t flags, int32_t group_id) {
    if (length <= 0 || bytes == nullptr) return nullptr;
    void *c = al_alloc(length, flags, group_id, nullptr);
    if (c != nullptr) std::memcpy(c, bytes, static_cast<size_t>(length));
    return c;
}

int32_t al_group_create(uint32_t chunk_size, int32_t id) {
    bool ok = true;
    uint32_t size = round_chunk_size(chunk_size, &ok);
    if (!ok || id < 0 || failure_injected()) return 0;
    if (id == 0) {
        int32_t next = S.last_auto_id;
        do {
            next = next == INT32_MAX ? 1 : next + 1;
            if (next == S.last_auto_id) return 0;  // every id is taken
        } while (find_group(next) != nullptr);
        id = S.last_auto_id = next;
    } else if (find_group(id) != nullptr) {
        return 0;
    }
    al_mem_group *g = S.recycled;
    if (g != nullptr)
        S.recycled = g->next;
    else
        g = static_cast<al_mem_group *>(
            al_alloc(sizeof(al_mem_group), AL_PERM | AL_ZERO, 0, nullptr));
    if (g == nullptr) return 0;
    *g = al_mem_group{};
    g->id = id;
    g->chunk_size = size;
    g->next = g_default.next;
    g_default.next = g;
    return id;
}

int al_group_set_chunk_size(int32_t id, uint32_t size) {
    al_mem_group *g = id == 0 ? &g_default : find_group(id);
    bool ok = true;
    uint32_t rounded = round_chunk_size(size, &ok);
    if (g == nullptr || id < 0 || !ok) return -1;
    settle_pending();  // a parked chunk is known to come back only for the size it has
    g->chunk_size = rounded;
    return 0;
}

int al_group_destroy(int32_t id) {
    if (id <= 0) return -1;
    al_mem_group *g = find_group(id);
    if (g == nullptr) return -1;
    settle_pending();
    compact(&g_default);
    al_mem_group **link = &g_default.next;
    while (*link != g) link = &(*link)->next;
    *link = g->next;
    if (S.cache == g) S.cache = nullptr;
    give_back_chunks(g->chunks);
    bins_detach(g);
    *g = al_mem_group{};
    g->next = S.recycled;
    S.recycled = g;
    return 0;
}

int al_group_clear(int32_t id) {
    if (id <= 0) return -1;
    al_mem_group *g = find_group(id);
    if (g == nullptr) return -1;
    settle_pending();
    uint32_t oldest = 0, prev = 0;
    for (uint32_t cur = g->chunks; cur != 0; cur = chk(cur)->next) {
        prev = oldest;
        oldest = cur;
    }
    if (oldest != 0) {
        if (prev != 0) chk(prev)->next = 0;
        if (g->chunks != oldest) give_back_chunks(g->chunks);
        chk(oldest)->next = 0;
        g->chunks = oldest;
        g->fb = at(oldest) + sizeof(ChunkHdr);
        g->fb_remaining = chk(oldest)->size - static_cast<uint32_t>(sizeof(ChunkHdr));
        poison(g->fb, g->fb_remaining);
    }
    g->str_area = nullptr;
    g->str_remaining = 0;
    g->used = 0;
    g->free = 0;
    g->free_count = 0;
    g->used_size = 0;
    if (Bins *x = bins_of(g)) bins_rebuild(g, x);
    return 0;
}

int al_group_has_used(int32_t id) {
    al_mem_group *g = find_group(id);
    return g != nullptr && id >= 0 && g->used != 0 ? 1 : 0;
}

int32_t al_group_used_size(int32_t id) {
    al_mem_group *g = id >= 0 ? find_group(id) : nullptr;
    if (g == nullptr) return -1;
    settle_pending();
    if (g->used_size < 0) {
        int64_t n = 0;
        for (uint32_t c = g->chunks; c != 0; c = chk(c)->next) n += chk(c)->size - sizeof(ChunkHdr);
        n -= g->fb_remaining;
        for (uint32_t b = g->free; b != 0; b = blk(b)->next) n -= blk(b)->size;
        g->used_size = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    }
    return g->used_size;
}

al_mem_group *al_group_record(int32_t id) {
    return find_group(id);
}

int al_check_pointer(const void *p, int32_t *size, int32_t *group_id) {
    settle_pending();
    const char *c = static_cast<const char *>(p);
    if (S.base == nullptr || c < S.base || c >= S.base + S.committed) return AL_PTR_FREE;
    for (al_mem_group *g = &g_perm; g != nullptr; g = g->next) {
        for (uint32_t ch = g->chunks; ch != 0; ch = chk(ch)->next) {
            const char *start = at(ch);
            if (c < start || c >= start + chk(ch)->size) continue;
            if (group_id != nullptr) *group_id = header_id(g);
            // Live block starts first: an empty body starts where the next free memory does.
            for (uint32_t b = g->used; b != 0; b = blk(b)->next) {
                if (c == at(b) + sizeof(BlockHdr)) {
                    if (size != nullptr)
                        *size = static_cast<int32_t>(blk(b)->size - sizeof(BlockHdr));
                    return AL_PTR_LIVE;
                }
            }
            if (g->fb != nullptr && c >= g->fb && c < g->fb + g->fb_remaining) return AL_PTR_FREE;
            if (g->str_area != nullptr && c >= g->str_area && c < g->str_area + g->str_remaining)
                return AL_PTR_FREE;
            for (uint32_t b = g->free; b != 0; b = blk(b)->next) {
                const char *h = at(b);
                if (c >= h && c < h + blk(b)->size) return AL_PTR_FREE;
            }
            return AL_PTR_INSIDE;
        }
    }
    return AL_PTR_FREE;
}

void *al_slot_get(al_slot_pool *pool) {
    slot_pool_init(pool);
    if (pool->next_free > 0) {
        auto *slot = static_cast<unsigned char *>(pool->slots) +
                     static_cast<size_t>(pool->next_free - 1) * pool->slot_size;
        pool->next_free = read_link(pool, slot);
        std::memset(slot, 0, static_cast<size_t>(pool->slot_size));
        return slot;
    }
    if (pool->group_id == -1) return al_alloc(pool->slot_size, AL_PERM | AL_ZERO, 0, nullptr);
    if (pool->group_id == 0)
        return al_alloc(pool->slot_size, AL_FREEABLE | AL_ZERO | AL_DEFAULT, 0, nullptr);
    return al_alloc(pool->slot_size, AL_FREEABLE | AL_ZERO | AL_BY_ID, pool->group_id, nullptr);
}

int al_slot_put(void *p, al_slot_pool *pool) {
    if (p == nullptr) return 0;
    slot_pool_init(pool);
    auto *c = static_cast<unsigned char *>(p);
    auto *base = static_cast<unsigned char *>(pool->slots);
    size_t span = static_cast<size_t>(pool->count) * static_cast<size_t>(pool->slot_size);
    if (base != nullptr && c >= base && c < base + span) {
        size_t at_byte = static_cast<size_t>(c - base);
        if (at_byte % static_cast<size_t>(pool->slot_size) != 0)
            al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP,
                         "bad slot %s in pool %s.\n", AddrText(p).text, AddrText(pool).text);
        write_link(pool, c, pool->next_free);
        pool->next_free = static_cast<int32_t>(at_byte / static_cast<size_t>(pool->slot_size)) + 1;
        return 0;
    }
    if (pool->group_id == -1)
        al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP,
                     "bad memory %s not from permanent slot pool %s.\n", AddrText(p).text,
                     AddrText(pool).text);
    al_free(p);
    return 0;
}

void al_mem_counters(uint64_t *current, uint64_t *peak, uint64_t *free_bytes) {
    if (current != nullptr) *current = S.current;
    if (peak != nullptr) *peak = S.peak;
    if (free_bytes != nullptr) *free_bytes = S.free_bytes + S.pending_size * pending_due();
}

}  // extern "C"
