// Window station, desktop and message windows (see al_winsta.h).
#include "platform/al_winsta.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"

namespace {

constexpr const char *kSource = "al_wutil";
constexpr const char *kPrivateStation = "VornWinstation";
constexpr const char *kPrivateDesktop = "VornDesktop";
constexpr const char *kInteractiveStation = "WinSta0";
constexpr const char *kDefaultDesktop = "Default";
// The folder of the windows' sockets inside the installation's temporary folder: its owner's only.
constexpr const char *kWindowFolder = "msgwin";

// How often a sender that waits for an answer checks that the receiver still has its window.
constexpr int kProbeIntervalMs = 100;

// Message datagrams: a request is the header followed by the data, an answer is one Reply.
constexpr uint32_t kRequestMagic = 0x564d5731;  // "VMW1"
constexpr uint32_t kReplyMagic = 0x564d5231;    // "VMR1"

struct Request {
    uint32_t magic;
    int32_t sender;
    uint32_t code;
    uint32_t length;
    uint64_t sequence;
};

struct Reply {
    uint32_t magic;
    int32_t result;
    uint64_t sequence;
};

// The station the process is on, with the names callers see.
struct Station {
    int state = 0;  // 0 until first asked
    char station[AL_WINSTA_NAME_SIZE] = "WinSta0";
    char desktop[AL_WINSTA_NAME_SIZE] = "Default";
    char home_station[AL_WINSTA_NAME_SIZE] = "WinSta0";
    char home_desktop[AL_WINSTA_NAME_SIZE] = "Default";
    bool private_created = false;
};

Station g_station;

}  // namespace

// The process's message window.
struct al_msgwin {
    int fd = -1;
    pid_t owner = 0;  // the process that created it (a forked child does not own it)
    al_msgwin_callback callback = nullptr;
};

