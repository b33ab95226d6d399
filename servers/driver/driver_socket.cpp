// Socket starts of the driver: connecting back to a local client, or taking over the boot
// program's socket on standard input and output and finishing the boot handshake.
#include "servers/driver/driver_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/al_log.h"
#include "servers/common/peer_start.h"

namespace {

const char *const kSource = "driver_socket";

constexpr uint32_t kSocketFlag = 0x20;
constexpr uint32_t kRemoteFlag = 0x200;
constexpr size_t kPathMax = 256;  // the connection path with its NUL
constexpr int kLocalArgs = 5;
constexpr int kRemoteArgs = 9;

// Writes all of `data`; false on an error.
bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads a NUL-terminated text of at most kPathMax - 1 characters one byte at a time, so that
// nothing after it (the first request) is taken from the socket. False at end of input, on an
// error or when the text is longer; `out` holds what arrived.
bool read_text(int fd, char *out) {
    size_t n = 0;
    out[0] = '\0';
    for (;;) {
        char c;
        const ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (c == '\0') return true;
        if (n + 1 >= kPathMax) return false;
        out[n++] = c;
        out[n] = '\0';
    }
}

// Connects to the client's port on the loopback address.
int connect_local(int argc, char **argv) {
    long port = 0;
    if (argc < kLocalArgs || !peer::parse_number(argv[4], 1, 65535, &port)) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Socket start without a usable client port");
        return -1;
    }
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (fd >= 0) {
        do {
            rc = connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "Error %d: cannot connect to port %ld of client %s on host '%s'", errno, port,
                 argv[1], argv[3]);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Takes the socket on standard input and output, answers "server oke" and reads the connection
// path. Standard input and output are moved to /dev/null, so that nothing written there can reach
// the client.
int take_boot_socket(int argc, char **argv) {
    if (argc < kRemoteArgs) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Remote start with %d arguments, not %d", argc,
                 kRemoteArgs);
        return -1;
    }
    int type = 0;
    socklen_t length = sizeof type;
    struct stat in {
    }, out{};
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM ||
        fstat(0, &in) != 0 || fstat(1, &out) != 0 || in.st_dev != out.st_dev ||
        in.st_ino != out.st_ino) {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "Remote start: standard input and output are not one stream socket");
        return -1;
    }
    static const char kServerOke[] = "server oke";
    char path[kPathMax];
    if (!write_all(1, kServerOke, sizeof kServerOke)) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Error %d: cannot answer the client %s", errno,
                 argv[8]);
        return -1;
    }
    if (!read_text(0, path) || std::strchr(path, '!') == nullptr) {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "No connection path from the client %s (received '%s', error %d)", argv[8], path,
                 errno);
        return -1;
    }
    Log_mesg(kSource, __LINE__, "driver", 0, "Started by %s for the connection path '%s'", argv[8],
             path);
    const int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0 || null < 0) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Error %d: cannot take over the client socket",
                 errno);
        return -1;
    }
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    return fd;
}

}  // namespace

namespace driver {

bool is_socket_start(int argc, char **argv) {
    long flags = 0;
    return argc > 2 && peer::parse_number(argv[2], 0, UINT32_MAX, &flags) &&
           (static_cast<uint32_t>(flags) & kSocketFlag) != 0;
}

int socket_start(int argc, char **argv) {
    log_set_progname(argv[0], LOG_TO_FILE, 0, 1);
    long flags = 0;
    peer::parse_number(argv[2], 0, UINT32_MAX, &flags);
    return (static_cast<uint32_t>(flags) & kRemoteFlag) != 0 ? take_boot_socket(argc, argv)
                                                             : connect_local(argc, argv);
}

}  // namespace driver
