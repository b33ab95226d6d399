// The file-system layer: directory scans into 64 slots, tree scans, the drive list and drive data
// from the mount table, moves, copies and access tests (see hal_fs.h).
#include "platform/hal_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/al_fcntl.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

namespace {

constexpr const char *kSource = "hal_fs";
constexpr const char *kDriveList = "\\\\.";
constexpr size_t kCopyPiece = 4096;

// One entry of a slot: the list link and who owns the block, then the visible part, then the
// name's bytes.
struct Entry {
    Entry *next;
    bool caller_owned;
    hal_dirent visible;
};

struct Slot {
    bool in_use;
    Entry *head;
    Entry *tail;
    Entry *last_read;  // the entry HAL_readdir gave last; null before the first
};

Slot g_slots[HAL_SCAN_SLOTS];

hal_rename_fn g_rename = nullptr;

// What a scan finds of one directory entry, before it goes into a slot.
struct Found {
    std::string name;
    uint16_t kind;
    int32_t mode;
    uint32_t size;
    int64_t mtime;
    bool walk;  // a real directory, not a link to one: tree scans descend into it
};

bool selects(int mask, int kind) {
    return mask == 0 || (mask & kind) != 0;
}

bool valid_slot(int slot) {
    return slot >= 0 && slot < HAL_SCAN_SLOTS;
}

int lowest_free_slot() {
    for (int i = 0; i < HAL_SCAN_SLOTS; ++i)
        if (!g_slots[i].in_use) return i;
    return -1;
}

bool executable_extension(const char *name) {
    const char *ext = std::strchr(name, '.');
    if (ext == nullptr) return false;
    for (const char *e : {".exe", ".cmd", ".bat", ".com"})
        if (strcasecmp(ext, e) == 0) return true;
    return false;
}

// The errno a failed directory scan reports.
int scan_error(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ENOENT;
        case ENOMEM:
            return ENOMEM;
        default:
            return EINVAL;
    }
}

// Reads the entries of the directory open at `at` (the descriptor stays the caller's), without
// "." and "..", sorted by name. 0, or the system's error number.
int read_directory_at(int at, std::vector<Found> &out) {
    const int own = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno;
    DIR *d = fdopendir(own);
    if (d == nullptr) {
        const int error = errno;
        close(own);
        return error;
    }
    rewinddir(d);  // the duplicate shares the caller's position
    const int dfd = dirfd(d);
    int error = 0;
    try {
        for (;;) {
            errno = 0;
            const struct dirent *de = readdir(d);
            if (de == nullptr) {
                error = errno;
                break;
            }
            const char *name = de->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            struct stat st;
            if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            bool link = false;
            if (S_ISLNK(st.st_mode)) {
                struct stat target;
                link = true;
                if (fstatat(dfd, name, &target, 0) == 0) st = target;
            }
            Found f;
            f.name = name;
            f.mtime = static_cast<int64_t>(st.st_mtime);
            if (S_ISDIR(st.st_mode)) {
                f.kind = HAL_KIND_DIR;
                f.mode = HAL_MODE_READ | HAL_MODE_WRITE;
                f.size = 0;
                f.walk = !link;
            } else {
                f.kind = S_ISREG(st.st_mode) ? HAL_KIND_FILE : HAL_KIND_OTHER;
                f.mode = HAL_MODE_READ;
                if (faccessat(dfd, name, W_OK, AT_EACCESS) == 0) f.mode |= HAL_MODE_WRITE;
                if (executable_extension(name)) f.mode |= HAL_MODE_EXEC;
                f.size = static_cast<uint32_t>(st.st_size);
                f.walk = false;
            }
            out.push_back(std::move(f));
        }
        std::sort(out.begin(), out.end(),
                  [](const Found &a, const Found &b) { return a.name < b.name; });
    } catch (...) {
        error = ENOMEM;
    }
    closedir(d);
    return error;
}

