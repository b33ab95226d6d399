// The database driver program. The client starts it with
//   <server>+(<user>:<client pid>/PIPE<origin>) <client pid> <flags> <pipe counter> 0 [args...]
// and it connects to the client's pipe socket "<pipe directory>/VornX<client pid hex>.<counter>",
// then answers one request at a time until the client closes the connection. Of the further
// arguments it reads "-max_sessions=<n>", the number of sessions it accepts (255 without).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_wire.h"
#include "servers/driver/driver_socket.h"  // socket starts

namespace {

constexpr uint32_t kPipeFlag = 0x40;

const char *const kSource = "driver_main";

// A decimal argument; false unless the whole text is a number in [low, high].
bool parse_number(const char *text, long low, long high, long *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// Connects to the client's pipe socket; the socket, or -1 after logging.
int connect_pipe(long client_pid, long counter) {
    const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const int n =
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/pipes/VornX%lx.%03ld",
                      tmp != nullptr ? tmp : "", static_cast<unsigned long>(client_pid), counter);
    if (tmp == nullptr || n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path) {
        Log_mesg(kSource, __LINE__, "driver", 0, "No usable pipe path for client %ld, pipe %ld",
                 client_pid, counter);
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Error %d: cannot connect to pipe '%s'", errno,
                 addr.sun_path);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The driver's own arguments after the fixed ones: "-max_sessions=<n>" (1 to 255).
driver::Options parse_options(int argc, char **argv) {
    driver::Options o;
    const std::string prefix = "-max_sessions=";
    for (int i = 5; i < argc; ++i) {
        long v = 0;
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0 &&
            parse_number(argv[i] + prefix.size(), 1, 255, &v))
            o.max_sessions = static_cast<uint32_t>(v);
    }
    return o;
}

// Answers requests until the client closes the connection: 0 then, else the exit code (1 for a
// lost connection, 3 for a request that could not be read in step).
int serve(int fd, int argc, char **argv) {
    driver::Wire w(fd);
    driver::Server server(w, parse_options(argc, argv), argc, argv);
    for (;;) {
        uint8_t type = 0;
        if (!w.get_u8(&type)) {
            if (w.eof()) return 0;
            Log_mesg(kSource, __LINE__, "driver", 0, "Error %d reading a request", errno);
            return 1;
        }
        if (server.handle(type)) continue;
        if (!w.refused().empty()) {
            Log_mesg(kSource, __LINE__, "driver", 0,
                     "Request type %d cannot be read in step (%s); connection closed", type,
                     w.refused().c_str());
            return 3;
        }
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "Connection to client lost in request type %d (errno %d)", type, errno);
        return 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (driver::is_socket_start(argc, argv)) {
        const int fd = driver::socket_start(argc, argv);
        if (fd < 0) return 2;
        const int rc = serve(fd, argc, argv);
        close(fd);
        return rc;
    }
    long client_pid = 0, flags = 0, counter = 0, zero = -1;
    if (argc < 5 || !parse_number(argv[1], 1, INT_MAX, &client_pid) ||
        !parse_number(argv[2], 0, UINT32_MAX, &flags) ||
        !parse_number(argv[3], 1, INT_MAX, &counter) || !parse_number(argv[4], 0, 0, &zero)) {
        std::fprintf(stderr,
                     "usage: %s <client pid> <flags> <pipe counter> 0 [arguments...]\n"
                     "(started by the database library, not by hand)\n",
                     argc > 0 ? argv[0] : "zdb_driver");
        return 2;
    }
    log_set_progname(argv[0], LOG_TO_FILE, 0, 1);
    if (!(static_cast<uint32_t>(flags) & kPipeFlag)) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Connection flags %lo: no pipe connection", flags);
        return 2;
    }
    const int fd = connect_pipe(client_pid, counter);
    if (fd < 0) return 2;
    const int rc = serve(fd, argc, argv);
    close(fd);
    return rc;
}
