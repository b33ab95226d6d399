// The client side of the remote file servers: remote names, the list of started servers, the
// request protocol, the callbacks of remote streams, remote directory scans and the file
// operations by name that the stream module hands over for names holding '!'.
#include "platform/al_stream_remote.h"

#include <errno.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_stream_internal.h"
#include "zdb_remote.h"

namespace {

const char *const kSource = "al_strm_r";

#define LOGON_FORMAT                                                           \
    "sopen(%s) failed.\nValid format ':user:passwd:khu@machine!file_path' or " \
    "'machine!file_path'."

constexpr size_t kUserMax = 256;        // characters of a logon user name
constexpr size_t kPasswordField = 32;   // characters of the password field of a logon part
constexpr int32_t kPiece = 256 * 1024;  // most bytes one read or write request carries
constexpr int kNameSize = 256;          // directory entry names with their terminator

al_file_server *g_servers = nullptr;  // newest first
// The connection layer's start routine (fs_set_default_start_routine), and the one in use.
fs_start_fn g_default_start = nullptr;
fs_start_fn g_start = nullptr;

// The server-side full path of every open remote file, so that a file a failed copy leaves behind
// can be removed on the server that holds it.
std::unordered_map<const al_stream *, std::string> &open_paths() {
    // Made on first use and not deleted, so that a stream closed while static objects are being
    // destroyed still finds the table.
    static auto *paths = new std::unordered_map<const al_stream *, std::string>();
    return *paths;
}

struct RemoteName {
    std::string logon;  // ":user:passwd:khu@", or empty
    std::string user;   // the user of the logon part
    std::string host;
    std::string path;  // the text after the '!'
};

// Splits a resolved remote name; false with errno (EINVAL: malformed, ENAMETOOLONG: a host over
// 255 or a user over 256 characters).
bool split_name(const char *name, RemoteName *out) {
    if (name == nullptr) {
        errno = EINVAL;
        return false;
    }
    const char *rest = name;
    if (name[0] == ':') {
        // For user "bob" the ':' behind the name is at offset 4 and the password field starts at
        // 5, so the next ':' has to be at 37 and the '@' at 38 or later. The width is checked and
        // no ':' is searched for, so the password may itself hold one.
        const char *at = std::strrchr(name, '@');
        const char *user = name + 1;
        const char *colon = at != nullptr ? std::strchr(user, ':') : nullptr;
        const char *field = colon != nullptr ? colon + 1 : nullptr;
        // The password field is exactly 32 characters followed by ':'; the root runs to the '@'.
        if (colon == nullptr || colon > at ||
            static_cast<size_t>(at - field) < kPasswordField + 1 || field[kPasswordField] != ':') {
            al_debug(0x400, LOGON_FORMAT, name);
            errno = EINVAL;
            return false;
        }
        if (static_cast<size_t>(colon - user) > kUserMax) {
            errno = ENAMETOOLONG;
            return false;
        }
        out->logon.assign(name, static_cast<size_t>(at - name) + 1);
        out->user.assign(user, static_cast<size_t>(colon - user));
        rest = at + 1;
    }
    const char *bang = std::strchr(rest, '!');
    if (bang == nullptr) {
        errno = EINVAL;
        return false;
    }
    // Option groups in braces may stand in front of the host.
    const char *host = rest;
    for (const char *p = rest; p < bang; ++p)
        if (*p == '}') host = p + 1;
    if (host == bang) {
        errno = EINVAL;
        return false;
    }
    // node_of copies the host with its terminator into a field of the server record, so one byte
    // has to stay free.
    if (static_cast<size_t>(bang - host) >= FS_HOST_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    out->host.assign(host, static_cast<size_t>(bang - host));
    out->path = bang + 1;
    return true;
}

// `users` counts open streams, open scans and calls in progress. While it is above 0 the record
// stays in memory, even after its connection has ended.
void hold(al_file_server *fs) {
    ++fs->users;
}

// A record without users is kept while it is on the list, so that its connection can serve the
// next name. Once end_server has taken it off, the last release frees it.
void release(al_file_server *fs) {
    if (--fs->users <= 0 && !fs->listed) al_free(fs);
}

// Ends a server's connection and takes the record off the list; the record itself is freed once
// no stream or scan refers to it. With `goodbye` the server is first told to end.
void end_server(al_file_server *fs, bool goodbye) {
    if (fs->request != nullptr) {
        if (goodbye && sput_short(FS_END, fs->request) == 0) sflush(fs->request);
        sclose(fs->request);
    }
    if (fs->reply != nullptr) sclose(fs->reply);
    // A null `request` marks the record as ended: a Call made later for a stream or scan that
    // still refers to it fails with EBADF and touches no closed stream.
    fs->request = nullptr;
    fs->reply = nullptr;
    for (al_file_server **p = &g_servers; *p != nullptr; p = &(*p)->next) {
        if (*p == fs) {
            *p = fs->next;
            break;
        }
    }
    fs->next = nullptr;
    fs->listed = 0;
    // With users left, the record outlives this call and the last release frees it. Inside a Call
    // its own hold counts here, which is why fs_ stays valid after out_of_step and lost.
    if (fs->users <= 0) al_free(fs);
}

// One request and its reply. The server is held for the length of the call. Every step after a
// failure does nothing; a server that can no longer be followed (a reply count beyond what was
// asked for, a connection that failed) is ended, and the call fails with EPROTO.
class Call {
  public:
    // A usable server is held and the request code is queued as the first value. Otherwise fs_ is
    // dropped, so that the destructor releases nothing, and each later step fails and leaves EBADF
    // in errno.
    Call(al_file_server *fs, int code) : fs_(fs) {
        if (fs_ == nullptr || fs_->request == nullptr) {
            fs_ = nullptr;
            ok_ = false;
            errno = EBADF;
            return;
        }
        hold(fs_);
        code_ = code;
        s(code);
    }
    ~Call() {
        if (fs_ != nullptr) release(fs_);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    Call &s(int v) {
        if (ok_ && sput_short(v & 0xffff, fs_->request) < 0) lost();
        return *this;
    }
    Call &l(int32_t v) {
        if (ok_ && sput_long(v, fs_->request) < 0) lost();
        return *this;
    }
    Call &text(const char *t) {
        if (ok_ && sput_string(t, fs_->request) < 0) lost();
        return *this;
    }
    Call &bytes(const void *p, long n) {
        if (ok_ && n > 0 && swrite(fs_->request, p, n) != n) lost();
        return *this;
    }
    // The parts of a request gather in the stream's buffer. Without the flush the server might not
    // see them, and reading the reply could wait for good.
    bool send() {
        if (ok_ && sflush(fs_->request) < 0) lost();
        return ok_;
    }
    // True for status 0; false with errno the server's error number, or as for every failure.
    bool status() {
        // The status is one short and has to be read at the place that the reply to the request
        // gives it: r_open, for one, reads a text before it.
        int st = 0;
        if (!get_s(&st)) return false;
        if (st == 0) return true;
        errno = st;
        return false;
    }
    bool get_s(int *v) {
        if (!ok_) return false;
        const int x = sget_short(fs_->reply);
        if (x < 0) return out_of_step();
        *v = x;
        return true;
    }
    bool get_l(int32_t *v) {
        if (!ok_) return false;
        const int32_t x = sget_long(fs_->reply);
        // -1 is also a valid long, for example the size 4294967295 in a stat reply, so the
        // stream's end and error marks decide.
        if (x == -1 && (seof(fs_->reply) || serror(fs_->reply))) return out_of_step();
        *v = x;
        return true;
    }
    // Reads a text into `buffer` of `size` bytes. A text that does not fit is read to its end
    // (so the reply stays in step) and marks the call over-long; see overlong().
    bool get_text(char *buffer, int size) {
        if (!ok_) return false;
        const int rc = sget_string(buffer, size, fs_->reply);
        // True although the text is unusable: the caller must go on to read the rest of the reply
        // and then ask overlong().
        if (rc == -2) {
            overlong_ = true;
            return true;
        }
        if (rc < 0) return out_of_step();
        return true;
    }
    bool get_bytes(void *buffer, long n) {
        if (!ok_) return false;
        if (n > 0 && sread(fs_->reply, n, buffer) != n) return out_of_step();
        return true;
    }
    bool overlong() const { return overlong_; }
    // The reply cannot be followed: the server is ended. Always false.
    bool out_of_step() {
        // Does nothing after an earlier failure, so a server is ended and logged at most once per
        // call. Callers also use it when a value that was read is out of range.
        if (!ok_) return false;
        Log_mesg(kSource, __LINE__, "file server", 0,
                 "Reply of the file server on host '%s' to request %d does not fit the request; "
                 "server given up",
                 fs_->host, code_);
        end_server(fs_, false);
        ok_ = false;
        errno = EPROTO;
        return false;
    }
    // A text that did not fit: logged, errno EPROTO; the server stays.
    void refuse_overlong() {
        Log_mesg(kSource, __LINE__, "file server", 0,
                 "Reply of the file server on host '%s' to request %d holds a text longer than "
                 "its buffer; refused",
                 fs_ != nullptr ? fs_->host : "", code_);
        errno = EPROTO;
    }

  private:
    void lost() {
        // Saved before the streams are closed, which can change errno. A failed send keeps its own
        // error, or EPIPE if none was set, whereas a reply that cannot be followed gives EPROTO.
        const int e = errno != 0 ? errno : EPIPE;
        end_server(fs_, false);
        ok_ = false;
        errno = e;
    }

    al_file_server *fs_;
    int code_ = 0;
    bool ok_ = true;
    bool overlong_ = false;
};

// The server of one resolved name and its split form; null with errno.
al_file_server *node_of(const char *name, RemoteName *rn) {
    if (name != nullptr) al_debug(0x400, "host_node(%s)\n", name);
    if (!split_name(name, rn)) return nullptr;
    if (!rn->logon.empty()) {
        al_debug(0x400, "\tlogon_name(%s)\n", rn->user.c_str());
        al_debug(0x400, "\tNew format filename = '%s!%s'\n", rn->host.c_str(), rn->path.c_str());
    }
    al_debug(0x400, "\tfile '%s' host '%s'\n", rn->path.c_str(), rn->host.c_str());
    // Host and user together are the key, so names that differ in path share one connection, and
    // one host can have several servers for several users.
    for (al_file_server *fs = g_servers; fs != nullptr; fs = fs->next)
        if (rn->host == fs->host && rn->user == fs->user) return fs;

    const char *program = al_getenv("FS_SERVER", 1);
    if (program == nullptr || *program == '\0') program = "fs";
    // Host "box" without a logon part and without FS_SERVER gives "box!fs" followed by
    // release_string(). With a logon part, the whole text up to the '@' stands in front of the
    // host. Option groups in braces are not passed on.
    const std::string connection =
        (rn->logon.empty() ? rn->host : rn->logon + rn->host) + '!' + program + release_string();
    // Has to live until g_start returns, because args[1] points into it.
    std::string group;
    char set_word[] = "-set";
    char *args[2] = {set_word, nullptr};
    int argc = 0;
    if (const char *value = al_getenv("VORN_SCM_GRP", 1)) {
        group = std::string("VORN_SCM_GRP=") + value;
        args[1] = group.data();
        argc = 2;
    }
    auto *fs = static_cast<al_file_server *>(
        al_alloc(sizeof(al_file_server), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (fs == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(fs->host, rn->host.c_str(), rn->host.size() + 1);
    std::memcpy(fs->user, rn->user.c_str(), rn->user.size() + 1);
    al_debug(0x400, "attach_process(%s)\n", connection.c_str());
    al_stream *streams[2] = {nullptr, nullptr};
    uint32_t flags = 0;
    // Both streams are needed: one carries requests, the other replies. The record goes on the
    // list only after this, so a failed start is not remembered and the next use of the name tries
    // again.
    if (g_start == nullptr || g_start(connection.c_str(), &flags, argc, args, streams) != 0 ||
        streams[0] == nullptr || streams[1] == nullptr) {
        al_debug(0x400, "\tattach_process failed\n");
        al_free(fs);
        errno = ENOENT;
        return nullptr;
    }
    al_debug(0x400, "\tattach_process oke\n");
    fs->reply = streams[0];
    fs->request = streams[1];
    fs->listed = 1;
    fs->next = g_servers;
    g_servers = fs;
    return fs;
}

// The 32-bit form of an offset or length on the wire; false with EOVERFLOW when it has none.
bool fits32(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        errno = EOVERFLOW;
        return false;
    }
    return true;
}

// A request that names one path and has no reply beyond the status.
int path_request(int code, const char *name) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    Call c(fs, code);
    c.text(rn.path.c_str());
    return c.send() && c.status() ? 0 : -1;
}

// The reads follow the order of the fields on the wire, including one long that is dropped;
// leaving one out would shift those that follow. `st` is written only once the whole reply has
// arrived.
bool get_stat(Call &c, struct stat *st) {
    int mode = 0, links = 0;
    int32_t ino = 0, dev = 0, unused = 0, uid = 0, gid = 0, size = 0, at = 0, mt = 0, ct = 0;
    if (!c.get_s(&mode) || !c.get_l(&ino) || !c.get_l(&dev) || !c.get_l(&unused) ||
        !c.get_s(&links) || !c.get_l(&uid) || !c.get_l(&gid) || !c.get_l(&size) || !c.get_l(&at) ||
        !c.get_l(&mt) || !c.get_l(&ct))
        return false;
    std::memset(st, 0, sizeof *st);
    st->st_mode = static_cast<mode_t>(mode);
    // Goes through uint32_t so that the number is not sign-extended: inode 3221225472 is read as
    // -1073741824 and becomes 3221225472 again.
    st->st_ino = static_cast<uint32_t>(ino);
    st->st_dev = static_cast<uint32_t>(dev);
    st->st_nlink = static_cast<nlink_t>(links);
    st->st_uid = static_cast<uint32_t>(uid);
    st->st_gid = static_cast<uint32_t>(gid);
    // Sizes and times travel as unsigned 32-bit numbers.
    st->st_size = static_cast<off_t>(static_cast<uint32_t>(size));
    st->st_atime = static_cast<time_t>(static_cast<uint32_t>(at));
    st->st_mtime = static_cast<time_t>(static_cast<uint32_t>(mt));
    st->st_ctime = static_cast<time_t>(static_cast<uint32_t>(ct));
    return true;
}

// The descriptor of a remote stream is the address of the stream itself, set by r_open, which lets
// the callbacks reach `remote` and `remote_descriptor`.
al_stream *stream_of(intptr_t d) {
    return reinterpret_cast<al_stream *>(d);
}

}  // namespace

// Made by r_opendir and deleted by r_closedir. It holds `fs` for all that time, so the pointer
// stays valid if the server is ended in between.
struct al_remote_scan {
    al_file_server *fs;
    int handle;
    std::deque<std::string> names;  // every name given, kept until the scan is closed
};

extern "C" {

fs_start_fn fs_set_start_routine(fs_start_fn routine) {
    const fs_start_fn previous = g_start;
    g_start = routine != nullptr ? routine : g_default_start;
    return previous;
}

void fs_set_default_start_routine(fs_start_fn routine) {
    // The new default replaces the routine in use only if that was the default too; another
    // routine set through fs_set_start_routine stays.
    if (g_start == g_default_start) g_start = routine;
    g_default_start = routine;
}

al_file_server *fs_server_list(void) {
    return g_servers;
}

int stream_name_is_remote(const char *name) {
    return std::strchr(name, '!') != nullptr;
}

al_file_server *host_node(const char *name) {
    RemoteName rn;
    return node_of(name, &rn);
}

// Walks the candidates of a name until one has a server that is running or can be started. Local
// candidates are passed over. The logon part is taken off for the walk and put back in front of
// each remote candidate.
al_file_server *host_explode_node(const char *name) {
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string logon;
    const char *to_explode = name;
    if (!stream_split_logon(name, &logon, &to_explode)) return nullptr;
    explode_state st{};
    char path[EXPLODE_PATH_MAX];
    while (_explode_fname(path, to_explode, "host_explode_node", 0, &st)) {
        if (!stream_name_is_remote(path)) continue;
        if (al_file_server *fs = host_node((logon + path).c_str())) {
            _explode_fname(path, to_explode, "host_explode_node", 1, &st);
            stream_set_last_path(path);
            return fs;
        }
    }
    errno = ENOENT;
    return nullptr;
}

int r_open(const char *name, al_stream *s, char *resolved, int resolved_size, int open_code) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    const int host_length = static_cast<int>(std::strlen(fs->host));
    // Room for the host, the '!' and a terminator at least: host "box" needs 5 bytes. The server's
    // text may then fill what is left behind the '!'.
    if (resolved == nullptr || resolved_size < host_length + 2) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(resolved, fs->host, static_cast<size_t>(host_length));
    resolved[host_length] = '!';
    char *full_path = resolved + host_length + 1;
    full_path[0] = '\0';

    Call c(fs, FS_OPEN);
    c.text(rn.path.c_str()).s(open_code);
    if (open_code & AL_O_CREAT) c.s(0666);
    int descriptor = 0;
    // This reply starts with the full path, and the status comes after it. The text is therefore
    // read even when the open failed, and a failure clears what it left in `resolved`.
    if (!c.send() || !c.get_text(full_path, resolved_size - host_length - 1) || !c.status() ||
        !c.get_s(&descriptor)) {
        const int e = errno;
        al_debug(0x400, "r_open(%s), rfd -1 errno %d\n", name, e);
        resolved[0] = '\0';
        errno = e;
        return -1;
    }
    if (c.overlong()) {
        // The file is open on the server: it is closed again there.
        Call close_call(fs, FS_CLOSE);
        close_call.s(descriptor);
        if (close_call.send()) close_call.status();
        resolved[0] = '\0';
        c.refuse_overlong();
        return -1;
    }
    al_debug(0x400, "r_open(%s), rfd %d errno 0\n", name, descriptor);
    // From here on the stream counts as a user of the server; r_close gives this hold back.
    hold(fs);
    s->remote = fs;
    s->remote_descriptor = static_cast<uint16_t>(descriptor);
    s->descriptor = reinterpret_cast<intptr_t>(s);
    open_paths()[s] = full_path;
    return 0;
}

al_stream *r_sopen(const char *name, const char *mode, char *resolved, int resolved_size) {
    int code = 0;
    al_stream *s = stream_create(FS_STREAM_BUFSIZ, 0, mode, AL_S_REMOTE, r_read, r_write, r_seek,
                                 r_close, &code);
    if (s == nullptr) return nullptr;
    if (r_open(name, s, resolved, resolved_size, code) != 0) {
        const int e = errno;
        sclose(s);  // nothing is open yet: no close callback runs
        errno = e;
        return nullptr;
    }
    return s;
}

long r_read(intptr_t stream, void *buffer, long size) {
    al_stream *s = stream_of(stream);
    if (size <= 0) return 0;
    // Long requests are cut, not refused: a read of 300000 bytes asks for 262144, and the result
    // tells the caller how many arrived.
    const int32_t want = size > kPiece ? kPiece : static_cast<int32_t>(size);
    Call c(s->remote, FS_READ);
    c.s(s->remote_descriptor).l(want);
    int32_t n = 0;
    if (!c.send() || !c.status() || !c.get_l(&n)) return -1;
    // More bytes than asked for would overrun `buffer`, so the count is checked before the bytes
    // are read.
    if (n < 0 || n > want) {
        c.out_of_step();
        return -1;
    }
    if (!c.get_bytes(buffer, n)) return -1;
    return n;
}

long r_write(intptr_t stream, const void *bytes, long size) {
    al_stream *s = stream_of(stream);
    if (size <= 0) return 0;
    const int32_t length = size > kPiece ? kPiece : static_cast<int32_t>(size);
    Call c(s->remote, FS_WRITE);
    c.s(s->remote_descriptor).l(length).bytes(bytes, length);
    int32_t written = 0;
    if (!c.send() || !c.status() || !c.get_l(&written)) return -1;
    if (written < 0 || written > length) {
        c.out_of_step();
        return -1;
    }
    return written;
}

int64_t r_seek(intptr_t stream, int64_t offset, int whence) {
    al_stream *s = stream_of(stream);
    if (!fits32(offset)) return -1;
    Call c(s->remote, FS_SEEK);
    c.s(s->remote_descriptor).l(static_cast<int32_t>(offset)).s(whence);
    int32_t position = 0;
    if (!c.send() || !c.status() || !c.get_l(&position)) return -1;
    if (position < 0) {
        c.out_of_step();
        return -1;
    }
    return position;
}

int r_close(intptr_t stream) {
    al_stream *s = stream_of(stream);
    al_file_server *fs = s->remote;
    // Erased first, whatever the outcome of the close, because the key is the stream's address,
    // which a later stream may get again.
    open_paths().erase(s);
    if (fs == nullptr) {
        errno = EBADF;
        return -1;
    }
    int rc = 0;
    {
        // The block ends the Call before the stream's own hold is released, so the release below
        // can free an ended record, and errno is restored after that.
        Call c(fs, FS_CLOSE);
        c.s(s->remote_descriptor);
        if (!c.send() || !c.status()) rc = -1;
    }
    const int e = errno;
    s->remote = nullptr;
    release(fs);
    errno = e;
    return rc;
}

// Closes the target of a copy and removes it on its server if `remove` is set or the close fails.
// The result and errno are those of the close; the outcome of the removal is not reported.
int sclose_remote_target(al_stream *s, int remove) {
    al_file_server *fs = s->remote;
    auto found = open_paths().find(s);
    // Copied now because sclose runs r_close, which erases the entry.
    const std::string path = found != open_paths().end() ? found->second : std::string();
    // r_close drops the stream's hold; this one keeps the record for the FS_REMOVE that may
    // follow.
    if (fs != nullptr) hold(fs);
    int rc = sclose(s);
    const int e = errno;
    if ((remove || rc != 0) && fs != nullptr && !path.empty()) {
        Call c(fs, FS_REMOVE);
        c.text(path.c_str());
        if (c.send()) c.status();
    }
    if (fs != nullptr) release(fs);
    errno = e;
    return rc;
}

int r_stat(const char *name, struct stat *st) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    Call c(fs, FS_STAT);
    c.text(rn.path.c_str());
    return c.send() && c.status() && get_stat(c, st) ? 0 : -1;
}

int r_fstat(al_stream *s, struct stat *st) {
    Call c(s->remote, FS_FSTAT);
    c.s(s->remote_descriptor);
    return c.send() && c.status() && get_stat(c, st) ? 0 : -1;
}

int r_access(const char *name, int mode) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    Call c(fs, FS_ACCESS);
    c.text(rn.path.c_str()).s(mode);
    return c.send() && c.status() ? 0 : -1;
}

int r_mkdirs(const char *name) {
    return path_request(FS_MKDIRS, name) == 0 ? 1 : -1;
}

int r_remove(const char *name) {
    return path_request(FS_REMOVE, name);
}

int r_rmdir(const char *name) {
    return path_request(FS_RMDIR, name) == 0 ? 1 : -1;
}

int r_chmod(const char *name, int mode) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    Call c(fs, FS_CHMOD);
    c.text(rn.path.c_str()).s(mode & 07777);
    return c.send() && c.status() ? 0 : -1;
}

