// The database driver program. The client starts it with
//   <server>+(<user>:<client pid>/PIPE<origin>) <client pid> <flags> <pipe counter> 0 [args...]
// and it connects to the client's pipe socket "<pipe directory>/VornX<client pid hex>.<counter>",
// then answers one request at a time until the client closes the connection.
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
#include "servers/driver/driver_codes.h"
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

// EXE_SYSTEM: code, message; the reply is the answer and a reply code.
bool exe_system(driver::Wire &w, int argc, char **argv) {
    uint32_t code = 0;
    uint16_t length = 0;
    if (!w.get_u32(&code) || !w.get_u16(&length)) return false;
    std::string message(length, '\0');
    if (length > 0 && !w.read(message.data(), length)) return false;
    std::string answer;
    int32_t reply = DRV_REPLY_OK;
    switch (code) {
        case DRV_SYS_CLIENT_VERSION:
        case DRV_SYS_CLIENT_NAME:
            break;
        case DRV_SYS_ECHO:
            answer = message;
            break;
        case DRV_SYS_INFO:
            answer = std::to_string(getpid());
            for (int i = 0; i < argc; ++i) {
                answer += '\n';
                answer += argv[i];
            }
            if (answer.size() > 0xffff) answer.resize(0xffff);
            break;
        default:
            reply = DRV_REPLY_UNKNOWN_CODE;
            break;
    }
    return w.put_u16(static_cast<uint16_t>(answer.size())) && w.put(answer.data(), answer.size()) &&
           w.put_i32(reply) && w.flush();
}

// Answers requests until the client closes the connection: 0 then, else the exit code.
int serve(int fd, int argc, char **argv) {
    driver::Wire w(fd);
    for (;;) {
        uint8_t type = 0;
        if (!w.get_u8(&type)) {
            if (w.eof()) return 0;
            Log_mesg(kSource, __LINE__, "driver", 0, "Error %d reading a request", errno);
            return 1;
        }
        bool ok;
        switch (type) {
            case DRV_DET_SERVER:
                ok = w.put_i32(DRV_REPLY_OK) && w.flush();
                break;
            case DRV_EXE_SYSTEM:
                ok = exe_system(w, argc, argv);
                break;
            default:
                // The layout of an unknown request is unknown, so the stream cannot be resynced.
                Log_mesg(kSource, __LINE__, "driver", 0,
                         "Request type %d not supported; connection closed", type);
                return 3;
        }
        if (!ok) {
            Log_mesg(kSource, __LINE__, "driver", 0,
                     "Connection to client lost in request type %d (errno %d)", type, errno);
            return 1;
        }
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
