// The database driver program. The client starts it with
//   <server>+(<user>:<client pid>/PIPE<origin>) <client pid> <flags> <pipe counter> 0 [args...]
// and it connects to the client's pipe socket "<pipe directory>/VornX<client pid hex>.<counter>",
// then answers one request at a time until the client closes the connection. Its settings (the
// number of sessions it accepts, where its database lives ...) are described in
// driver_settings.h; the further arguments may set some of them.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "servers/common/peer_start.h"
#include "servers/driver/driver_core.h"
#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_settings.h"
#include "servers/driver/driver_wire.h"
#include "servers/driver/driver_socket.h"  // socket starts
#include "text/tss_init.h"

namespace {

constexpr uint32_t kPipeFlag = 0x40;

const char *const kSource = "driver_main";

// The settings of the installation, then the driver's own arguments after the fixed ones.
driver::Settings settings_of(int argc, char **argv) {
    driver::Settings s = driver::load_settings();
    for (int i = 5; i < argc; ++i) driver::apply_setting_word(&s, argv[i]);
    return s;
}

// Answers requests until the client closes the connection: 0 then, else the exit code (1 for a
// lost connection, 3 for a request that could not be read in step).
int serve(int fd, int argc, char **argv) {
    driver::Wire w(fd);
    driver::Server server(w, settings_of(argc, argv), argc, argv);
    switch (driver::serve_requests(w, server)) {
        case driver::ServeEnd::kInputEnd:
            return 0;
        case driver::ServeEnd::kOutOfStep:
            return 3;
        case driver::ServeEnd::kLost:
            break;
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // The program serves its connection from one thread: SQLite needs no mutexes and keeps no
    // memory statistics (the driver inside a client's process leaves the client's set-up alone).
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // A block of rows is built and sent in buffers of some hundred kilobytes, freed after every
    // request: they stay in the heap (up to a bound) rather than go back to the system to be
    // taken again at the next request, which costs page faults and flushes of the address
    // translations (more than half the time of a 1000-row join fetched in blocks of 500). Free
    // memory past 16 MiB at the top of the heap still goes back.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // A write past the process's file-size limit fails with EFBIG and is answered as a full
    // database, instead of the signal ending the driver (and with it the client's work).
    std::signal(SIGXFSZ, SIG_IGN);
    if (driver::is_socket_start(argc, argv)) {
        const int fd = driver::socket_start(argc, argv);
        if (fd < 0) return 2;
        const int rc = serve(fd, argc, argv);
        close(fd);
        return rc;
    }
    long client_pid = 0, flags = 0, counter = 0, zero = -1;
    if (argc < 5 || !peer::parse_number(argv[1], 1, INT_MAX, &client_pid) ||
        !peer::parse_number(argv[2], 0, UINT32_MAX, &flags) ||
        !peer::parse_number(argv[3], 1, INT_MAX, &counter) ||
        !peer::parse_number(argv[4], 0, 0, &zero)) {
        std::fprintf(stderr,
                     "usage: %s <client pid> <flags> <pipe counter> 0 [arguments...]\n"
                     "(started by the database library, not by hand)\n",
                     argc > 0 ? argv[0] : "zdb_driver");
        return 2;
    }
    // The text mode is the installation's, as configured for every program of it.
    log_set_progname(argv[0], LOG_TO_FILE, 0, TSSread_mbstore());
    if (!(static_cast<uint32_t>(flags) & kPipeFlag)) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Connection flags %lo: no pipe connection", flags);
        return 2;
    }
    const int fd = peer::connect_pipe(client_pid, counter, kSource, "driver");
    if (fd < 0) return 2;
    const int rc = serve(fd, argc, argv);
    close(fd);
    return rc;
}
