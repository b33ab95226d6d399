// File operations by name: stat, access, directories, remove, rename, copy, directory scans, drive
// details and record locks. Every name is exploded first and leaves its path as the last resolved
// path; a name on a remote file server goes to that server.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_stream.h"
#include "platform/al_stream_internal.h"
#include "platform/al_stream_remote.h"
#include "platform/hal_fs.h"

namespace {

// AL_ZERO matters for al_stream_dir: a local scan does not set `remote`, and the scan calls take a
// null there as the mark of a local scan.
constexpr uint32_t kBlockFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;

// The first path of a name into `path`; false with errno when it has none.
bool first_path(const char *name, const char *context, char *path) {
    if (name == nullptr || name[0] == '\0') {
        errno = name == nullptr ? EINVAL : ENOENT;
        return false;
    }
    if (name[0] == ':') {  // logon form: always remote
        std::strncpy(path, name, AL_STREAM_PATH_MAX - 1);
        path[AL_STREAM_PATH_MAX - 1] = '\0';
        return true;
    }
    explode_state st{};
    int e = errno;
    // Cleared so that an error left by the failed walk can be told from none at all; the latter
    // becomes ENOENT. On success the caller's errno is put back.
    errno = 0;
    if (!_explode_fname(path, name, context, 0, &st)) {
        if (errno == 0) errno = ENOENT;
        return false;
    }
    // Only the first candidate is wanted, so the walk held in `st` is ended here before it has run
    // out.
    _explode_fname(path, name, context, 1, &st);
    errno = e;
    return true;
}

// A leading ':' counts even without a '!', so a malformed logon name is handed to the remote calls
// and refused there, and is not tried as a local path.
bool is_remote(const char *path) {
    return path[0] == ':' || stream_name_is_remote(path);
}

// The file-system layer's kind mask for a mask of stream entry types, and back.
int kind_mask(int type_mask) {
    return ((type_mask & AL_DIRENT_FILE) ? HAL_KIND_FILE : 0) |
           ((type_mask & AL_DIRENT_DIR) ? HAL_KIND_DIR : 0) |
           ((type_mask & AL_DIRENT_OTHER) ? HAL_KIND_OTHER : 0);
}

int entry_type(int kind) {
    if (kind == HAL_KIND_DIR) return AL_DIRENT_DIR;
    if (kind == HAL_KIND_FILE) return AL_DIRENT_FILE;
    return AL_DIRENT_OTHER;
}

// Copies one file to another through two streams. 0, -1 when either cannot be opened, 253 on a
// read failure, 254 on a write failure; after 253 or 254 the target is removed.
int copy_through_streams(const char *from, const char *to) {
    // The source is opened first, so that a missing source leaves an existing target untouched:
    // opening with "wb" truncates.
    al_stream *in = sopen(from, "rb", -1);
    if (in == nullptr) return -1;
    al_stream *out = sopen(to, "wb", -1);
    if (out == nullptr) {
        int e = errno;
        sclose(in);
        errno = e;
        return -1;
    }
    char target[AL_STREAM_PATH_MAX];
    // Has to follow the open of the target at once: another open would replace the last path, and
    // the unlink below needs the place that `to` really led to.
    get_last_sopen_path(sizeof target, target);
    char piece[4096];
    int rc = 0;
    for (;;) {
        long n = sread(in, sizeof piece, piece);
        if (n > 0 && swrite(out, piece, n) != n) {
            rc = 254;
            break;
        }
        // A short piece means the end or an error, and serror tells which. A file of 10000 bytes
        // gives 4096, 4096 and 1808, and the last of these ends the loop after it has been
        // written.
        if (n < static_cast<long>(sizeof piece)) {
            if (serror(in)) rc = 253;
            break;
        }
    }
    int e = errno;
    sclose(in);
    if (out->flags & AL_S_REMOTE) {
        // The server that holds the target removes it.
        if (sclose_remote_target(out, rc != 0) != 0 && rc == 0) {
            rc = 254;
            e = errno;
        }
    } else {
        // Closing can still write buffered bytes, so a failure here counts as a write failure,
        // unless an earlier one is already recorded in rc.
        if (sclose(out) != 0 && rc == 0) {
            rc = 254;
            e = errno;
        }
        if (rc != 0) unlink(target);
    }
    if (rc != 0) errno = e;
    return rc;
}

}  // namespace

// A local scan lives in a scan slot of the file-system layer.
struct al_stream_dir {
    int slot;                // a local scan: its scan slot
    int mask;                // the mask the scan was opened with
    al_remote_scan *remote;  // a scan on a file server: the entries come from there
};

