// Driver processes started by this process, collected when they end. Only the processes recorded
// here are waited for, each through its own process descriptor where the kernel has them, so the
// calling program's other children and its SIGCHLD handling are left alone.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_log.h"

namespace {

struct Driver {
    pid_t pid;
    int fd;  // process descriptor, -1 when the kernel has none
};

std::vector<Driver> g_drivers;

// True when the driver has been collected now or is no child of this process any more (another
// waiter collected it, or this is a forked copy of the process that started it).
bool collected(const Driver &d) {
    siginfo_t info{};
    bool by_fd = d.fd >= 0;
    int rc;
    for (;;) {
        info.si_pid = 0;
        rc = by_fd ? waitid(P_PIDFD, static_cast<id_t>(d.fd), &info, WEXITED | WNOHANG)
                   : waitid(P_PID, static_cast<id_t>(d.pid), &info, WEXITED | WNOHANG);
        if (rc == 0 || errno == ECHILD) break;
        if (errno == EINVAL && by_fd) {
            by_fd = false;  // a kernel that opens process descriptors but cannot wait on them
            continue;
        }
        if (errno != EINTR) return false;  // unexpected: keep it and try again later
    }
    return rc != 0 || info.si_pid != 0;
}

}  // namespace

extern "C" {

int ipc_open_process_fd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

void ipc_track_driver(int pid) {
    if (pid <= 0) return;
    const int saved = errno;
    const int fd = ipc_open_process_fd(pid);
    try {
        g_drivers.push_back(Driver{static_cast<pid_t>(pid), fd});
    } catch (const std::bad_alloc &) {
        // Not kept: the driver still works, its exit status is collected by nobody.
        if (fd >= 0) close(fd);
        Log_mesg("ipc_reaper", __LINE__, "ipc", 0,
                 "Out of memory: driver process %d will not be waited for", pid);
    }
    errno = saved;
}

int ipc_reap_drivers(void) {
    const int saved = errno;
    size_t kept = 0;
    for (const Driver &d : g_drivers) {
        if (collected(d)) {
            if (d.fd >= 0) close(d.fd);
        } else {
            g_drivers[kept++] = d;
        }
    }
    g_drivers.resize(kept);
    errno = saved;
    return static_cast<int>(kept);
}

}  // extern "C"
