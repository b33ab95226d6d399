// Driver connections over pipes: starting our driver from the registry file, carrying bytes both
// ways, losing the driver, and the buffered socket I/O under the streams.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbclient/c_client.h"
#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_user.h"
#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/driver_exchange.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"

using namespace zdbtest;

namespace {

const std::string kDriver = zdbtest::binary_dir() + "/servers/driver/zdb_driver";

using Clock = std::chrono::steady_clock;

// Waits until a process has ended (whether or not it has been collected yet), at most until
// `deadline`; false when it is still running then.
bool wait_ended(pid_t pid, Clock::time_point deadline) {
    const int fd = ipc_open_process_fd(pid);
    if (fd < 0) return errno == ESRCH;  // gone already
    struct pollfd p = {fd, POLLIN, 0};
    int rc;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    } while (rc < 0 && errno == EINTR);
    close(fd);
    return rc == 1;
}

// True when the process is no child of this process any more: nothing of it is left to collect.
bool collected(pid_t pid) {
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class IpcConn : public KhuTest {
  protected:
    void SetUp() override {
        al_init("ipc_conn_test");
        set_khu(khu.path().c_str());
        set_khu_tmp((khu.path() + "/tmp").c_str());
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
        setenv("KHU_BIN", std::filesystem::path(kDriver).parent_path().c_str(), 1);
        ipc_info_forget();
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriver, khu.at("bin/zdb_driver"));
        std::filesystem::create_symlink("/bin/false", khu.at("bin/quitter"));
        khu.write("lib/ipc_info",
                  "# drivers of the test installation\n"
                  "\n"
                  "db1 p ${KHU}/bin/zdb_driver\n"
                  "  # the same driver through KHU_BIN, on a six-word line\n"
                  "db2\tunused unused unused M ${KHU_BIN}/zdb_driver\n"
                  "dead p ${KHU}/bin/quitter\n");
        captured_log().clear();
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        ipc_info_forget();
    }
    // Names left in the pipe directory.
    std::vector<std::string> pipe_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(khu.at("tmp/pipes"), ec))
            names.push_back(entry.path().filename());
        return names;
    }
};

}  // namespace