namespace {

al_msgwin g_window;
uint64_t g_sequence = 0;

void copy_name(char *to, const char *from) {
    std::snprintf(to, AL_WINSTA_NAME_SIZE, "%s", from);
}

// The window of this process, or null. A window inherited through fork belongs to the parent:
// the child closes its copy of the descriptor and has none.
al_msgwin *own_window() {
    if (g_window.fd < 0) return nullptr;
    if (g_window.owner != getpid()) {
        close(g_window.fd);
        g_window.fd = -1;
        return nullptr;
    }
    return &g_window;
}

// The folder of the windows: "<temporary folder>/msgwin", made with mode 0700 when missing. It
// must be a folder of this user that no one else may enter (one that others may enter is closed
// to them when it is ours); else false with errno set.
bool window_folder(char *out, size_t size) {
    const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
    if (tmp == nullptr) {
        errno = ENOENT;
        return false;
    }
    const int n = std::snprintf(out, size, "%s/%s", tmp, kWindowFolder);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat st;
    if (lstat(out, &st) != 0) {
        if (mkdir(out, 0700) != 0 && errno != EEXIST) return false;
        if (lstat(out, &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EACCES;
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(out, 0700) != 0) return false;
    return true;
}

// The socket address of process `pid`'s window, "<folder>/VornWnd<pid>", and its length in
// *length; false with errno set when the folder cannot be had or the path does not fit.
bool window_address(int pid, sockaddr_un *addr, socklen_t *length) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    char folder[sizeof addr->sun_path];
    if (!window_folder(folder, sizeof folder)) return false;
    const int n = std::snprintf(addr->sun_path, sizeof addr->sun_path, "%s/VornWnd%d", folder, pid);
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
    return true;
}

// Whether process `pid` has a message window: a datagram socket can be connected to it.
bool window_exists(int pid) {
    sockaddr_un addr;
    socklen_t length;
    if (!window_address(pid, &addr, &length)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: assume it is there
    const bool exists = connect(fd, reinterpret_cast<const sockaddr *>(&addr), length) == 0 ||
                        (errno != ECONNREFUSED && errno != ENOENT);
    close(fd);
    return exists;
}

// Receives and handles every message waiting at the window; returns how many were handled.
// Each message has its own buffer, since a callback may send and so handle messages itself.
int dispatch_pending(al_msgwin *window) {
    int handled = 0;
    for (;;) {
        std::vector<unsigned char> buffer(sizeof(Request) + AL_MSGWIN_MAX_DATA);
        sockaddr_un from;
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(window->fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return handled;
        }
        const socklen_t from_length = msg.msg_namelen;
        // The sender is who the kernel says sent the datagram, whatever the datagram says.
        int sender = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender = static_cast<int>(cred.pid);
            }
        Request req;
        if (sender <= 0 || static_cast<size_t>(n) < sizeof req ||
            static_cast<size_t>(n) > buffer.size())
            continue;  // of no known sender, not one of ours, or cut: dropped
        std::memcpy(&req, buffer.data(), sizeof req);
        if (req.magic != kRequestMagic || req.length != static_cast<size_t>(n) - sizeof req)
            continue;
        void *data = req.length > 0 ? buffer.data() + sizeof req : nullptr;
        const int result =
            window->callback != nullptr ? window->callback(sender, req.code, data, req.length) : 0;
        ++handled;
        if (from_length > offsetof(sockaddr_un, sun_path)) {
            const Reply reply{kReplyMagic, result, req.sequence};
            sendto(window->fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr *>(&from), from_length);
        }
        // The callback may have closed the window.
        if (own_window() != window) return handled;
    }
}

void log_not_found(int pid) {
    Log_mesg(kSource, __LINE__, "wutil", 0, "FindWindow() for process %d failed\n", pid);
}

// Sends one request to `pid` and waits for its answer, handling messages to this process's own
// window meanwhile. -1 after logging when the window is not found or goes away.
int send_and_wait(int pid, uint32_t code, uint32_t length, const void *data) {
    socklen_t length_to;
    sockaddr_un to;
    if (!window_address(pid, &to, &length_to)) {
        log_not_found(pid);
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log_mesg(kSource, __LINE__, "wutil", 0, "SendMessageToPid: no socket (error %d)\n", errno);
        return -1;
    }
    // An address of its own (chosen by the kernel) for the answer; connected to the receiver,
    // the socket takes datagrams from it alone.
    sockaddr_un self;
    std::memset(&self, 0, sizeof self);
    self.sun_family = AF_UNIX;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&self), sizeof(sa_family_t)) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr *>(&to), length_to) != 0) {
        close(fd);
        log_not_found(pid);
        return -1;
    }
    std::vector<unsigned char> datagram(sizeof(Request) + length);
    const Request req{kRequestMagic, static_cast<int32_t>(getpid()), code, length, ++g_sequence};
    std::memcpy(datagram.data(), &req, sizeof req);
    if (length > 0) std::memcpy(datagram.data() + sizeof req, data, length);
    ssize_t sent;
    do {
        sent = send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int error = errno;
        close(fd);
        if (error == ECONNREFUSED)
            log_not_found(pid);
        else
            Log_mesg(kSource, __LINE__, "wutil", 0,
                     "SendMessageToPid: sending to process %d failed (error %d)\n", pid, error);
        return -1;
    }
    for (;;) {
        al_msgwin *window = own_window();
        pollfd fds[2] = {{fd, POLLIN, 0}, {window != nullptr ? window->fd : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, kProbeIntervalMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            Reply reply;
            const ssize_t n = recv(fd, &reply, sizeof reply, MSG_DONTWAIT);
            if (n == static_cast<ssize_t>(sizeof reply) && reply.magic == kReplyMagic &&
                reply.sequence == req.sequence) {
                close(fd);
                return reply.result;
            }
            continue;
        }
        if (ready > 0 && window != nullptr && (fds[1].revents & POLLIN) != 0) {
            dispatch_pending(window);
            continue;
        }
        if (ready == 0 && !window_exists(pid)) break;
    }
    close(fd);
    Log_mesg(kSource, __LINE__, "wutil", 0,
             "SendMessageToPid: process %d closed its window before answering\n", pid);
    return -1;
}

}  // namespace

