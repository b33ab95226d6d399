// Layouts and process-wide state shared by the memory-group sources (al_mem.cpp, al_mem_log.cpp).
//
// All address space lives in one arena reserved once and committed from the bottom up. Links
// inside the arena are 32-bit byte offsets from its base (0 = none), which keeps the block and
// chunk headers at 16 and 8 bytes on 64-bit machines. Group records hold real pointers.
#ifndef PLATFORM_AL_MEM_INTERNAL_H
#define PLATFORM_AL_MEM_INTERNAL_H

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/al_mem.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZDB_MEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDB_MEM_ASAN 1
#endif
#endif
#ifdef ZDB_MEM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

// A group: the order of the fields follows the record every group keeps.
struct al_mem_group {
    int32_t id;              // 0 for the two static groups, 1 and up for created ones
    uint32_t fb_remaining;   // untouched bytes at the end of the current chunk
    char *fb;                // first untouched byte of the current chunk; null without one
    char *str_area;          // unused tail of the current string area
    al_mem_group *next;      // next group in the list
    uint32_t chunks;         // the group's chunks, newest (current) first
    uint32_t chunk_size;     // size asked for when a new chunk is needed
    uint32_t used;           // freeable blocks in use, newest first
    uint32_t free;           // freed freeable blocks
    uint32_t str_remaining;  // bytes left in the string area
    uint16_t free_count;     // blocks put on the free list since the last compaction
    int32_t used_size;       // cached al_group_used_size, -1 when stale
    uint32_t bins;           // handle of the free list's size index; 0 = none
};
static_assert(sizeof(al_mem_group) == 64, "the size index lives in the record's padding");