int r_chown(const char *name, const char *owner, const char *group) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    Call c(fs, FS_CHOWN);
    c.text(rn.path.c_str()).text(owner != nullptr ? owner : "").text(group != nullptr ? group : "");
    return c.send() && c.status() ? 0 : -1;
}

// Compares the records, so host and user have to match. Looking up a name may start its server. -1
// means that one of the two has none.
int same_file_server(const char *a, const char *b) {
    al_file_server *first = host_node(a);
    if (first == nullptr) return -1;
    al_file_server *second = host_node(b);
    if (second == nullptr) return -1;
    return first == second ? 1 : 0;
}

}  // extern "C"

namespace {

int two_path_request(int code, const char *from, const char *to) {
    RemoteName a, b;
    al_file_server *fs = node_of(from, &a);
    if (fs == nullptr) return -1;
    // Both paths go to one server, so the second name must lead to the same record. A second name
    // without a server also ends here with EXDEV.
    if (node_of(to, &b) != fs) {
        errno = EXDEV;
        return -1;
    }
    Call c(fs, code);
    c.text(a.path.c_str()).text(b.path.c_str());
    return c.send() && c.status() ? 0 : -1;
}

}  // namespace

extern "C" {

int r_move(const char *from, const char *to) {
    return two_path_request(FS_MOVE, from, to);
}

int r_copy(const char *from, const char *to) {
    return two_path_request(FS_COPY, from, to);
}

int r_drive_info(const char *name, int *type, char *volume, int volume_size, uint32_t *serial) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return -1;
    Call c(fs, FS_DRIVE);
    c.text(rn.path.c_str());
    char scratch[kNameSize];
    // The volume text is part of the reply and has to be read even if the caller does not want it;
    // it then goes into `scratch`.
    char *into = volume != nullptr && volume_size > 0 ? volume : scratch;
    const int size = volume != nullptr && volume_size > 0 ? volume_size : kNameSize;
    int drive_type = 0;
    int32_t serial_number = 0;
    if (!c.send() || !c.status() || !c.get_text(into, size) || !c.get_s(&drive_type) ||
        !c.get_l(&serial_number))
        return -1;
    if (c.overlong()) {
        into[0] = '\0';
        c.refuse_overlong();
        return -1;
    }
    if (type != nullptr) *type = drive_type;
    if (serial != nullptr) *serial = static_cast<uint32_t>(serial_number);
    return 0;
}

