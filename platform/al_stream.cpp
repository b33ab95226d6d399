// The buffer logic of al_stream: creation, the open list, buffered reads and writes, positioning,
// lines, formatted output and the big-endian data of the wire protocols.
#include "platform/al_stream.h"

#include <errno.h>
#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_stream_internal.h"
#include "platform/al_stream_remote.h"

namespace {

// Puts one buffer between callers and the read, write, seek and close callbacks of a stream, and
// keeps all open streams in one list so that they can be flushed together and can hand buffers to
// each other. The single buffer serves either reading (AL_S_RBUF) or writing (AL_S_DIRTY), and
// enter_reading and enter_writing switch between the two. file_position is where the descriptor
// stands: while reading, the caller is read_count bytes behind it; while writing, the bytes before
// pos are still to be added to it.
al_stream *g_open_streams = nullptr;  // newest first

constexpr uint32_t kBlockFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;

void fail(al_stream *s, int err) {
    s->flags |= AL_S_ERR;
    errno = err;
}

// For connections, remote and memory streams 0 means no descriptor; for plain files 0 is a valid
// one and only negative values mean none.
bool has_os_descriptor(const al_stream *s) {
    if (s->flags & (AL_S_CONN | AL_S_REMOTE | AL_S_MEM)) return s->descriptor != 0;
    return s->descriptor >= 0;
}

bool seekable(const al_stream *s) {
    return !(s->flags & AL_S_CONN) && s->seek != nullptr;
}

// The buffer of an unbuffered stream is its one spare byte; only real buffers are allocated,
// taken over or freed.
bool owns_real_buffer(const al_stream *s) {
    return s->buffer != nullptr && s->buffer != s->one_byte;
}

// An unbuffered stream counts as having one byte, its one_byte field, so a refill can still fetch
// something and block arithmetic never divides by zero.
int32_t effective_size(const al_stream *s) {
    return s->buffer_size > 0 ? s->buffer_size : 1;
}

// A buffer may move to another stream only when nothing in it still matters: no unread and no
// unwritten bytes.
bool buffer_is_idle(const al_stream *s) {
    return owns_real_buffer(s) && !(s->flags & AL_S_DIRTY) && s->read_count == 0;
}

// Gives the stream a buffer: an idle one of the same size from another open stream, else a new
// one. 0, or -1 with ENOMEM.
int ensure_buffer(al_stream *s) {
    // Buffers are obtained at the first transfer, not at creation, and this runs again whenever
    // another stream has taken the buffer away.
    if (s->buffer != nullptr) return 0;
    if (s->buffer_size == 0) {
        s->buffer = s->one_byte;
        s->pos = s->buffer;
        return 0;
    }
    for (al_stream *o = g_open_streams; o != nullptr; o = o->next) {
        if (o == s || o->buffer_size != s->buffer_size || !buffer_is_idle(o)) continue;
        s->buffer = o->buffer;
        // The donor loses its counts and state together with the pointer, so it claims neither
        // bytes nor room in a buffer it no longer has. Its next transfer comes back through this
        // function.
        o->buffer = nullptr;
        o->pos = nullptr;
        o->read_count = 0;
        o->write_room = 0;
        o->flags &= ~(AL_S_RBUF | AL_S_DIRTY);
        s->pos = s->buffer;
        return 0;
    }
    s->buffer = static_cast<unsigned char *>(al_alloc(s->buffer_size, kBlockFlags, 0, nullptr));
    if (s->buffer == nullptr) {
        fail(s, ENOMEM);
        return -1;
    }
    s->pos = s->buffer;
    return 0;
}

// Leaves read state: the descriptor goes back to the logical position so that the next write
// lands where the reader stood. 0 or -1.
int leave_reading(al_stream *s) {
    if (!(s->flags & AL_S_RBUF)) return 0;
    // With file_position 512 and read_count 412 the caller stands at 100, and the descriptor is
    // sent back there. When nothing is unread the two positions agree, so no seek is needed and a
    // connection may switch as well.
    if (s->read_count > 0) {
        if (!seekable(s)) {
            // A connection has no position to go back to; the unread bytes would be lost.
            fail(s, ESPIPE);
            // The read state is left as it was, so the unread bytes can still be read and the
            // write tried again afterwards.
            return -1;
        }
        int64_t logical = s->file_position - s->read_count;
        if (s->seek(s->descriptor, logical, SEEK_SET) < 0) {
            s->flags |= AL_S_ERR;
            return -1;
        }
        s->file_position = logical;
    }
    s->read_count = 0;
    s->flags &= ~AL_S_RBUF;
    s->pos = s->buffer;
    return 0;
}

// Enters write state with room in the buffer. 0 or -1.
int enter_writing(al_stream *s) {
    if (!(s->flags & AL_S_WRITE) || s->write == nullptr) {
        fail(s, EBADF);
        return -1;
    }
    // Reading is left first, while the buffer and read_count still tell where the caller stands.
    if (leave_reading(s) < 0) return -1;
    if (ensure_buffer(s) < 0) return -1;
    // A dirty buffer keeps its pos and write_room; resetting them would drop bytes that are still
    // waiting to go out.
    if (!(s->flags & AL_S_DIRTY)) {
        s->pos = s->buffer;
        // An unbuffered stream never offers room: every byte takes the slow path and goes out.
        s->write_room = s->buffer_size;
    }
    return 0;
}

// Enters read state: unwritten bytes are flushed first. 0 or -1.
int enter_reading(al_stream *s) {
    if (!(s->flags & AL_S_READ) || s->read == nullptr) {
        fail(s, EBADF);
        return -1;
    }
    // The buffer is about to be filled with input, so waiting output must leave first. This also
    // puts file_position where the caller believes it is.
    if (s->flags & AL_S_DIRTY) {
        if (sflush(s) < 0) return -1;
    }
    s->write_room = 0;
    return ensure_buffer(s);
}

// Keeps the file position right for descriptors that write at the end regardless of it.
void resync_after_write(al_stream *s) {
    // In append mode a write lands at the end of the file, so adding its length to the old
    // file_position can give a wrong value. The descriptor is asked instead; if that fails, the
    // computed value stays.
    if ((s->open_code & AL_O_APPEND) && seekable(s)) {
        int64_t p = s->seek(s->descriptor, 0, SEEK_CUR);
        if (p >= 0) s->file_position = p;
    }
}

// Reads into memory through the callback until `size` bytes or end of file / error. The count.
long read_direct(al_stream *s, unsigned char *to, long size) {
    long done = 0;
    while (done < size) {
        long r = s->read(s->descriptor, to + done, size - done);
        if (r == 0) {
            s->flags |= AL_S_EOF;
            break;
        }
        if (r < 0) {
            s->flags |= AL_S_ERR;
            break;
        }
        done += r;
        s->file_position += r;
    }
    return done;
}

// Refills the buffer with one callback read. The count (0 at end, -1 on error, flags set).
long refill(al_stream *s) {
    long r = s->read(s->descriptor, s->buffer, effective_size(s));
    // At the end of input the old buffer content, pos and AL_S_RBUF stay, so sungetc and a seek
    // back within the buffer still work after the end was met.
    if (r == 0) {
        s->flags |= AL_S_EOF;
        return 0;
    }
    if (r < 0) {
        s->flags |= AL_S_ERR;
        s->flags &= ~AL_S_RBUF;
        s->read_count = 0;
        s->pos = s->buffer;
        return -1;
    }
    // A callback count beyond the buffer is cut, so read_count never reaches past its end.
    if (r > effective_size(s)) r = effective_size(s);
    s->file_position += r;
    s->pos = s->buffer;
    s->read_count = static_cast<int32_t>(r);
    s->flags |= AL_S_RBUF;
    return r;
}

bool in_open_list(const al_stream *s) {
    for (al_stream *o = g_open_streams; o != nullptr; o = o->next)
        if (o == s) return true;
    return false;
}

void unlink_stream(al_stream *s) {
    // Walking the address of each link lets the head be removed like any other entry.
    for (al_stream **p = &g_open_streams; *p != nullptr; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            s->next = nullptr;
            return;
        }
    }
}

}  // namespace