namespace almem {

// Header in front of every freeable block (16 bytes).
struct BlockHdr {
    int32_t id;     // header id of the owning group; kFreeMark while on a free list
    uint32_t size;  // bytes including this header
    uint32_t next;  // used or free list
    uint32_t prev;
};
static_assert(sizeof(BlockHdr) == 16);

// Header at the start of every chunk and every free piece (8 bytes).
struct ChunkHdr {
    uint32_t next;
    uint32_t size;  // bytes including this header
};
static_assert(sizeof(ChunkHdr) == 8);

// Header id of blocks in the permanent group (its record id is 0 like the default group's).
constexpr int32_t kPermHeaderId = -1;
// Id word of a free block that is on no list (merged into another one or into the free base),
// and of blocks on the free list of a group without a size index. On an indexed free list the id
// word holds the block's position stamp instead (see al_mem.cpp), also below -2, so that no
// free block ever names a group.
constexpr int32_t kFreeMark = INT32_MIN;

struct State {
    char *base;            // start of the reserved arena; null before first use
    size_t reserved;       // bytes reserved
    size_t committed;      // bytes from base that are readable and writable
    size_t granularity;    // commit granularity
    uint32_t free_chunks;  // free pieces, by address, touching ones merged
    uint64_t current;      // bytes taken from the system
    uint64_t peak;
    uint64_t free_bytes;  // bytes on the free-piece list
    char *ceiling;        // end of usable address space for the low-memory check; null = off
    int32_t low_mb;       // low-memory threshold in MB; 0 = off
    al_low_memory_fn low_handler;
    al_low_memory_fn low_once;
    bool in_low_warning;
    al_mem_group *cache;     // last group found by id
    al_mem_group *recycled;  // records of destroyed groups
    int32_t last_auto_id;    // last id handed out for id 0
    // A chunk that a free emptied, whose return to the free pieces is put off until anything
    // looks at the free pieces or at its group's chunks (0 = none). Until then it stays the
    // current chunk of `ghost`, with the free base at its start and fb_remaining 0, so that the
    // group takes it straight back when its next request would get exactly it from the free
    // pieces. Its bytes are not in free_bytes.
    uint32_t pending;
    uint32_t pending_size;
    al_mem_group *ghost;
    // The last put-off chunk that came back (0 = none), its size and the chunk size asked for
    // then; forgotten when the free pieces change, so that while it is known it comes back again
    // for that size without a look at the free pieces.
    uint32_t back_off;
    uint32_t back_size;
    uint32_t back_d;
    bool reference;  // serve requests the straightforward way (set_reference_mode)
    // A put-off chunk may instead be parked in `parked`: it stays that group's current chunk with
    // its free base whole (ghost is then null). It is known to come back for every request the
    // group may serve from it (its size is the group's chunk size), so the group simply carves
    // from it again; once it has, the put-off return is void (see settle_pending).
    al_mem_group *parked;
    // Bounds for checking a pointer handed to al_free cheaply: a block body lies in
    // [body_low, body_low + body_span], a header offset in [granularity, granularity + link_span].
    // Both spans stay 0 (nothing passes) before the arena is reserved.
    uintptr_t body_low;
    uintptr_t body_span;
    uint32_t link_span;
};

#define ZDB_MEM_HIDDEN __attribute__((visibility("hidden")))
extern State S ZDB_MEM_HIDDEN;
extern al_mem_group g_perm ZDB_MEM_HIDDEN;
extern al_mem_group g_default ZDB_MEM_HIDDEN;

inline char *at(uint32_t off) {
    return off != 0 ? S.base + off : nullptr;
}
inline uint32_t off_of(const void *p) {
    return p != nullptr ? static_cast<uint32_t>(static_cast<const char *>(p) - S.base) : 0;
}
inline BlockHdr *blk(uint32_t off) {
    return reinterpret_cast<BlockHdr *>(at(off));
}
inline ChunkHdr *chk(uint32_t off) {
    return reinterpret_cast<ChunkHdr *>(at(off));
}
// True when `off` can be the offset of a header that lies wholly in committed memory.
inline bool valid_off(uint32_t off, size_t len) {
    return off != 0 && (off & 7u) == 0 && off >= S.granularity && off + len <= S.committed;
}
// Under AddressSanitizer, memory that no caller owns (free blocks' bodies, untouched free bases
// and string areas, free pieces) is poisoned so that stray accesses are reported; headers stay
// readable for the allocator itself.
inline void poison(const void *p, size_t n) {
#ifdef ZDB_MEM_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}
inline void unpoison(const void *p, size_t n) {
#ifdef ZDB_MEM_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}
// False when reading the range would be reported (only under AddressSanitizer).
inline bool readable(const void *p, size_t n) {
#ifdef ZDB_MEM_ASAN
    return __asan_region_is_poisoned(const_cast<void *>(p), n) == nullptr;
#else
    (void)p, (void)n;
    return true;
#endif
}
inline int32_t header_id(const al_mem_group *g) {
    return g == &g_perm ? kPermHeaderId : g->id;
}

// An address as the memory error log prints it: 16 hex digits.
struct AddrText {
    char text[24];
    explicit AddrText(const void *p) {
        std::snprintf(text, sizeof text, "%016" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    }
};

// Ends the process after logging a fatal message (no dump).
[[noreturn]] void fatal_stop(const char *message);
// Runs the low-memory check after fresh address space was taken.
void low_memory_check();
// Returns a chunk whose return was put off to the free pieces now (see State::pending); a parked
// chunk that its group has carved from again is only forgotten.
void settle_pending() ZDB_MEM_HIDDEN;
// Whether a put-off return is still due (a parked chunk counts while it is untouched).
bool pending_due() ZDB_MEM_HIDDEN;

// With `on`, best fit walks the free list and a chunk that a free empties goes back to the free
// pieces at once, as the rules describe them; otherwise the size index and the put-off return
// give the same answers faster. For tests that compare the two; switch it only while no group
// holds memory that the comparison depends on having been served one way.
void set_reference_mode(bool on);

}  // namespace almem

#endif
