// The socket start of a driver: on this host the driver is started with the host and port of a
// loopback listener and connects back; on a remote host a login method runs the boot program on a
// socket, and the boot handshake tells it which driver to start on that socket.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/al_hostname.h"
#include "dbclient/ipc_login.h"
#include "dbclient/ipc_socket.h"
#include "dbclient/ipc_sspi.h"
#include "dbclient/ipc_text.h"
#include "platform/al_crash.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_user.h"

namespace {

const char *const kSource = "ipc_sock_start";

constexpr int kCommandLineSize = 4096;
constexpr int kMaxDriverArgs = 256;
constexpr int kCommandSize = 1024;
constexpr int kRexecDefaultPort = 512;

const ipc_login_methods kBuiltInLogins = {ipc_rexec, login_daemon_start, sspi_login};
ipc_login_methods g_logins = kBuiltInLogins;

bool g_local_host_noted = false;

// The login data of a remote start; the argument of ipc_boot_failed during the handshake.
struct Login {
    int method = IPC_LOGIN_REXEC;
    char host[IPC_NAME_SIZE] = "";
    const char *server = "";
    char root[IPC_ROOT_SIZE] = "";
    char user[IPC_USER_SIZE + 1] = "";  // the domain user is one longer than the user
    char password[IPC_PASSWORD_SIZE] = "";
    int port = 0;
    int option1 = 0;
    int option2 = 0;
    char command[kCommandSize] = "";
    // The handshake text being read and who sends it, so that a lost connection shows it.
    const char *received_from = nullptr;
    char received[IPC_BOOT_TEXT_SIZE] = "";

