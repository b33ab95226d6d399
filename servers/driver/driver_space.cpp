/*
 * Wraps SQLite's default VFS in a second one that forwards its calls unchanged and remembers, per
 * thread, when a file operation ran out of space. The first call of space_watch_vfs() finds the
 * default VFS and registers the wrapper. From then on w_open pairs each file SQLite opens with the
 * real one, and the w_ file methods hand the work to that real file. Results of operations that
 * can need disk space go through watched(), which sets the thread's flag; take_space_failure()
 * reads it on the same thread.
 */
#include "servers/driver/driver_space.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace driver {
namespace {

// Sticky: a later successful operation does not reset it, so a failure early in a request is still
// seen at its end unless it is taken or cleared in between.
thread_local bool t_space_failed = false;

// Set once in register_watch(), before SQLite can call any w_ function, and only read afterwards.
// SQLite keeps the address of g_watch while it is registered, hence the static storage.
sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_watch;

// A file of the watching layer: SQLite's own file of the default layer follows it.
struct WatchFile {
    // Must stay the first member: SQLite only knows a sqlite3_file pointer, and real_of() casts it
    // back to the WatchFile.
    sqlite3_file base;
    // Points into the same allocation, just behind this struct, so it is not freed on its own.
    sqlite3_file *real;
};

sqlite3_file *real_of(sqlite3_file *f) {
    return reinterpret_cast<WatchFile *>(f)->real;
}

// Notes a failure for want of space; returns rc as it was.
int watched(int rc, int saved_errno) {
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff gives 10, SQLITE_IOERR.
    if (rc == SQLITE_FULL ||
        ((rc & 0xff) == SQLITE_IOERR &&
         (saved_errno == ENOSPC || saved_errno == EDQUOT || saved_errno == EFBIG)))
        t_space_failed = true;
    return rc;
}

int w_close(sqlite3_file *f) {
    sqlite3_file *r = real_of(f);
    return r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
}
int w_read(sqlite3_file *f, void *buf, int n, sqlite3_int64 at) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xRead(r, buf, n, at);
}
int w_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 at) {
    sqlite3_file *r = real_of(f);
    // Successful system calls leave errno alone, so an old ENOSPC could otherwise be blamed for an
    // unrelated I/O error of this write. The other watched calls reset it for the same reason.
    errno = 0;
    const int rc = r->pMethods->xWrite(r, buf, n, at);
    return watched(rc, errno);
}
int w_truncate(sqlite3_file *f, sqlite3_int64 size) {
    sqlite3_file *r = real_of(f);
    errno = 0;
    const int rc = r->pMethods->xTruncate(r, size);
    return watched(rc, errno);
}
int w_sync(sqlite3_file *f, int flags) {
    sqlite3_file *r = real_of(f);
    errno = 0;
    const int rc = r->pMethods->xSync(r, flags);
    return watched(rc, errno);
}
int w_file_size(sqlite3_file *f, sqlite3_int64 *size) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xFileSize(r, size);
}
int w_lock(sqlite3_file *f, int level) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xLock(r, level);
}
int w_unlock(sqlite3_file *f, int level) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xUnlock(r, level);
}
int w_check_reserved(sqlite3_file *f, int *out) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xCheckReservedLock(r, out);
}
int w_file_control(sqlite3_file *f, int op, void *arg) {
    sqlite3_file *r = real_of(f);
    errno = 0;
    const int rc = r->pMethods->xFileControl(r, op, arg);
    // Of the file controls only the size hint may grow the file; results of the others are passed
    // on without touching the flag.
    return op == SQLITE_FCNTL_SIZE_HINT ? watched(rc, errno) : rc;
}
int w_sector_size(sqlite3_file *f) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xSectorSize(r);
}
int w_device(sqlite3_file *f) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xDeviceCharacteristics(r);
}
// Watched because mapping with extend set can enlarge the shared-memory file of a WAL database.
int w_shm_map(sqlite3_file *f, int page, int size, int extend, void volatile **out) {
    sqlite3_file *r = real_of(f);
    errno = 0;
    const int rc = r->pMethods->xShmMap(r, page, size, extend, out);
    return watched(rc, errno);
}
int w_shm_lock(sqlite3_file *f, int offset, int n, int flags) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xShmLock(r, offset, n, flags);
}
void w_shm_barrier(sqlite3_file *f) {
    sqlite3_file *r = real_of(f);
    r->pMethods->xShmBarrier(r);
}
int w_shm_unmap(sqlite3_file *f, int remove) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xShmUnmap(r, remove);
}
int w_fetch(sqlite3_file *f, sqlite3_int64 at, int n, void **out) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xFetch(r, at, n, out);
}
int w_unfetch(sqlite3_file *f, sqlite3_int64 at, void *p) {
    sqlite3_file *r = real_of(f);
    return r->pMethods->xUnfetch(r, at, p);
}

// The methods by the version of the default layer's file: a method the real file lacks is not
// offered either.
sqlite3_io_methods methods_of_version(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = w_close;
    m.xRead = w_read;
    m.xWrite = w_write;
    m.xTruncate = w_truncate;
    m.xSync = w_sync;
    m.xFileSize = w_file_size;
    m.xLock = w_lock;
    m.xUnlock = w_unlock;
    m.xCheckReservedLock = w_check_reserved;
    m.xFileControl = w_file_control;
    m.xSectorSize = w_sector_size;
    m.xDeviceCharacteristics = w_device;
    // Shared memory came with version 2 of the method table and memory-mapped reads with version
    // 3; below those versions the pointers stay null from the value initialization.
    if (version >= 2) {
        m.xShmMap = w_shm_map;
        m.xShmLock = w_shm_lock;
        m.xShmBarrier = w_shm_barrier;
        m.xShmUnmap = w_shm_unmap;
    }
    if (version >= 3) {
        m.xFetch = w_fetch;
        m.xUnfetch = w_unfetch;
    }
    return m;
}
// Indexed by version - 1. Open files point into this array, so it must outlive them.
const sqlite3_io_methods g_methods[3] = {methods_of_version(1), methods_of_version(2),
                                         methods_of_version(3)};

