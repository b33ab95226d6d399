// TCP operations of the connection layer: a loopback listener on a port the system chose, accept
// with a check of the peer's owner, connect with retries and a time-out, socket options, and the
// cached look-up of service names (the installation's services file before the system's).
#include "dbclient/ipc_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_hostname.h"
#include "platform/al_env.h"
#include "platform/al_log.h"

namespace {

const char *const kSource = "ipc_socket";

// The attempt number is ignored: the pause is the same before each retry.
void wait_one_second(int) {
    struct timespec t = {1, 0};
    // nanosleep stores the unslept rest in t, so a signal after 0.3 s leads to a further sleep of
    // 0.7 s and not to a full second again.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Neither hook is ever null, because the setters below put the built-in function in place of a
// null one; callers therefore call them unchecked.
sock_retry_wait_fn g_retry_wait = wait_one_second;
sock_service_resolver_fn g_resolver = sock_service_resolve;

// One remembered service look-up: the name, and a copy of the answer or none.
struct CachedService {
    std::string name;
    bool known = false;
    std::string official;
    std::string protocol;
    // A list holding only the terminating null, so the entry's s_aliases can be walked and is
    // found empty.
    char *aliases[1] = {nullptr};
    // Its pointers lead into the strings of this same object. A copy of a filled record would
    // still point at the source's text, so records are filled in place and not moved around.
    struct servent entry {};
};
CachedService g_services[SOCK_SERVICE_CACHE];
// Slots 0 to g_service_count - 1 are in use. Nothing is evicted; only sock_service_forget empties
// them.
int g_service_count = 0;

// The answer of the installation's services file, valid until the next look-up.
struct FileService {
    std::string official;
    std::string protocol;
    char *aliases[1] = {nullptr};
    struct servent entry {};
} g_file_service;

// Closes `fd` keeping errno.
void close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// The descriptor's O_NONBLOCK set (`on`) or cleared; false with errno.
bool set_nonblocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    // The second fcntl is saved when the flag already stands as wanted.
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// Looks `name` up for `protocol` in the services file `path`: "name port/protocol aliases..."
// lines, '#' starting a comment. True with g_file_service filled when a line names it.
bool lookup_services_file(const char *path, const char *name, const char *protocol) {
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) return false;
    char line[1024];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        // fgets stopped without a newline although the file goes on, so the line exceeds 1023
        // characters. The feof test keeps a last line that merely lacks its newline.
        if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
            // An over-long line is skipped whole.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        if (char *hash = std::strchr(line, '#')) *hash = '\0';
        char *save = nullptr;
        const char *official = strtok_r(line, " \t\r\n", &save);
        // strtok_r continues from save, so it may be asked for a second field only when there was
        // a first; blank and comment-only lines end up with null here.
        const char *port_protocol =
            official != nullptr ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
        if (port_protocol == nullptr) continue;
        const char *slash = std::strchr(port_protocol, '/');
        if (slash == nullptr || std::strcmp(slash + 1, protocol) != 0) continue;
        char *end = nullptr;
        const long port = std::strtol(port_protocol, &end, 10);
        // The number must reach exactly to the slash: "8080/tcp" passes, "80x/tcp" stops at the x
        // and fails. For "/tcp" strtol consumes nothing, so end equals slash, and the port of 0 is
        // what rejects it.
        if (end != slash || port < 1 || port > 65535) continue;
        bool match = std::strcmp(official, name) == 0;
        // Aliases are the fields left over in save, which is why the name and port fields had to
        // be taken first. They are read only when the official name did not match.
        for (const char *alias; !match && (alias = strtok_r(nullptr, " \t\r\n", &save)) != nullptr;)
            match = std::strcmp(alias, name) == 0;
        if (!match) continue;
        // official points into the local line buffer, so the text is copied before the function
        // returns. The entry's pointers are set after the assignments, since assigning may move a
        // string's buffer.
        g_file_service.official = official;
        g_file_service.protocol = protocol;
        g_file_service.entry.s_name = g_file_service.official.data();
        g_file_service.entry.s_aliases = g_file_service.aliases;
        // servent carries the port in network byte order: 8080 (0x1F90) reads as 36895 (0x901F) on
        // a little-endian host.
        g_file_service.entry.s_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
        g_file_service.entry.s_proto = g_file_service.protocol.data();
        found = true;
    }
    std::fclose(f);
    return found;
}