    ~Login() { explicit_bzero(password, sizeof password); }
};

// Waits until the driver connects to `listen_fd`, the process `driver` ends, or `timeout_s`
// seconds (ipc_start_wait_seconds) have passed; a connection that is ready wins. The accepted
// socket, or -1 after logging with the driver still to be collected.
int wait_for_driver(const char *program, int listen_fd, pid_t driver, int timeout_s) {
    const int pidfd = ipc_open_process_fd(driver);
    // A connection that goes away between the wait and the accept must not leave the accept
    // waiting for the next one.
    fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
    const int64_t deadline = timeout_s > 0 ? ipc_clock_ms() + int64_t{timeout_s} * 1000 : -1;
    struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    int result = -1;
    int error = 0;
    for (;;) {
        int wait_ms = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - ipc_clock_ms();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        // Without a process descriptor (old kernels) the process is looked at every 50 ms.
        if (pidfd < 0 && (wait_ms < 0 || wait_ms > 50)) wait_ms = 50;
        fds[0].revents = fds[1].revents = 0;
        const int rc = poll(fds, pidfd >= 0 ? 2 : 1, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (fds[0].revents != 0) {
            const int fd = SockAccept(listen_fd);
            if (fd >= 0) {
                result = fd;
                break;
            }
            if (errno == EACCES || errno == ECONNABORTED || errno == EAGAIN) continue;
            error = errno;
            break;
        }
        siginfo_t info{};
        const bool ended = pidfd >= 0 ? fds[1].revents != 0
                                      : waitid(P_PID, static_cast<id_t>(driver), &info,
                                               WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                            info.si_pid != 0;
        if (ended) {
            Log_mesg(kSource, __LINE__, "ipc", 0, "Started process '%s' ended without connecting",
                     program);
            error = ESRCH;
            break;
        }
        if (deadline >= 0 && ipc_clock_ms() >= deadline) {
            Log_mesg(kSource, __LINE__, "ipc", 0,
                     "Started process '%s' did not connect within %d seconds", program, timeout_s);
            error = ETIMEDOUT;
            break;
        }
    }
    if (pidfd >= 0) close(pidfd);
    if (result < 0)
        Log_mesg(kSource, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", program,
                 error);
    return result;
}

// Ends a driver that did not connect and collects it.
void end_driver(pid_t driver) {
    kill(driver, SIGKILL);  // still our uncollected child: the id cannot name another process
    while (waitpid(driver, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Closes both streams of a connection that is given up; its lost-connection routine is removed
// first, so that closing cannot end the process.
void close_connection(ipc_connection *c) {
    c->lost = nullptr;
    c->lost_argument = nullptr;
    al_stream *input = c->input;
    al_stream *output = c->output;
    sclose(input);
    sclose(output);
}

// The login data of a remote entry: from the entry's explicit login data, else from the
// remote-user file. False after logging.
bool take_login_data(const ipc_entry *e, Login *l) {
    if (!ipc_text::copy_text(l->host, sizeof l->host, e->host)) return false;
    l->server = e->server;
    if (e->user[0] != '\0') {
        l->method = IPC_LOGIN_REXEC;
        return ipc_text::copy_text(l->root, sizeof l->root, e->remote_root) &&
               ipc_text::copy_text(l->user, sizeof l->user, e->user) &&
               ipc_text::copy_text(l->password, sizeof l->password, e->password);
    }
    ipc_remote_user r;
    std::memset(&r, 0, sizeof r);
    if (remote_user_lookup(&r, e->host) != 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "remote info user '%s' unknown\n",
                 al_vorn_user_name());
        return false;
    }
    l->method = r.login_method;
    const char *user = r.domain_user[0] != '\0' ? r.domain_user : r.user;
    const bool fits = ipc_text::copy_text(l->root, sizeof l->root, r.remote_root) &&
                      ipc_text::copy_text(l->user, sizeof l->user, user) &&
                      ipc_text::copy_text(l->password, sizeof l->password, r.password);
    explicit_bzero(r.password, sizeof r.password);
    if (!fits) return false;
    l->port = r.port[0] != '\0' ? std::atoi(r.port) : 0;
    l->option1 = r.option1;
    l->option2 = r.option2;
    return true;
}

// The boot command "<root>/bin/<IPC_BOOT or ipc_boot>", with the release text for remote
// execution. False after logging when it does not fit.
bool build_boot_command(Login *l) {
    const char *boot = al_getenv("IPC_BOOT", 0);
    if (boot == nullptr) boot = "ipc_boot";
    const bool rexec = l->method != IPC_LOGIN_DAEMON && l->method != IPC_LOGIN_SSPI;
    const int n = std::snprintf(l->command, sizeof l->command, "%s/bin/%s%s", l->root, boot,
                                rexec ? release_string() : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof l->command) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: boot command '%s/bin/%s' too long",
                 l->root, boot);
        return false;
    }
    return true;
}

// Logs in on the remote host by the login method; the socket running the boot command, or -1
// after logging.
int remote_login(Login *l) {
    int code = 0;
    char text[IPC_LOGIN_TEXT_SIZE] = "";
    int fd;
    switch (l->method) {
        case IPC_LOGIN_DAEMON:
            fd = g_logins.daemon(l->user, l->password, l->host, l->port, l->command, &code, text);
            text[sizeof text - 1] = '\0';
            if (fd < 0)
                Log_mesg(kSource, __LINE__, "ipc", 0,
                         "Error %d (%s): vornlogin failed on host '%s' username '%s'. Failure "
                         "executing ipc_boot binary in '%s'.\n",
                         code, text, l->host, l->user, l->root);
            return fd;
        case IPC_LOGIN_SSPI:
            fd = g_logins.sspi(l->command, &code, l->host, l->port, text);
            text[sizeof text - 1] = '\0';
            if (fd < 0)
                Log_mesg(kSource, __LINE__, "ipc", 0,
                         "Error %d (%s): sspilogin failed on host '%s'. Failure executing ipc_boot "
                         "binary in '%s'.\n",
                         code, text, l->host, l->root);
            return fd;
        default: {
            const struct servent *service = sock_service_lookup("VornRexec");
            if (service == nullptr) service = sock_service_lookup("exec");
            const int port =
                service != nullptr
                    ? service->s_port
                    : static_cast<int>(htons(static_cast<uint16_t>(kRexecDefaultPort)));
            fd = g_logins.rexec(port, l->host, l->user, l->password, l->command);
            l->host[sizeof l->host - 1] = '\0';
            if (fd < 0)
                Log_mesg(kSource, __LINE__, "ipc", 0,
                         "rexec failed on host '%s' port %d, username '%s'. Failure executing "
                         "ipc_boot binary in '%s'\n",
                         l->host, ntohs(static_cast<uint16_t>(port)), l->user, l->root);
            return fd;
        }
    }
}

// The client identity of a remote start: "<user>[<remote user>]@<host>:<pid>/SOCKET<<origin>>",
// the remote user only when it differs from the product user.
std::string client_identity(const char *remote_user) {
    const char *user = al_vorn_user_name();
    char host[SOCK_HOST_SIZE] = "";
    ipc_hostname(host, sizeof host);
    std::string id = user;
    if (std::strcmp(remote_user, user) != 0) id += std::string("[") + remote_user + "]";
    id += std::string("@") + host + ":" + std::to_string(getpid()) + "/SOCKET<" +
          al_get_process_id() + ">";
    return id;
}

// The driver identity of a local start: "<server>+(<user>:<pid>/LSOCKET<<origin>>)", without
// the origin part when the origin text is empty.
std::string driver_identity(const char *server) {
    const char *origin = al_get_process_id();
    std::string id = std::string(server) + "+(" + al_vorn_user_name() + ":" +
                     std::to_string(getpid()) + "/LSOCKET";
    if (origin[0] != '\0') id += std::string("<") + origin + ">";
    return id + ")";
}

// Reads one handshake text into l->received: true when its NUL came within the bound. A lost
// connection ends the process through ipc_boot_failed; a text that does not end in time (or a
// read that fails otherwise) gives false with what arrived in l->received.
bool read_handshake_text(al_stream *input, Login *l, const char *from) {
    l->received_from = from;
    l->received[0] = '\0';
    for (size_t n = 0;;) {
        const int c = sgetc(input);
        if (c < 0) return false;
        if (c == 0) return true;
        if (n + 1 >= sizeof l->received) return false;
        l->received[n++] = static_cast<char>(c);
        l->received[n] = '\0';
    }
}

// Starts the entry's program with the driver arguments and waits for its connection. The
// connected socket with the driver's process id in `*started`, or -1 after logging with the
// listener closed and the driver collected.
int start_local_driver(const ipc_entry *e, std::vector<std::string> &args, int listen_fd,
                       pid_t *started) {
    args[0] = driver_identity(e->server);
    if (al_setenv("PROCESS_SET_INFO", args[0].c_str()) != 0)
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: cannot set PROCESS_SET_INFO (error %d)",
                 errno);
    std::string line = args[0];
    for (size_t i = 1; i < args.size(); ++i) line += " " + args[i];
    char words[kCommandLineSize];
    char *driver_argv[kMaxDriverArgs];
    pid_t driver = -1;
    if (!ipc_text::copy_text(words, sizeof words, line.c_str()) ||
        ipc_split_command_line(words, driver_argv, kMaxDriverArgs) != 0)
        errno = E2BIG;
    else
        driver = ipc_spawn_detached(e->program, driver_argv);
    if (driver < 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)",
                 e->program, errno);
        close(listen_fd);
        return -1;
    }
    const int fd = wait_for_driver(e->program, listen_fd, driver, ipc_start_wait_seconds());
    close(listen_fd);
    if (fd < 0) {
        end_driver(driver);
        return -1;
    }
    ipc_track_driver(driver);
    *started = driver;
    return fd;
}