// Opens the directory `path` for reading (a link to one is followed): the descriptor, or -1 with
// errno.
int open_directory(const char *path) {
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// read_directory_at of the directory `path`.
int read_directory(const char *path, std::vector<Found> &out) {
    const int fd = open_directory(path);
    if (fd < 0) return errno;
    const int error = read_directory_at(fd, out);
    close(fd);
    return error;
}

// File systems of the kernel's own that hold no files of users and are no drives.
bool pseudo_file_system(const char *type) {
    static const char *const kPseudo[] = {
        "proc",     "sysfs",    "cgroup",    "cgroup2",    "devpts",      "devtmpfs",
        "mqueue",   "debugfs",  "tracefs",   "securityfs", "pstore",      "bpf",
        "configfs", "fusectl",  "hugetlbfs", "autofs",     "binfmt_misc", "rpc_pipefs",
        "nsfs",     "efivarfs", "selinuxfs", "nfsd",       "rootfs"};
    for (const char *p : kPseudo)
        if (std::strcmp(type, p) == 0) return true;
    return false;
}

struct Mount {
    std::string dir, source, type;
};

// The mount table in its order. 0, or the error of opening it.
int read_mounts(std::vector<Mount> &out) {
    FILE *f = setmntent("/proc/self/mounts", "r");
    if (f == nullptr) f = setmntent("/etc/mtab", "r");
    if (f == nullptr) return errno != 0 ? errno : ENOENT;
    int error = 0;
    try {
        struct mntent m;
        char buffer[4 * PATH_MAX];
        while (getmntent_r(f, &m, buffer, sizeof buffer) != nullptr)
            out.push_back({m.mnt_dir, m.mnt_fsname, m.mnt_type});
    } catch (...) {
        error = ENOMEM;
    }
    endmntent(f);
    return error;
}

// The drive list: the distinct mount points of real file systems, sorted.
int read_drives(std::vector<Found> &out) {
    std::vector<Mount> mounts;
    if (int error = read_mounts(mounts); error != 0) return error;
    try {
        for (const Mount &m : mounts) {
            if (pseudo_file_system(m.type.c_str())) continue;
            out.push_back({m.dir, HAL_KIND_DIR, HAL_MODE_READ | HAL_MODE_WRITE, 0, 0, false});
        }
        std::sort(out.begin(), out.end(),
                  [](const Found &a, const Found &b) { return a.name < b.name; });
        out.erase(std::unique(out.begin(), out.end(),
                              [](const Found &a, const Found &b) { return a.name == b.name; }),
                  out.end());
    } catch (...) {
        return ENOMEM;
    }
    return 0;
}

// A new entry for `f` under `name`, or null when memory runs out.
Entry *new_entry(hal_alloc_fn alloc, const std::string &name, const Found &f) {
    const size_t bytes = sizeof(Entry) + name.size() + 1;
    if (bytes > INT32_MAX) return nullptr;
    void *block = alloc != nullptr
                      ? alloc(bytes)
                      : al_alloc(static_cast<int32_t>(bytes), AL_DEFAULT | AL_FREEABLE, 0, nullptr);
    if (block == nullptr) return nullptr;
    auto *e = static_cast<Entry *>(block);
    char *text = reinterpret_cast<char *>(e + 1);
    std::memcpy(text, name.c_str(), name.size() + 1);
    e->next = nullptr;
    e->caller_owned = alloc != nullptr;
    e->visible.kind = f.kind;
    e->visible.name_length = static_cast<int32_t>(name.size());
    e->visible.mode = f.mode;
    e->visible.size = f.size;
    e->visible.name = text;
    e->visible.mtime = f.mtime;
    return e;
}

void append(Slot &slot, Entry *e) {
    if (slot.tail != nullptr)
        slot.tail->next = e;
    else
        slot.head = e;
    slot.tail = e;
}

void release(Slot &slot) {
    for (Entry *e = slot.head; e != nullptr;) {
        Entry *next = e->next;
        if (!e->caller_owned) al_free(e);
        e = next;
    }
    slot = Slot{};
}

// Adds the found entries that the mask selects to the slot. False when memory runs out.
bool fill(Slot &slot, hal_alloc_fn alloc, const std::vector<Found> &found, int mask) {
    for (const Found &f : found) {
        if (!selects(mask, f.kind)) continue;
        Entry *e = new_entry(alloc, f.name, f);
        if (e == nullptr) return false;
        append(slot, e);
    }
    return true;
}

std::string join(const std::string &dir, const std::string &name) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + name;
    return dir + "/" + name;
}