extern "C" {

// Unlike the calls built on first_path, this tries each candidate of the name in turn until one
// can be examined. If none can, errno is that of the last one tried: ENOENT from the first and
// EACCES from the second gives EACCES. A logon name skips the walk and goes straight to the
// server.
int stream_stat_with_explode(const char *name, struct stat *st) {
    if (name == nullptr || st == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (name[0] == ':') return r_stat(name, st);
    explode_state state{};
    char path[AL_STREAM_PATH_MAX];
    int err = ENOENT;
    while (_explode_fname(path, name, "stream_stat", 0, &state)) {
        if (is_remote(path)) {
            if (r_stat(path, st) == 0) {
                _explode_fname(path, name, "stream_stat", 1, &state);
                return 0;
            }
            err = errno;
            continue;
        }
        if (stat(path, st) == 0) {
            _explode_fname(path, name, "stream_stat", 1, &state);
            return 0;
        }
        err = errno;
    }
    errno = err;
    return -1;
}

int stream_fstat(al_stream *s, struct stat *st) {
    if (s->flags & AL_S_REMOTE) return r_fstat(s, st);
    int fd = sfileno(s);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return fstat(fd, st);
}

int stream_access(const char *name) {
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_access", path)) return -1;
    // 6 is R_OK | W_OK, the same question the local branch asks.
    if (is_remote(path)) return r_access(path, 6);
    return access(path, R_OK | W_OK) == 0 ? 0 : -1;
}

int stream_mkdirs(const char *name) {
    char path[AL_STREAM_PATH_MAX];
    // first_path would report ENOENT for an empty name; here it is EINVAL.
    if (name != nullptr && name[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    if (!first_path(name, "stream_mkdirs", path)) return -1;
    if (is_remote(path)) return r_mkdirs(path);
    return make_path_dirs(path);
}

int stream_remove(const char *name) {
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_remove", path)) return -1;
    if (is_remote(path)) return r_remove(path);
    return unlink(path) == 0 ? 0 : -1;
}

// Success is 1 here, locally and remotely, while stream_remove returns 0.
int stream_rmdir(const char *name) {
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_rmdir", path)) return -1;
    if (is_remote(path)) return r_rmdir(path);
    return rmdir(path) == 0 ? 1 : -1;
}

int stream_chmod(const char *name, int mode) {
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_chmod", path)) return -1;
    if (is_remote(path)) return r_chmod(path, mode & 07777);
    return chmod(path, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : -1;
}

int stream_chown(const char *name, const char *owner, const char *group) {
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_chown", path)) return -1;
    if (is_remote(path)) return r_chown(path, owner, group);
    return 0;  // ownership of local files is left to the system
}

// The result is 0; -1 when a name has no path or a stream cannot be opened; -3 when both names are
// remote and a server could not be reached or the copy on it failed; or 253 and 254 from
// copy_through_streams.
int stream_copy(const char *from, const char *to) {
    char src[AL_STREAM_PATH_MAX], dst[AL_STREAM_PATH_MAX];
    if (!first_path(from, "stream_copy", src) || !first_path(to, "stream_copy", dst)) return -1;
    if (is_remote(src) && is_remote(dst)) {
        // One server copies by itself; between two servers the bytes go through this process.
        const int same = same_file_server(src, dst);
        if (same < 0) return -3;
        if (same == 1) return r_copy(src, dst) == 0 ? 0 : -3;
    }
    if (!is_remote(src) && !is_remote(dst)) {
        // Copying a file onto itself would truncate it before reading it.
        struct stat a, b;
        if (stat(src, &a) == 0 && stat(dst, &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino) {
            errno = EPERM;
            return 0;
        }
    }
    return copy_through_streams(from, to);
}

// Tries the direct way first: one server moves the file itself, and two local paths use rename.
// Other pairs are copied and the source is then removed; -4 means that the copy succeeded but the
// removal of the source failed.
int stream_rename(const char *from, const char *to) {
    char src[AL_STREAM_PATH_MAX], dst[AL_STREAM_PATH_MAX];
    if (!first_path(from, "stream_rename", src) || !first_path(to, "stream_rename", dst)) return -1;
    if (is_remote(src) && is_remote(dst)) {
        const int same = same_file_server(src, dst);
        if (same < 0) return -3;
        if (same == 1) return r_move(src, dst) == 0 ? 0 : -3;
    }
    if (is_remote(src) || is_remote(dst)) {
        int rc = copy_through_streams(from, to);
        if (rc != 0) return rc;
        return stream_remove(from) == 0 ? 0 : -4;
    }
    if (rename(src, dst) == 0) return 0;
    // EXDEV means that the two paths lie on different file systems, where rename cannot work but a
    // copy can. Other errors are final.
    if (errno != EXDEV) return -1;
    int rc = copy_through_streams(src, dst);
    if (rc != 0) return rc;
    return unlink(src) == 0 ? 0 : -4;
}

al_stream_dir *stream_opendir(const char *name, int type_mask) {
    if (type_mask < 0 || type_mask > 6) {
        errno = EINVAL;
        return nullptr;
    }
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_opendir", path)) return nullptr;
    if (is_remote(path)) {
        al_remote_scan *scan = r_opendir(path, type_mask);
        if (scan == nullptr) return nullptr;
        auto *dir =
            static_cast<al_stream_dir *>(al_alloc(sizeof(al_stream_dir), kBlockFlags, 0, nullptr));
        if (dir == nullptr) {
            // The server already holds the scan, so it has to be closed there too.
            r_closedir(scan);
            errno = ENOMEM;
            return nullptr;
        }
        dir->remote = scan;
        dir->mask = type_mask;
        return dir;
    }
    auto *dir =
        static_cast<al_stream_dir *>(al_alloc(sizeof(al_stream_dir), kBlockFlags, 0, nullptr));
    if (dir == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    dir->slot = HAL_opendir(nullptr, path, kind_mask(type_mask));
    if (dir->slot < 0) {
        const int e = errno;
        al_free(dir);
        errno = e;
        return nullptr;
    }
    return dir;
}

// `type_mask` filters this call. `type`, `size` and `mtime` may each be null. A null result can be
// the end or a failure; for a remote scan errno 0 marks the end.
const char *stream_readdir(al_stream_dir *dir, int type_mask, int *type, int64_t *size,
                           int64_t *mtime) {
    if (dir == nullptr || type_mask < 0 || type_mask > 6) {
        errno = EINVAL;
        return nullptr;
    }
    if (dir->remote != nullptr) return r_readdir(dir->remote, type_mask, type, size, mtime);
    const hal_dirent *e = HAL_readdir(dir->slot, kind_mask(type_mask));
    if (e == nullptr) return nullptr;
    if (type != nullptr) *type = entry_type(e->kind);
    if (size != nullptr) *size = e->size;
    if (mtime != nullptr) *mtime = e->mtime;
    return e->name;
}

int stream_rewinddir(al_stream_dir *dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (dir->remote != nullptr) return r_rewinddir(dir->remote);
    return HAL_rewinddir(dir->slot) == 0 ? 0 : -1;
}

// The record is freed whatever the server answers, so `dir` must not be used again even after -1.
int stream_closedir(al_stream_dir *dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int rc = 0;
    if (dir->remote != nullptr)
        rc = r_closedir(dir->remote);
    else
        HAL_closedir(dir->slot);
    al_free(dir);
    return rc;
}

int stream_drive_info(const char *name, int *type, char *volume, int volume_size,
                      uint32_t *serial) {
    char path[AL_STREAM_PATH_MAX];
    if (!first_path(name, "stream_drive_info", path)) return -1;
    if (is_remote(path)) return r_drive_info(path, type, volume, volume_size, serial);
    return HAL_drive_info(path, type, volume, volume_size, serial);
}

}  // extern "C"

namespace {

// Stands in for the record locks of the lock module: one open-file-description lock, no wait.
int record_lock(al_stream *s, short kind, int type, int64_t start, int64_t length) {
    // A lock on a remote file is taken by its server; `kind` then merely tells locking from
    // unlocking, and `type` travels along.
    if (s->flags & AL_S_REMOTE)
        return r_lock(s, kind == F_UNLCK ? FS_UNLOCK : FS_LOCK, type, start, length);
    int fd = sfileno(s);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Zeroed because types 3 and 4 keep start 0 and length 0, which fcntl takes as the whole file,
    // and because open-file-description locks require l_pid to be 0.
    struct flock fl {};
    if (type == 1 || type == 2) {
        if (start < 0 || length <= 0) {
            errno = EINVAL;
            return -1;
        }
        fl.l_start = static_cast<off_t>(start);
        fl.l_len = static_cast<off_t>(length);
    } else if (type != 3 && type != 4) {
        errno = EINVAL;
        return -1;
    }
    // Odd types are shared, even ones exclusive: type 1 gives F_RDLCK on a range, type 4 gives
    // F_WRLCK on the whole file. An unlock keeps F_UNLCK.
    if (kind != F_UNLCK) kind = (type == 1 || type == 3) ? F_RDLCK : F_WRLCK;
    fl.l_type = kind;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    // POSIX lets a conflict show as either error; callers get the one that r_test_lock uses as
    // well.
    if (errno == EAGAIN) errno = EACCES;
    return -1;
}

}  // namespace

extern "C" {

// F_WRLCK here just says that this is not an unlock; record_lock picks the real kind from `type`.
int stream_lock(al_stream *s, int type, int64_t start, int64_t length) {
    return record_lock(s, F_WRLCK, type, start, length);
}

int stream_unlock(al_stream *s, int type, int64_t start, int64_t length) {
    return record_lock(s, F_UNLCK, type, start, length);
}

int stream_test_lock(al_stream *s, int type, int64_t start, int64_t length) {
    if (s->flags & AL_S_REMOTE) return r_test_lock(s, type, start, length);
    errno = EINVAL;
    return -1;
}

}  // extern "C"
