/*
 * Serves one client's file requests over a connected descriptor, one at a time, until the client
 * ends the session or the connection fails. Session::run reads a request code and answer hands it
 * to a handler, which reads the request's fields, does the file operation, and buffers and flushes
 * the reply. An unusable path or descriptor becomes an error number in the reply and the session
 * goes on; a request that cannot be followed ends it. Fields are read before the error is acted
 * on, because the next request code follows directly behind them. Open files and directory scans
 * live in two slot tables, and the client knows them by slot number.
 */
#include "servers/fileserver/fs_serve.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/hal_fs.h"
#include "servers/fileserver/fs_wire.h"

namespace fileserver {

namespace {

const char *const kSource = "fs_serve";

// Request codes (the library's numbering).
enum : uint16_t {
    kOpen = 100,
    kClose = 101,
    kRead = 102,
    kWrite = 103,
    kSeek = 104,
    kAccess = 105,
    kMkdirs = 106,
    kStat = 107,
    kFstat = 108,
    kRemove = 109,
    kLock = 111,
    kUnlock = 112,
    kTestLock = 113,
    kChmod = 115,
    kMove = 116,
    kRmdir = 117,
    kChown = 119,
    kOpendir = 120,
    kOpendirType = 121,
    kReaddir = 122,
    kRewinddir = 123,
    kClosedir = 124,
    kDrive = 125,
    kCopy = 126,
    kEnd = 127,
    kBinary = 128,
};

// Open codes of the library's mode table.
constexpr uint16_t kWriteOnly = 0x001, kReadWrite = 0x002, kAppend = 0x008, kExclusive = 0x010,
                   kCreate = 0x100, kTruncate = 0x200, kText = 0x800;

// Directory entry types.
constexpr int kTypeFile = 1, kTypeDir = 2, kTypeOther = 4;

// Applies to the text as received and again to a path after its ${NAME} references are replaced.
constexpr size_t kTextMax = 4095;          // longest path or name accepted
// A larger request is not an error: it is answered with at most this many bytes, and the client
// has to read again for the rest.
constexpr int32_t kReadMax = 1024 * 1024;  // most bytes one read answers
// Slot numbers travel as 16-bit fields, so this limit must stay below 65536.
constexpr size_t kSlotsMax = 4096;         // open files, and open scans, at one time

// A negative fd marks the slot as free, which is what file() and the search in open_file test. The
// open code is kept because binary() answers from it later.
struct OpenFile {
    int fd = -1;
    uint16_t code = 0;
};

// A directory's contents as they were at the open, sorted by name. Reading and rewinding only move
// the index, so files created or removed afterwards do not show until the directory is opened
// again.
struct Scan {
    struct Entry {
        std::string name;
        int type;
        uint32_t size;
        uint32_t mtime;
    };
    std::vector<Entry> entries;
    // Index of the entry the next read answers; equal to entries.size() once the scan is at its
    // end.
    size_t next = 0;
};

// Fits a size or time into a 32-bit field by holding it at the nearest end instead of wrapping: a
// time before 1970 becomes 0, and a size of 5 GiB becomes 4294967295.
uint32_t clamp_u32(long long v) {
    if (v < 0) return 0;
    if (v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// The results are single bits, so that open_scan can test them against the client's mask. Sockets,
// devices, pipes and links whose target is missing all count as other.
int entry_type(mode_t mode) {
    if (S_ISREG(mode)) return kTypeFile;
    if (S_ISDIR(mode)) return kTypeDir;
    return kTypeOther;
}

// Replaces each "${NAME}" by the value of NAME in this server's environment (KHU is this host's
// installation root); 0, or the error number (ENOENT for a name that is not set, EINVAL for an
// unclosed reference, ENAMETOOLONG for a result over kTextMax).
int expand(const std::string &in, std::string *out) {
    // One pass from left to right: a value put in is not searched for further references, and a
    // '$' without '{' behind it is copied as it stands.
    out->clear();
    for (size_t i = 0; i < in.size();) {
        if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '{') {
            const size_t close = in.find('}', i + 2);
            if (close == std::string::npos) return EINVAL;
            const std::string name = in.substr(i + 2, close - i - 2);
            const char *value = std::getenv(name.c_str());
            if (value == nullptr) return ENOENT;
            std::string v = value;
            // Trailing slashes are cut so that "${KHU}/data" with KHU set to "/srv/db/" gives
            // "/srv/db/data" and not "/srv/db//data". A value of just "/" is kept.
            if (name == "KHU")
                while (v.size() > 1 && v.back() == '/') v.pop_back();
            *out += v;
            i = close + 1;
        } else {
            *out += in[i++];
        }
    }
    return out->size() > kTextMax ? ENAMETOOLONG : 0;
}

// The path as an absolute path (relative ones are taken from the current directory).
std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    // Without a current directory the path stays relative, and the open that follows still
    // resolves it or reports the error.
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    std::string base = cwd;
    if (base != "/") base += '/';
    return base + path;
}

// Read-write wins when both access bits are set, and neither bit means read only. For example
// 0x301 gives O_WRONLY, O_CREAT and O_TRUNC. The text bit has no flag here: the bytes are not
// translated, and binary() only reports it.
int open_flags(uint16_t code) {
    int flags = (code & kReadWrite) ? O_RDWR : (code & kWriteOnly) ? O_WRONLY : O_RDONLY;
    if (code & kAppend) flags |= O_APPEND;
    if (code & kExclusive) flags |= O_EXCL;
    if (code & kCreate) flags |= O_CREAT;
    if (code & kTruncate) flags |= O_TRUNC;
    return flags;
}

// Creates every missing directory of a path; 0 or the error number.
int make_dirs(const std::string &path) {
    // Makes one prefix after the other, shortest first, since mkdir needs the parent to exist. For
    // "/a//b" the prefixes are "" (skipped), "/a", "/a/" (skipped, already made) and "/a//b".
    std::string prefix;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        prefix = path.substr(0, slash);
        pos = slash + 1;
        if (prefix.empty() || prefix.back() == '/') continue;
        // EEXIST is passed over whatever the existing thing is. If it is a file, the next mkdir or
        // the stat after the loop reports it.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    struct stat st;
    // Decides the result for a last part that existed before: a plain file there gives ENOTDIR. An
    // empty path, for which the loop makes nothing, ends here with ENOENT.
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Repeats after a signal or a short write until all n bytes are out. False leaves the reason in
// *error, and some of the bytes may have been written by then.
bool write_all(int fd, const char *bytes, size_t n, int *error) {
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full device; going round again
        // could loop for ever.
        if (w <= 0) {
            *error = w < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies a file; 0 or the error number. A copy that fails leaves no target behind.
int copy_file(const std::string &from, const std::string &to) {
    struct stat a, b;
    if (stat(from.c_str(), &a) != 0) return errno;
    // Copying a file onto itself would truncate it before reading it: it is already there.
    if (stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return 0;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        const int e = errno;
        close(in);
        return e;
    }
    int error = 0;
    char piece[65536];
    for (;;) {
        const ssize_t n = ::read(in, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (!write_all(out, piece, static_cast<size_t>(n), &error)) break;
    }
    close(in);
    // Some file systems report a failed write only at close, so its result counts too, but an
    // earlier error is the one kept. This has to come before the unlink, which depends on the
    // final error.
    if (close(out) != 0 && error == 0) error = errno;
    if (error != 0) unlink(to.c_str());
    return error;
}

// A user or group given by name or number; -1 for an empty text (left as it is). False for a name
// this host does not know.
bool owner_id(const std::string &text, bool group, long *id) {
    if (text.empty()) {
        *id = -1;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // Digits alone are taken as a number before any name is looked up. UINT32_MAX is left out
    // because chown reads that value as "do not change", so it cannot name an owner.
    if (*end == '\0' && errno == 0 && n <= UINT32_MAX - 1) {
        *id = static_cast<long>(n);
        return true;
    }
    if (group) {
        const struct group *g = getgrnam(text.c_str());
        if (g == nullptr) return false;
        *id = static_cast<long>(g->gr_gid);
    } else {
        const struct passwd *p = getpwnam(text.c_str());
        if (p == nullptr) return false;
        *id = static_cast<long>(p->pw_uid);
    }
    return true;
}

// The state of one connection: its wire, the fault to act out, and the tables of open files and
// scans. Most handlers return false only when the connection failed; an operation that failed is a
// status sent to the client, and the handler still returns true.
class Session {
  public:
    Session(int fd, Fault fault) : w_(fd), fault_(fault) {}

    // Returns the exit code of the program: 0 when the client ended the session or closed the
    // connection, 1 when the connection failed, 3 when a request could not be followed.
    int run() {
        for (;;) {
            uint16_t code = 0;
            if (!w_.get_u16(&code)) {
                if (w_.eof()) return 0;
                Log_mesg(kSource, __LINE__, "fs", 0, "Error %d reading a request", errno);
                return 1;
            }
            // The end request gets no reply.
            if (code == kEnd) return 0;
            const int rc = answer(code);
            if (rc != 0) return rc;
        }
    }

  private:
    // One request; 0 when answered, else the exit code.
    int answer(uint16_t code) {
        bool ok;
        switch (code) {
            case kOpen:
                ok = open_file();
                break;
            case kClose:
                ok = close_file();
                break;
            case kRead:
                ok = read_file();
                break;
            case kWrite:
                // Returns an exit code itself, because a negative length must end the session with
                // 3 and not with the 1 of a lost connection.
                return write_file();
            case kSeek:
                ok = seek_file();
                break;
            case kAccess:
                ok = access_path();
                break;
            case kMkdirs:
                ok = path_op([](const std::string &p) { return make_dirs(p); });
                break;
            case kStat:
                ok = stat_path();
                break;
            case kFstat:
                ok = stat_file();
                break;
            case kRemove:
                ok = path_op(
                    [](const std::string &p) { return unlink(p.c_str()) == 0 ? 0 : errno; });
                break;
            case kLock:
            case kUnlock:
            case kTestLock:
                ok = lock(code);
                break;
            case kChmod:
                ok = chmod_path();
                break;
            case kMove:
                // rename cannot cross file systems and gives EXDEV there, so the file is copied
                // and the source removed afterwards. The source goes only after a complete copy,
                // so a copy that fails leaves it in place.
                ok = two_paths([](const std::string &a, const std::string &b) {
                    if (rename(a.c_str(), b.c_str()) == 0) return 0;
                    if (errno != EXDEV) return errno;
                    const int e = copy_file(a, b);
                    if (e != 0) return e;
                    return unlink(a.c_str()) == 0 ? 0 : errno;
                });
                break;
            case kRmdir:
                ok =
                    path_op([](const std::string &p) { return rmdir(p.c_str()) == 0 ? 0 : errno; });
                break;
            case kChown:
                ok = chown_path();
                break;
            case kOpendir:
            case kOpendirType:
                ok = open_scan(code == kOpendirType);
                break;
            case kReaddir:
                ok = read_scan();
                break;
            case kRewinddir:
            case kClosedir:
                ok = scan_op(code);
                break;
            case kDrive:
                ok = drive();
                break;
            case kCopy:
                ok = two_paths(copy_file);
                break;
            case kBinary:
                ok = binary();
                break;
            default:
                // The layout of an unknown request is unknown: the connection cannot be followed.
                Log_mesg(kSource, __LINE__, "fs", 0, "Request %d not supported; connection closed",
                         code);
                return 3;
        }
        if (ok) return 0;
        Log_mesg(kSource, __LINE__, "fs", 0, "Connection to client lost in request %d (errno %d)",
                 code, errno);
        return 1;
    }

    // Reads a path field; `*error` receives why it cannot be used (0 when it can). False when
    // the connection failed.
    bool path(std::string *out, int *error) {
        std::string raw;
        bool too_long = false;
        if (!w_.get_text(&raw, kTextMax, &too_long)) return false;
        *error = too_long ? ENAMETOOLONG : expand(raw, out);
        return true;
    }

    // Reads a field that is not a path, so no ${NAME} is replaced. An error already found in an
    // earlier field is kept, which lets a handler read several fields with one error variable.
    bool text(std::string *out, int *error) {
        bool too_long = false;
        if (!w_.get_text(out, kTextMax, &too_long)) return false;
        if (too_long && *error == 0) *error = ENAMETOOLONG;
        return true;
    }

    // The number sent is this host's errno value, with 0 for success. Fields after the status are
    // sent only with 0, so the client must look at it before it reads on.
    bool status(int error) { return w_.put_u16(static_cast<uint16_t>(error)); }

    // Looks up the client's descriptor; null for 0, for a number never given out and for a closed
    // file. The pointer is into files_, so it must not be kept across a call of slot(), which may
    // move the table.
    OpenFile *file(uint16_t descriptor) {
        if (descriptor == 0 || descriptor > files_.size() || files_[descriptor - 1].fd < 0)
            return nullptr;
        return &files_[descriptor - 1];
    }

    // A free slot number (1 on), or 0 when all are taken.
    template <typename T, typename Free>
    static size_t slot(std::vector<T> &slots, Free is_free) {
        // The lowest free slot is used again first, so a number can name another file after a
        // close. The slot is not marked as taken here: the caller has to fill it before the next
        // search.
        for (size_t i = 0; i < slots.size(); ++i)
            if (is_free(slots[i])) return i + 1;
        if (slots.size() >= kSlotsMax) return 0;
        slots.emplace_back();
        return slots.size();
    }

    bool open_file() {
        std::string p;
        int error = 0;
        uint16_t code = 0, permission = 0666;
        if (!path(&p, &error) || !w_.get_u16(&code)) return false;
        // The permission field is in the request only when the create bit is set. Reading it
        // without that bit would take the first bytes of the next request.
        if ((code & kCreate) && !w_.get_u16(&permission)) return false;
        std::string full = error == 0 ? absolute(p) : std::string();
        size_t descriptor = 0;
        if (error == 0) {
            // The process's umask still applies to the permission bits when a file is created.
            const int fd = open(full.c_str(), open_flags(code) | O_CLOEXEC, permission & 07777);
            if (fd < 0) {
                error = errno;
            } else {
                descriptor = slot(files_, [](const OpenFile &f) { return f.fd < 0; });
                // A table that is full shows only now, after the file was opened, so the new fd
                // has to be closed again or it would leak.
                if (descriptor == 0) {
                    close(fd);
                    error = EMFILE;
                } else {
                    files_[descriptor - 1] = {fd, code};
                }
            }
        }
        // 5000 characters are more than the kTextMax a path can have here.
        if (fault_ == Fault::long_path) full.assign(5000, 'p');
        // The reply to an open starts with the absolute path, ahead of the status. It is empty
        // when the path could not be used, but it is sent all the same to keep the layout fixed.
        if (!w_.put_text(full) || !status(error)) return false;
        if (error == 0 && !w_.put_u16(static_cast<uint16_t>(descriptor))) return false;
        return w_.flush();
    }

    bool close_file() {
        uint16_t descriptor = 0;
        if (!w_.get_u16(&descriptor)) return false;
        int error = EBADF;
        if (OpenFile *f = file(descriptor)) {
            // The slot is freed also when close reports an error: Linux has released the fd by
            // then, and the number may soon belong to another file.
            error = close(f->fd) == 0 ? 0 : errno;
            *f = OpenFile{};
        }
        return status(error) && w_.flush();
    }

    bool read_file() {
        uint16_t descriptor = 0;
        int32_t size = 0;
        if (!w_.get_u16(&descriptor) || !w_.get_i32(&size)) return false;
        OpenFile *f = file(descriptor);
        int error = f == nullptr ? EBADF : size < 0 ? EINVAL : 0;
        const int32_t want = size > kReadMax ? kReadMax : size;
        // The 16 bytes beyond `want` are there for the long-read fault, which sends that many too
        // many: a request for 100 bytes is answered with 116, still from inside the buffer.
        std::vector<char> buffer(error == 0 ? static_cast<size_t>(want) + 16 : 0);
        int32_t got = 0;
        // Short reads are joined until `want` bytes are there or the file ends, so a count below
        // the one asked for (up to kReadMax) means end of file or an error after some bytes.
        while (error == 0 && got < want) {
            const ssize_t n = ::read(f->fd, buffer.data() + got, static_cast<size_t>(want - got));
            if (n < 0 && errno == EINTR) continue;
            // An error after some bytes is not reported: the client gets those bytes with status
            // 0.
            if (n < 0 && got == 0) error = errno;
            if (n <= 0) break;
            got += static_cast<int32_t>(n);
        }
        if (error == 0 && fault_ == Fault::long_read) got = want + 16;
        if (!status(error)) return false;
        if (error == 0 && (!w_.put_i32(got) || !w_.put(buffer.data(), static_cast<size_t>(got))))
            return false;
        return w_.flush();
    }

    // 0 when answered, else the exit code.
    int write_file() {
        uint16_t descriptor = 0;
        int32_t length = 0;
        if (!w_.get_u16(&descriptor) || !w_.get_i32(&length)) return 1;
        // The length says how many bytes to pass over to reach the next request; with a negative
        // one that place cannot be found.
        if (length < 0) {
            Log_mesg(kSource, __LINE__, "fs", 0,
                     "Write request with length %d cannot be followed; connection closed",
                     static_cast<int>(length));
            return 3;
        }
        OpenFile *f = file(descriptor);
        int error = f == nullptr ? EBADF : 0;
        bool stopped = error != 0;
        int32_t written = 0;
        // The data goes through in pieces, so a large announced length costs no more memory than
        // this.
        char piece[65536];
        // Every byte announced is read, written or not, so that the next request is found.
        for (int32_t left = length; left > 0;) {
            const size_t n = left < static_cast<int32_t>(sizeof piece) ? static_cast<size_t>(left)
                                                                       : sizeof piece;
            if (!w_.read(piece, n)) return 1;
            left -= static_cast<int32_t>(n);
            if (stopped) continue;
            int e = 0;
            if (write_all(f->fd, piece, n, &e)) {
                // With 150000 bytes the pieces are 65536, 65536 and 18928. If writing the third
                // fails, the reply is status 0 with a count of 131072; if the first fails, it is
                // the error and no count.
                written += static_cast<int32_t>(n);
            } else {
                // What was written stands; the error shows in the next write.
                stopped = true;
                if (written == 0) error = e;
            }
        }
        if (error == 0 && fault_ == Fault::long_write_count) written = length + 1;
        if (!status(error)) return 1;
        if (error == 0 && !w_.put_i32(written)) return 1;
        return w_.flush() ? 0 : 1;
    }

    bool seek_file() {
        uint16_t descriptor = 0, whence = 0;
        int32_t offset = 0;
        if (!w_.get_u16(&descriptor) || !w_.get_i32(&offset) || !w_.get_u16(&whence)) return false;
        OpenFile *f = file(descriptor);
        // The values 0, 1 and 2 go to lseek unchanged, as SEEK_SET, SEEK_CUR and SEEK_END.
        int error = f == nullptr ? EBADF : whence > 2 ? EINVAL : 0;
        off_t position = 0;
        if (error == 0) {
            // Remembered because the reply has only a signed 32-bit position. Seeking to the end
            // of a 3 GiB file succeeds in lseek but cannot be answered, so the file is put back
            // here and the client gets EOVERFLOW.
            const off_t before = lseek(f->fd, 0, SEEK_CUR);
            position = lseek(f->fd, offset, whence);
            if (position < 0) {
                error = errno;
            } else if (position > INT32_MAX) {
                lseek(f->fd, before, SEEK_SET);
                error = EOVERFLOW;
            }
        }
        if (!status(error)) return false;
        if (error == 0 && !w_.put_i32(static_cast<int32_t>(position))) return false;
        return w_.flush();
    }

    bool access_path() {
        std::string p;
        int error = 0;
        uint16_t mode = 0;
        if (!path(&p, &error) || !w_.get_u16(&mode)) return false;
        int amode = 0;
        if (mode & 2) amode |= W_OK;
        if (mode & 4) amode |= R_OK;
        // With neither the write bit (2) nor the read bit (4) set, only the existence of the path
        // is tested.
        if (error == 0 && access(p.c_str(), amode != 0 ? amode : F_OK) != 0) error = errno;
        return status(error) && w_.flush();
    }

    // Serves the requests that carry one path and are answered by a status alone. `op` returns 0
    // or an error number and is not called when the path is unusable.
    template <typename Op>
    bool path_op(Op op) {
        std::string p;
        int error = 0;
        if (!path(&p, &error)) return false;
        if (error == 0) error = op(p);
        return status(error) && w_.flush();
    }

    template <typename Op>
    bool two_paths(Op op) {
        std::string a, b;
        int error_a = 0, error_b = 0;
        // Both paths are read before either error counts, and the first path's error wins.
        if (!path(&a, &error_a) || !path(&b, &error_b)) return false;
        int error = error_a != 0 ? error_a : error_b;
        if (error == 0) error = op(a, b);
        return status(error) && w_.flush();
    }

    // The stat record, in order: mode s, inode l, device l, unused l, links s, user l, group l,
    // size l, access time l, modification time l, change time l.
    bool stat_reply(int error, const struct stat &st) {
        // The size field would hold up to 4 GiB, but sizes over 2147483647 are refused, in line
        // with the signed 32-bit positions of seek and lock.
        if (error == 0 && st.st_size > INT32_MAX) error = EOVERFLOW;
        if (!status(error)) return false;
        if (error == 0) {
            const bool ok =
                w_.put_u16(static_cast<uint16_t>(st.st_mode)) &&
                w_.put_u32(static_cast<uint32_t>(st.st_ino)) &&
                w_.put_u32(static_cast<uint32_t>(st.st_dev)) && w_.put_u32(0) &&
                w_.put_u16(static_cast<uint16_t>(st.st_nlink > 0xffff ? 0xffff : st.st_nlink)) &&
                w_.put_u32(static_cast<uint32_t>(st.st_uid)) &&
                w_.put_u32(static_cast<uint32_t>(st.st_gid)) &&
                w_.put_u32(static_cast<uint32_t>(st.st_size)) &&
                w_.put_u32(clamp_u32(st.st_atime)) && w_.put_u32(clamp_u32(st.st_mtime)) &&
                w_.put_u32(clamp_u32(st.st_ctime));
            if (!ok) return false;
        }
        return w_.flush();
    }

    bool stat_path() {
        std::string p;
        int error = 0;
        if (!path(&p, &error)) return false;
        struct stat st {};
        if (error == 0 && stat(p.c_str(), &st) != 0) error = errno;
        return stat_reply(error, st);
    }

    bool stat_file() {
        uint16_t descriptor = 0;
        if (!w_.get_u16(&descriptor)) return false;
        OpenFile *f = file(descriptor);
        int error = f == nullptr ? EBADF : 0;
        struct stat st {};
        if (error == 0 && fstat(f->fd, &st) != 0) error = errno;
        return stat_reply(error, st);
    }

    // Types 1 and 2 are a read and a write lock on the range given; 3 and 4 are the same on the
    // whole file. All four fields are read in each case, and the type is checked even for an
    // unlock.
    bool lock(uint16_t code) {
        uint16_t descriptor = 0, type = 0;
        int32_t start = 0, length = 0;
        if (!w_.get_u16(&descriptor) || !w_.get_u16(&type) || !w_.get_i32(&start) ||
            !w_.get_i32(&length))
            return false;
        OpenFile *f = file(descriptor);
        int error = f == nullptr ? EBADF : 0;
        // Zeroed for two reasons: the F_OFD commands require l_pid to be 0, and a start and length
        // of 0 mean the whole file, which is what types 3 and 4 rely on.
        struct flock fl {};
        fl.l_whence = SEEK_SET;
        if (error == 0) {
            if (type == 1 || type == 2) {
                if (start < 0 || length <= 0) error = EINVAL;
                fl.l_start = start;
                fl.l_len = length;
            } else if (type != 3 && type != 4) {
                error = EINVAL;
            }
        }
        uint16_t result = 0;
        if (error == 0) {
            fl.l_type = (type == 1 || type == 3) ? F_RDLCK : F_WRLCK;
            if (code == kUnlock) fl.l_type = F_UNLCK;
            // These locks belong to the open file and not to the process, so two opens of one file
            // in this server do conflict, and closing one does not drop the other's locks.
            // F_OFD_SETLK does not wait: a lock held elsewhere is answered at once, as EACCES.
            const int command = code == kTestLock ? F_OFD_GETLK : F_OFD_SETLK;
            if (fcntl(f->fd, command, &fl) != 0)
                error = errno == EAGAIN ? EACCES : errno;
            else if (code == kTestLock)
                result = fl.l_type != F_UNLCK ? 1 : 0;
        }
        if (!status(error)) return false;
        if (code == kTestLock && error == 0 && !w_.put_u16(result)) return false;
        return w_.flush();
    }

    bool chmod_path() {
        std::string p;
        int error = 0;
        uint16_t mode = 0;
        if (!path(&p, &error) || !w_.get_u16(&mode)) return false;
        if (error == 0 && chmod(p.c_str(), mode & 07777) != 0) error = errno;
        return status(error) && w_.flush();
    }

    bool chown_path() {
        std::string p, owner, group;
        int error = 0;
        if (!path(&p, &error) || !text(&owner, &error) || !text(&group, &error)) return false;
        long uid = -1, gid = -1;
        if (error == 0 && (!owner_id(owner, false, &uid) || !owner_id(group, true, &gid)))
            error = EINVAL;
        // An id of -1, from an empty text, becomes the all-ones value for which chown leaves that
        // owner or group unchanged.
        if (error == 0 && chown(p.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
            error = errno;
        return status(error) && w_.flush();
    }

    bool open_scan(bool typed) {
        std::string p;
        int error = 0;
        uint32_t mask = 0;
        if (!path(&p, &error)) return false;
        if (typed && !w_.get_u32(&mask)) return false;
        // Mask 0, also used for the untyped open, selects all entries. Otherwise the bits are
        // added: 1 files, 2 directories, 4 others, so 6 gives everything but files.
        if (error == 0 && mask > 6) error = EINVAL;
        auto scan = std::make_unique<Scan>();
        if (error == 0) {
            DIR *d = opendir(p.c_str());
            if (d == nullptr) {
                error = errno;
            } else {
                const int dfd = dirfd(d);
                while (const struct dirent *de = readdir(d)) {
                    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
                        continue;
                    struct stat st;
                    // Links are followed, so a link to a directory counts as a directory. When
                    // that fails the link itself is looked at, which keeps a link with a missing
                    // target in the list.
                    if (fstatat(dfd, de->d_name, &st, 0) != 0 &&
                        fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;  // gone while scanning
                    const int type = entry_type(st.st_mode);
                    if (mask != 0 && (type & static_cast<int>(mask)) == 0) continue;
                    scan->entries.push_back(
                        {de->d_name, type, clamp_u32(st.st_size), clamp_u32(st.st_mtime)});
                }
                closedir(d);
                std::sort(
                    scan->entries.begin(), scan->entries.end(),
                    [](const Scan::Entry &a, const Scan::Entry &b) { return a.name < b.name; });
            }
        }
        size_t handle = 0;
        if (error == 0) {
            handle = slot(scans_, [](const std::unique_ptr<Scan> &s) { return s == nullptr; });
            if (handle == 0)
                error = EMFILE;
            else
                scans_[handle - 1] = std::move(scan);
        }
        if (!status(error)) return false;
        if (error == 0 && !w_.put_u16(static_cast<uint16_t>(handle))) return false;
        return w_.flush();
    }

    // Null for a handle out of range and for a closed scan, whose slot holds an empty pointer.
    Scan *scan(uint16_t handle) {
        if (handle == 0 || handle > scans_.size()) return nullptr;
        return scans_[handle - 1].get();
    }

    // No status: the next entry, or an empty name at the end (also for an unknown handle). The
    // second field is the client's; entries were chosen by the mask given at the open.
    bool read_scan() {
        uint16_t handle = 0, wanted = 0;
        if (!w_.get_u16(&handle) || !w_.get_u16(&wanted)) return false;
        Scan *s = scan(handle);
        Scan::Entry end{"", 0, 0, 0};
        const Scan::Entry *e = &end;
        // At the end the index stays where it is, so further reads go on giving the empty name
        // until a rewind.
        if (s != nullptr && s->next < s->entries.size()) e = &s->entries[s->next++];
        std::string name = e->name;
        // The empty name is left alone, as it is the client's only sign that the scan has ended.
        if (fault_ == Fault::long_name && !name.empty()) name.assign(300, 'n');
        return w_.put_text(name) && w_.put_u16(static_cast<uint16_t>(e->type)) &&
               w_.put_u32(e->size) && w_.put_u32(e->mtime) && w_.flush();
    }

    bool scan_op(uint16_t code) {
        uint16_t handle = 0;
        if (!w_.get_u16(&handle)) return false;
        Scan *s = scan(handle);
        const int error = s == nullptr ? EBADF : 0;
        if (s != nullptr) {
            // Closing empties the pointer, which also makes the slot free for the next open.
            if (code == kRewinddir)
                s->next = 0;
            else
                scans_[handle - 1].reset();
        }
        return status(error) && w_.flush();
    }

    bool drive() {
        std::string p;
        int error = 0;
        if (!path(&p, &error)) return false;
        // The drive details of this host come from the library's file-system layer, as a local
        // caller's do.
        int type = 0;
        char volume[256] = "";
        uint32_t serial = 0;
        // ENOENT stands in when the call failed without setting errno, since a status of 0 would
        // make the client wait for fields that are not sent.
        if (error == 0 && HAL_drive_info(p.c_str(), &type, volume, sizeof volume, &serial) != 0)
            error = errno != 0 ? errno : ENOENT;
        if (!status(error)) return false;
        if (error == 0 && (!w_.put_text(volume) || !w_.put_u16(static_cast<uint16_t>(type)) ||
                           !w_.put_u32(serial)))
            return false;
        return w_.flush();
    }

    bool binary() {
        uint16_t descriptor = 0;
        if (!w_.get_u16(&descriptor)) return false;
        OpenFile *f = file(descriptor);
        const int error = f == nullptr ? EBADF : 0;
        if (!status(error)) return false;
        // Answers 1 for a file opened without the text bit, 0 for one opened with it.
        if (error == 0 && !w_.put_u16((f->code & kText) ? 0 : 1)) return false;
        return w_.flush();
    }

    Wire w_;
    Fault fault_;
    std::vector<OpenFile> files_;               // descriptor n is files_[n - 1]
    std::vector<std::unique_ptr<Scan>> scans_;  // handle n is scans_[n - 1]
};

}  // namespace

// Leaves *fault untouched for an unknown name; main then prints its usage and exits.
bool fault_by_name(const char *name, Fault *fault) {
    static const struct {
        const char *name;
        Fault fault;
    } kFaults[] = {{"long-read", Fault::long_read},
                   {"long-write-count", Fault::long_write_count},
                   {"long-path", Fault::long_path},
                   {"long-name", Fault::long_name}};
    for (const auto &f : kFaults) {
        if (std::strcmp(f.name, name) == 0) {
            *fault = f.fault;
            return true;
        }
    }
    return false;
}

// Runs until the session is over and returns the program's exit code. main closes `fd` afterwards.
int serve(int fd, Fault fault) {
    Session session(fd, fault);
    return session.run();
}

}  // namespace fileserver