// Runs the boot handshake on a new connection. True when the driver has the connection path;
// false after logging (the connection is still open).
bool boot_handshake(ipc_connection *c, Login *l, const std::vector<std::string> &args) {
    c->lost = ipc_boot_failed;
    c->lost_argument = l;
    al_stream *out = c->output;
    if (al_getenv("IPC_BOOT_DEBUG", 0) != nullptr) sput_string("debug", out);
    sput_string(std::to_string(args.size()).c_str(), out);
    for (size_t i = args.size(); i-- > 0;) sput_string(args[i].c_str(), out);
    if (sflush(out) != 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: cannot send to ipc_boot (error %d)",
                 errno);
        return false;
    }
    if (!read_handshake_text(c->input, l, "ipc_boot") ||
        std::strcmp(l->received, "ipc_boot oke") != 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "received from ipc_boot: '%s'\n", l->received);
        return false;
    }
    if (!read_handshake_text(c->input, l, "server") ||
        std::strcmp(l->received, "server oke") != 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "received from server: '%s'\n", l->received);
        return false;
    }
    l->received_from = nullptr;
    // The hop list of this client is empty: the path is the host and the server.
    const std::string path = std::string(l->host) + "!" + l->server;
    if (sput_string(path.c_str(), out) != 0 || sflush(out) != 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: cannot send the path (error %d)", errno);
        return false;
    }
    c->lost = nullptr;
    c->lost_argument = nullptr;
    ipc_note_local_host(c->input);
    return true;
}

