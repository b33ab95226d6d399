// Socket connections: the local start of our driver over a loopback port, the remote start
// through a login method that runs our boot program on a loopback listener, and the TCP
// operations beneath them.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_hostname.h"
#include "dbclient/ipc_socket.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_scramble.h"
#include "platform/al_user.h"
#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/driver_exchange.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"

using namespace zdbtest;

namespace {

// Both programs come from the build tree. SetUp links the driver into the test roots, and
// boot_command wraps the boot program in a shell script, so no installed copy is used.
const std::string kDriver = zdbtest::binary_dir() + "/servers/driver/zdb_driver";
const std::string kBoot = zdbtest::binary_dir() + "/servers/ipc_boot/ipc_boot";

// Waits at most 30 seconds for a child to end (then kills it) and collects it; its wait status.
int reap(pid_t pid) {
    // A process descriptor turns readable when its process ends, which lets poll put a time limit
    // on a wait that waitpid alone cannot limit.
    const int fd = ipc_open_process_fd(pid);
    if (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc;
        // A signal restarts the poll with the full 30 seconds. A result of 0 means the time passed
        // with the child still running, and the kill lets the waitpid below return.
        while ((rc = poll(&p, 1, 30000)) < 0 && errno == EINTR) {
        }
        if (rc == 0) kill(pid, SIGKILL);
        close(fd);
    }
    // The -1 stays when there is nothing to collect, for instance for a child collected earlier.
    // WIFEXITED(-1) is false, so a caller that checks for a normal exit fails instead of taking it
    // for exit code 0.
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The number of sockets this process has open.
int open_sockets() {
    int n = 0;
    // The directory descriptor opened here shows up in the listing too, but its link names a
    // directory, so it does not change the count.
    DIR *d = opendir("/proc/self/fd");
    while (const dirent *entry = d != nullptr ? readdir(d) : nullptr) {
        // readlink writes no terminating zero. The zeroed buffer and the size less one keep the
        // text terminated even when a long target is cut.
        char target[64] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // A socket's link reads "socket:[inode]". The entries "." and ".." are no links, so
        // readlink fails on them and they are not counted.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            ++n;
    }
    if (d != nullptr) closedir(d);
    return n;
}

// Asks ipc_hostname for this host's name, the value the tests expect from ListenUnique, in the
// driver's arguments and in the remote identity.
std::string local_host() {
    char host[SOCK_HOST_SIZE] = "";
    ipc_hostname(host, sizeof host);
    return host;
}

// Takes the port in host byte order and stores it in network order. Port 0 in a bind lets the
// system choose one, as bound_socket does.
struct sockaddr_in loopback(int port) {
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Reads the local end of the socket, so it serves bound, listening and connected sockets alike. An
// accepted socket has the port of its listener, which is how the local start test finds the
// listener's port.
int port_of(int fd) {
    struct sockaddr_in a {};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &length);
    return ntohs(a.sin_port);
}

// A loopback socket bound to a port the system chose, listening with `backlog` or not at all.
int bound_socket(int backlog) {
    // Close-on-exec keeps the socket out of the programs the tests start. Otherwise a driver could
    // hold a port open after the test has closed it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) return -1;
    // A backlog of -1 leaves the socket bound but deaf: the port is taken, and a connect to it is
    // refused. A backlog of 0 does listen, with the shortest queue.
    if (backlog >= 0 && listen(fd, backlog) != 0) return -1;
    return fd;
}

// ---- The test login: one loopback listener on which every login runs its command ----

struct LoginCall {
    std::string method;
    std::string host;
    std::string user;
    std::string password;
    // Kept in host byte order for every method, so that the tests can compare it with plain
    // numbers such as 7001.
    int port = 0;
    std::string command;
};

// The state is global because the login methods are plain functions without a context argument.
// The remote fixture resets it before and after each test.
struct TestLogin {
    int listener = -1;
    std::vector<LoginCall> calls;
    // TearDown collects each of these, so a test that stops at a failed assertion leaves no child
    // behind.
    std::vector<pid_t> started;  // boot programs (and the drivers they become)
    // The value 0 lets the login go on to run its command. The code and text reach the caller
    // through the daemon and sspi methods; rexec can report failure only.
    int fail_code = 0;           // a login that fails with this code and text
    std::string fail_text;
    int given_socket = -1;  // a socket to return instead of running the command
} g_login;

// Connects to the listener, accepts there and starts the command with its standard input and
// output on the accepted socket, as a login daemon would; the client's socket, or -1.
int run_on_listener(const std::string &command) {
    // The exchange hands the socket over once and leaves -1. The caller then owns it, TearDown
    // does not close it a second time, and the next login runs its command again.
    if (g_login.given_socket >= 0) return std::exchange(g_login.given_socket, -1);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const struct sockaddr_in a = loopback(port_of(g_login.listener));
    // The kernel completes a loopback connect as soon as the connection is queued at the listener,
    // so one thread can connect first and accept afterwards.
    if (client < 0 || connect(client, reinterpret_cast<const struct sockaddr *>(&a), sizeof a) != 0)
        return -1;
    const int server = accept4(g_login.listener, nullptr, nullptr, SOCK_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 lose the close-on-exec flag, while the accepted descriptor itself
    // keeps it. The program therefore holds the connection as its standard input and output and
    // nowhere else.
    posix_spawn_file_actions_adddup2(&actions, server, 0);
    posix_spawn_file_actions_adddup2(&actions, server, 1);
    // Error output goes to /dev/null, so that it mixes neither with the answers on the socket nor
    // with the output of the test run.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The command is one path and is not split into words; it is also the sole argument. What the
    // boot program must know beyond its script's switches has to come over the socket.
    char *argv[] = {const_cast<char *>(command.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, command.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the server end must go. While it is open, the client would not see an
    // end of file when the started program exits.
    close(server);
    // posix_spawn returns its error number instead of setting errno, so any value but 0 is a
    // failure and the client socket has no further use.
    if (rc != 0) {
        close(client);
        return -1;
    }
    g_login.started.push_back(pid);
    return client;
}

// This method receives the port in network byte order, unlike the other two: on a little-endian
// machine 7001 (0x1B59) arrives as 22811 (0x591B) and is turned back for the record. It has no way
// to return a code or text, so the messages expected for a failed rexec login hold none.
int test_rexec(int port, char *host, const char *user, const char *password, const char *command) {
    g_login.calls.push_back(
        {"rexec", host, user, password, ntohs(static_cast<uint16_t>(port)), command});
    if (g_login.fail_code != 0) return -1;
    return run_on_listener(command);
}

// Fills the code and text on success as well, with 0 and an empty string, so the caller finds no
// stale values. The text is cut to IPC_LOGIN_TEXT_SIZE.
int test_daemon(const char *user, const char *password, const char *host, int port,
                const char *command, int *code, char *text) {
    g_login.calls.push_back({"daemon", host, user, password, port, command});
    *code = g_login.fail_code;
    std::snprintf(text, IPC_LOGIN_TEXT_SIZE, "%s", g_login.fail_text.c_str());
    return g_login.fail_code != 0 ? -1 : run_on_listener(command);
}

// This method is given no user and no password, so both are recorded as empty strings.
int test_sspi(const char *command, int *code, const char *host, int port, char *text) {
    g_login.calls.push_back({"sspi", host, "", "", port, command});
    *code = g_login.fail_code;
    std::snprintf(text, IPC_LOGIN_TEXT_SIZE, "%s", g_login.fail_text.c_str());
    return g_login.fail_code != 0 ? -1 : run_on_listener(command);
}

// A fresh installation root for each test. Environment variables, remembered file contents and the
// log hook belong to the whole process, so they are reset on both sides of a test and no test
// depends on the one before.
class IpcSocket : public KhuTest {
  protected:
    void SetUp() override {
        al_init("ipc_socket_test");
        set_khu(khu.path().c_str());
        set_khu_tmp((khu.path() + "/tmp").c_str());
        // Set before the user name is initialised. The tests count on "user1" in the client
        // identities and in the name of the remote-user file.
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
        // Values inherited from the shell that runs the tests would change the boot command, its
        // debug output or the time limit.
        for (const char *name : {"IPC_BOOT", "IPC_BOOT_DEBUG", "IPC_START_TIMEOUT"}) unsetenv(name);
        // Release 62 shows up as the suffix "6.2" in boot command names such as ipc_boot6.2.
        set_release_number(62);
        // Drops what an earlier test caused to be remembered, so that the files written for this
        // root are read.
        ipc_info_forget();
        remote_user_forget();
        sock_service_forget();
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriver, khu.at("bin/zdb_driver"));
        std::filesystem::create_symlink("/bin/false", khu.at("bin/quitter"));
        // The exec makes sleep take over the shell's process, so ending the process that was
        // started ends the sleep too, with no grandchild left over.
        khu.write("bin/sleeper", "#!/bin/sh\nexec sleep 60\n");
        chmod(khu.at("bin/sleeper").c_str(), 0755);
        // ${KHU} goes into the file as it stands and is replaced when an entry is used: the
        // failure messages expected below name the full path under the test root.
        khu.write("lib/ipc_info",
                  "sdb S ${KHU}/bin/zdb_driver\n"
                  "dead s ${KHU}/bin/quitter\n"
                  "sleepy S ${KHU}/bin/sleeper\n");
        // Cleared before the hook is set, so that logged() finds messages of this test only.
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    // PROCESS_SET_INFO is not set by any test; a local start puts it into this process's
    // environment, from where later children would inherit it.
    void TearDown() override {
        log_set_log_hook(nullptr);
        ipc_info_forget();
        remote_user_forget();
        sock_service_forget();
        for (const char *name :
             {"IPC_BOOT", "IPC_BOOT_DEBUG", "IPC_START_TIMEOUT", "PROCESS_SET_INFO"})
            unsetenv(name);
    }
    // Looks for a part of the text captured since the last clear. Tests with several steps clear
    // the log before each one, or a message of an earlier step could satisfy a later check.
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }
};

// The remote side: an installation root "remote" below the test root whose lib/ipc_info names our
// driver for db1, with boot commands that run our boot program with the switches given.
class IpcSocketRemote : public IpcSocket {
  protected:
    void SetUp() override {
        // The base part comes first: it prepares the root that all paths below build on.
        IpcSocket::SetUp();
        remote = khu.at("remote");
        make_dirs(remote + "/bin");
        make_dirs(remote + "/log");
        std::filesystem::create_symlink(kDriver, remote + "/bin/zdb_driver");
        // In this file ${KHU} stands for the remote root, not for the test root above it.
        write_file(remote + "/lib/ipc_info",
                   "db1 S ${KHU}/bin/zdb_driver\n"
                   "db2 S ${KHU}/bin/notdriver\n");
        // The shell's printf turns \000 into a zero byte, which ends the answer. The client thus
        // reads a complete text that is not the expected one.
        write_file(remote + "/bin/notdriver", "#!/bin/sh\nprintf 'not a driver\\000'\n");
        chmod((remote + "/bin/notdriver").c_str(), 0755);
        // The default boot command records what it receives on the socket; the remote start test
        // compares that record byte by byte.
        boot_command("ipc_boot6.2", "-record " + khu.at("boot.rec"));
        khu.write("lib/services",
                  "# services of the test installation\n"
                  "VornRexec   7001/tcp\n"
                  "RudaRerer   7150/tcp   ruda   # the login daemon\n");
        // The remote-user file holds the password in scrambled form, and the login methods are
        // given the plain "pw7" again. Each seed yields another scrambled text, so the loop tries
        // seeds until one fits into a blank-separated line.
        char field[AL_SCRAMBLE_LENGTH + 1];
        for (int seed = 1; seed < 100; ++seed) {
            // A field without quotes or blanks, so that it stays one word of the file.
            ASSERT_EQ(al_scramble_with_seed("pw7", seed, field), 0);
            if (std::strpbrk(field, "'\" \t") == nullptr) break;
        }
        password_field = field;
        g_login = TestLogin();
        // Made before any start, because run_on_listener asks this socket for the port to connect
        // to.
        g_login.listener = bound_socket(8);
        ASSERT_GE(g_login.listener, 0);
        // The initialisers follow the order of the struct's members: rexec, daemon, sspi.
        const ipc_login_methods methods = {test_rexec, test_daemon, test_sspi};
        ipc_set_login_methods(&methods);
    }
    void TearDown() override {
        // The test logins are taken out first, so that nothing can use g_login while it is being
        // cleared.
        ipc_set_login_methods(nullptr);
        // Still set only when no login took the socket; after a hand-over the value is -1.
        if (g_login.given_socket >= 0) close(g_login.given_socket);
        // A test may have collected a program already. The second reap then finds no child and its
        // result is ignored.
        for (pid_t pid : g_login.started) reap(pid);
        close(g_login.listener);
        g_login = TestLogin();
        IpcSocket::TearDown();
    }
    // Writes <remote>/bin/<name>: our boot program with `switches`.
    void boot_command(const std::string &name, const std::string &switches) const {
        // The script's exec keeps the process id, so the id recorded at login stays valid when the
        // boot program takes over and later when the driver does.
        const std::string path = remote + "/bin/" + name;
        write_file(path, "#!/bin/sh\nexec " + kBoot + " " + switches + " \"$@\"\n");
        chmod(path.c_str(), 0755);
    }
    // The remote-user line of host7 for user1.
    void remote_user_line(const std::string &rest) const {
        khu.write("lib/user/r/ruser1", "host7 " + rest + "\n");
    }

    std::string remote;
    std::string password_field;
};

}  // namespace

// Starts the real driver and checks the connection from both ends: the flags and identity on this
// side, and on the other the arguments, environment and echoed data that the driver reports.
TEST_F(IpcSocket, LocalStartConnectsBackWithTheDriverIdentity) {
    al_stream *s[2] = {nullptr, nullptr};
    uint32_t flags = 0;
    char arg[] = "-x";
    char *args[] = {arg};
    ASSERT_EQ(ipc_start_driver("sdb", &flags, 1, args, s), 0) << captured_log();
    // 0x121 is 289 in decimal, the number the driver must receive as its third argument in the
    // list below.
    EXPECT_EQ(flags, 0x121u);
    ipc_connection *c = ipc_stream_connection(s[0]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->input->flags & IPC_STREAM_SOCKET, IPC_STREAM_SOCKET);
    EXPECT_EQ(c->peer_host, nullptr);

    const std::string pid = std::to_string(getpid());
    const std::string origin = al_get_process_id();
    // With process 4711 and no origin this gives "sdb+(user1:4711/LSOCKET)". A non-empty origin is
    // added in angle brackets before the closing parenthesis.
    const std::string identity =
        "sdb+(user1:" + pid + "/LSOCKET" + (origin.empty() ? "" : "<" + origin + ">") + ")";
    // The first entry is the driver's own process id, and its arguments follow. This is why the
    // size is compared with one more and the comparison starts at the second entry.
    const std::vector<std::string> info = driver_info(s);
    const int port = port_of(c->read_fd);
    const std::vector<std::string> expected = {
        identity, pid, "289", local_host(), std::to_string(port), "-x"};
    // An ASSERT, because info[0] and begin() + 1 below need a list that is not empty.
    ASSERT_EQ(info.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(info.begin() + 1, info.end()), expected);
    const pid_t driver = std::stoi(info[0]);
    EXPECT_EQ(c->driver_pid, driver);

    // The identity is in this process's environment and was inherited by the driver.
    ASSERT_NE(getenv("PROCESS_SET_INFO"), nullptr);
    EXPECT_EQ(std::string(getenv("PROCESS_SET_INFO")), identity);
    // The kernel separates the entries of environ by zero bytes. With the zero at the end of the
    // search text, a longer value that merely begins with the identity does not match.
    const std::string environment = read_file("/proc/" + info[0] + "/environ");
    EXPECT_NE(environment.find(std::string("PROCESS_SET_INFO=") + identity + '\0'),
              std::string::npos);

    std::string bytes(70000, '\0');
    // The pattern starts 1, 14, 27. As 13 is odd, every run of 256 bytes holds each byte value
    // once, zero included, so a shifted block or a stop at a zero byte would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    bytes.resize(65535);
    const DriverReply echo = exe_system(s, DRV_SYS_ECHO, bytes);
    EXPECT_EQ(echo.code, 0);
    // Compared inside EXPECT_TRUE, so that a failure does not print 65535 bytes twice.
    EXPECT_TRUE(echo.answer == bytes);

    // One connection only: the listener is gone.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const struct sockaddr_in a = loopback(port);
    EXPECT_NE(connect(probe, reinterpret_cast<const struct sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(probe);

    // Both streams are closed before the wait: the waitpid below has no time limit, and a driver
    // whose connection is still open has no reason to end.
    EXPECT_EQ(sclose(s[0]), 0);
    EXPECT_EQ(sclose(s[1]), 0);
    int status = 0;
    if (waitpid(driver, &status, 0) == driver) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        EXPECT_EQ(errno, ECHILD);  // collected by the connection layer already
    }
}

// A driver that never connects fails the start: one that ends at once, or (with the start
// time-out) one that sleeps. Nothing is left behind: no socket, no child.
TEST_F(IpcSocket, DriverThatDoesNotConnectFailsTheStartAndIsCollected) {
    // The detail is a format that takes the program's path, and the error is the number expected
    // in the message: ESRCH for a process that is gone, ETIMEDOUT for one that is too slow.
    struct Case {
        const char *server;
        const char *timeout;
        const char *detail;
        int error;
    } cases[] = {
        {"dead", nullptr, "Started process '%s' ended without connecting", ESRCH},
        {"sleepy", "1", "Started process '%s' did not connect within 1 seconds", ETIMEDOUT},
    };
    for (const Case &k : cases) {
        const std::string program =
            khu.at(std::string("bin/") + (k.error == ESRCH ? "quitter" : "sleeper"));
        // A separate process makes "no child left" testable, since waitpid(-1) there sees no
        // children of other tests. It also keeps the changed log settings and the time-out
        // variable away from this process.
        const ChildResult r = run_in_child(
            [&] {
                log_set_log_hook(nullptr);
                log_set_progname("ipcclient", LOG_TO_STDERR, 0, 1);
                if (k.timeout != nullptr) setenv("IPC_START_TIMEOUT", k.timeout, 1);
                // Counted before the start, so that sockets inherited from the test process cancel
                // out in the difference.
                const int sockets = open_sockets();
                al_stream *s[2] = {nullptr, nullptr};
                const int rc = ipc_start_driver(k.server, nullptr, 0, nullptr, s);
                errno = 0;
                // A child still running would give 0, and one that ended uncollected would give
                // its id. Only -1 with ECHILD means there is none; errno is cleared first so that
                // an old value cannot pass.
                const bool no_child = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
                std::printf("%d %d %d", rc, no_child ? 1 : 0, open_sockets() - sockets);
            },
            60);
        EXPECT_TRUE(r.exited) << k.server;
        // The three numbers are the result -1, 1 for no child left, and 0 for no additional open
        // socket.
        EXPECT_EQ(r.out, "-1 1 0") << k.server;
        char detail[512];
        std::snprintf(detail, sizeof detail, k.detail, program.c_str());
        EXPECT_NE(r.err.find(detail), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("SockAccept for '" + program + "' failed (error " +
                             std::to_string(k.error) + ")"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(IpcSocket, ListenerIsOnLoopbackAndAcceptsOnlyThisUser) {
    // The old content shows that ListenUnique really writes the name.
    char host[SOCK_HOST_SIZE] = "stale";
    int port = 0;
    const int listener = ListenUnique(host, &port);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(std::string(host), local_host());
    struct sockaddr_in a {};
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<struct sockaddr *>(&a), &length), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(a.sin_port), port);
    // Without this flag a started driver would inherit the listener and keep its port open.
    EXPECT_NE(fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);

    // Only root can change to another user, so this part is left out for others and the test goes
    // on with the accept below.
    if (geteuid() == 0) {
        // A peer of another user is closed, and the next peer of this user is accepted.
        const pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            // Each exit code names the step that failed: 3 for the change of user, 4 for the
            // connect, 5 for a connection that was not closed. A read of 0 bytes is the expected
            // end.
            if (setuid(65534) != 0) _exit(3);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const struct sockaddr_in to = loopback(port);
            if (connect(fd, reinterpret_cast<const struct sockaddr *>(&to), sizeof to) != 0)
                _exit(4);
            char c;
            _exit(read(fd, &c, 1) == 0 ? 0 : 5);  // closed by the listener
        }
        errno = 0;
        // One refused peer uses up one call: SockAccept returns -1 with EACCES instead of waiting
        // for the next peer. The listener stays usable, as the second accept shows.
        EXPECT_EQ(SockAccept(listener), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_TRUE(logged("of user 65534 refused")) << captured_log();
        const int status = reap(other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const struct sockaddr_in to = loopback(port);
    ASSERT_EQ(connect(own, reinterpret_cast<const struct sockaddr *>(&to), sizeof to), 0);
    const int accepted = SockAccept(listener);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(sock_peer_uid(accepted), static_cast<int>(geteuid()));
    // On Linux an accepted socket does not inherit close-on-exec from its listener, so the flag
    // must be set for this socket itself.
    EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
    close(accepted);
    close(own);
    close(listener);
}

// A peer that closed its socket before the accept is refused even for a listener run by root: the
// kernel lists the closed socket as root's, which says nothing of the user who made it.
TEST_F(IpcSocket, APeerClosedBeforeTheAcceptIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer of another user";
    int port = 0;
    // ListenUnique may be called without a buffer for the host name when only the port is wanted.
    const int listener = ListenUnique(nullptr, &port);
    ASSERT_GE(listener, 0);
    // User 0 is tried as well: even a peer of the listener's own user is refused once its socket
    // is closed.
    for (const uid_t uid : {uid_t{65534}, uid_t{0}}) {
        const pid_t peer = fork();
        ASSERT_GE(peer, 0);
        if (peer == 0) {
            if (uid != 0 && setuid(uid) != 0) _exit(3);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const struct sockaddr_in to = loopback(port);
            if (connect(fd, reinterpret_cast<const struct sockaddr *>(&to), sizeof to) != 0)
                _exit(4);
            // The connection is already complete and stays in the listener's queue after the
            // process ends, so SockAccept still gets it, but without an owner to ask for.
            _exit(0);  // closes the socket
        }
        // Waiting for the peer's end before the accept guarantees the order this test is about;
        // otherwise the socket might still be open when its owner is looked up.
        const int status = reap(peer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        errno = 0;
        EXPECT_EQ(SockAccept(listener), -1) << "peer of user " << uid;
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_TRUE(logged("refused: its owner is unknown")) << captured_log();
    close(listener);
}

namespace {

// Globals, because the wait hook is a plain function that is given nothing but the number of the
// attempt.
int g_waits = 0;
int g_listen_at = 0;  // the retry before which the refusing socket starts listening; 0: never
int g_refusing = -1;

// Replaces the real wait between two attempts, so the test takes no time. Attempts are numbered
// from 1, and each call must carry the next number.
void count_wait(int attempt) {
    ++g_waits;
    EXPECT_EQ(attempt, g_waits);
    if (attempt == g_listen_at) listen(g_refusing, 1);
}

}  // namespace

TEST_F(IpcSocket, RefusedConnectIsRetriedElevenTimes) {
    sock_set_retry_wait(count_wait);
    // With 0 the port refuses to the end. With 3 the connect is refused three times; the third
    // wait opens the port, and the fourth connect succeeds after exactly three waits.
    for (const int listen_at : {0, 3}) {
        g_refusing = bound_socket(-1);  // bound, so that nobody else takes the port, not listening
        ASSERT_GE(g_refusing, 0);
        g_waits = 0;
        g_listen_at = listen_at;
        const struct sockaddr_in to = loopback(port_of(g_refusing));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The time-out of -1 sets no limit, so there is no need for a place to report one.
        const int rc = sock_connect(fd, &to, SOCK_OPT_CONNECT | SOCK_OPT_RETRY, -1, nullptr);
        if (listen_at == 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, ECONNREFUSED);
            EXPECT_EQ(g_waits, SOCK_CONNECT_RETRIES);
        } else {
            EXPECT_EQ(rc, 0) << errno;
            EXPECT_EQ(g_waits, listen_at);
        }
        close(fd);
        close(g_refusing);
    }
    // Without the retry option a refusal fails at once.
    g_refusing = bound_socket(-1);
    // Reset because the loop above left its last count; the check below expects exactly 0.
    g_waits = 0;
    const struct sockaddr_in to = loopback(port_of(g_refusing));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(sock_connect(fd, &to, SOCK_OPT_CONNECT, -1, nullptr), -1);
    EXPECT_EQ(g_waits, 0);
    close(fd);
    close(g_refusing);
    // The hook is process-wide, and the next test that connects with retries must get the normal
    // wait back.
    sock_set_retry_wait(nullptr);
}

TEST_F(IpcSocket, ConnectWithTimeOut) {
    // Backlog 0 queues one connection; the listener never accepts, so the next one is not
    // answered.
    const int listener = bound_socket(0);
    ASSERT_GE(listener, 0);
    const struct sockaddr_in to = loopback(port_of(listener));
    // Starts at -1, so that the 0 expected below must have been written by sock_connect.
    int timed_out = -1;
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This connection fills the queue and has to stay open until the second connect has timed out.
    ASSERT_EQ(sock_connect(first, &to, SOCK_OPT_NONBLOCK, 5, &timed_out), 0) << errno;
    EXPECT_EQ(timed_out, 0);
    EXPECT_NE(fcntl(first, F_GETFL) & O_NONBLOCK, 0);  // asked to stay non-blocking

    const int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The queue is full, so this attempt gets neither an acceptance nor a refusal. It ends after
    // one second, with the flag set as well as ETIMEDOUT.
    EXPECT_EQ(sock_connect(second, &to, SOCK_OPT_CONNECT, 1, &timed_out), -1);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(fcntl(second, F_GETFL) & O_NONBLOCK, 0);  // blocking again
    close(second);
    close(first);

    // Accepted at once: blocking again afterwards, and the options applied.
    const int third = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int listening = bound_socket(4);
    const struct sockaddr_in to2 = loopback(port_of(listening));
    // A connect with a time-out needs the socket non-blocking for a while. The options ask for
    // neither mode, so the blocking mode it had before must be restored.
    ASSERT_EQ(sock_connect(third, &to2, SOCK_OPT_NODELAY, 5, &timed_out), 0) << errno;
    EXPECT_EQ(fcntl(third, F_GETFL) & O_NONBLOCK, 0);
    int on = 0;
    socklen_t length = sizeof on;
    getsockopt(third, IPPROTO_TCP, TCP_NODELAY, &on, &length);
    EXPECT_EQ(on, 1);
    close(third);
    close(listening);
    close(listener);
}

TEST_F(IpcSocket, OptionsReadBack) {
    struct Case {
        int options;
        bool nonblocking;
        bool linger, nodelay, keepalive;
    } cases[] = {
        {0, false, false, false, false},
        {SOCK_OPT_LINGER | SOCK_OPT_NODELAY | SOCK_OPT_KEEPALIVE, false, true, true, true},
        {SOCK_OPT_NONBLOCK, true, false, false, false},
        {SOCK_OPT_NONBLOCK | SOCK_OPT_BLOCKING, true, false, false, false},  // non-blocking wins
        {SOCK_OPT_BLOCKING | SOCK_OPT_KEEPALIVE, false, false, false, true},
    };
    for (const Case &k : cases) {
        // The socket starts non-blocking, so that SOCK_OPT_BLOCKING has something to change; on a
        // blocking socket the check would pass even if the option did nothing.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // When neither mode is asked for, the socket is made blocking first, and the expected
        // result is that the mode stays as it was.
        if (!(k.options & (SOCK_OPT_BLOCKING | SOCK_OPT_NONBLOCK))) fcntl(fd, F_SETFL, 0);
        ASSERT_EQ(sock_set_options(k.options, fd), 0) << k.options;
        EXPECT_EQ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, k.nonblocking) << k.options;
        struct linger l {};
        // With -1 as the start value, a getsockopt that fails would read as "on" and break the
        // cases that expect "off".
        int nodelay = -1, keepalive = -1;
        socklen_t length = sizeof l;
        getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &length);
        // getsockopt writes the length back, so it is set anew for each option.
        length = sizeof nodelay;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length);
        length = sizeof keepalive;
        getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length);
        EXPECT_EQ(l.l_onoff != 0, k.linger) << k.options;
        if (k.linger) {
            EXPECT_EQ(l.l_linger, SOCK_LINGER_SECONDS);
        }
        EXPECT_EQ(nodelay != 0, k.nodelay) << k.options;
        EXPECT_EQ(keepalive != 0, k.keepalive) << k.options;
        close(fd);
    }
    // Descriptor 999 is not open, so the calls fail with error 9, which is EBADF on Linux. The log
    // must name the call that failed for each option.
    EXPECT_EQ(sock_set_options(SOCK_OPT_BLOCKING, 999), -1);
    EXPECT_TRUE(logged("ioctlsocket: error 9")) << captured_log();
    EXPECT_EQ(sock_set_options(SOCK_OPT_LINGER, 999), -1);
    EXPECT_TRUE(logged("setsockopt SO_LINGER: error 9")) << captured_log();
}

TEST_F(IpcSocket, ConnectHostByAddressOrName) {
    const int listener = bound_socket(4);
    const int port = port_of(listener);
    char host[IPC_NAME_SIZE] = "127.0.0.1";
    // A negative port must reach the same listener as the positive one.
    for (const int p : {port, -port}) {
        const int fd = sock_connect_host(p, host);
        ASSERT_GE(fd, 0) << captured_log();
        // The buffer is both input and output. An address comes back whole; cutting at the first
        // '.', as is done for names, would leave "127".
        EXPECT_STREQ(host, "127.0.0.1");
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    char name[IPC_NAME_SIZE] = "localhost";
    const int fd = sock_connect_host(port, name);
    ASSERT_GE(fd, 0) << captured_log();
    EXPECT_EQ(std::strchr(name, '.'), nullptr) << name;  // the official name, cut at the first '.'
    close(fd);

    // With neither a port nor a service name there is nothing to connect to, so the call fails and
    // says so in the log.
    EXPECT_EQ(sock_connect_host(0, host), -1);
    EXPECT_TRUE(logged("Unknown service \"<NULL>\" and port not specified")) << captured_log();
    close(listener);
}

namespace {

std::map<std::string, int> g_asked;

// Counts the request and passes it on to the normal resolver, so the answers are real and the
// counts show which lookups the cache did not serve.
struct servent *counting_resolver(const char *name, const char *protocol) {
    EXPECT_STREQ(protocol, "tcp");
    ++g_asked[name];
    return sock_service_resolve(name, protocol);
}

}  // namespace

TEST_F(IpcSocket, ServiceNamesComeFromTheInstallationFileAndAreRemembered) {
    // Besides the two normal entries, one service exists for udp only and one has a port above
    // 65535. Both must be unknown to a tcp lookup.
    khu.write("lib/services",
              "# services of the test installation\n"
              "VornRexec   7001/tcp\n"
              "RudaRerer   7150/tcp   ruda   # the login daemon\n"
              "udponly     7200/udp\n"
              "badport     70000/tcp\n");
    g_asked.clear();
    sock_set_service_resolver(counting_resolver);
    struct Case {
        const char *name;
        int port;  // 0: unknown
    } cases[] = {
        {"VornRexec", 7001}, {"RudaRerer", 7150}, {"ruda", 7150},
        {"udponly", 0},      {"badport", 0},      {"no-such-service-here", 0},
    };
    // The second round must be answered from memory, so each count stays at 1. The alias "ruda" is
    // asked for under its own name, apart from "RudaRerer".
    for (int round = 0; round < 2; ++round) {
        for (const Case &k : cases) {
            const struct servent *e = sock_service_lookup(k.name);
            if (k.port == 0) {
                EXPECT_EQ(e, nullptr) << k.name;
            } else {
                ASSERT_NE(e, nullptr) << k.name;
                // The entry holds the port in network byte order, hence the conversion before the
                // comparison.
                EXPECT_EQ(ntohs(static_cast<uint16_t>(e->s_port)), k.port) << k.name;
                EXPECT_STREQ(e->s_proto, "tcp");
            }
            EXPECT_EQ(g_asked[k.name], 1) << k.name;  // asked once, also when unknown
        }
    }
    // The cache holds 64 names: the 65th is asked each time, the first ones never again.
    const int cached = static_cast<int>(sizeof cases / sizeof cases[0]);
    // Six names are remembered by now, the unknown ones among them. The numbers 6 to 63 add 58
    // more and bring the cache to exactly 64.
    for (int i = cached; i < SOCK_SERVICE_CACHE; ++i)
        sock_service_lookup(("filler" + std::to_string(i)).c_str());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(sock_service_lookup("VornRexec")->s_port, static_cast<int>(htons(7001)));
        sock_service_lookup("name65");
    }
    // "name65" found the cache full and was asked for in each of the three rounds, while the early
    // entry was not pushed out.
    EXPECT_EQ(g_asked["name65"], 3);
    EXPECT_EQ(g_asked["VornRexec"], 1);
    sock_set_service_resolver(nullptr);
}

// A remote start of db1 on host7: the boot program reads the handshake, becomes our driver on the
// login socket, and the driver reads the connection path.
TEST_F(IpcSocketRemote, RemoteStartThroughTheBootProgram) {
    struct Case {
        const char *line_user;  // remote user and options of the remote-user line
        const char *options;
        bool debug;
        const char *identity_user;  // the user part of the client identity
        const char *option1;
        const char *option2;
    } cases[] = {
        {"user2", "no yes", false, "user1[user2]", "0", "1"},
        {"user1", "yes yes", true, "user1", "0", "0"},  // the same user: no brackets, no options
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line_user);
        remote_user_forget();
        // After the host come the root, the remote user, the scrambled password and two options.
        // For another user "no yes" arrives as "0" and "1"; for the same user "yes yes" arrives as
        // "0" and "0".
        remote_user_line(remote + " " + k.line_user + " " + password_field + " " + k.options);
        // Removed so that the record read below can only come from this round.
        std::filesystem::remove(khu.at("boot.rec"));
        // The variable is set to an empty text: its presence alone must switch the debug mode on.
        if (k.debug) setenv("IPC_BOOT_DEBUG", "", 1);
        g_login.calls.clear();

        al_stream *s[2] = {nullptr, nullptr};
        uint32_t flags = 0;
        ASSERT_EQ(ipc_start_driver("host7!db1", &flags, 0, nullptr, s), 0) << captured_log();
        unsetenv("IPC_BOOT_DEBUG");
        // 0x221 is 545 in decimal, the third argument in the list below. The local start gives
        // 0x121 instead.
        EXPECT_EQ(flags, 0x221u);

        ASSERT_EQ(g_login.calls.size(), 1u);
        const LoginCall &call = g_login.calls[0];
        EXPECT_EQ(call.method, "rexec");
        EXPECT_EQ(call.host, "host7");
        EXPECT_EQ(call.user, k.line_user);
        EXPECT_EQ(call.password, "pw7");
        EXPECT_EQ(call.port, 7001);  // the installation's VornRexec service
        EXPECT_EQ(call.command, remote + "/bin/ipc_boot6.2");

        const std::string pid = std::to_string(getpid());
        // For the first case and process 4711 this reads "user1[user2]@<host>:4711/SOCKET<...>",
        // with the value of al_get_process_id in the angle brackets.
        const std::string identity = std::string(k.identity_user) + "@" + local_host() + ":" + pid +
                                     "/SOCKET<" + al_get_process_id() + ">";
        const std::vector<std::string> argv = {"db1",       pid,       "545",     remote,  "user1",
                                               k.line_user, k.option1, k.option2, identity};
        // The length 6 takes in the zero byte after "debug". The text is sent ahead of everything
        // else, and only in debug mode.
        std::string sent = k.debug ? std::string("debug", 6) : std::string();
        // The number of arguments, 9, again with its zero byte.
        sent += std::string("9", 2);
        // The arguments go over the wire from last to first, each ended by a zero byte: the
        // identity comes right after the count, and "db1" ends the record.
        for (size_t i = argv.size(); i-- > 0;) sent += argv[i] + '\0';
        EXPECT_EQ(khu.read("boot.rec"), sent);

        const std::vector<std::string> info = driver_info(s);
        ASSERT_EQ(info.size(), argv.size() + 1);
        // The driver sees the arguments in their normal order again, so the boot program has
        // turned the sequence round.
        EXPECT_EQ(std::vector<std::string>(info.begin() + 1, info.end()), argv);
        EXPECT_NE(read_file(remote + "/log/db1.log").find("for the connection path 'host7!db1'"),
                  std::string::npos)
            << read_file(remote + "/log/db1.log");
        if (k.debug) {
            EXPECT_NE(read_file(remote + "/log/ipc_boot.log").find("argument 5: 'user1'"),
                      std::string::npos);
        }

        ipc_connection *c = ipc_stream_connection(s[0]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->lost, nullptr);
        EXPECT_EQ(c->lost_argument, nullptr);
        char peer[IPC_PEER_HOST_SIZE];
        ASSERT_EQ(ipc_control(s[0], IPC_CTL_PEER_HOST, peer, sizeof peer), 0);
        EXPECT_STREQ(peer, "host7");
        EXPECT_EQ(exe_system(s, DRV_SYS_ECHO, "over the boot socket").answer,
                  "over the boot socket");
        EXPECT_EQ(sclose(s[0]), 0);
        EXPECT_EQ(sclose(s[1]), 0);
        // The driver is a child of this process, because the login started the boot program and
        // that became the driver. This is why it can be collected here.
        const int status = reap(std::stoi(info[0]));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The boot command and the login by each method; a failing login is logged with its own code,
// text and the host, user and root.
TEST_F(IpcSocketRemote, BootCommandAndLoginFailureByMethod) {
    // The release suffix depends on the method: "boot2" becomes "boot26.2" for rexec, while the
    // daemon and sspi methods run plain "boot2".
    setenv("IPC_BOOT", "boot2", 1);
    g_login.fail_code = 12;
    g_login.fail_text = "no such user";
    // The long form of a name carries user, scrambled password, root, host and server, and so
    // needs no line in the remote-user file.
    const std::string colon = ":user9:" + password_field + "/" + remote + "@host7!db1";
    struct Case {
        std::string line;  // of the remote-user file; empty: the name carries the login data
        std::string name;
        const char *method;
        std::string command;
        std::string user;
        int port;
        std::string message;
    } cases[] = {
        {"VORN:7150!" + remote + " " + password_field, "host7!db1", "daemon", remote + "/bin/boot2",
         "user1", 7150,
         "Error 12 (no such user): vornlogin failed on host 'host7' username 'user1'. Failure "
         "executing ipc_boot binary in '" +
             remote + "'.\n"},
        {"SSPI!" + remote, "host7!db1", "sspi", remote + "/bin/boot2", "", 0,
         "Error 12 (no such user): sspilogin failed on host 'host7'. Failure executing ipc_boot "
         "binary in '" +
             remote + "'.\n"},
        {remote + " dom " + password_field, "host7!db1", "rexec", remote + "/bin/boot26.2",
         "dom\\user1", 7001,
         "rexec failed on host 'host7' port 7001, username 'dom\\user1'. Failure executing "
         "ipc_boot binary in '" +
             remote + "'\n"},
        {"", colon, "rexec", remote + "/bin/boot26.2", "user9", 7001,
         "rexec failed on host 'host7' port 7001, username 'user9'. Failure executing ipc_boot "
         "binary in '" +
             remote + "'\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command + " " + k.method);
        remote_user_forget();
        // For the empty line the file of the case before stays in place. That user9 is still used
        // shows that the name goes before the file.
        if (!k.line.empty()) remote_user_line(k.line);
        captured_log().clear();
        g_login.calls.clear();
        al_stream *s[2] = {nullptr, nullptr};
        EXPECT_EQ(ipc_start_driver(k.name.c_str(), nullptr, 0, nullptr, s), -1);
        ASSERT_EQ(g_login.calls.size(), 1u);
        EXPECT_EQ(g_login.calls[0].method, k.method);
        EXPECT_EQ(g_login.calls[0].command, k.command);
        if (std::string(k.method) != "sspi") {
            EXPECT_EQ(g_login.calls[0].user, k.user);
        }
        EXPECT_EQ(g_login.calls[0].port, k.port);
        // The rexec texts have no "Error 12 (no such user)", because that method reports neither
        // code nor text.
        EXPECT_TRUE(logged(k.message)) << captured_log();
        EXPECT_EQ(s[0], nullptr);
    }

    // No line for the host: the user is unknown there.
    captured_log().clear();
    g_login.calls.clear();
    al_stream *s[2] = {nullptr, nullptr};
    EXPECT_EQ(ipc_start_driver("host9!db1", nullptr, 0, nullptr, s), -1);
    EXPECT_TRUE(logged("remote info user 'user1' unknown\n")) << captured_log();
    // The start must fail before any login is tried.
    EXPECT_TRUE(g_login.calls.empty());
}

// A boot program that answers anything but "ipc_boot oke", or a driver that answers anything but
// "server oke", fails the start with what it sent, and the login socket is closed; a text longer
// than the bound is not read past it.
TEST_F(IpcSocketRemote, WrongAnswerFailsTheStart) {
    // A line with just a root and a password logs in under the client's own name.
    remote_user_line(remote + " " + password_field);
    setenv("IPC_BOOT", "bootwrong", 1);
    // The answer differs from the expected "ipc_boot oke" only in its last word, so a comparison
    // of the beginning alone would let it pass.
    boot_command("bootwrong6.2", "-answer 'ipc_boot ok'");
    al_stream *s[2] = {nullptr, nullptr};
    EXPECT_EQ(ipc_start_driver("host7!db1", nullptr, 0, nullptr, s), -1);
    EXPECT_TRUE(logged("received from ipc_boot: 'ipc_boot ok'\n")) << captured_log();
    EXPECT_EQ(ipc_client_connections(), nullptr);
    ASSERT_EQ(g_login.started.size(), 1u);
    const int status = reap(g_login.started[0]);
    // The boot program ends with exit code 1 when the client gives up. It is collected here, and
    // the later reap in TearDown finds nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

    // A server name the remote installation does not list: the boot program says so.
    captured_log().clear();
    setenv("IPC_BOOT", "ipc_boot", 1);
    EXPECT_EQ(ipc_start_driver("host7!nosuch", nullptr, 0, nullptr, s), -1);
    EXPECT_TRUE(logged("received from ipc_boot: 'ipc_boot: server 'nosuch' not listed in " +
                       remote + "/lib/ipc_info'"))
        << captured_log();

    // A driver that does not answer "server oke".
    captured_log().clear();
    // The boot program itself answers correctly here; the wrong text comes from the program it
    // becomes, so the log names the server and not ipc_boot.
    EXPECT_EQ(ipc_start_driver("host7!db2", nullptr, 0, nullptr, s), -1);
    EXPECT_TRUE(logged("received from server: 'not a driver'\n")) << captured_log();

    // An answer of 300 characters: the first 255 are shown, and the start fails at once.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string long_answer(300, 'a');
    // 300 characters and the zero byte make 301. They are written before the start, so the client
    // finds the whole answer waiting.
    ASSERT_EQ(write(pair[1], long_answer.c_str(), long_answer.size() + 1), 301);
    g_login.given_socket = pair[0];
    captured_log().clear();
    // Both ends of the pair are open and counted here. Afterwards one socket less must be open,
    // the end that was handed to the start; the test closes the other itself.
    const int sockets = open_sockets();
    EXPECT_EQ(ipc_start_driver("host7!db1", nullptr, 0, nullptr, s), -1);
    EXPECT_TRUE(logged("received from ipc_boot: '" + std::string(255, 'a') + "'\n"))
        << captured_log();
    EXPECT_EQ(open_sockets(), sockets - 1);  // the login socket is closed
    close(pair[1]);
}

// A boot program that goes away during the handshake ends the client process (exit code 1).
TEST_F(IpcSocketRemote, BootProgramClosingMidHandshakeEndsTheClient) {
    remote_user_line(remote + " user2 " + password_field + " no no");
    setenv("IPC_BOOT", "boothang", 1);
    boot_command("boothang6.2", "-hangup");
    // The start is expected to end the whole process, so it runs in a child. "survived" would
    // appear in the output only if ipc_start_driver returned.
    const ChildResult r = run_in_child(
        [&] {
            log_set_log_hook(nullptr);
            log_set_progname("ipcclient", LOG_TO_STDERR, 0, 1);
            al_stream *s[2] = {nullptr, nullptr};
            ipc_start_driver("host7!db1", nullptr, 0, nullptr, s);
            std::printf("survived");
        },
        60);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("boot failed of user 'user1' remote user 'user2' server 'host7!db1' khu '" +
                   remote + "' boot '" + remote + "/bin/boothang6.2'\n"),
        std::string::npos)
        << r.err;
}