extern "C" {

// A "b" spelling carries the same values as the plain one; only the "t" modes differ. The array
// has a fixed size, so a new mode needs that raised too.
const al_stream_mode al_stream_mode_table[25] = {
    {"r", 0x404, 0x001},
    {"rb", 0x404, 0x001},
    {"w", 0x701, 0x002},
    {"wb", 0x701, 0x002},
    {"x", 0x711, 0x002},
    {"xb", 0x711, 0x002},
    {"a", 0x509, 0x002},
    {"ab", 0x509, 0x002},
    {"r+", 0x402, 0x003},
    {"rb+", 0x402, 0x003},
    {"w+", 0x702, 0x003},
    {"wb+", 0x702, 0x003},
    {"x+", 0x712, 0x003},
    {"xb+", 0x712, 0x003},
    {"a+", 0x50a, 0x003},
    {"ab+", 0x50a, 0x003},
    {"rt", 0x804, 0x101},
    {"wt", 0xb01, 0x102},
    {"xt", 0xb11, 0x102},
    {"at", 0x909, 0x102},
    {"rt+", 0x802, 0x103},
    {"wt+", 0xb02, 0x103},
    {"xt+", 0xb12, 0x103},
    {"at+", 0x90a, 0x103},
    {"", 0, 0},
};

const al_stream_mode *stream_mode_lookup(const char *mode) {
    if (mode == nullptr) return nullptr;
    // The match is exact, so "r+b" is not found although "rb+" is. The loop has no other bound
    // than an entry whose mode starts with a NUL, which must therefore stay last.
    for (const al_stream_mode *m = al_stream_mode_table; m->mode[0] != '\0'; ++m)
        if (std::strcmp(m->mode, mode) == 0) return m;
    return nullptr;
}

int stream_open_flags(int code) {
    int f = 0;
    // AL_O_RDWR is tested before AL_O_WRONLY, and a code with neither opens for reading only.
    if (code & AL_O_RDWR)
        f |= O_RDWR;
    else if (code & AL_O_WRONLY)
        f |= O_WRONLY;
    else
        f |= O_RDONLY;
    if (code & AL_O_APPEND) f |= O_APPEND;
    if (code & AL_O_EXCL) f |= O_EXCL;
    if (code & AL_O_CREAT) f |= O_CREAT;
    if (code & AL_O_TRUNC) f |= O_TRUNC;
    return f;  // binary and text make no difference to the kernel
}

al_stream *stream_create(int buffer_size, intptr_t descriptor, const char *mode, int extra_flags,
                         al_stream_read_fn read, al_stream_write_fn write, al_stream_seek_fn seek,
                         al_stream_close_fn close, int *open_code) {
    const al_stream_mode *m = stream_mode_lookup(mode);
    if (m == nullptr || buffer_size < -1) {
        errno = EINVAL;
        return nullptr;
    }
    auto *s = static_cast<al_stream *>(al_alloc(sizeof(al_stream), kBlockFlags, 0, nullptr));
    if (s == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // -1 asks for the default size, 0 makes the stream unbuffered, and smaller values were refused
    // above. No buffer is allocated yet; ensure_buffer does that on first use.
    s->buffer_size = buffer_size == -1 ? AL_STREAM_BUFSIZ : buffer_size;
    s->read = read;
    s->write = write;
    s->seek = seek;
    s->close = close;
    s->descriptor = descriptor;
    s->flags = static_cast<uint16_t>((extra_flags | m->stream_flags) & 0xffff);
    s->open_code = m->open_code;
    // Zero would be a real descriptor, so the zeroed field is set to -1 until stream_set_os_fd
    // supplies one.
    s->os_fd = -1;
    s->next = g_open_streams;
    g_open_streams = s;
    if (open_code != nullptr) *open_code = m->open_code;
    return s;
}

int sclose(al_stream *s) {
    // The list check compares addresses without reading through s, so a pointer that is not on the
    // list gets EBADF instead of being followed.
    if (s == nullptr || !in_open_list(s)) {
        errno = EBADF;
        return -1;
    }
    unlink_stream(s);
    int rc = 0;
    // The flush needs both the buffer and the descriptor, so it precedes freeing and closing. A
    // failure is remembered in rc, but the rest is still torn down and s is gone whatever is
    // returned.
    if ((s->flags & AL_S_DIRTY) && sflush(s) < 0) rc = -1;
    if (owns_real_buffer(s)) al_free(s->buffer);
    s->buffer = nullptr;
    if (has_os_descriptor(s) && s->close != nullptr && s->close(s->descriptor) != 0) rc = -1;
    al_free(s);
    return rc;
}

int stream_write_all(al_stream *s, const unsigned char *bytes, long size) {
    long done = 0;
    while (done < size) {
        // The callback may take only part of the bytes; the loop offers the rest again.
        // file_position grows with each part, so it also counts what went out before a failure.
        long w = s->write(s->descriptor, bytes + done, size - done);
        if (w <= 0) {
            // No progress is as bad as a failure: retrying would spin forever or lose the bytes.
            if (w == 0) errno = ENOSPC;
            s->flags |= AL_S_ERR;
            return -1;
        }
        if (w > size - done) w = size - done;
        done += w;
        s->file_position += w;
    }
    return 0;
}

int sflush(al_stream *s) {
    if (!(s->flags & AL_S_WRITE) || s->write == nullptr) {
        fail(s, EBADF);
        return -1;
    }
    // A flush with nothing to write succeeds.
    if (!(s->flags & AL_S_DIRTY)) {
        // Unread bytes stay: dropping them would lose data on a connection and move the reader.
        if (!(s->flags & AL_S_RBUF)) {
            s->pos = s->buffer;
            s->write_room = 0;
        }
        return 0;
    }
    long n = s->pos - s->buffer;
    int rc = stream_write_all(s, s->buffer, n);
    if (rc < 0) {
        // The log call may change errno, so the cause of the write error is saved around it.
        int e = errno;
        Log_mesg("al_strm", __LINE__, "strm", 0, "sflush(): write error\n");
        errno = e;
    }
    resync_after_write(s);
    // The buffer is emptied after a failure as well. Part of it may already have gone out, and a
    // second flush, such as the one in sclose, would send that part twice.
    s->flags &= ~AL_S_DIRTY;
    s->pos = s->buffer;
    s->write_room = 0;
    return rc;
}

int sflush_all(void) {
    int rc = 0;
    // Testing AL_S_DIRTY here keeps sflush from marking read-only streams with EBADF. A failure
    // does not stop the loop, so the remaining streams are still flushed.
    for (al_stream *s = g_open_streams; s != nullptr; s = s->next)
        if ((s->flags & AL_S_DIRTY) && sflush(s) < 0) rc = -1;
    return rc;
}

int sfilbuf(al_stream *s) {
    if (s->read_count > 0) {
        s->read_count--;
        return *s->pos++;
    }
    // The state is switched only when the buffer has run dry; -1 stands for both end and error,
    // which seof and serror tell apart.
    if (enter_reading(s) < 0) return -1;
    if (refill(s) <= 0) return -1;
    s->read_count--;
    return *s->pos++;
}

int sflsbuf(int c, al_stream *s) {
    if (enter_writing(s) < 0) return -1;
    // The byte goes out at once from a local variable, so the stream never becomes dirty.
    if (s->buffer_size == 0) {
        unsigned char b = static_cast<unsigned char>(c);
        if (stream_write_all(s, &b, 1) < 0) return -1;
        resync_after_write(s);
        return c & 0xff;
    }
    if (s->write_room <= 0) {
        // A full buffer is written out, which leaves write_room at 0; enter_writing then gives the
        // room back before the byte is stored.
        if (sflush(s) < 0) return -1;
        if (enter_writing(s) < 0) return -1;
    }
    *s->pos++ = static_cast<unsigned char>(c);
    s->write_room--;
    s->flags |= AL_S_DIRTY;
    if ((s->flags & AL_S_FLUSHBYTE) || (c == '\n' && (s->flags & AL_S_FLUSHLF))) {
        if (sflush(s) < 0) return -1;
    }
    return c & 0xff;
}

int sungetc(int c, al_stream *s) {
    // A byte can only go back over one already taken from the current buffer. After a successful
    // sfilbuf, pos is at least one past the start, so one step back is possible.
    if (c < 0 || !(s->flags & AL_S_RBUF) || s->buffer == nullptr || s->pos <= s->buffer) return -1;
    *--s->pos = static_cast<unsigned char>(c);
    s->read_count++;
    // There is a byte to read again, so the stream is no longer at its end.
    s->flags &= ~AL_S_EOF;
    return c & 0xff;
}

long sread(al_stream *s, long size, void *buffer) {
    if (size < 0 || (size > 0 && buffer == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    if (enter_reading(s) < 0) return -1;
    auto *to = static_cast<unsigned char *>(buffer);
    long done = 0;
    while (done < size) {
        // Bytes already buffered come first, since they precede whatever the descriptor would
        // deliver next.
        if (s->read_count > 0) {
            long n = s->read_count < size - done ? s->read_count : size - done;
            std::memcpy(to + done, s->pos, static_cast<size_t>(n));
            s->pos += n;
            s->read_count -= static_cast<int32_t>(n);
            done += n;
            continue;
        }
        long left = size - done;
        long bs = effective_size(s);
        if (left >= bs) {
            // Whole buffers go straight to the caller; on a connection the whole rest, in one
            // call when it has arrived (a connection has no blocks to keep aligned, and what
            // follows the rest may not be there yet).
            long want = s->buffer_size == 0 || (s->flags & AL_S_CONN) ? left : left - left % bs;
            long got = read_direct(s, to + done, want);
            done += got;
            // What was read past the buffer is not in it, however the transfer ended: the
            // buffer no longer holds the bytes before the position, so nothing may seek back
            // into it.
            s->flags &= ~AL_S_RBUF;
            s->pos = s->buffer;
            if (got < want) break;
            continue;
        }
        // A short refill is no reason to stop: the loop copies what came and refills again until
        // the request is met, the input ends or an error occurs. The count so far is returned even
        // then.
        if (refill(s) <= 0) break;
    }
    return done;
}

long swrite(al_stream *s, const void *bytes, long size) {
    if (size < 0 || (size > 0 && bytes == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    if (enter_writing(s) < 0) return -1;
    auto *from = static_cast<const unsigned char *>(bytes);
    long done = 0;
    long bs = effective_size(s);
    while (done < size) {
        long left = size - done;
        // Writing past the buffer is allowed only when it is empty, or the new bytes would
        // overtake older ones. With 512 bytes of buffer, 100 of them used, a write of 1500 first
        // copies 412 and flushes, then sends 1024 directly and keeps the last 64 in the buffer.
        if (!(s->flags & AL_S_DIRTY) && left >= bs) {
            long n = s->buffer_size == 0 ? left : left - left % bs;
            if (stream_write_all(s, from + done, n) < 0) return -1;
            resync_after_write(s);
            done += n;
            continue;
        }
        if (s->write_room <= 0) {
            if (sflush(s) < 0) return -1;
            if (enter_writing(s) < 0) return -1;
            continue;
        }
        long n = s->write_room < left ? s->write_room : left;
        std::memcpy(s->pos, from + done, static_cast<size_t>(n));
        s->pos += n;
        s->write_room -= static_cast<int32_t>(n);
        s->flags |= AL_S_DIRTY;
        done += n;
    }
    // The whole text is buffered before this test, so a line-flushed stream sends everything up to
    // the end of the call, not just up to the last newline.
    bool flush_now = (s->flags & AL_S_FLUSHBYTE) ||
                     ((s->flags & AL_S_FLUSHLF) && size > 0 && std::memchr(from, '\n', size));
    if (flush_now && (s->flags & AL_S_DIRTY) && sflush(s) < 0) return -1;
    return size;
}

char *sgets(int size, al_stream *s, char *buffer, int cr_flag) {
    if (size <= 0 || buffer == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int n = 0;
    int c = 0;
    // One byte is kept for the terminator. When the buffer fills before the line ends, the rest of
    // the line stays in the stream for the next call.
    while (n < size - 1) {
        c = sgetc(s);
        if (c < 0 || c == '\n') break;
        if (c == '\r' && cr_flag) {
            // With cr_flag set, a carriage return ends the line only together with a following
            // newline; otherwise it is stored as text and the byte read after it goes back to the
            // stream.
            int next = sgetc(s);
            if (next == '\n') {
                c = next;
                break;
            }
            if (next >= 0) sungetc(next, s);
        }
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    // An empty line gives an empty string; null is returned only when the input ended or failed
    // before any byte was stored.
    if (n == 0 && c < 0) return nullptr;
    return buffer;
}

int sputs(al_stream *s, const char *text) {
    size_t n = std::strlen(text);
    if (n > LONG_MAX) {
        errno = EINVAL;
        return -1;
    }
    if (swrite(s, text, static_cast<long>(n)) < 0) return -1;
    // The text goes out without its terminator and without an added newline; the count is capped
    // to fit the return type.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int vsprintf_stream(al_stream *s, const char *format, va_list args) {
    char local[4096];
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy.
    va_copy(again, args);
    int n = std::vsnprintf(local, sizeof local, format, args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    // n excludes the terminator, so 4095 characters still fit and 4096 need the allocated block.
    if (static_cast<size_t>(n) < sizeof local) {
        va_end(again);
        return swrite(s, local, n) < 0 ? -1 : n;
    }
    // Longer texts are formatted into a block of their own size; nothing is cut.
    auto *big = static_cast<char *>(al_alloc(n + 1, kBlockFlags, 0, nullptr));
    if (big == nullptr) {
        va_end(again);
        fail(s, ENOMEM);
        return -1;
    }
    std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    long w = swrite(s, big, n);
    al_free(big);
    return w < 0 ? -1 : n;
}

int sprintf_stream(al_stream *s, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsprintf_stream(s, format, ap);
    va_end(ap);
    return n;
}

int sseek(al_stream *s, int64_t offset, int whence) {
    if ((s->flags & AL_S_CONN) || s->seek == nullptr) {
        errno = ESPIPE;
        return -1;
    }
    if (whence < 0 || whence > 2) {
        errno = EINVAL;
        return -1;
    }
    if ((s->flags & AL_S_DIRTY) && sflush(s) < 0) return -1;
    if ((s->flags & AL_S_RBUF) && s->buffer != nullptr) {
        // After reading 512 bytes from offset 0 and using 100, file_position is 512 and read_count
        // 412, so logical is 100 and start is 0. A seek to 40 then just sets pos to buffer + 40
        // and read_count to 472, without a callback.
        int64_t logical = s->file_position - s->read_count;
        int64_t start = logical - (s->pos - s->buffer);
        // -1 lies before any start, so a target that cannot be worked out from the buffer falls
        // through to the real seek.
        int64_t target = -1;
        if (whence == SEEK_SET)
            target = offset;
        else if (whence == SEEK_CUR)
            target = logical + offset;
        else if (offset == 0 && (s->flags & AL_S_EOF))
            target = s->file_position;  // the end is already in the buffer
        if (target >= start && target <= s->file_position) {
            s->pos = s->buffer + (target - start);
            s->read_count = static_cast<int32_t>(s->file_position - target);
            s->flags &= ~AL_S_EOF;
            return 0;
        }
    }
    int64_t abs_offset = offset;
    int abs_whence = whence;
    if (whence == SEEK_CUR) {
        // The descriptor is ahead of the caller by the unread bytes, so a relative seek is turned
        // into an absolute one: 512 - 412 + 10 gives 110.
        abs_offset = s->file_position - s->read_count + offset;
        abs_whence = SEEK_SET;
    }
    if (abs_whence == SEEK_SET && abs_offset < 0) {
        errno = EINVAL;
        return -1;
    }
    int64_t p = s->seek(s->descriptor, abs_offset, abs_whence);
    if (p < 0) return -1;
    s->file_position = p;
    // The buffer belongs to the old position and is dropped only after the seek succeeded; a
    // failed seek leaves the buffered input usable.
    s->read_count = 0;
    s->write_room = 0;
    s->pos = s->buffer;
    s->flags &= ~(AL_S_RBUF | AL_S_EOF | AL_S_ERR);
    return 0;
}

int64_t stell(al_stream *s) {
    if ((s->flags & AL_S_CONN) || s->seek == nullptr) {
        errno = ESPIPE;
        return -1;
    }
    if (s->flags & AL_S_DIRTY) {
        const int64_t buffered = s->pos - s->buffer;
        // Waiting bytes will land right behind file_position, so the caller stands that much
        // further on.
        if (!(s->open_code & AL_O_APPEND)) return s->file_position + buffered;
        // Appended bytes land at the end of the file, wherever the stream last read; the
        // descriptor goes back to where it stood, so nothing else moves.
        const int64_t end = s->seek(s->descriptor, 0, SEEK_END);
        if (end < 0) return -1;
        if (s->seek(s->descriptor, s->file_position, SEEK_SET) < 0) {
            s->flags |= AL_S_ERR;
            return -1;
        }
        return end + buffered;
    }
    return s->file_position - s->read_count;
}

int seof(al_stream *s) {
    return (s->flags & AL_S_EOF) != 0;
}
int serror(al_stream *s) {
    return (s->flags & AL_S_ERR) != 0;
}
void sclearerr(al_stream *s) {
    s->flags &= ~(AL_S_EOF | AL_S_ERR);
}

int stream_is_binary(al_stream *s) {
    // The kind of stream is tested before AL_S_TEXT, so the text flag of the mode counts only for
    // plain files.
    if (s->flags & AL_S_CONN) return 0;
    if (s->flags & AL_S_MEM) return 1;
    if (s->flags & AL_S_REMOTE) return r_is_binary(s);
    return (s->flags & AL_S_TEXT) ? 0 : 1;
}

int sfileno(al_stream *s) {
    // Remote and memory descriptors are not operating system files, so their values must not be
    // handed out as such.
    if (s->flags & (AL_S_REMOTE | AL_S_MEM)) return -1;
    if (s->flags & AL_S_CONN) return s->os_fd;
    if (s->descriptor < 0 || s->descriptor > INT_MAX) return -1;
    return static_cast<int>(s->descriptor);
}

void stream_set_os_fd(al_stream *s, int fd) {
    s->os_fd = fd;
}

int sput_short(int value, al_stream *s) {
    // The high byte goes first: 0x1234 is sent as 0x12, 0x34. Bits above the low 16 are dropped.
    unsigned char b[2] = {static_cast<unsigned char>((value >> 8) & 0xff),
                          static_cast<unsigned char>(value & 0xff)};
    if (sputc(b[0], s) < 0 || sputc(b[1], s) < 0) return -1;
    return 0;
}

int sput_long(int32_t value, al_stream *s) {
    // Shifting the unsigned form keeps the bit pattern of negative values: -2 goes out as ff ff ff
    // fe, and sget_long turns that back into -2.
    auto u = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        if (sputc(static_cast<int>((u >> shift) & 0xff), s) < 0) return -1;
    return 0;
}

int sget_short(al_stream *s) {
    int hi = sgetc(s);
    if (hi < 0) return -1;
    int lo = sgetc(s);
    if (lo < 0) return -1;
    // The result is 0 to 65535, never sign-extended, so -1 is free to mean failure; a -2 written
    // by sput_short comes back as 65534.
    return (hi << 8) | lo;
}

int32_t sget_long(al_stream *s) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        int c = sgetc(s);
        if (c < 0) return -1;
        u = (u << 8) | static_cast<uint32_t>(c);
    }
    return static_cast<int32_t>(u);
}

int sput_string(const char *text, al_stream *s) {
    // The terminator is sent too, as it is what sget_string looks for to find the end.
    size_t n = std::strlen(text) + 1;
    if (n > LONG_MAX) {
        errno = EINVAL;
        return -1;
    }
    return swrite(s, text, static_cast<long>(n)) < 0 ? -1 : 0;
}

int sget_string(char *buffer, int size, al_stream *s) {
    if (buffer == nullptr || size <= 0) {
        errno = EINVAL;
        return -1;
    }
    int n = 0;
    bool too_long = false;
    for (;;) {
        int c = sgetc(s);
        if (c < 0) {
            buffer[n] = '\0';
            return -1;
        }
        if (c == 0) break;
        // Bytes that do not fit are still read up to the terminator, so the next item starts at
        // the right place. With size 4, "abcdef" stores "abc" and returns -2.
        if (n < size - 1)
            buffer[n++] = static_cast<char>(c);
        else
            too_long = true;
    }
    buffer[n] = '\0';
    if (too_long) {
        errno = ENAMETOOLONG;
        return -2;
    }
    return 0;
}

int sget_string_n(char *buffer, int size, al_stream *s) {
    return sget_string(buffer, size, s);
}

}  // extern "C"
