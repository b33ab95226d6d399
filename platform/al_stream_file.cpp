// Local files as streams: the run-time callbacks, opening by name through the name explosion,
// wrapping open descriptors, the last resolved path and the descriptor helpers.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_stream_internal.h"
#include "platform/al_stream_remote.h"

namespace {

// Process-wide and empty until the first path is stored. Each successful sopen or explosion may
// replace it, so code that must keep the text copies it with get_last_sopen_path or brackets its
// work with the save and restore pair.
char g_last_path[AL_STREAM_PATH_MAX];

// Room for the resolved name of a remote file: the host, '!' and the server's full path.
constexpr int kResolvedSize = 4096 + 256;

}  // namespace

extern "C" {

// The path must not be null. An empty one clears the stored path.
void stream_set_last_path(const char *path) {
    size_t i = 0;
    // The bound keeps the last element free for the terminator, so a 300-character path is cut to
    // its first 255 characters.
    for (; path[i] != '\0' && i < AL_STREAM_PATH_MAX - 1; ++i)
        g_last_path[i] = path[i] == '\\' ? '/' : path[i];
    g_last_path[i] = '\0';
}

void stream_save_caller_state(stream_caller_state *state) {
    state->saved_errno = errno;
    get_last_sopen_path(sizeof state->last_path, state->last_path);
}

// Sets errno last, so that nothing done while restoring can change the value the caller will
// report.
void stream_restore_caller_state(const stream_caller_state *state) {
    stream_set_last_path(state->last_path);
    errno = state->saved_errno;
}

char *get_last_sopen_path(int size, char *buffer) {
    if (buffer == nullptr || size <= 0) return buffer;
    size_t n = std::strlen(g_last_path);
    // The size counts the terminator: with size 4, "/a/bcd" comes back as "/a/".
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, g_last_path, n);
    buffer[n] = '\0';
    return buffer;
}

// Runs one step of the explosion and then the finishing call, so later alternatives are not looked
// at. The result points into the shared buffer, not to a private copy: the next stored path
// overwrites it.
const char *get_explode_fname(const char *name) {
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    explode_state st{};
    char path[AL_STREAM_PATH_MAX];
    if (!_explode_fname(path, name, "get_explode_fname", 0, &st)) return nullptr;
    _explode_fname(path, name, "get_explode_fname", 1, &st);
    return g_last_path;
}