// Formats an address of the kernel's TCP table: the address word as the kernel prints it and the
// port in host order.
void table_address(const struct sockaddr_in &a, char *out, size_t size) {
    std::snprintf(out, size, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
}

}  // namespace

extern "C" {

sock_retry_wait_fn sock_set_retry_wait(sock_retry_wait_fn wait) {
    const sock_retry_wait_fn old = g_retry_wait;
    g_retry_wait = wait != nullptr ? wait : wait_one_second;
    return old;
}

sock_service_resolver_fn sock_set_service_resolver(sock_service_resolver_fn resolver) {
    const sock_service_resolver_fn old = g_resolver;
    // Answers already cached stay in use after a change of resolver until sock_service_forget is
    // called.
    g_resolver = resolver != nullptr ? resolver : sock_service_resolve;
    return old;
}

struct servent *sock_service_resolve(const char *name, const char *protocol) {
    if (name == nullptr || protocol == nullptr) return nullptr;
    const std::string path = std::string(get_khu_ex(KHU_SLASH_FORM)) + "/lib/services";
    if (lookup_services_file(path.c_str(), name, protocol)) return &g_file_service.entry;
    // Reached when the installation's file cannot be opened as well as when no line of it matches.
    // The entry is then the C library's own storage.
    return getservbyname(name, protocol);
}

void sock_service_forget(void) {
    // The assigned record is an empty one whose entry holds null pointers, so copying it is
    // harmless. Entries handed out earlier become invalid.
    for (int i = 0; i < g_service_count; ++i) g_services[i] = CachedService();
    g_service_count = 0;
}

struct servent *sock_service_lookup(const char *name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < g_service_count; ++i)
        if (g_services[i].name == name) return g_services[i].known ? &g_services[i].entry : nullptr;
    struct servent *found = g_resolver(name, "tcp");
    // With the cache full the resolver's own entry is passed on, which its next call may
    // overwrite.
    if (g_service_count >= SOCK_SERVICE_CACHE) return found;
    // The slot is taken before the answer is examined, so that an unknown name is remembered too.
    CachedService &c = g_services[g_service_count++];
    c.name = name;
    c.known = found != nullptr;
    if (!c.known) return nullptr;
    // The texts are copied because the resolver may reuse its storage at the next call. Aliases
    // are not carried over; the cached entry shows an empty list.
    c.official = found->s_name != nullptr ? found->s_name : name;
    c.protocol = "tcp";
    c.entry.s_name = c.official.data();
    c.entry.s_aliases = c.aliases;
    c.entry.s_port = found->s_port;
    c.entry.s_proto = c.protocol.data();
    return &c.entry;
}

int sock_set_options(int options, int fd) {
    // With neither bit given the socket's mode is left as it is. With both, 0x30, the argument
    // below is true and non-blocking wins.
    if (options & (SOCK_OPT_BLOCKING | SOCK_OPT_NONBLOCK)) {
        if (!set_nonblocking(fd, (options & SOCK_OPT_NONBLOCK) != 0)) {
            Log_mesg(kSource, __LINE__, "ipc", 0, "ioctlsocket: error %d", errno);
            return -1;
        }
    }
    // A failure from here on returns at once, and the options applied before it stay in force.
    if (options & SOCK_OPT_LINGER) {
        const struct linger l = {1, SOCK_LINGER_SECONDS};
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            Log_mesg(kSource, __LINE__, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
            return -1;
        }
    }
    if (options & SOCK_OPT_NODELAY) {
        const int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return -1;
    }
    if (options & SOCK_OPT_KEEPALIVE) {
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
            Log_mesg(kSource, __LINE__, "ipc", 0, "setsockopt SO_KEEPALIVE: error %d", errno);
            return -1;
        }
    }
    return 0;
}