TEST_F(IpcConn, StartsTheDriverWithItsArgumentsAndCarriesBytesBothWays) {
    al_stream *s[2] = {nullptr, nullptr};
    uint32_t flags = 0;
    char arg1[] = "-set", arg2[] = "VORN_SCM_GRP=g1";
    char *args[] = {arg1, arg2};
    make_dirs(khu.at("tmp/pipes"));
    chmod(khu.at("tmp/pipes").c_str(), 0777);  // others may not reach the sockets
    ASSERT_EQ(ipc_start_driver("db1", &flags, 2, args, s), 0) << khu.read("log/ipc_conn_test.log");
    struct stat st;
    ASSERT_EQ(stat(khu.at("tmp/pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(flags, 0x141u);
    const int counter = ipc_pipe_counter();
    ASSERT_NE(ipc_client_connections(), nullptr);
    EXPECT_EQ(ipc_client_connections()->input, s[0]);
    EXPECT_EQ(ipc_client_connections()->output, s[1]);
    EXPECT_EQ(pipe_files().size(), 0u);  // one connection only: the socket name is gone

    const DriverReply info = exe_system(s, DRV_SYS_INFO, "");
    ASSERT_EQ(info.code, 0);
    const std::vector<std::string> argv = text_lines(info.answer);
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> expected = {
        "db1+(user1:" + pid + "/PIPE<" + al_get_process_id() + ">)",
        pid,
        "321",
        std::to_string(counter),
        "0",
        "-set",
        "VORN_SCM_GRP=g1"};
    ASSERT_EQ(argv.size(), expected.size() + 1) << info.answer;
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);
    const pid_t driver = std::stoi(argv[0]);

    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    std::string big(60000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    for (const std::string &m : {std::string(), all_bytes, big}) {
        const DriverReply echo = exe_system(s, DRV_SYS_ECHO, m);
        EXPECT_EQ(echo.code, 0);
        EXPECT_TRUE(echo.answer == m) << m.size();
    }
    EXPECT_EQ(exe_system(s, 0x7e99, "x").code, DRV_REPLY_UNKNOWN_CODE);

    // A second driver through the six-word line gets the next pipe.
    al_stream *s2[2] = {nullptr, nullptr};
    ASSERT_EQ(ipc_start_driver("db2", &flags, 0, nullptr, s2), 0);
    EXPECT_EQ(flags, 0x141u);
    const std::vector<std::string> argv2 = text_lines(exe_system(s2, DRV_SYS_INFO, "").answer);
    ASSERT_EQ(argv2.size(), 6u);
    EXPECT_EQ(argv2[4], std::to_string(counter + 1));
    EXPECT_EQ(exe_system(s, DRV_SYS_ECHO, "still there").answer, "still there");

    // Detach: the driver answers, then sees the end of input and ends with 0.
    sputc(DRV_DET_SERVER, s[1]);
    sflush(s[1]);
    EXPECT_EQ(sget_long(s[0]), 0);
    EXPECT_EQ(sclose(s[0]), 0);
    EXPECT_EQ(ipc_client_connections()->output, s2[1]);  // a half-closed connection stays listed
    EXPECT_EQ(sclose(s[1]), 0);
    EXPECT_EQ(sclose(s2[1]), 0);
    EXPECT_EQ(sclose(s2[0]), 0);
    EXPECT_EQ(ipc_client_connections(), nullptr);
    int status = 0;
    const pid_t waited = waitpid(driver, &status, 0);
    if (waited == driver) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        EXPECT_EQ(errno, ECHILD);  // already collected by the connection layer
    }
}

TEST_F(IpcConn, DriverThatEndsBeforeConnectingFailsTheStartWithoutHanging) {
    const ChildResult r = run_in_child(
        [&] {
            log_set_progname("ipcclient", LOG_TO_STDERR, 0, 1);
            al_stream *s[2] = {nullptr, nullptr};
            std::printf("%d", ipc_start_driver("dead", nullptr, 0, nullptr, s));
        },
        30);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out, "-1");
    EXPECT_NE(r.err.find("Started process (dead+(user1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 321 " + std::to_string(ipc_pipe_counter() + 1) +
                         " 0) stopped without connecting to Named Pipe"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(pipe_files().size(), 0u);
}

TEST_F(IpcConn, DriverThatDiesMidConversationEndsTheClient) {
    for (const bool with_routine : {true, false}) {
        const ChildResult r = run_in_child(
            [&] {
                log_set_progname("ipcclient", LOG_TO_STDERR, 0, 1);
                al_stream *s[2] = {nullptr, nullptr};
                if (ipc_start_driver("db1", nullptr, 0, nullptr, s) != 0) std::_Exit(7);
                if (with_routine) {
                    ipc_control(s[0], IPC_CTL_LOST_ROUTINE, reinterpret_cast<void *>(server_death),
                                0);
                    ipc_control(s[1], IPC_CTL_LOST_ROUTINE, reinterpret_cast<void *>(server_death),
                                0);
                }
                const pid_t driver =
                    std::stoi(text_lines(exe_system(s, DRV_SYS_INFO, "").answer)[0]);
                kill(driver, SIGKILL);
                waitpid(driver, nullptr, 0);
                exe_system(s, DRV_SYS_ECHO, "anyone there?");
                std::printf("survived");
            },
            30);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        const size_t lost = r.err.find("Connection to server lost: fd_");
        EXPECT_NE(lost, std::string::npos) << r.err;
        const size_t death = r.err.find("Detected server disconnection");
        if (with_routine) {
            EXPECT_NE(death, std::string::npos) << r.err;
            EXPECT_LT(lost, death);
        } else {
            EXPECT_EQ(death, std::string::npos) << r.err;
        }
    }
}

TEST_F(IpcConn, EveryReleasedDriverIsCollectedAndNoOtherChild) {
    constexpr int kDrivers = 70;  // more drivers than a fixed table of 64 would hold
    std::vector<std::array<al_stream *, 2>> streams(kDrivers);
    std::vector<pid_t> drivers;
    for (auto &s : streams) {
        ASSERT_EQ(ipc_start_driver("db1", nullptr, 0, nullptr, s.data()), 0)
            << khu.read("log/ipc_conn_test.log");
        drivers.push_back(std::stoi(text_lines(exe_system(s.data(), DRV_SYS_INFO, "").answer)[0]));
    }
    // A child of the program's own, ended meanwhile, is left for the program to collect.
    char *true_argv[] = {const_cast<char *>("true"), nullptr};
    pid_t own = -1;
    ASSERT_EQ(posix_spawn(&own, "/bin/true", nullptr, nullptr, true_argv, environ), 0);

    for (auto &s : streams) {
        EXPECT_EQ(sclose(s[0]), 0);
        EXPECT_EQ(sclose(s[1]), 0);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    for (pid_t d : drivers) ASSERT_TRUE(wait_ended(d, deadline)) << d;
    ASSERT_TRUE(wait_ended(own, deadline));

    // The drivers ended after their release; the next start collects every one of them.
    al_stream *last[2] = {nullptr, nullptr};
    ASSERT_EQ(ipc_start_driver("db1", nullptr, 0, nullptr, last), 0);
    const pid_t last_driver = std::stoi(text_lines(exe_system(last, DRV_SYS_INFO, "").answer)[0]);
    int left = 0;
    for (pid_t d : drivers) left += collected(d) ? 0 : 1;
    EXPECT_EQ(left, 0);

    // The last one is collected by the reaper once it has ended.
    EXPECT_EQ(sclose(last[0]), 0);
    EXPECT_EQ(sclose(last[1]), 0);
    ASSERT_TRUE(wait_ended(last_driver, deadline));
    ipc_reap_drivers();
    EXPECT_TRUE(collected(last_driver));

    int status = -1;
    EXPECT_EQ(waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(IpcConn, HalfWrittenRequestGivesUpTheConnection) {
    const ChildResult r = run_in_child(
        [&] {
            log_set_progname("ipcclient", LOG_TO_STDERR, 0, 1);
            al_stream *s[2] = {nullptr, nullptr};
            if (ipc_start_driver("db1", nullptr, 0, nullptr, s) != 0) std::_Exit(7);
            ipc_control(s[0], IPC_CTL_LOST_ROUTINE, reinterpret_cast<void *>(server_death), 0);
            sputc(DRV_EXE_SYSTEM, s[1]);
            sput_long(DRV_SYS_ECHO, s[1]);  // the encoder fails here
            ipc_connection_abandon(s[1]);
            std::printf("survived");
        },
        30);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("could not be written whole; connection given up"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Detected server disconnection"), std::string::npos) << r.err;
}

TEST(IpcPipe, NamesAndCommandLine) {
    char buf[256];
    EXPECT_EQ(ipc_pipe_name(buf, sizeof buf, 0x1a2b, 1), 22);
    EXPECT_STREQ(buf, "\\\\.\\pipe\\VornX1a2b.001");
    ipc_pipe_name(buf, sizeof buf, 0x1a2b, 1000);
    EXPECT_STREQ(buf, "\\\\.\\pipe\\VornX1a2b.1000");
    EXPECT_EQ(ipc_pipe_name(buf, 10, 0x1a2b, 1), -1);

    EXPECT_GT(ipc_pipe_command_line(buf, sizeof buf, "db1", "user1", 6699, "os@host:6699", 0x141, 1,
                                    0, nullptr),
              0);
    EXPECT_STREQ(buf, "db1+(user1:6699/PIPE<os@host:6699>) 6699 321 1 0");
    char a1[] = "-set", a2[] = "X=1";
    char *args[] = {a1, a2};
    ipc_pipe_command_line(buf, sizeof buf, "db1", "user1", 6699, "", 0x141, 12, 2, args);
    EXPECT_STREQ(buf, "db1+(user1:6699/PIPE<>) 6699 321 12 0 -set X=1");
    EXPECT_EQ(ipc_pipe_command_line(buf, 30, "db1", "user1", 6699, "", 0x141, 1, 0, nullptr), -1);
}

// The connection record's socket I/O and control operations, on a connection that is not a
// client's (a failure returns instead of ending the process).
TEST(IpcOverlapped, ReadsAreServedFromTheBufferAndPeerLossIsQuiet) {
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ipc_connection *c = ipc_connection_create(IPC_PIPE, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ipc_client_connections(), nullptr);  // not a client connection
    EXPECT_EQ(c->input->flags & (AL_S_CONN | IPC_STREAM_PIPE), AL_S_CONN | IPC_STREAM_PIPE);
    c->read_fd = c->write_fd = sv[0];

    std::string data(4000, 'd');
    ASSERT_EQ(write(sv[1], data.data(), data.size()), 4000);
    char buf[5000];
    EXPECT_EQ(ipc_overlapped_read(c, buf, 10), 10);
    EXPECT_EQ(c->buffered, 3990);
    EXPECT_EQ(ipc_overlapped_read(c, buf, 5000), 3990);
    EXPECT_EQ(c->buffered, 0);
    EXPECT_EQ(ipc_fd_read(reinterpret_cast<intptr_t>(c), buf, 0), 0);

    // Through the stream: a request written whole, an answer read in pieces.
    ASSERT_EQ(sput_long(0x01020304, c->output), 0);
    ASSERT_EQ(sflush(c->output), 0);
    unsigned char got[4];
    ASSERT_EQ(read(sv[1], got, 4), 4);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[3], 4);
    ASSERT_EQ(write(sv[1], "\x00\x07", 2), 2);
    EXPECT_EQ(sget_short(c->input), 7);

    // The peer goes: reads and writes fail with -1 and errno 0, no signal, nothing logged.
    close(sv[1]);
    captured_log().clear();
    errno = 5;
    EXPECT_EQ(ipc_fd_read(reinterpret_cast<intptr_t>(c), buf, 10), -1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(ipc_fd_write(reinterpret_cast<intptr_t>(c), "abc", 3), -1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(captured_log(), "");

    EXPECT_EQ(sclose(c->input), 0);
    EXPECT_EQ(sclose(c->output), 0);  // frees the record and closes the socket
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
    log_set_log_hook(nullptr);
}

void note_signal(int) {}

// Reads of every size, through the stream (sread) and through the connection's read callback
// (ipc_fd_read), of 600 KB that the peer writes in pieces of 1 to 9000 bytes with pauses while a
// signal without SA_RESTART keeps interrupting the blocked reads: the bytes come whole and in
// order, reads of a buffer's worth or more included (they go straight to the caller), and nothing
// is logged. Then the peer writes 3 bytes and goes while a read waits for more: that read gives
// the 3 bytes, the next one the end (nothing more; -1 with errno 0 from the callback).
TEST(IpcOverlapped, ReadsOfEverySizeComeWholeThroughInterruptsAndThePeersEnd) {
    std::string data(600 * 1024, '\0');
    uint32_t x = 12345;
    for (char &ch : data) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 23);
    }
    const std::vector<long> sizes = {1, 4095, 4096, 4097, 70000, 300000};
    struct sigaction interrupt = {}, old = {};
    interrupt.sa_handler = note_signal;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0;  // no SA_RESTART: a blocked read ends with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &old), 0);
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    for (const bool through_stream : {true, false}) {
        SCOPED_TRACE(through_stream ? "sread" : "ipc_fd_read");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ipc_connection *c =
            ipc_connection_create(IPC_PIPE, ipc_fd_read, ipc_fd_write, ipc_fd_close);
        ASSERT_NE(c, nullptr);
        c->read_fd = c->write_fd = sv[0];
        const int peer = sv[1];
        std::thread writer([&data, peer] {
            size_t at = 0;
            for (size_t piece = 1; at < data.size(); piece = piece * 7 % 9001) {
                const size_t n = std::min(piece, data.size() - at);
                if (write(peer, data.data() + at, n) != static_cast<ssize_t>(n)) return;
                at += n;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (write(peer, "end", 3) != 3) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            close(peer);
        });
        std::atomic<bool> reading{true};
        const pthread_t reader = pthread_self();
        std::thread interrupter([&reading, reader] {
            while (reading) {
                pthread_kill(reader, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        // Each read asks for the next of `sizes` (at most what is left of the data).
        const auto read_some = [&](char *to, long size) {
            return through_stream ? sread(c->input, size, to)
                                  : ipc_fd_read(reinterpret_cast<intptr_t>(c), to, size);
        };
        std::string got(data.size(), '\0');
        size_t done = 0;
        for (size_t i = 0; done < data.size(); ++i) {
            const long want =
                std::min<long>(sizes[i % sizes.size()], static_cast<long>(data.size() - done));
            const long n = read_some(got.data() + done, want);
            ASSERT_GT(n, 0) << "read " << i << " at byte " << done;
            ASSERT_LE(n, want);
            if (through_stream) {
                ASSERT_EQ(n, want) << "sread gives what it was asked for";
            }
            done += static_cast<size_t>(n);
        }
        EXPECT_TRUE(got == data) << "the bytes come in order";
        // The peer's last 3 bytes, then its end, while a read asks for more.
        char tail[70000];
        EXPECT_EQ(read_some(tail, sizeof tail), 3);
        EXPECT_EQ(std::string(tail, 3), "end");
        errno = 5;
        if (through_stream) {
            EXPECT_EQ(read_some(tail, 10), 0);
        } else {
            EXPECT_EQ(read_some(tail, 10), -1);
            EXPECT_EQ(errno, 0);
        }
        reading = false;
        interrupter.join();
        writer.join();
        EXPECT_EQ(sclose(c->input), 0);
        EXPECT_EQ(sclose(c->output), 0);
    }
    EXPECT_EQ(captured_log(), "");
    log_set_log_hook(nullptr);
    sigaction(SIGUSR1, &old, nullptr);
}

// The control operations; the peer host is copied only into a buffer it fits, never past it.
// A plain socket opened as a stream is flagged as a connection stream, but its descriptor is the
// operating system's: it has no connection record, and control operations on it are refused.
TEST(IpcControl, PlainSocketStreamHasNoConnectionRecord) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    al_stream *s = sopen_fd("plain socket", fds[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ipc_stream_connection(s), nullptr);
    char host[IPC_PEER_HOST_SIZE] = "stale";
    EXPECT_EQ(ipc_control(s, IPC_CTL_PEER_HOST, host, sizeof host), -1);
    EXPECT_EQ(ipc_connection_abandon(s), -1);

    ipc_connection *c = ipc_connection_create(IPC_PIPE, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ipc_stream_connection(c->input), c);
    EXPECT_EQ(ipc_stream_connection(c->output), c);
    sclose(s);
    close(fds[1]);
}

TEST(IpcControl, PeerHostFitsTheGivenBufferOrIsRefused) {
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    ipc_connection *c = ipc_connection_create(IPC_PIPE, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    ASSERT_NE(c, nullptr);
    char other_host[] = "hostB.example.com";
    ASSERT_EQ(ipc_control(c->input, IPC_CTL_LOCAL_HOST, other_host, 0), 0);

    // Without a peer host the buffer is made empty.
    char host[IPC_PEER_HOST_SIZE] = "stale";
    EXPECT_EQ(ipc_control(c->input, IPC_CTL_PEER_HOST, host, sizeof host), 0);
    EXPECT_STREQ(host, "");

    c->peer_host = al_strdup("hostA", AL_DEFAULT | AL_FREEABLE, 0);
    struct Case {
        bool buffer;  // false: a null buffer
        int size;
        int result;
        int error;         // errno after a refusal
        const char *text;  // the buffer afterwards; null: untouched
    } cases[] = {
        {true, IPC_PEER_HOST_SIZE, 0, 0, "hostA"},
        {true, 6, 0, 0, "hostA"},  // just fits with its terminator
        {true, 5, -1, ERANGE, ""},
        {true, 1, -1, ERANGE, ""},
        {true, 0, -1, EINVAL, nullptr},
        {true, -3, -1, EINVAL, nullptr},
        {false, 16, -1, EINVAL, nullptr},
    };
    for (const Case &k : cases) {
        char buffer[16];
        std::memset(buffer, 'Z', sizeof buffer);
        errno = 0;
        EXPECT_EQ(ipc_control(c->output, IPC_CTL_PEER_HOST, k.buffer ? buffer : nullptr, k.size),
                  k.result)
            << k.size;
        if (k.result != 0) {
            EXPECT_EQ(errno, k.error) << k.size;
        }
        if (k.text != nullptr) {
            EXPECT_STREQ(buffer, k.text) << k.size;
        }
        const size_t written = k.text == nullptr ? 0 : std::strlen(k.text) + 1;
        for (size_t i = written; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 'Z') << "byte " << i << " of a buffer of " << k.size;
    }
    EXPECT_NE(captured_log().find("peer host name 'hostA' does not fit a buffer of 5 bytes"),
              std::string::npos)
        << captured_log();

    // A host name longer than any buffer of the usual size is refused, not cut.
    al_free(c->peer_host);
    c->peer_host =
        al_strdup(std::string(IPC_PEER_HOST_SIZE, 'h').c_str(), AL_DEFAULT | AL_FREEABLE, 0);
    EXPECT_EQ(ipc_control(c->input, IPC_CTL_PEER_HOST, host, sizeof host), -1);
    EXPECT_STREQ(host, "");

    // The peer that is the recorded local host (cut at its first '.') gives an empty name.
    al_free(c->peer_host);
    c->peer_host = al_strdup("hostA", AL_DEFAULT | AL_FREEABLE, 0);
    char same_host[] = "hostA.example.com";
    EXPECT_EQ(ipc_control(c->output, IPC_CTL_LOCAL_HOST, same_host, 0), 0);
    char tiny[1] = {'Z'};
    EXPECT_EQ(ipc_control(c->output, IPC_CTL_PEER_HOST, tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], '\0');

    EXPECT_EQ(ipc_control(c->input, 99, nullptr, 0), 0);  // unknown operations do nothing
    EXPECT_EQ(ipc_control(nullptr, IPC_CTL_PEER_HOST, host, sizeof host), -1);
    char mem[16];
    al_stream *plain = smem_open(mem, sizeof mem, "w");
    EXPECT_EQ(ipc_control(plain, IPC_CTL_PEER_HOST, host, sizeof host), -1);
    sclose(plain);

    char empty[] = "";
    ipc_control(c->input, IPC_CTL_LOCAL_HOST, empty, 0);  // process-wide: leave none behind
    EXPECT_EQ(sclose(c->input), 0);
    EXPECT_EQ(sclose(c->output), 0);
    log_set_log_hook(nullptr);
}

// The driver program on its own, spoken to with raw bytes by a test that plays the client.
class DriverProgram : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        set_khu_tmp((khu.path() + "/tmp").c_str());
    }

    // Listens on the pipe socket of (this process, counter) and starts the driver; true when
    // the driver connected.
    bool start(int counter, const char *flags) {
        char path[108];
        if (ipc_pipe_socket_path(path, sizeof path, getpid(), counter) < 0) return false;
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path);
        if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listen_fd_, 1) != 0)
            return false;
        const std::string pid = std::to_string(getpid());
        const std::string count = std::to_string(counter);
        std::string ident = "raw+(u:" + pid + "/PIPE<t>)";
        char *argv[] = {ident.data(),
                        const_cast<char *>(pid.c_str()),
                        const_cast<char *>(flags),
                        const_cast<char *>(count.c_str()),
                        const_cast<char *>("0"),
                        nullptr};
        if (posix_spawn(&driver_, kDriver.c_str(), nullptr, nullptr, argv, environ) != 0)
            return false;
        fd_ = accept(listen_fd_, nullptr, nullptr);
        unlink(path);
        return fd_ >= 0;
    }
    void send_bytes(const std::string &bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string receive(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = read(fd_, out.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    int finish() {
        int status = 0;
        waitpid(driver_, &status, 0);
        close(fd_);
        close(listen_fd_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int listen_fd_ = -1;
    int fd_ = -1;
    pid_t driver_ = -1;
};

TEST_F(DriverProgram, AnswersRequestsInTheWireLayoutAndEndsWithZeroAtEndOfInput) {
    ASSERT_TRUE(start(777, "65"));
    using std::string;
    send_bytes(
        string("\x07\x00\x00\x7e\x01\x00\x03"
               "abc",
               10));
    EXPECT_EQ(receive(9), string("\x00\x03"
                                 "abc"
                                 "\x00\x00\x00\x00",
                                 9));
    send_bytes(string("\x07\x00\x00\x00\x63\x00\x00", 7));  // a code it does not know
    EXPECT_EQ(receive(6), string("\x00\x00\x00\x00\x03\xe9", 6));
    send_bytes(string("\x07\x00\x00\x00\x05\x00\x04\x00\x00\x04\x01", 11));  // client identity
    EXPECT_EQ(receive(6), string("\x00\x00\x00\x00\x00\x00", 6));
    send_bytes(string("\x01", 1));
    EXPECT_EQ(receive(4), string("\x00\x00\x00\x00", 4));
    shutdown(fd_, SHUT_WR);
    EXPECT_EQ(receive(1), "");
    EXPECT_EQ(finish(), 0);
}

TEST_F(DriverProgram, RefusesWhatItCannotServe) {
    ASSERT_TRUE(start(778, "65"));
    send_bytes(std::string("\x2a", 1));  // a request type it does not know
    EXPECT_EQ(receive(1), "");
    EXPECT_EQ(finish(), 3);

    ASSERT_TRUE(start(779, "65"));
    send_bytes(std::string("\x07\x00\x00", 3));  // input ends inside a request
    shutdown(fd_, SHUT_WR);
    EXPECT_EQ(finish(), 1);

    EXPECT_EQ(run_program({kDriver, "x"}).exit_code, 2);
    EXPECT_EQ(run_program({kDriver, "1", "65", "1", "7"}).exit_code, 2);
    // Flags without the pipe bit: it does not try to connect.
    EXPECT_EQ(run_program({kDriver, std::to_string(getpid()), "33", "1", "0"}).exit_code, 2);
}