// Adds the entries of `found` (the content of `dir`, open at `at`) that the mask selects to the
// slot, each followed by what lies below it down to `depth` - 1 further levels. A directory is
// entered through the descriptor of the one above it and never through a link: one swapped for
// a link after it was listed is not descended into. False when memory runs out.
bool walk(Slot &slot, hal_alloc_fn alloc, const std::string &dir, int at,
          const std::vector<Found> &found, int depth, int mask) {
    for (const Found &f : found) {
        const std::string path = join(dir, f.name);
        if (selects(mask, f.kind)) {
            Entry *e = new_entry(alloc, path, f);
            if (e == nullptr) return false;
            append(slot, e);
        }
        if (!f.walk || depth <= 1) continue;
        const int below_at =
            openat(at, f.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below_at < 0) continue;  // gone, swapped for a link or a file, or not readable
        std::vector<Found> below;
        const int error = read_directory_at(below_at, below);
        bool ok = error != ENOMEM;
        if (ok && error == 0) ok = walk(slot, alloc, path, below_at, below, depth - 1, mask);
        close(below_at);
        if (!ok) return false;
    }
    return true;
}

bool removable_device(dev_t dev) {
    for (const char *tail : {"/removable", "/../removable"}) {
        char path[96];
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u%s", major(dev), minor(dev), tail);
        FILE *f = std::fopen(path, "re");
        if (f == nullptr) continue;
        int value = 0;
        const bool read = std::fscanf(f, "%d", &value) == 1;
        std::fclose(f);
        if (read) return value == 1;
    }
    return false;
}

int drive_type(const std::string &fs_type, dev_t dev) {
    static const char *const kRemote[] = {"nfs",   "nfs4", "cifs",      "smb3",
                                          "smbfs", "9p",   "fuse.sshfs"};
    if (fs_type == "tmpfs" || fs_type == "ramfs") return HAL_DRIVE_RAMDISK;
    for (const char *r : kRemote)
        if (fs_type == r) return HAL_DRIVE_REMOTE;
    if (fs_type == "iso9660" || fs_type == "udf") return HAL_DRIVE_CDROM;
    if (major(dev) != 0 && removable_device(dev)) return HAL_DRIVE_REMOVABLE;
    return HAL_DRIVE_FIXED;
}

// Whether `dir` is `path` or one of its leading directories.
bool mount_holds(const std::string &dir, const std::string &path) {
    if (dir == "/") return true;
    if (path.compare(0, dir.size(), dir) != 0) return false;
    return path.size() == dir.size() || path[dir.size()] == '/';
}

bool write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies everything from `in` to `out` in pieces of 4096 bytes. False with errno set.
bool copy_descriptor(int in, int out) {
    char piece[kCopyPiece];
    for (;;) {
        const ssize_t n = read(in, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(out, piece, static_cast<size_t>(n))) return false;
    }
}