// The descriptor remains the caller's: it is not closed on failure, including the case where the
// connection was made but an option could not be set.
int sock_connect(int fd, const struct sockaddr_in *address, int options, int timeout_s,
                 int *timed_out) {
    const bool with_timeout = timeout_s >= 0;
    if (timed_out != nullptr) *timed_out = 0;
    // This must precede connect, which would otherwise block for as long as the kernel keeps
    // trying and leave nothing for poll to limit.
    if (with_timeout && !set_nonblocking(fd, true)) return -1;
    const auto *sa = reinterpret_cast<const struct sockaddr *>(address);
    int rc = connect(fd, sa, sizeof *address);
    int error = rc == 0 ? 0 : errno;
    // A socket that is connected already counts as success.
    if (error == EISCONN) error = 0;
    if (options & SOCK_OPT_RETRY) {
        // The first connect plus 11 retries make at most 12 attempts, with about 11 seconds of
        // waiting under the built-in wait. That waiting lies outside timeout_s, whose clock starts
        // only below.
        for (int attempt = 1; error == ECONNREFUSED && attempt <= SOCK_CONNECT_RETRIES; ++attempt) {
            g_retry_wait(attempt);
            rc = connect(fd, sa, sizeof *address);
            error = rc == 0 || errno == EISCONN ? 0 : errno;
        }
    }
    // A non-blocking connect that is under way reports EINPROGRESS. A refusal learned from the
    // poll below is final, because the retry loop has already been passed.
    if (with_timeout && (error == EWOULDBLOCK || error == EINPROGRESS)) {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready;
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanosecond part may be negative and still add up: from 10.9 s to 12.1 s gives
            // 2000 - 800 = 1200 ms, leaving 3800 of a 5 s time-out. The monotonic clock keeps
            // changes of the system time out of this.
            const int64_t spent_ms = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000 +
                                     (now.tv_nsec - start.tv_nsec) / 1000000;
            const int64_t left_ms = static_cast<int64_t>(timeout_s) * 1000 - spent_ms;
            ready = poll(&p, 1, left_ms > 0 ? static_cast<int>(left_ms) : 0);
            // After a signal the loop works out the remaining time afresh, so repeated signals
            // cannot stretch the time-out. A time-out of 0 polls once without waiting.
            if (ready >= 0 || errno != EINTR) break;
        }
        if (ready == 0) {
            if (timed_out != nullptr) *timed_out = 1;
            error = ETIMEDOUT;
        } else if (ready < 0) {
            const int wait_error = errno;
            Log_mesg(kSource, __LINE__, "ipc", 0,
                     "Unexpected result while waiting for reply: error %i (connect: error %i)",
                     wait_error, error);
            error = wait_error;
        } else {
            int so_error = 0;
            socklen_t length = sizeof so_error;
            // Being ready does not mean being connected: a failed connect also wakes poll, and its
            // outcome is read from SO_ERROR.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) so_error = errno;
            // An error or hang-up event without a stored error must not pass as success, so it is
            // reported as a refusal.
            if (so_error == 0 && (p.revents & (POLLERR | POLLHUP))) so_error = ECONNREFUSED;
            error = so_error;
        }
    }
    // Done on failure as well as on success; the connect result is kept in error meanwhile.
    if (with_timeout && !(options & SOCK_OPT_NONBLOCK)) {
        const int saved = errno;
        set_nonblocking(fd, false);
        errno = saved;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return sock_set_options(options, fd) == 0 ? 0 : -1;
}

int sock_connect_host(int port, char *host) {
    if (port == 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified",
                 "<NULL>");
        errno = EINVAL;
        return -1;
    }
    if (port < 0) port = -port;
    if (host == nullptr || port > 65535) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "sock_connect_host: no host or port %d out of range",
                 port);
        errno = EINVAL;
        return -1;
    }
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Only a host that is not a dotted IPv4 address goes through the resolver, so a dotted one is
    // left unchanged in the caller's buffer.
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        struct addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        struct addrinfo *found = nullptr;
        const int rc = getaddrinfo(host, nullptr, &hints, &found);
        if (rc != 0 || found == nullptr) {
            // getaddrinfo returns its own codes, and only EAI_SYSTEM means that the cause is in
            // errno. The logged number is therefore often not an errno value.
            Log_mesg(kSource, __LINE__, "ipc", 0, "gethostbyname( %s ) failed: error %d\n", host,
                     rc == EAI_SYSTEM ? errno : rc);
            if (found != nullptr) freeaddrinfo(found);
            errno = EHOSTUNREACH;
            return -1;
        }
        address.sin_addr = reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr;
        if (found->ai_canonname != nullptr) {
            const size_t n = std::strcspn(found->ai_canonname, ".");
            // "db1.example.com" gives n = 3 and leaves "db1" in host. An empty or too long first
            // part leaves the buffer alone; the strict comparison keeps room for the NUL.
            if (n > 0 && n < IPC_NAME_SIZE) {
                std::memcpy(host, found->ai_canonname, n);
                host[n] = '\0';
            }
        }
        freeaddrinfo(found);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "Create Tcp socket( ) failed: error %d", errno);
        return -1;
    }
    // The -1 means no time-out, so each attempt blocks until the kernel decides.
    if (sock_connect(fd, &address, SOCK_OPT_CONNECT | SOCK_OPT_RETRY, -1, nullptr) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

int ListenUnique(char *host, int *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "socket() failed: error %d", errno);
        return -1;
    }
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    const char *failed = nullptr;
    // Port 0 asks bind for a free port; getsockname then overwrites address with the one chosen,
    // which is what the caller receives at the end.
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0)
        failed = "bind() failed: error %d";
    else if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0)
        failed = "getsockname() failed: error %d";
    if (failed == nullptr) {
        if (host != nullptr) ipc_hostname(host, SOCK_HOST_SIZE);
        if (listen(fd, 1) != 0) failed = "listen() failed: error %d";
    }
    if (failed != nullptr) {
        // errno is saved first because logging and closing may change it. On failure *port is left
        // untouched, though host may already have been written.
        const int error = errno;
        Log_mesg(kSource, __LINE__, "ipc", 0, failed, error);
        close(fd);
        errno = error;
        return -1;
    }
    if (port != nullptr) *port = ntohs(address.sin_port);
    return fd;
}

