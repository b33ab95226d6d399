// Memory streams: a stream over a fixed buffer of the caller's, or over a buffer of its own that
// grows as it is written. The stream itself is unbuffered, so every byte reaches the memory at once
// and a write that does not fit is reported by the call that made it.
#include <errno.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/al_mem.h"
#include "platform/al_stream.h"

namespace {

constexpr uint32_t kBlockFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;

enum : int { kReadable = 1, kWritable = 2, kGrowable = 4, kAppend = 8 };

// The memory-stream record (the stream's descriptor). Offsets are from `start`.
struct smem_record {
    unsigned char *start;
    int32_t current;
    int32_t high_water;  // bytes written (or given as content)
    int32_t capacity;
    int32_t flags;
    int32_t initial_size;
    int32_t step;
};

smem_record *record_of(intptr_t d) {
    return reinterpret_cast<smem_record *>(d);
}

// New capacity for at least `need` bytes; -1 when it cannot be represented.
int64_t grown_capacity(const smem_record *m, int64_t need) {
    int64_t cap;
    if (m->step > 0) {
        cap = (need / m->step + 1) * m->step;
    } else {
        cap = 2 * static_cast<int64_t>(m->capacity);
        int64_t rounded = (need + 4095) / 4096 * 4096;
        if (rounded > cap) cap = rounded;
    }
    if (cap > INT32_MAX) cap = need <= INT32_MAX ? INT32_MAX : -1;
    return cap;
}

bool grow(smem_record *m, int64_t need) {
    int64_t cap = grown_capacity(m, need);
    if (cap < 0) return false;
    void *n = al_realloc(m->start, static_cast<int32_t>(cap));
    if (n == nullptr) return false;
    m->start = static_cast<unsigned char *>(n);
    std::memset(m->start + m->capacity, 0, static_cast<size_t>(cap - m->capacity));
    m->capacity = static_cast<int32_t>(cap);
    return true;
}

long mem_read(intptr_t d, void *buffer, long size) {
    smem_record *m = record_of(d);
    if (!(m->flags & kReadable)) {
        errno = EBADF;
        return -1;
    }
    long avail = m->high_water > m->current ? m->high_water - m->current : 0;
    long n = size < avail ? size : avail;
    if (n > 0) std::memcpy(buffer, m->start + m->current, static_cast<size_t>(n));
    m->current += static_cast<int32_t>(n);
    return n;
}

long mem_write(intptr_t d, const void *bytes, long size) {
    smem_record *m = record_of(d);
    if (!(m->flags & kWritable)) {
        errno = EBADF;
        return -1;
    }
    // Append modes write at the end of the content, wherever reads or seeks left the position.
    if (m->flags & kAppend) m->current = m->high_water;
    int64_t end = static_cast<int64_t>(m->current) + size;
    bool grow_failed = end > m->capacity && (m->flags & kGrowable) && !grow(m, end);
    long room = m->capacity > m->current ? m->capacity - m->current : 0;
    long n = size < room ? size : room;
    if (n <= 0) {
        errno = grow_failed ? ENOMEM : ENOSPC;
        return 0;  // no progress: the stream reports the loss
    }
    if (m->current > m->high_water)  // a gap left by a seek reads as zeros
        std::memset(m->start + m->high_water, 0, static_cast<size_t>(m->current - m->high_water));
    std::memcpy(m->start + m->current, bytes, static_cast<size_t>(n));
    m->current += static_cast<int32_t>(n);
    if (m->current > m->high_water) m->high_water = m->current;
    return n;
}

int64_t mem_seek(intptr_t d, int64_t offset, int whence) {
    smem_record *m = record_of(d);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->current : m->high_water;
    int64_t target = base + offset;
    if (whence < 0 || whence > 2 || target < 0 || target > INT32_MAX ||
        (!(m->flags & kGrowable) && target > m->capacity)) {
        errno = EINVAL;
        return -1;
    }
    m->current = static_cast<int32_t>(target);
    return target;
}

int mem_close(intptr_t d) {
    smem_record *m = record_of(d);
    if (m->flags & kGrowable) al_free(m->start);
    al_free(m);
    return 0;
}

al_stream *open_record(smem_record *m, const char *mode) {
    const al_stream_mode *md = stream_mode_lookup(mode);
    if (md == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (md->stream_flags & AL_S_READ) m->flags |= kReadable;
    if (md->stream_flags & AL_S_WRITE) m->flags |= kWritable;
    if (mode[0] == 'a') m->flags |= kAppend;
    al_stream *s = stream_create(0, reinterpret_cast<intptr_t>(m), mode, AL_S_MEM, mem_read,
                                 mem_write, mem_seek, mem_close, nullptr);
    if (s != nullptr) s->file_position = m->current;
    return s;
}

smem_record *new_record() {
    return static_cast<smem_record *>(al_alloc(sizeof(smem_record), kBlockFlags, 0, nullptr));
}

smem_record *record_of_stream(al_stream *s) {
    if (s == nullptr || !(s->flags & AL_S_MEM) || s->descriptor == 0) return nullptr;
    return record_of(s->descriptor);
}

}  // namespace

extern "C" {

al_stream *smem_open(void *buffer, int size, const char *mode) {
    const al_stream_mode *md = stream_mode_lookup(mode);
    if (md == nullptr || size < 0 || (buffer == nullptr && size > 0)) {
        errno = EINVAL;
        return nullptr;
    }
    smem_record *m = new_record();
    if (m == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    m->start = static_cast<unsigned char *>(buffer);
    m->capacity = size;
    m->initial_size = size;
    // Read and append modes find `size` bytes of content; write modes start empty.
    bool has_content = mode[0] == 'r' || mode[0] == 'a';
    m->high_water = has_content ? size : 0;
    m->current = mode[0] == 'a' ? size : 0;
    al_stream *s = open_record(m, mode);
    if (s == nullptr) al_free(m);
    return s;
}

al_stream *smem_open_growable(int initial_size, const char *mode, int step) {
    if (stream_mode_lookup(mode) == nullptr || initial_size < 0 || step < 0) {
        errno = EINVAL;
        return nullptr;
    }
    smem_record *m = new_record();
    if (m == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    m->flags = kGrowable;
    m->step = step;
    m->initial_size = initial_size;
    if (initial_size > 0) {
        m->start = static_cast<unsigned char *>(al_alloc(initial_size, kBlockFlags, 0, nullptr));
        if (m->start == nullptr) {
            al_free(m);
            errno = ENOMEM;
            return nullptr;
        }
        m->capacity = initial_size;
    }
    al_stream *s = open_record(m, mode);
    if (s == nullptr) {
        al_free(m->start);
        al_free(m);
    }
    return s;
}

int smem_buffer(al_stream *s, void **start, int *length) {
    smem_record *m = record_of_stream(s);
    if (m == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (start != nullptr) *start = m->start;
    if (length != nullptr) *length = m->high_water;
    return 0;
}

int smem_set_step(al_stream *s, int step) {
    smem_record *m = record_of_stream(s);
    if (m == nullptr || step < 0) {
        errno = EINVAL;
        return -1;
    }
    m->step = step;
    return 0;
}

int smem_is_growable(al_stream *s) {
    smem_record *m = record_of_stream(s);
    return m != nullptr && (m->flags & kGrowable) ? 1 : 0;
}

}  // extern "C"