int do_rename(const char *from, const char *to) {
    return g_rename != nullptr ? g_rename(from, to) : rename(from, to);
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The move across file systems: the source copied to a temporary file in the target's directory,
// renamed over the target, then the source removed. 0, or -1 with errno set.
int move_by_copy(const char *target, const char *source, const struct stat &st) {
    if (!S_ISREG(st.st_mode)) {
        errno = EXDEV;  // only files are carried across file systems
        return -1;
    }
    const char *slash = std::strrchr(target, '/');
    std::string temp;
    if (slash == nullptr)
        temp = ".";
    else if (slash == target)
        temp = "/";
    else
        temp.assign(target, static_cast<size_t>(slash - target));
    temp += "/.hal_move.XXXXXX";

    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        WinClose(in);
        errno = e;
        return -1;
    }
    bool ok = copy_descriptor(in, out);
    int e = errno;
    if (ok) fchmod(out, st.st_mode & 07777);  // a file system without modes keeps its own
    WinClose(in);
    if (WinClose(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && do_rename(temp.c_str(), target) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = e;
        return -1;
    }
    return unlink(source) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int HAL_opendir(hal_alloc_fn alloc, const char *path, int kind_mask) {
    const int number = lowest_free_slot();
    if (number < 0) {
        errno = EMFILE;
        return HAL_NO_SLOT;
    }
    if (path == nullptr) {
        errno = EINVAL;
        return HAL_NO_DIR;
    }
    std::vector<Found> found;
    if (std::strcmp(path, kDriveList) == 0) {
        if (int error = read_drives(found); error != 0) {
            errno = error;
            return HAL_NO_SLOT;
        }
    } else if (int error = read_directory(path, found); error != 0) {
        errno = scan_error(error);
        return HAL_NO_DIR;
    }
    Slot &slot = g_slots[number];
    slot = Slot{};
    slot.in_use = true;
    if (!fill(slot, alloc, found, kind_mask)) {
        release(slot);
        errno = ENOMEM;
        return HAL_NO_DIR;
    }
    return number;
}

hal_dirent *HAL_readdir(int slot, int kind_mask) {
    if (!valid_slot(slot) || !g_slots[slot].in_use) return nullptr;
    if (kind_mask < 0 || kind_mask > 6) {
        errno = EINVAL;
        return nullptr;
    }
    Slot &s = g_slots[slot];
    for (;;) {
        Entry *e = s.last_read != nullptr ? s.last_read->next : s.head;
        if (e == nullptr) return nullptr;
        s.last_read = e;
        if (selects(kind_mask, e->visible.kind)) return &e->visible;
    }
}

int HAL_rewinddir(int slot) {
    if (!valid_slot(slot) || !g_slots[slot].in_use) return HAL_BAD_SLOT;
    g_slots[slot].last_read = nullptr;
    return 0;
}

int HAL_closedir(int slot) {
    if (!valid_slot(slot)) return HAL_BAD_SLOT;
    release(g_slots[slot]);
    return 0;
}

int HAL_scan_tree(const char *path, hal_alloc_fn alloc, int result_slot, int depth, int kind_mask) {
    if (depth < 1) return HAL_BAD_DEPTH;
    if (path == nullptr) {
        errno = EINVAL;
        return HAL_NO_DIR;
    }
    if (result_slot != -1 && !valid_slot(result_slot)) {
        errno = EINVAL;
        return HAL_BAD_SLOT;
    }
    std::vector<Found> found;
    const int at = open_directory(path);
    if (int error = at < 0 ? errno : read_directory_at(at, found); error != 0) {
        if (at >= 0) close(at);
        errno = scan_error(error);
        return HAL_NO_DIR;
    }
    const bool taken_here = result_slot == -1;
    if (taken_here) {
        result_slot = lowest_free_slot();
        if (result_slot < 0) {
            close(at);
            errno = EMFILE;
            return HAL_NO_SLOT;
        }
        g_slots[result_slot] = Slot{};
    }
    Slot &slot = g_slots[result_slot];
    slot.in_use = true;
    bool ok = false;
    try {
        ok = walk(slot, alloc, path, at, found, depth, kind_mask);
    } catch (...) {
        ok = false;
    }
    close(at);
    if (!ok) {
        if (taken_here) release(slot);
        errno = ENOMEM;
        return HAL_NO_DIR;
    }
    return result_slot;
}

int HAL_drive_info(const char *path, int *type, char *volume, int volume_size, uint32_t *serial) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        const int e = errno;
        const bool missing = e == ENOENT || e == ENOTDIR;
        if (type != nullptr) *type = missing ? HAL_DRIVE_NO_ROOT : HAL_DRIVE_UNKNOWN;
        errno = missing ? ENOENT : e;
        return -1;
    }
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) return -1;

    std::string where = path;
    if (char *real = realpath(path, nullptr); real != nullptr) {
        where = real;
        std::free(real);
    }
    std::vector<Mount> mounts;
    read_mounts(mounts);  // without a mount table the drive is a fixed one without a name
    const Mount *best = nullptr;
    for (const Mount &m : mounts)
        if (mount_holds(m.dir, where) && (best == nullptr || m.dir.size() >= best->dir.size()))
            best = &m;

    if (type != nullptr) *type = drive_type(best != nullptr ? best->type : "", st.st_dev);
    if (volume != nullptr && volume_size > 0) {
        const std::string source = best != nullptr ? best->source : "";
        const size_t n = std::min(source.size(), static_cast<size_t>(volume_size) - 1);
        std::memcpy(volume, source.data(), n);
        volume[n] = '\0';
    }
    if (serial != nullptr) *serial = static_cast<uint32_t>(vfs.f_fsid);
    errno = 0;
    return 0;
}