int w_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out_flags) {
    auto *w = reinterpret_cast<WatchFile *>(f);
    // SQLite calls xClose after a failed open only when pMethods is set, so it stays null until
    // the real file is open.
    w->base.pMethods = nullptr;
    // The real file starts right after the WatchFile, in the extra bytes that register_watch()
    // reserves through szOsFile.
    w->real = reinterpret_cast<sqlite3_file *>(w + 1);
    std::memset(w->real, 0, static_cast<size_t>(g_real->szOsFile));
    errno = 0;
    const int rc = watched(g_real->xOpen(g_real, name, w->real, flags, out_flags), errno);
    if (rc != SQLITE_OK || w->real->pMethods == nullptr) {
        // A failed open may still leave methods that require a close. SQLite will not call w_close
        // here, as the outer pMethods is null, so the real file is closed at once.
        if (w->real->pMethods != nullptr) w->real->pMethods->xClose(w->real);
        w->real->pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    int version = w->real->pMethods->iVersion;
    // Keeps the index within g_methods: a file of version 4 is served as version 3, by
    // g_methods[2].
    if (version < 1) version = 1;
    if (version > 3) version = 3;
    w->base.pMethods = &g_methods[version - 1];
    return SQLITE_OK;
}
// From here on the VFS-wide calls only swap in g_real as the first argument, since the default
// layer expects its own object; their failures do not set the flag.
int w_delete(sqlite3_vfs *, const char *name, int sync_dir) {
    return g_real->xDelete(g_real, name, sync_dir);
}
int w_access(sqlite3_vfs *, const char *name, int flags, int *out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int w_full_pathname(sqlite3_vfs *, const char *name, int n, char *out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void *w_dl_open(sqlite3_vfs *, const char *name) {
    return g_real->xDlOpen(g_real, name);
}
void w_dl_error(sqlite3_vfs *, int n, char *out) {
    g_real->xDlError(g_real, n, out);
}
void (*w_dl_sym(sqlite3_vfs *, void *handle, const char *name))(void) {
    return g_real->xDlSym(g_real, handle, name);
}
void w_dl_close(sqlite3_vfs *, void *handle) {
    g_real->xDlClose(g_real, handle);
}
int w_randomness(sqlite3_vfs *, int n, char *out) {
    return g_real->xRandomness(g_real, n, out);
}
int w_sleep(sqlite3_vfs *, int us) {
    return g_real->xSleep(g_real, us);
}
int w_current_time(sqlite3_vfs *, double *out) {
    return g_real->xCurrentTime(g_real, out);
}
int w_last_error(sqlite3_vfs *, int n, char *out) {
    return g_real->xGetLastError(g_real, n, out);
}
int w_current_time64(sqlite3_vfs *, sqlite3_int64 *out) {
    return g_real->xCurrentTimeInt64(g_real, out);
}

const char *register_watch() {
    // A null name asks for the current default VFS.
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr) return nullptr;
    g_watch = sqlite3_vfs{};
    // Version 2 ends with xCurrentTimeInt64; the system-call overrides of version 3 are not
    // offered.
    g_watch.iVersion = 2;
    // SQLite allocates this many bytes per file, room for both parts. With a 16-byte WatchFile and
    // a real file of 120 bytes it would be 136.
    g_watch.szOsFile = static_cast<int>(sizeof(WatchFile)) + g_real->szOsFile;
    g_watch.mxPathname = g_real->mxPathname;
    g_watch.zName = "zdb-space-watch";
    g_watch.xOpen = w_open;
    g_watch.xDelete = w_delete;
    g_watch.xAccess = w_access;
    g_watch.xFullPathname = w_full_pathname;
    g_watch.xDlOpen = w_dl_open;
    g_watch.xDlError = w_dl_error;
    g_watch.xDlSym = w_dl_sym;
    g_watch.xDlClose = w_dl_close;
    g_watch.xRandomness = w_randomness;
    g_watch.xSleep = w_sleep;
    g_watch.xCurrentTime = w_current_time;
    g_watch.xGetLastError = w_last_error;
    // The member exists only from version 2 of the real VFS on; when it is null, SQLite falls back
    // to xCurrentTime.
    g_watch.xCurrentTimeInt64 = g_real->iVersion >= 2 ? w_current_time64 : nullptr;
    if (sqlite3_vfs_register(&g_watch, 0) != SQLITE_OK) return nullptr;
    return g_watch.zName;
}

// Takes the layer out of SQLite's list when the driver goes (the in-process driver is unloaded
// while the host's SQLite lives on).
struct Unregister {
    ~Unregister() {
        // g_real is still null when the layer was never asked for, and then there is nothing to
        // take out.
        if (g_real != nullptr) sqlite3_vfs_unregister(&g_watch);
    }
} g_unregister;

}  // namespace

const char *space_watch_vfs() {
    // Threads that arrive together wait for one registration. A null result is kept as well: later
    // calls return it without trying again.
    static std::once_flag once;
    static const char *name = nullptr;
    std::call_once(once, [] { name = register_watch(); });
    return name;
}

// Must run on the thread that did the file work; another thread sees only its own flag.
bool take_space_failure() {
    const bool failed = t_space_failed;
    t_space_failed = false;
    return failed;
}

void clear_space_failure() {
    t_space_failed = false;
}

}  // namespace driver
