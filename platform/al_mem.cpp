// Interim allocator: a bump arena on mmap with a size header, until the memory groups land.
#include "platform/al_mem.h"

#include <sys/mman.h>

#include <cstring>

namespace {
constexpr size_t kArena = 64u << 20;
char *arena_next = nullptr;
char *arena_end = nullptr;
int32_t next_group = 1;

void *arena_take(size_t n) {
    n = (n + 15) & ~size_t{15};
    if (arena_next == nullptr || static_cast<size_t>(arena_end - arena_next) < n) {
        size_t len = n > kArena ? n : kArena;
        void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        arena_next = static_cast<char *>(m);
        arena_end = arena_next + len;
    }
    void *p = arena_next;
    arena_next += n;
    return p;
}
}  // namespace

extern "C" {

void *al_alloc(int32_t size, uint32_t flags, int32_t, al_mem_group *) {
    if (size < 0 || (size == 0 && !(flags & AL_FREEABLE))) return nullptr;
    auto *h = static_cast<uint64_t *>(arena_take(static_cast<size_t>(size) + 16));
    if (h == nullptr) return nullptr;
    h[0] = static_cast<uint64_t>(size);
    std::memset(h + 2, 0, static_cast<size_t>(size));
    return h + 2;
}

void al_free(void *) {}

void *al_realloc(void *p, int32_t size) {
    void *n = al_alloc(size, AL_FREEABLE | AL_ZERO | AL_DEFAULT, 0, nullptr);
    if (p != nullptr && n != nullptr) {
        uint64_t old = static_cast<uint64_t *>(p)[-2];
        std::memcpy(n, p, old < static_cast<uint64_t>(size) ? old : static_cast<uint64_t>(size));
    }
    return n;
}

char *al_strdup(const char *text, uint32_t flags, int32_t id) {
    size_t n = std::strlen(text) + 1;
    auto *c = static_cast<char *>(al_alloc(static_cast<int32_t>(n), flags | AL_FREEABLE, id, nullptr));
    if (c != nullptr) std::memcpy(c, text, n);
    return c;
}

void *al_memdup(const void *bytes, int32_t length, uint32_t flags, int32_t id) {
    if (length <= 0) return nullptr;
    void *c = al_alloc(length, flags, id, nullptr);
    if (c != nullptr) std::memcpy(c, bytes, static_cast<size_t>(length));
    return c;
}

int32_t al_group_create(uint32_t, int32_t id) { return id != 0 ? id : next_group++; }
int al_group_set_chunk_size(int32_t, uint32_t) { return 0; }
int al_group_destroy(int32_t id) { return id == 0 ? -1 : 0; }
int al_group_clear(int32_t id) { return id == 0 ? -1 : 0; }
int al_group_has_used(int32_t) { return 0; }
int32_t al_group_used_size(int32_t) { return 0; }
}