long stream_fd_read(intptr_t fd, void *buffer, long size) {
    for (;;) {
        ssize_t r = read(static_cast<int>(fd), buffer, static_cast<size_t>(size));
        // A signal that arrives before any byte is transferred gives EINTR, and the call is
        // repeated. Short counts and other errors go back to the stream as they are.
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

long stream_fd_write(intptr_t fd, const void *bytes, long size) {
    for (;;) {
        ssize_t r = write(static_cast<int>(fd), bytes, static_cast<size_t>(size));
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

int64_t stream_fd_seek(intptr_t fd, int64_t offset, int whence) {
    return lseek(static_cast<int>(fd), static_cast<off_t>(offset), whence);
}

int stream_fd_close(intptr_t fd) {
    return close(static_cast<int>(fd));
}

// Each turn of the loop takes one alternative from the explosion and tries to open it, remotely or
// locally. The first success ends the search; a failure leaves its errno for the next turn, so the
// last one set is what the caller sees.
al_stream *sopen(const char *name, const char *mode, int buffer_size) {
    if (name == nullptr || stream_mode_lookup(mode) == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // ":user:passwd:khu@machine!path": only the part after the last '@' is a name to explode.
    const char *to_explode = name;
    std::string logon;
    if (!stream_split_logon(name, &logon, &to_explode)) return nullptr;
    explode_state st{};
    char path[AL_STREAM_PATH_MAX];
    errno = 0;
    while (_explode_fname(path, to_explode, "sopen", 0, &st)) {
        al_debug(0x400, "explode: %s, %s, %s\n", name, mode, path);
        int e = 0;
        // A logon part makes the name remote even when the exploded path itself does not look so.
        if (!logon.empty() || stream_name_is_remote(path)) {
            // On the host's file server, with the logon part back in front.
            char resolved[kResolvedSize];
            al_stream *s = r_sopen((logon + path).c_str(), mode, resolved, sizeof resolved);
            if (s != nullptr) {
                _explode_fname(path, to_explode, "sopen", 1, &st);
                // Records the name as the server resolved it, in place of the one that was sent.
                stream_set_last_path(resolved);
                al_debug(0x400, "sopen(%s, \"%-3.3s\") 0x%p\n", name, mode, static_cast<void *>(s));
                al_debug(0x80000, "sopen(%s, \"%-3.3s\") 0x%p\n", name, mode,
                         static_cast<void *>(s));
                return s;
            }
            e = errno;
        } else {
            int code = 0;
            // The stream comes first because creating it yields the open code that open needs. Its
            // descriptor stays -1 until the open succeeds, so sclose on the failure path has none
            // to close.
            al_stream *s = stream_create(buffer_size, -1, mode, 0, stream_fd_read, stream_fd_write,
                                         stream_fd_seek, stream_fd_close, &code);
            if (s == nullptr) return nullptr;
            int fd = open(path, stream_open_flags(code) | O_CLOEXEC, 0666);
            // Taken at once, since the tracing and sclose that follow may change errno.
            e = fd < 0 ? errno : 0;
            al_debug(0x400, "open(%s,\"%-3.3s\"), fd %d errno %d\n", path, mode, fd, e);
            if (fd >= 0) {
                s->descriptor = fd;
                _explode_fname(path, to_explode, "sopen", 1, &st);
                al_debug(0x400, "sopen(%s, \"%-3.3s\") 0x%p\n", name, mode, static_cast<void *>(s));
                al_debug(0x80000, "sopen(%s, \"%-3.3s\") 0x%p\n", name, mode,
                         static_cast<void *>(s));
                return s;
            }
            sclose(s);
        }
        errno = e;
        // With "/a/x;/b/x" and mode "wb", EACCES on /a/x ends the search, while ENOENT moves on to
        // /b/x. Modes without 'w' go on after either error.
        if (e == EACCES && std::strchr(mode, 'w') != nullptr) {
            // The file is there but refuses writing: a later alternative would silently write
            // somewhere else.
            if (!(st.flags & (EXPLODE_NOLOG | EXPLODE_NOSYSLOG)))
                Log_mesg("al_fpath", __LINE__, "sopen", 0, "\nError during %s(%s, %s)", "sopen",
                         name, path);
            errno = e;
            return nullptr;
        }
    }
    // Covers a name that gave no path to try and left no error behind.
    if (errno == 0) errno = ENOENT;
    return nullptr;
}

al_stream *sopen_default(const char *name, const char *mode) {
    return sopen(name, mode, -1);
}

// Derives the mode from the descriptor's access mode and O_APPEND: write-only with O_APPEND gives
// "ab", read-write without it "rb+". Nothing is reopened, so "wb" does not truncate here. On a
// null return the descriptor is still open and remains the caller's.
al_stream *sopen_fd_flags(const char *name, int fd, int *open_flags) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        errno = EBADF;
        return nullptr;
    }
    const char *mode;
    switch (fl & O_ACCMODE) {
        case O_RDONLY:
            mode = "rb";
            break;
        case O_WRONLY:
            mode = (fl & O_APPEND) ? "ab" : "wb";
            break;
        default:
            mode = (fl & O_APPEND) ? "ab+" : "rb+";
            break;
    }
    al_stream *s = stream_create(-1, fd, mode, 0, stream_fd_read, stream_fd_write, stream_fd_seek,
                                 stream_fd_close, nullptr);
    if (s == nullptr) return nullptr;
    // Moving by 0 from the current place only asks for the position; a descriptor already at byte
    // 100 gives a stream that starts at 100.
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 && errno == ESPIPE) {
        // A pipe or socket: no positions, the descriptor is what sfileno reports.
        s->flags |= AL_S_CONN;
        s->os_fd = fd;
    }
    s->file_position = at > 0 ? at : 0;
    if (open_flags != nullptr) *open_flags = fl;
    al_debug(0x400, "sopen(%s, \"%-3.3s\") 0x%p\n", name != nullptr ? name : "", mode,
             static_cast<void *>(s));
    return s;
}

al_stream *sopen_fd(const char *name, int fd) {
    return sopen_fd_flags(name, fd, nullptr);
}

intptr_t fd_to_os_handle(int fd) {
    return fd;
}

static int set_cloexec(int fd, bool on) {
    int f = fcntl(fd, F_GETFD);
    if (f < 0) return -1;
    // Changes the one bit in the flags just read, so that other descriptor flags are kept.
    f = on ? (f | FD_CLOEXEC) : (f & ~FD_CLOEXEC);
    return fcntl(fd, F_SETFD, f) < 0 ? -1 : 0;
}

int fd_make_inheritable(int fd) {
    return set_cloexec(fd, false);
}
int fd_make_not_inheritable(int fd) {
    return set_cloexec(fd, true);
}

}  // extern "C"
