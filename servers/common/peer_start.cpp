/*
 * Turns argument text into range-checked numbers and opens the Unix-domain stream connection to
 * the client; a connected descriptor belongs to the caller.
 */
#include "servers/common/peer_start.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/al_env.h"
#include "platform/al_log.h"

namespace peer {

bool parse_number(const char *text, long low, long high, long *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // strtol reports overflow only through errno, hence the reset before the call. "12x" leaves
    // end at the x and is refused, with *value untouched.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

int connect_pipe(long client_pid, long counter, const char *source, const char *keyword) {
    const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const int n =
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/pipes/VornX%lx.%03ld",
                      tmp != nullptr ? tmp : "", static_cast<unsigned long>(client_pid), counter);
    // snprintf returns the length it needed, so a result of sizeof sun_path or more means the path
    // was cut short and would name another socket.
    if (tmp == nullptr || n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path) {
        Log_mesg(source, __LINE__, keyword, 0, "No usable pipe path for client %ld, pipe %ld",
                 client_pid, counter);
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        Log_mesg(source, __LINE__, keyword, 0, "Error %d: cannot connect to pipe '%s'", errno,
                 addr.sun_path);
        // Closed only after logging, since close may overwrite errno.
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace peer