int sock_peer_uid(int fd) {
    constexpr unsigned kTcpEstablished = 1;  // the state column of /proc/net/tcp
    struct sockaddr_in local {
    }, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    // Both ends are needed, since one address and port pair alone can belong to several
    // connections.
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peer_length) != 0)
        return -1;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // The peer's own socket is the line whose local end is our peer and whose remote end is us.
    char want_local[16], want_remote[16];
    // On loopback both sockets of the connection appear in the table, mirrored. Swapping the two
    // addresses selects the peer's line; unswapped, they would find our own socket and our own
    // uid.
    table_address(peer, want_local, sizeof want_local);
    table_address(local, want_remote, sizeof want_remote);
    FILE *f = std::fopen("/proc/net/tcp", "re");
    if (f == nullptr) return -1;
    char line[512];
    int uid = -1;
    // A uid of -1 means not found yet, so the loop ends at the first matching line.
    while (uid < 0 && std::fgets(line, sizeof line, f) != nullptr) {
        char line_local[32], line_remote[32];
        unsigned state = 0, owner = 0;
        // Skipped fields do not count, so a full line yields 4. The table's heading fails at the
        // leading number and is passed over.
        if (std::sscanf(line, " %*d: %31s %31s %x %*s %*s %*s %u", line_local, line_remote, &state,
                        &owner) != 4)
            continue;
        // Only a connected socket has its owner's uid: one its owner closed is listed as
        // root's.
        if (state == kTcpEstablished && std::strcmp(line_local, want_local) == 0 &&
            std::strcmp(line_remote, want_remote) == 0)
            uid = static_cast<int>(owner);
    }
    std::fclose(f);
    if (uid < 0) errno = ENOENT;
    return uid;
}

int SockAccept(int listen_fd) {
    int fd;
    do {
        fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Nothing to accept on a non-blocking listener is no failure.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Log_mesg(kSource, __LINE__, "ipc", 0, "accept() failed: error %d", errno);
        return -1;
    }
    // The check comes before the descriptor is handed out, so the caller never sees a connection
    // of another user.
    const int owner = sock_peer_uid(fd);
    // An owner of -1, when the look-up failed, differs from the effective uid as well and takes
    // the same refusal path.
    if (owner != static_cast<int>(geteuid())) {
        const int error = errno;
        struct sockaddr_in peer {};
        socklen_t length = sizeof peer;
        getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &length);
        char address[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        if (owner >= 0)
            Log_mesg(kSource, __LINE__, "ipc", 0,
                     "accept(): connection from %s:%d of user %d refused", address,
                     ntohs(peer.sin_port), owner);
        else
            Log_mesg(kSource, __LINE__, "ipc", 0,
                     "accept(): connection from %s:%d refused: its owner is unknown (error %d)",
                     address, ntohs(peer.sin_port), error);
        close(fd);
        // Set after the close so that the caller reliably sees EACCES, whatever the steps before
        // left in errno.
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // extern "C"
