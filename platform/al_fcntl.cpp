// Record locks on byte ranges of files, and the directory tree scan (see al_fcntl.h).
#include "platform/al_fcntl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/hal_fs.h"

namespace {

constexpr const char *kSource = "al_fcntl";
constexpr const char *kKeyword = "fcntl";

// What the library knows of a descriptor that has locked: the file it named at its first
// request, and the process that locked through it. A descriptor without a record never locked,
// and WinClose only closes it.
struct LockRecord {
    int32_t in_use;
    pid_t owner;
    dev_t device;
    ino_t inode;
};

// Indexed by descriptor; grown to descriptor + 1 entries, zero-filled, from the default group.
LockRecord *g_records = nullptr;
int g_record_count = 0;

// The descriptor's record, or null when it has none and `create` is false. With `create` the
// table is grown as needed; null with ENOLCK when it cannot be.
LockRecord *lock_record(int fd, bool create) {
    if (fd < g_record_count) return g_records[fd].in_use || create ? &g_records[fd] : nullptr;
    if (!create) return nullptr;
    const int64_t bytes = static_cast<int64_t>(fd + 1) * static_cast<int64_t>(sizeof(LockRecord));
    if (bytes > INT32_MAX) {
        errno = ENOLCK;
        return nullptr;
    }
    auto *table = static_cast<LockRecord *>(
        al_alloc(static_cast<int32_t>(bytes), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (table == nullptr) {
        errno = ENOLCK;
        return nullptr;
    }
    if (g_records != nullptr) {
        std::memcpy(table, g_records, sizeof(LockRecord) * static_cast<size_t>(g_record_count));
        al_free(g_records);
    }
    g_records = table;
    g_record_count = fd + 1;
    return &g_records[fd];
}

void release_record(int fd) {
    if (fd >= 0 && fd < g_record_count) std::memset(&g_records[fd], 0, sizeof(LockRecord));
}

short kernel_type(int type) {
    switch (type) {
        case AL_F_RDLCK:
            return F_RDLCK;
        case AL_F_WRLCK:
            return F_WRLCK;
        default:
            return F_UNLCK;
    }
}

// The absolute range of a request: `start` and `length` (0 = to the end of the file and beyond).
// False with errno set when the current position or the size cannot be read or the range would
// start before byte 0.
bool absolute_range(const al_flock &request, int fd, const struct stat &st, int64_t &start,
                    int64_t &length) {
    start = request.l_start;
    length = request.l_len;
    if (request.l_whence == SEEK_CUR) {
        const off_t position = lseek(fd, 0, SEEK_CUR);
        if (position < 0) return false;
        start += position;
    } else if (request.l_whence == SEEK_END) {
        start += st.st_size;
    }
    if (length < 0) {
        start += length;
        length = -length;
    }
    if (start < 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int WinFcntl(int fd, int command, const al_flock *request) {
    if (command != AL_F_SETLK || request == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (request->l_type < AL_F_UNLCK || request->l_type > AL_F_WRLCK) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Unsupported action %d", request->l_type);
        errno = EINVAL;
        return -1;
    }
    return WinSetlk(request, fd, command);
}

int WinSetlk(const al_flock *request, int fd, int command) {
    if ((command != AL_F_SETLK && command != AL_F_SETLKW) || request == nullptr ||
        request->l_type < AL_F_UNLCK || request->l_type > AL_F_WRLCK || request->l_whence < 0 ||
        request->l_whence > 2) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        errno = EBADF;
        return -1;
    }
    LockRecord *record = lock_record(fd, true);
    if (record == nullptr) return -1;
    if (!record->in_use || record->owner != getpid()) {
        // First request, or the first in a child that inherited the descriptor: the locks of an
        // inherited descriptor are shared with the parent, so the child takes them over here.
        record->in_use = 1;
        record->owner = getpid();
        record->device = st.st_dev;
        record->inode = st.st_ino;
    } else if (record->device != st.st_dev || record->inode != st.st_ino) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "WinSetlk( ): File Handle has changed");
        errno = EBADF;
        return -1;
    }

    int64_t start = 0;
    int64_t length = 0;
    if (!absolute_range(*request, fd, st, start, length)) return -1;

    struct flock fl;
    std::memset(&fl, 0, sizeof fl);  // l_pid must be 0 for open-file-description locks
    fl.l_type = kernel_type(request->l_type);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    if (fcntl(fd, command == AL_F_SETLKW ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;

    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
        errno = EACCES;  // held by someone else: an expected answer, not logged
        return -1;
    }
    if (error != EINTR) {
        if (request->l_type == AL_F_UNLCK)
            Log_mesg(kSource, __LINE__, kKeyword, 0, "UnlockFile: error %d", error);
        else
            Log_mesg(kSource, __LINE__, kKeyword, 0, "LockFileEx failed: error %d", error);
    }
    errno = error;
    return -1;
}

int WinClose(int fd) {
    const LockRecord *record = lock_record(fd, false);
    // A child closing a descriptor it inherited leaves the parent's locks alone.
    if (record != nullptr && record->owner == getpid()) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;  // start 0, length 0: the whole file
        if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
            Log_mesg(kSource, __LINE__, kKeyword, 0, "UnlockFile: error %d", errno);
        release_record(fd);
    }
    return close(fd);
}

int WinScanTree(int depth, const char *path) {
    if (depth > AL_SCAN_TREE_DEPTH_MAX) {
        errno = EINVAL;
        return -1;
    }
    if (depth == 0) depth = AL_SCAN_TREE_DEPTH_MAX;
    return HAL_scan_tree(path, nullptr, -1, depth, HAL_KIND_DIR | HAL_KIND_FILE);
}

}  // extern "C"
