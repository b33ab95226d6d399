// Pipe connections: the client listens on a socket in the pipe directory, starts the driver with a
// command line from which it can rebuild the socket's name, and accepts the driver's connection,
// unless the driver ends first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_user.h"

// Starts a driver process on this host and gives the caller an input and an output stream over one
// Unix-domain socket. ipc_pipe_start runs the sequence: it takes the next counter value, binds a
// socket whose path is built from the process id and that counter, puts the same two numbers on
// the command line, spawns the driver and waits in ipc_pipe_wait_connect. Once bound, the socket
// is closed to new connections and its file removed on success and failure alike. The counter is
// shared without a lock, so starts must run one at a time.
extern char **environ;

namespace {

constexpr int kCommandLineSize = 4096;
constexpr int kMaxDriverArgs = 256;

// Number of the latest start, 0 before the first. A start that fails uses up its number too.
int g_pipe_counter = 0;

// The pipe directory "${KHU_TMP}/pipes", created 0700 when missing and kept private to this
// user; false with errno set.
bool pipe_directory(char *out, size_t size) {
    const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
    if (tmp == nullptr || *tmp == '\0') {
        errno = ENOENT;
        return false;
    }
    const int n = std::snprintf(out, size, "%s/pipes", tmp);
    // snprintf returns the length it wanted, so a result of size or more means the path was cut.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (mkdir(out, 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (stat(out, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // Only this user may reach the sockets: another user's directory is not used, and a
    // directory of ours that others can enter is closed first.
    if (st.st_uid != geteuid()) {
        errno = EACCES;
        return false;
    }
    // Mode 0755 gives 055 under the mask and is changed to 0700; mode 0700 gives 0 and needs no
    // call.
    if ((st.st_mode & 077) != 0 && chmod(out, 0700) != 0) return false;
    return true;
}

// Splits the command line at blanks and tabs into a null-terminated vector, as the driver's
// run-time library would; false when it has too many words.
bool split_command_line(char *line, char **vector, int size) {
    int n = 0;
    for (char *p = line; *p != '\0';) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (*p == '\0') break;
        // One slot stays free for the closing null: a vector of 256 takes at most 255 words. The
        // blank after a word becomes its terminator on the next pass, so the words point into the
        // line, which must outlive the vector.
        if (n + 1 >= size) return false;
        vector[n++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    vector[n] = nullptr;
    return true;
}

// Starts the program detached: a new session, standard streams on /dev/null and no other
// descriptor of this process. The process id, or -1 with errno.
pid_t spawn_driver(const char *program, char **argv) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Ignored signals and the signal mask survive an exec, so both are reset; the new session
    // takes the driver away from this process's terminal.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so it is copied for the
    // callers, which log errno.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

}  // namespace

extern "C" {

int ipc_spawn_detached(const char *program, char **argv) {
    return spawn_driver(program, argv);
}

int ipc_split_command_line(char *line, char **vector, int size) {
    return split_command_line(line, vector, size) ? 0 : -1;
}

int ipc_pipe_counter(void) {
    return g_pipe_counter;
}

int ipc_pipe_name(char *out, int size, int pid, int counter) {
    // Process id 4660 and counter 7 give \\.\pipe\VornX1234.007: the id in hexadecimal, the
    // counter padded to three digits but longer from 1000 on.
    const int n = std::snprintf(out, static_cast<size_t>(size), "\\\\.\\pipe\\VornX%x.%03d",
                                static_cast<unsigned>(pid), counter);
    return n < 0 || n >= size ? -1 : n;
}

int ipc_pipe_socket_path(char *out, int size, int pid, int counter) {
    char dir[sizeof(sockaddr_un::sun_path)];
    if (size <= 0 || !pipe_directory(dir, sizeof dir)) return -1;
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s/VornX%x.%03d", dir,
                                static_cast<unsigned>(pid), counter);
    // The address structure's limit holds even if the caller's buffer is larger, so a path
    // returned here fits sun_path with its terminator.
    if (n < 0 || n >= size || static_cast<size_t>(n) >= sizeof(sockaddr_un::sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return n;
}

int ipc_pipe_command_line(char *out, int size, const char *server, const char *user, int pid,
                          const char *origin, uint32_t flags, int counter, int argc, char **argv) {
    // Server S, user u, id 4660, origin p1, flags 0 and counter 7 give "S+(u:4660/PIPE<p1>) 4660 0
    // 7 0". The text before the first blank becomes the driver's argv[0]; the id and the counter
    // are the values the socket name is made from.
    int used = std::snprintf(out, static_cast<size_t>(size), "%s+(%s:%d/PIPE<%s>) %d %d %d %d",
                             server, user, pid, origin, pid, static_cast<int>(flags), counter, 0);
    if (used < 0 || used >= size) return -1;
    for (int i = 0; i < argc; ++i) {
        // Arguments are joined without quotes and split again at blanks and tabs, so each must be
        // one non-empty word to reach the driver unchanged.
        const int n = std::snprintf(out + used, static_cast<size_t>(size - used), " %s",
                                    argv[i] != nullptr ? argv[i] : "");
        if (n < 0 || n >= size - used) return -1;
        used += n;
    }
    return used;
}

int ipc_pipe_wait_connect(const char *command_line, int listen_fd, int driver) {
    const int pidfd = ipc_open_process_fd(driver);
    struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int seconds = ipc_start_wait_seconds();
    // One fixed deadline, so interrupted waits and failed accepts do not extend the time. The
    // 64-bit product keeps a large number of seconds from overflowing.
    const int64_t deadline = ipc_clock_ms() + int64_t{seconds} * 1000;
    for (;;) {
        const int64_t left = deadline - ipc_clock_ms();
        if (left <= 0) {
            Log_mesg("ipc_pipe", __LINE__, "ipc", 0,
                     "Started process (%s) did not connect to Named Pipe within %d seconds",
                     command_line, seconds);
            if (pidfd >= 0) close(pidfd);
            // Still our uncollected child: the id names no other process. It is collected with
            // the drivers that ended.
            kill(driver, SIGKILL);
            errno = ETIMEDOUT;
            return -1;
        }
        // Without a process descriptor (old kernels) the process is looked at every 50 ms.
        const int wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        // Without a process descriptor the second entry is left out and the wait is cut to 50 ms,
        // so that the waitpid below gets its turn.
        const int rc = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? wait_ms : std::min(wait_ms, 50));
        if (rc < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            Log_mesg("ipc_pipe", __LINE__, "ipc", 0,
                     "WaitForMultipleObjects() after ConnectNamedPipe failed (ret %d, error %d)",
                     rc, error);
            if (pidfd >= 0) close(pidfd);
            return -1;
        }
        // The listener is looked at before the process, so a driver that connects and ends at once
        // still counts as connected. An error event also comes here and lets accept4 report it.
        if (fds[0].revents != 0) {
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (pidfd >= 0) close(pidfd);
                return fd;
            }
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            const int error = errno;
            Log_mesg("ipc_pipe", __LINE__, "IPC", 0,
                     "GetOverlappedResult() for ConnectNamedPipe() failed, error %d\n", error);
            if (pidfd >= 0) close(pidfd);
            errno = error;
            return -1;
        }
        // A process descriptor becomes readable when the process ends and leaves the child for
        // ipc_reap_drivers. waitpid collects the child itself; the later reap then gets ECHILD and
        // drops the record.
        const bool ended =
            pidfd >= 0 ? fds[1].revents != 0 : waitpid(driver, nullptr, WNOHANG) != 0;
        if (ended) {
            Log_mesg("ipc_pipe", __LINE__, "ipc", 0,
                     "Started process (%s) stopped without connecting to Named Pipe", command_line);
            if (pidfd >= 0) close(pidfd);
            return -1;
        }
    }
}

int ipc_pipe_start(ipc_entry *e, int argc, char **argv, al_stream **streams) {
    ipc_reap_drivers();
    ++g_pipe_counter;
    const int counter = g_pipe_counter;
    const int pid = static_cast<int>(getpid());

    char path[sizeof(sockaddr_un::sun_path)];
    const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ipc_pipe_socket_path(path, sizeof path, pid, counter) < 0) {
        const int error = errno;
        if (listen_fd >= 0) close(listen_fd);
        Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection",
                 error);
        return -1;
    }
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, std::strlen(path) + 1);
    unlink(path);  // left behind by an earlier process with the same id
    // bind fails on a path that exists, hence the unlink before it. From listen on, connections
    // are queued, so the driver may connect before the accept is reached.
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd, 1) != 0) {
        const int error = errno;
        close(listen_fd);
        unlink(path);
        Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection",
                 error);
        return -1;
    }

    char command_line[kCommandLineSize];
    char words[kCommandLineSize];
    char *driver_argv[kMaxDriverArgs];
    const bool built =
        ipc_pipe_command_line(command_line, sizeof command_line, e->server, al_vorn_user_name(),
                              pid, al_get_process_id(), e->flags, counter, argc, argv) >= 0;
    // The split writes terminators into its text, so it works on a copy; command_line stays whole
    // for the messages of the wait.
    if (built) std::memcpy(words, command_line, sizeof words);
    if (!built || !split_command_line(words, driver_argv, kMaxDriverArgs)) {
        close(listen_fd);
        unlink(path);
        Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "Error %d: cannot start Windows Executable '%s'",
                 E2BIG, e->program);
        return -1;
    }
    const pid_t driver = spawn_driver(e->program, driver_argv);
    if (driver < 0) {
        const int error = errno;
        close(listen_fd);
        unlink(path);
        Log_mesg("ipc_pipe", __LINE__, "ipc", 0, "Error %d: cannot start Windows Executable '%s'",
                 error, e->program);
        return -1;
    }
    // Recorded before the wait, so that a driver that times out or ends early is still collected
    // by a reap.
    ipc_track_driver(driver);

    ipc_connection *c = ipc_connection_create(e->flags, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    const int fd = c != nullptr ? ipc_pipe_wait_connect(command_line, listen_fd, driver) : -1;
    // One connection only: nobody else may reach the driver's socket from here on.
    close(listen_fd);
    unlink(path);
    if (fd < 0) {
        if (c != nullptr) {
            sclose(c->input);
            sclose(c->output);
        }
        ipc_reap_drivers();
        return -1;
    }
    // A socket carries both directions, so the two streams share one descriptor. Here c cannot be
    // null, since the wait that yields fd runs only when it was created.
    c->read_fd = fd;
    c->write_fd = fd;
    c->driver_pid = driver;
    stream_set_os_fd(c->input, fd);
    stream_set_os_fd(c->output, fd);
    streams[0] = c->input;
    streams[1] = c->output;
    return 0;
}

}  // extern "C"