int r_is_binary(al_stream *s) {
    Call c(s->remote, FS_BINARY);
    c.s(s->remote_descriptor);
    int answer = 0;
    if (!c.send() || !c.status() || !c.get_s(&answer)) return -1;
    return answer != 0 ? 1 : 0;
}

}  // extern "C"

namespace {

// The range of a lock request; false with errno when it has no wire form.
bool lock_range(int type, int64_t start, int64_t length, int32_t *wire_start,
                int32_t *wire_length) {
    // Types 3 and 4 concern the whole file and send 0 and 0, whatever range was given. Types 1 and
    // 2 need a start of 0 or more and a length above 0.
    if (type == 3 || type == 4) {
        *wire_start = 0;
        *wire_length = 0;
        return true;
    }
    if ((type != 1 && type != 2) || start < 0 || length <= 0) {
        errno = EINVAL;
        return false;
    }
    if (!fits32(start) || !fits32(length)) return false;
    *wire_start = static_cast<int32_t>(start);
    *wire_length = static_cast<int32_t>(length);
    return true;
}

}  // namespace

extern "C" {

int r_lock(al_stream *s, int code, int type, int64_t start, int64_t length) {
    int32_t wire_start = 0, wire_length = 0;
    if (!lock_range(type, start, length, &wire_start, &wire_length)) return -1;
    Call c(s->remote, code);
    c.s(s->remote_descriptor).s(type).l(wire_start).l(wire_length);
    return c.send() && c.status() ? 0 : -1;
}

int r_test_lock(al_stream *s, int type, int64_t start, int64_t length) {
    int32_t wire_start = 0, wire_length = 0;
    if (!lock_range(type, start, length, &wire_start, &wire_length)) return -1;
    Call c(s->remote, FS_TEST_LOCK);
    c.s(s->remote_descriptor).s(type).l(wire_start).l(wire_length);
    int result = 0;
    if (!c.send() || !c.status() || !c.get_s(&result)) return -1;
    // 0 means that the lock could be had. The request itself succeeded in either case, so a
    // conflict is given its own errno, EACCES.
    if (result == 0) return 0;
    errno = EACCES;
    return -1;
}

al_remote_scan *r_opendir(const char *name, int type_mask) {
    RemoteName rn;
    al_file_server *fs = node_of(name, &rn);
    if (fs == nullptr) return nullptr;
    Call c(fs, type_mask == 0 ? FS_OPENDIR : FS_OPENDIR_TYPE);
    c.text(rn.path.c_str());
    if (type_mask != 0) c.l(type_mask);
    int handle = 0;
    if (!c.send() || !c.status() || !c.get_s(&handle)) return nullptr;
    auto *scan = new al_remote_scan{fs, handle, {}};
    hold(fs);
    return scan;
}

const char *r_readdir(al_remote_scan *scan, int type_mask, int *type, int64_t *size,
                      int64_t *mtime) {
    // One round asks for one entry. An entry whose type is not in a nonzero `type_mask` is passed
    // over by another request, after the Call of this round has ended.
    for (;;) {
        Call c(scan->fs, FS_READDIR);
        c.s(scan->handle).s(type_mask != 0 ? (type_mask & 5) : 5);
        char name[kNameSize];
        int entry_type = 0;
        int32_t entry_size = 0, entry_time = 0;
        // This reply has no status: name, type, size and time come at once, and an empty name is
        // the end of the scan.
        if (!c.send() || !c.get_text(name, sizeof name) || !c.get_s(&entry_type) ||
            !c.get_l(&entry_size) || !c.get_l(&entry_time))
            return nullptr;
        if (c.overlong()) {
            c.refuse_overlong();
            return nullptr;
        }
        if (name[0] == '\0') {
            errno = 0;
            return nullptr;
        }
        if (type_mask != 0 && (entry_type & type_mask) == 0) continue;
        if (type != nullptr) *type = entry_type;
        if (size != nullptr) *size = static_cast<uint32_t>(entry_size);
        if (mtime != nullptr) *mtime = static_cast<uint32_t>(entry_time);
        // A deque does not move its elements when it grows at the end, so each name returned stays
        // valid until r_closedir, also across r_rewinddir.
        scan->names.emplace_back(name);
        return scan->names.back().c_str();
    }
}

int r_rewinddir(al_remote_scan *scan) {
    Call c(scan->fs, FS_REWINDDIR);
    c.s(scan->handle);
    return c.send() && c.status() ? 0 : -1;
}

// The scan is gone afterwards even when the result is -1; the server's answer decides just the
// result and errno.
int r_closedir(al_remote_scan *scan) {
    int rc = 0;
    {
        Call c(scan->fs, FS_CLOSEDIR);
        c.s(scan->handle);
        if (!c.send() || !c.status()) rc = -1;
    }
    const int e = errno;
    release(scan->fs);
    delete scan;
    errno = e;
    return rc;
}

// end_server takes the head off the list each time, so the loop ends. Records still held by open
// streams or scans remain until those are closed.
void close_stream_servers(void) {
    while (g_servers != nullptr) end_server(g_servers, true);
}

}  // extern "C"

// Splits ":user:passwd:khu@box!a" into the logon part up to the '@' and "box!a". `to_explode`
// points into `name`, so it is valid just as long as `name` is. The inner fields are checked
// later, by split_name.
bool stream_split_logon(const char *name, std::string *logon, const char **to_explode) {
    logon->clear();
    *to_explode = name;
    if (name[0] != ':') return true;
    const char *at = std::strrchr(name, '@');
    if (at == nullptr) {
        al_debug(0x400, LOGON_FORMAT, name);
        errno = EINVAL;
        return false;
    }
    logon->assign(name, static_cast<size_t>(at - name) + 1);
    *to_explode = at + 1;
    return true;
}