extern "C" {

int CreateVornWinStation(void) {
    g_station.private_created = true;
    return 1;
}

int SwitchWinStation(int target) {
    if (g_station.state == 0) {
        if (std::strcmp(g_station.station, kPrivateStation) == 0)
            g_station.state = AL_WINSTA_PRIVATE;
        else if (std::strcmp(g_station.station, kInteractiveStation) == 0)
            g_station.state = AL_WINSTA_INTERACTIVE;
        else
            g_station.state = AL_WINSTA_OTHER;
        copy_name(g_station.home_station, g_station.station);
        copy_name(g_station.home_desktop, g_station.desktop);
    }
    if (target < AL_WINSTA_PRIVATE || target > AL_WINSTA_OTHER) return 0;
    const int before = g_station.state;
    if (before != target) {
        if (target == AL_WINSTA_PRIVATE) {
            copy_name(g_station.station, kPrivateStation);
            copy_name(g_station.desktop, kPrivateDesktop);
        } else {
            copy_name(g_station.station, g_station.home_station);
            copy_name(g_station.desktop, g_station.home_desktop);
        }
        g_station.state = target;
    }
    return before;
}

int GetWinStationNames(char *station, char *desktop) {
    if (station == nullptr || desktop == nullptr) return 0;
    copy_name(station, g_station.station);
    copy_name(desktop, g_station.desktop);
    return 1;
}

al_msgwin *CreateMessageWindow(al_msgwin_callback callback) {
    if (al_res_no_ipc_msg_window != 0) return nullptr;
    if (al_msgwin *existing = own_window()) return existing;
    const int pid = static_cast<int>(getpid());
    socklen_t length = 0;
    sockaddr_un addr;
    const bool named = window_address(pid, &addr, &length);
    // A socket file of this id is left from a process that ended: no live process has the id.
    if (named) unlink(addr.sun_path);
    const int pass_credentials = 1;
    const int fd = named ? socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &pass_credentials, sizeof pass_credentials) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        Log_mesg(kSource, __LINE__, "wutil", 0,
                 "CreateMessageWindow: cannot create the window VornWnd%d (error %d)", pid, error);
        return nullptr;
    }
    g_window.fd = fd;
    g_window.owner = getpid();
    g_window.callback = callback;
    return &g_window;
}

int SendMessageToPid(int pid, uint32_t code, uint32_t length, const void *data) {
    if (al_res_no_ipc_msg_window != 0) {
        Log_mesg(kSource, __LINE__, "wutil", 0,
                 "SendMessageToPid disabled by resource 'no_ipc_msg_window:1'\n");
        return -1;
    }
    if (length > AL_MSGWIN_MAX_DATA || (length > 0 && data == nullptr)) {
        Log_mesg(kSource, __LINE__, "wutil", 0,
                 "SendMessageToPid: %u bytes of data refused (at most %d, and not without data)\n",
                 length, AL_MSGWIN_MAX_DATA);
        return -1;
    }
    const int before = SwitchWinStation(AL_WINSTA_PRIVATE);
    int result;
    if (pid <= 0) {
        log_not_found(pid);
        result = -1;
    } else if (pid == static_cast<int>(getpid())) {
        // A message to one's own window is handled at once, as the sender would wait forever.
        al_msgwin *window = own_window();
        if (window == nullptr) {
            log_not_found(pid);
            result = -1;
        } else {
            std::vector<unsigned char> copy(static_cast<const unsigned char *>(data),
                                            static_cast<const unsigned char *>(data) + length);
            result = window->callback != nullptr
                         ? window->callback(pid, code, length > 0 ? copy.data() : nullptr, length)
                         : 0;
        }
    } else {
        result = send_and_wait(pid, code, length, data);
    }
    if (before != 0) SwitchWinStation(before);
    return result;
}

int al_msgwin_fd(void) {
    const al_msgwin *window = own_window();
    return window != nullptr ? window->fd : -1;
}

int al_msgwin_dispatch(int timeout_ms) {
    al_msgwin *window = own_window();
    if (window == nullptr) return -1;
    pollfd fds = {window->fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&fds, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 ? dispatch_pending(window) : 0;
}

void al_msgwin_destroy(void) {
    if (g_window.fd >= 0) {
        close(g_window.fd);
        sockaddr_un addr;
        socklen_t length;
        if (g_window.owner == getpid() && window_address(g_window.owner, &addr, &length))
            unlink(addr.sun_path);
    }
    g_window.fd = -1;
    g_window.callback = nullptr;
}

void al_winsta_reset(void) {
    al_msgwin_destroy();
    g_station = Station();
}
}