int attach(ipc_entry *e, int argc, char **argv, al_stream **streams) {
    const bool local = (e->flags & IPC_REMOTE) == 0;
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc) + 9);
    args.push_back(e->server);
    args.push_back(std::to_string(getpid()));
    args.push_back(std::to_string(e->flags));

    int fd = -1;  // the listening socket of a local start, the login socket of a remote start
    Login login;
    if (local) {
        char host[SOCK_HOST_SIZE] = "";
        int port = 0;
        fd = ListenUnique(host, &port);
        if (fd < 0) {
            Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: ListenUnique failed: error %d",
                     errno);
            return -1;
        }
        args.push_back(host);
        args.push_back(std::to_string(port));
    } else {
        if (!take_login_data(e, &login)) {
            if (e->user[0] != '\0')
                Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: login data of '%s' too long",
                         e->host);
            return -1;
        }
        if (!build_boot_command(&login)) return -1;
        fd = remote_login(&login);
        if (fd < 0) return -1;
        args.push_back(login.root);
        args.push_back(al_vorn_user_name());
        args.push_back(login.user);
        args.push_back(std::to_string(login.option1));
        args.push_back(std::to_string(login.option2));
        args.push_back(client_identity(login.user));
        sock_set_options(SOCK_OPT_NODELAY, fd);
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] != nullptr ? argv[i] : "");

    pid_t driver = 0;
    if (local) {
        fd = start_local_driver(e, args, fd, &driver);
        if (fd < 0) return -1;
    }
    ipc_connection *c = ipc_connection_create(e->flags, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    if (c == nullptr || (!local && (c->peer_host = al_strdup(login.host, AL_DEFAULT | AL_FREEABLE,
                                                             0)) == nullptr)) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: no memory for the connection of '%s'",
                 e->server);
        if (c != nullptr) close_connection(c);
        close(fd);
        return -1;
    }
    c->read_fd = fd;
    c->write_fd = fd;
    c->driver_pid = driver;
    stream_set_os_fd(c->input, fd);
    stream_set_os_fd(c->output, fd);
    if (!local && !boot_handshake(c, &login, args)) {
        close_connection(c);
        return -1;
    }
    streams[0] = c->input;
    streams[1] = c->output;
    return 0;
}

}  // namespace

extern "C" {

void ipc_set_login_methods(const ipc_login_methods *methods) {
    g_logins = kBuiltInLogins;
    if (methods == nullptr) return;
    if (methods->rexec != nullptr) g_logins.rexec = methods->rexec;
    if (methods->daemon != nullptr) g_logins.daemon = methods->daemon;
    if (methods->sspi != nullptr) g_logins.sspi = methods->sspi;
}

void ipc_note_local_host(al_stream *input) {
    if (g_local_host_noted) return;
    char host[SOCK_HOST_SIZE] = "";
    if (ipc_hostname(host, sizeof host) != 0) return;
    if (ipc_control(input, IPC_CTL_LOCAL_HOST, host, 0) == 0) g_local_host_noted = true;
}

void ipc_boot_failed(al_stream *, void *argument) {
    const auto *l = static_cast<const Login *>(argument);
    if (l != nullptr) {
        if (l->received_from != nullptr && l->received[0] != '\0')
            log_fatal_mesg(kSource, __LINE__, "ipc", 0, "received from %s: '%s'\n",
                           l->received_from, l->received);
        log_fatal_mesg(kSource, __LINE__, "ipc", 0,
                       "boot failed of user '%s' remote user '%s' server '%s!%s' khu '%s' boot "
                       "'%s'\n",
                       al_vorn_user_name(), l->user, l->host, l->server, l->root, l->command);
    }
    RunExitHandlers();
    std::exit(1);
}

int ls_attach(ipc_entry *entry, int mode, int argc, char **argv, al_stream **streams) {
    (void)mode;  // 1 is the only mode
    if (entry == nullptr || streams == nullptr || argc < 0 || (argc > 0 && argv == nullptr)) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: no entry, streams or arguments");
        errno = EINVAL;
        return -1;
    }
    ipc_reap_drivers();
    try {
        return attach(entry, argc, argv, streams);
    } catch (const std::bad_alloc &) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "ls_attach: out of memory starting '%s'",
                 entry->server);
        errno = ENOMEM;
        return -1;
    }
}

}  // extern "C"