int HAL_move_file(const char *target, const char *source) {
    if (target == nullptr || source == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat src;
    if (stat(source, &src) != 0) return -1;
    if (faccessat(AT_FDCWD, source, W_OK, AT_EACCESS) != 0) return -1;
    struct stat dst;
    if (std::strcmp(target, source) == 0 || (stat(target, &dst) == 0 && same_file(src, dst))) {
        errno = EINVAL;
        return -1;
    }
    if (do_rename(source, target) == 0) return 0;
    if (errno != EXDEV) return -1;
    return move_by_copy(target, source, src);
}

int HAL_copy_file(const char *source, const char *target) {
    if (source == nullptr || target == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (std::strcmp(source, target) == 0) {
        errno = EPERM;
        return 0;
    }
    const int in = open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return -1;
    struct stat src;
    int e = 0;
    if (fstat(in, &src) != 0)
        e = errno;
    else if (!S_ISREG(src.st_mode))
        e = S_ISDIR(src.st_mode) ? EISDIR : EINVAL;
    if (e != 0) {
        WinClose(in);
        errno = e;
        return -1;
    }
    struct stat dst;
    if (stat(target, &dst) == 0 && same_file(src, dst)) {
        WinClose(in);
        errno = EPERM;
        return 0;
    }
    const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (out < 0) {
        e = errno;
        WinClose(in);
        errno = e;
        return -1;
    }
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
    struct stat written;
    const bool regular_target = fstat(out, &written) == 0 && S_ISREG(written.st_mode);
    bool ok = copy_descriptor(in, out);
    e = errno;
    WinClose(in);
    if (WinClose(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        if (regular_target) unlink(target);  // never a device or pipe the copy went to
        errno = e;
        return -1;
    }
    return 0;
}

int HAL_is_dir(const char *path) {
    if (path == nullptr) return 0;
    const int saved = errno;
    struct stat st;
    const bool dir = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    errno = saved;
    return dir ? 1 : 0;
}

int HAL_access_ex(int flag, const char *path, int mode) {
    if (flag != HAL_ACCESS_OPEN && flag != HAL_ACCESS_RUNTIME) {
        Log_mesg(kSource, __LINE__, "HAL_access_ex", 0, "No valid HAL compat flag specified.");
        errno = EINVAL;
        return -1;
    }
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int wanted = mode & (W_OK | R_OK);
    if (flag == HAL_ACCESS_RUNTIME) return access(path, wanted != 0 ? wanted : F_OK) == 0 ? 0 : -1;

    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode))
        return faccessat(AT_FDCWD, path, wanted != 0 ? wanted : F_OK, AT_EACCESS) == 0 ? 0 : -1;
    int flags = O_PATH;
    if (wanted == (W_OK | R_OK))
        flags = O_RDWR;
    else if (wanted == W_OK)
        flags = O_WRONLY;
    else if (wanted == R_OK)
        flags = O_RDONLY;
    const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

hal_rename_fn hal_fs_set_rename(hal_rename_fn fn) {
    const hal_rename_fn previous = g_rename;
    g_rename = fn;
    return previous;
}

}  // extern "C"
