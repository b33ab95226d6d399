// The file-server program. The library's connection layer starts it with
//   <server>+(<user>:<client pid>/PIPE<origin>) <client pid> <flags> <pipe counter> 0 [args...]
// and it connects to the client's pipe socket "<pipe directory>/VornX<client pid hex>.<counter>",
// then serves the client's file requests until the client ends the session or closes the
// connection. On a host the client reached by a login, the boot program runs it with its standard
// input and output on the client's socket and
//   <server> <client pid> <flags> <root> <user> <remote user> <option 1> <option 2> <client>
//   [args...]
// (flags with the socket and remote bits); it answers "server oke" and reads the connection path
// before the first request.
//
// Arguments after the fixed ones:
//   -set NAME=VALUE   sets NAME in this server's environment for the requests it serves (after
//                     the connection is made), e.g. the installation root KHU that "${KHU}" in a
//                     path names;
//   -fault NAME       misbehaves on purpose (tests of the client's checks only): see fs_serve.h.
#include <fcntl.h>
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
#include "servers/common/peer_start.h"
#include "servers/fileserver/fs_serve.h"

namespace {

constexpr uint32_t kPipeFlag = 0x40;
constexpr uint32_t kBootFlags = 0x220;  // socket, remote
constexpr int kBootArgs = 9;            // the fixed arguments of a start by the boot program
constexpr size_t kPathMax = 256;        // the connection path with its NUL

const char *const kSource = "fs_main";

// Takes the client's socket from standard input and output after the boot program's handshake:
// answers "server oke" and reads the connection path, a byte at a time so that no request is
// taken. Standard input and output are then /dev/null. The socket, or -1 after logging.
int take_boot_socket(const char *client) {
    static const char kServerOke[] = "server oke";
    for (size_t sent = 0; sent < sizeof kServerOke;) {
        const ssize_t w = send(1, kServerOke + sent, sizeof kServerOke - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            Log_mesg(kSource, __LINE__, "fs", 0, "Error %d: cannot answer the client %s", errno,
                     client);
            return -1;
        }
        sent += static_cast<size_t>(w);
    }
    char path[kPathMax] = "";
    for (size_t n = 0;;) {
        char c;
        const ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (c != '\0' && n + 1 >= sizeof path)) {
            Log_mesg(kSource, __LINE__, "fs", 0, "No connection path from the client %s", client);
            return -1;
        }
        if (c == '\0') break;
        path[n++] = c;
        path[n] = '\0';
    }
    const int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0 || null < 0) {
        Log_mesg(kSource, __LINE__, "fs", 0, "Error %d: cannot take over the client socket", errno);
        return -1;
    }
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    Log_mesg(kSource, __LINE__, "fs", 0, "Started by %s for the connection path '%s'", client,
             path);
    return fd;
}

int usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s <client pid> <flags> <pipe counter> 0 [-set NAME=VALUE]... "
                 "[-fault NAME]\n(started by the database library, not by hand)\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "zdb_fs";
    long client_pid = 0, flags = 0, counter = 0, zero = -1;
    const bool boot = argc >= kBootArgs && peer::parse_number(argv[2], 0, UINT32_MAX, &flags) &&
                      (static_cast<uint32_t>(flags) & kBootFlags) == kBootFlags;
    if (!boot && (argc < 5 || !peer::parse_number(argv[1], 1, INT_MAX, &client_pid) ||
                  !peer::parse_number(argv[2], 0, UINT32_MAX, &flags) ||
                  !peer::parse_number(argv[3], 1, INT_MAX, &counter) ||
                  !peer::parse_number(argv[4], 0, 0, &zero)))
        return usage(program);
    std::vector<std::string> settings;
    fileserver::Fault fault = fileserver::Fault::none;
    for (int i = boot ? kBootArgs : 5; i < argc; i += 2) {
        if (i + 1 >= argc) return usage(program);
        if (std::strcmp(argv[i], "-set") == 0 && std::strchr(argv[i + 1], '=') != nullptr &&
            argv[i + 1][0] != '=')
            settings.emplace_back(argv[i + 1]);
        else if (std::strcmp(argv[i], "-fault") != 0 ||
                 !fileserver::fault_by_name(argv[i + 1], &fault))
            return usage(program);
    }
    log_set_progname(program, LOG_TO_FILE, 0, 1);
    if (boot) {
        const int fd = take_boot_socket(argv[8]);
        if (fd < 0) return 2;
        for (const std::string &s : settings) {
            const size_t eq = s.find('=');
            setenv(s.substr(0, eq).c_str(), s.c_str() + eq + 1, 1);
        }
        const int rc = fileserver::serve(fd, fault);
        close(fd);
        return rc;
    }
    if (!(static_cast<uint32_t>(flags) & kPipeFlag)) {
        Log_mesg(kSource, __LINE__, "fs", 0, "Connection flags %lo: no pipe connection", flags);
        return 2;
    }
    const int fd = peer::connect_pipe(client_pid, counter, kSource, "fs");
    if (fd < 0) return 2;
    for (const std::string &s : settings) {
        const size_t eq = s.find('=');
        setenv(s.substr(0, eq).c_str(), s.c_str() + eq + 1, 1);
    }
    const int rc = fileserver::serve(fd, fault);
    close(fd);
    return rc;
}
