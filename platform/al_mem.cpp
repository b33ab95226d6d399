// Memory groups: the arena, the groups, freeable blocks, string areas and slot pools.
//
// Address space comes from one arena that is reserved once (no access, no swap reservation) and
// committed piece by piece; it is never returned. Groups carve their memory from chunks; freeable
// blocks carry a 16-byte header and are found again by best fit on the group's free list.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/al_mem_internal.h"

namespace almem {

constinit State S = {};
constinit al_mem_group g_default = {0, 0, nullptr, nullptr, nullptr, 0, 32768, 0, 0, 0, 0, 0};
constinit al_mem_group g_perm = {0, 0, nullptr, nullptr, &g_default, 0, 32768, 0, 0, 0, 0, 0};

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
#ifdef ZDB_MEM_ASAN
        // Blocks may hold the only pointers to heap memory; let the leak checker see them.
        __lsan_register_root_region(S.base, S.reserved);
#endif
        return;
    }
}

// ---- free pieces --------------------------------------------------------------------------

// Gives a piece back to the free-piece list, merging it with touching neighbours.
void piece_put(char *p, uint32_t size) {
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

// Unlinks the piece `cur` (whose predecessor is `prev`) and returns it.
char *piece_unlink(uint32_t prev, uint32_t cur) {
    if (prev != 0)
        chk(prev)->next = chk(cur)->next;
    else
        S.free_chunks = chk(cur)->next;
    S.free_bytes -= chk(cur)->size;
    return at(cur);
}

// ---- group lists --------------------------------------------------------------------------

al_mem_group *find_group(int32_t id) {
    if (id == 0) return &g_default;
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

void free_push(al_mem_group *g, BlockHdr *b, uint32_t size) {
    unpoison(b, sizeof(BlockHdr));
    poison(b + 1, size - sizeof(BlockHdr));
    b->id = kFreeMark;
    b->size = size;
    b->prev = 0;
    b->next = g->free;
    if (g->free != 0) blk(g->free)->prev = off_of(b);
    g->free = off_of(b);
    if (g->free_count < UINT16_MAX) ++g->free_count;
}

void list_unlink(uint32_t &head, BlockHdr *b) {
    if (b->prev != 0)
        blk(b->prev)->next = b->next;
    else
        head = b->next;
    if (b->next != 0) blk(b->next)->prev = b->prev;
}

void used_push(al_mem_group *g, BlockHdr *b) {
    b->id = header_id(g);
    b->prev = 0;
    b->next = g->used;
    if (g->used != 0) blk(g->used)->prev = off_of(b);
    g->used = off_of(b);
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

// Compacts the free list when more than 5 blocks went on it since the last time: blocks that end
// at the free base go back into it, touching blocks merge, and the list ends up by address.
bool compact(al_mem_group *g) {
    if (g->free_count <= 5) return false;
    uint32_t desc = sort_desc(g->free);
    uint32_t kept = 0;  // lowest block kept so far: the head of the new list
    while (desc != 0) {
        BlockHdr *b = blk(desc);
        desc = b->next;
        char *end = reinterpret_cast<char *>(b) + b->size;
        if (g->fb != nullptr && end == g->fb) {
            g->fb = reinterpret_cast<char *>(b);
            g->fb_remaining += b->size;
            b->id = kFreeMark;
            poison(b, sizeof(BlockHdr));
        } else if (kept != 0 && end == at(kept)) {
            BlockHdr *k = blk(kept);
            b->size += k->size;
            b->next = k->next;
            k->id = kFreeMark;
            poison(k, sizeof(BlockHdr));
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
    g->free_count = 0;
    g->used_size = -1;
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
    }
    poison(end, sizeof(ChunkHdr));  // the piece's header is now untouched free base
    chk(g->chunks)->size += take;
    g->fb_remaining += take;
    return true;
}

// Carves `c` bytes (a multiple of 8) from the group's free base, getting memory as needed.
char *carve(al_mem_group *g, uint64_t c) {
    if (c > INT32_MAX) fatal_stop("Negative memory allocation");
    if (g->fb_remaining < c && !extend_from_piece(g, static_cast<uint32_t>(c))) {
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

// Best fit from the free list, else fresh memory: returns the header of a block of at least
// `needed` bytes, not yet on any list.
BlockHdr *take_freeable(al_mem_group *g, uint32_t needed) {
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
        if (best == 0) break;
        BlockHdr *b = blk(best);
        list_unlink(g->free, b);
        if (best_size > needed + 32) {
            free_push(g, reinterpret_cast<BlockHdr *>(reinterpret_cast<char *>(b) + needed),
                      best_size - needed);
            b->size = needed;
        }
        unpoison(b, b->size);
        return b;
    }
    auto *b = reinterpret_cast<BlockHdr *>(carve(g, needed));
    b->size = needed;
    return b;
}

al_mem_group *select_group(uint32_t flags, int32_t id, al_mem_group *rec) {
    if (flags & AL_PERM) return &g_perm;
    if (flags & AL_DEFAULT) return &g_default;
    if (flags & AL_BY_ID) return find_group(id);
    if (flags & AL_BY_REC) return is_live_group(rec) ? rec : nullptr;
    return nullptr;
}

// Checks that `p` is the body of a live freeable block; any doubt is a memory error.
BlockHdr *checked_block(void *p, al_mem_group **group, const char *op) {
    char *c = static_cast<char *>(p);
    bool in_arena = S.base != nullptr && c >= S.base + S.granularity + sizeof(BlockHdr) &&
                    c <= S.base + S.committed;
    long id = 0;
    if (in_arena && (reinterpret_cast<uintptr_t>(p) & 7u) == 0 &&
        readable(c - sizeof(BlockHdr), sizeof(BlockHdr))) {
        auto *h = reinterpret_cast<BlockHdr *>(c - sizeof(BlockHdr));
        id = h->id;
        al_mem_group *g = h->id == kFreeMark ? nullptr : find_group(h->id);
        uint32_t self = off_of(h);
        bool ok = g != nullptr && h->size >= sizeof(BlockHdr) && (h->size & 7u) == 0 &&
                  uint64_t{self} + h->size <= S.committed;
        if (ok && h->next != 0)
            ok = valid_off(h->next, sizeof(BlockHdr)) && readable(blk(h->next), sizeof(BlockHdr)) &&
                 blk(h->next)->prev == self;
        if (ok)
            ok = h->prev != 0
                     ? valid_off(h->prev, sizeof(BlockHdr)) &&
                           readable(blk(h->prev), sizeof(BlockHdr)) && blk(h->prev)->next == self
                     : g->used == self;
        if (ok) {
            *group = g;
            return h;
        }
    }
    al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP, "bad memory %p id %ld in %s.\n",
                 p, id, op);
    return nullptr;  // not reached
}

// Returns a block to its group (the block is already off the used list).
void release_block(al_mem_group *g, BlockHdr *b) {
    char *start = reinterpret_cast<char *>(b);
    if (g->fb != nullptr && start + b->size == g->fb) {
        b->id = kFreeMark;
        g->fb = start;
        g->fb_remaining += b->size;
        poison(b, b->size);
        ChunkHdr *cur = chk(g->chunks);
        if (g->fb_remaining + 8 >= g->chunk_size && cur != nullptr &&
            reinterpret_cast<char *>(cur) + sizeof(ChunkHdr) == g->fb &&
            cur->size == g->fb_remaining + sizeof(ChunkHdr)) {
            // The whole current chunk is untouched again: it goes back to the free pieces.
            g->chunks = cur->next;
            g->fb = nullptr;
            g->fb_remaining = 0;
            piece_put(reinterpret_cast<char *>(cur), cur->size);
        }
        return;
    }
    uint32_t old = g->free;
    free_push(g, b, b->size);
    if (old == 0) return;
    BlockHdr *o = blk(old);
    if (reinterpret_cast<char *>(o) + o->size == start) {
        list_unlink(g->free, b);  // the old head is the head again
        o->size += b->size;
        poison(b, sizeof(BlockHdr));
    } else if (start + b->size == reinterpret_cast<char *>(o)) {
        list_unlink(g->free, o);
        b->size += o->size;
        o->id = kFreeMark;
        poison(o, sizeof(BlockHdr));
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
    return link_bytes(pool) == 1 ? slot[0] : (slot[0] << 8) | slot[1];
}

void write_link(const al_slot_pool *pool, unsigned char *slot, int32_t index) {
    if (link_bytes(pool) == 1) {
        slot[0] = static_cast<unsigned char>(index);
    } else {
        slot[0] = static_cast<unsigned char>(index >> 8);
        slot[1] = static_cast<unsigned char>(index);
    }
}

void slot_pool_init(al_slot_pool *pool) {
    if (pool->next_free != -1) return;
    if (pool->count < 0 || pool->slot_size < 1 || pool->count >= 65536 ||
        (pool->count >= 256 && pool->slot_size < 2) || (pool->count > 0 && pool->slots == nullptr))
        al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP,
                     "slot pool %p: %d slots of %d bytes cannot hold their links.\n",
                     static_cast<void *>(pool), pool->count, pool->slot_size);
    auto *base = static_cast<unsigned char *>(pool->slots);
    for (int32_t i = 1; i <= pool->count; ++i)
        write_link(pool, base + static_cast<size_t>(i - 1) * pool->slot_size,
                   i < pool->count ? i + 1 : 0);
    pool->next_free = pool->count > 0 ? 1 : 0;
}

}  // namespace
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
    S.current += rounded;
    S.peak = S.current;
    if (rounded - *size > 8)
        piece_put(p + *size, static_cast<uint32_t>(rounded - *size));
    else
        *size = static_cast<uint32_t>(rounded);
    low_memory_check();
    return p;
}

void *al_alloc(int32_t size, uint32_t flags, int32_t group_id, al_mem_group *group) {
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
    BlockHdr *b = take_freeable(g, static_cast<uint32_t>(body + sizeof(BlockHdr)));
    if (flags & AL_ZERO) std::memset(b + 1, 0, b->size - sizeof(BlockHdr));
    used_push(g, b);
    return b + 1;
}

void al_free(void *p) {
    if (p == nullptr) return;
    al_mem_group *g = nullptr;
    BlockHdr *b = checked_block(p, &g, "free");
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
    if (!ok || id < 0) return 0;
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
    g->chunk_size = rounded;
    return 0;
}

int al_group_destroy(int32_t id) {
    if (id <= 0) return -1;
    al_mem_group *g = find_group(id);
    if (g == nullptr) return -1;
    compact(&g_default);
    al_mem_group **link = &g_default.next;
    while (*link != g) link = &(*link)->next;
    *link = g->next;
    if (S.cache == g) S.cache = nullptr;
    give_back_chunks(g->chunks);
    *g = al_mem_group{};
    g->next = S.recycled;
    S.recycled = g;
    return 0;
}

int al_group_clear(int32_t id) {
    if (id <= 0) return -1;
    al_mem_group *g = find_group(id);
    if (g == nullptr) return -1;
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
    return 0;
}

int al_group_has_used(int32_t id) {
    al_mem_group *g = find_group(id);
    return g != nullptr && id >= 0 && g->used != 0 ? 1 : 0;
}

int32_t al_group_used_size(int32_t id) {
    al_mem_group *g = id >= 0 ? find_group(id) : nullptr;
    if (g == nullptr) return -1;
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
                         "bad slot %p in pool %p.\n", p, static_cast<void *>(pool));
        write_link(pool, c, pool->next_free);
        pool->next_free = static_cast<int32_t>(at_byte / static_cast<size_t>(pool->slot_size)) + 1;
        return 0;
    }
    if (pool->group_id == -1)
        al_mem_error("al_alloc", __LINE__, AL_MEM_FATAL | AL_MEM_DUMP,
                     "bad memory %p not from permanent slot pool %p.\n", p,
                     static_cast<void *>(pool));
    al_free(p);
    return 0;
}

void al_mem_counters(uint64_t *current, uint64_t *peak, uint64_t *free_bytes) {
    if (current != nullptr) *current = S.current;
    if (peak != nullptr) *peak = S.peak;
    if (free_bytes != nullptr) *free_bytes = S.free_bytes;
}

}  // extern "C"
