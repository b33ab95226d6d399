// The input multiplexer: registered streams and sockets, the wait, the host's set record and the
// timers that run from the wait.
#include "dbclient/ipc_input.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_timer.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/socket_pair.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// What the callbacks saw: "<argument>:<socket>" per call, in order.
std::vector<std::string> g_calls;

// Appends the registration's argument and the descriptor to `g_calls`. The argument has to point
// at text, and the stream is ignored, so it may be null. Nothing is read from the socket, so the
// input stays ready for the next wait.
void note_call(al_stream *, int fd, void *argument) {
    g_calls.push_back(std::string(static_cast<const char *>(argument)) + ":" + std::to_string(fd));
}

// Builds an expected entry in the same form that `note_call` writes.
std::string call(const char *argument, int fd) {
    return std::string(argument) + ":" + std::to_string(fd);
}

// Time in milliseconds that moves only when a test changes it, so timers fall due without
// sleeping.
int64_t g_now_ms = 0;
int64_t fake_clock() {
    return g_now_ms;
}
int g_timer_runs = 0;
void count_run(al_timer *) {
    ++g_timer_runs;
}

// The multiplexer, the select sets, the timers and the log hook are process-wide, so the fixture
// resets them on both sides of a test. Tests register sockets or streams with a callback, make
// some of them readable, run `IpcDispatchInput` or `IpcWaitInput`, and compare the returned count
// with the calls in `g_calls`.
class InputMultiplexer : public ::testing::Test {
  protected:
    void SetUp() override {
        ipc_input_reset();
        // Null selects the process-wide record again, in case a test left a host's record current.
        al_select_use_sets(nullptr);
        al_select_reset();
        // A timer left running would shorten the waits of the next test.
        timers_end();
        g_calls.clear();
        g_timer_runs = 0;
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        ipc_input_reset();
        al_select_reset();
        timers_end();
        timer_set_clock_source(nullptr);
    }
};

using Calls = std::vector<std::string>;

TEST_F(InputMultiplexer, DispatchCallsTheReadyInputsOnly) {
    SocketPair quiet, raw, under_stream;
    // The stream gets a duplicate, so that closing it does not take away the descriptor that the
    // socket pair owns.
    al_stream *stream = sopen_fd("socket", dup(under_stream.reader()));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(ipc_input_add_socket(quiet.reader(), note_call, (void *)"quiet"), 0);
    ASSERT_EQ(ipc_input_add_socket(raw.reader(), note_call, (void *)"raw"), 0);
    ASSERT_EQ(ipc_input_add_stream(stream, note_call, (void *)"stream"), 0);
    raw.send("x");
    under_stream.send("y");
    // Without a limit the wait would hang if nothing were ready, but both bytes were sent before.
    // The count covers the two ready inputs, and the callbacks run in the order of registration.
    EXPECT_EQ(IpcDispatchInput(-1), 2);
    EXPECT_EQ(g_calls, (Calls{call("raw", raw.reader()), call("stream", sfileno(stream))}));
    // The stream's readiness is reported once.
    EXPECT_TRUE(ipc_input_ready(stream));
    EXPECT_FALSE(ipc_input_ready(stream));

    g_calls.clear();
    EXPECT_EQ(IpcDispatchInput(0), 2) << "unread input stays ready";
    // The stream's byte is still unread, so the count drops to 1 only because its registration is
    // gone.
    ASSERT_EQ(ipc_input_remove_stream(stream), 0);
    EXPECT_EQ(IpcDispatchInput(0), 1) << "the sets are filled afresh for each wait";
    sclose(stream);
}

TEST_F(InputMultiplexer, BufferedInputIsServedBeforeAnyWait) {
    SocketPair p;
    al_stream *stream = sopen_fd("socket", dup(p.reader()));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(ipc_input_add_stream(stream, note_call, (void *)"stream"), 0);
    // Both lines go out in one piece, so the read of the first also pulls the second into the
    // stream's buffer.
    p.send("one\ntwo\n");
    char line[16];
    ASSERT_NE(sgets(sizeof line, stream, line, 0), nullptr);
    ASSERT_STREQ(line, "one");
    // "two" waits in the stream's buffer while the socket itself has nothing more to read.
    EXPECT_EQ(IpcWaitInput(0), 1);
    EXPECT_EQ(g_calls, Calls{call("stream", sfileno(stream))});
    EXPECT_TRUE(ipc_input_ready(stream));
    // Unregistered before it is closed, so that the multiplexer holds no closed stream.
    ipc_input_remove_stream(stream);
    sclose(stream);
}

TEST_F(InputMultiplexer, InputReadAheadByTheConnectionCounts) {
    SocketPair p;
    ipc_connection *c = ipc_connection_create(0, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    ASSERT_NE(c, nullptr);
    // One socket serves both directions, as with a driver reached over a socket.
    c->read_fd = c->write_fd = p.reader();
    p.fd[0] = -1;  // the connection owns it now
    stream_set_os_fd(c->input, c->read_fd);
    stream_set_os_fd(c->output, c->read_fd);
    ASSERT_EQ(ipc_input_add_stream(c->input, note_call, (void *)"driver"), 0);
    p.send("reply");
    ASSERT_GT(ipc_overlapped_fill(c), 0);  // read ahead into the connection, not the stream
    EXPECT_EQ(IpcWaitInput(0), 1);
    EXPECT_EQ(g_calls, Calls{call("driver", c->read_fd)});
    ipc_input_remove_stream(c->input);
    // Fetched before the first `sclose`, so that the connection is not touched after one of its
    // streams has been closed.
    al_stream *output = c->output;
    sclose(c->input);
    sclose(output);
}

TEST_F(InputMultiplexer, WaitIsCutToTheFirstTimer) {
    timer_set_clock_source(fake_clock);
    g_now_ms = 1000;
    // Waits are given in microseconds and timers in milliseconds, so the 250 ms timer below stands
    // for 250000.
    EXPECT_EQ(ipc_wait_timeout(-1), -1) << "no timers started";
    timers_init();
    EXPECT_EQ(ipc_wait_timeout(-1), -1) << "no timer";
    // No callback is needed, since this test only computes time-outs and runs no timer.
    al_timer_create(250, 1, AL_TIMER_ALARM, nullptr);
    // A wait without limit or longer than the timer is cut to 250000, and a shorter one is kept.
    // The -7 passes unchanged: among the negative values tried, only -1 is replaced by the timer's
    // time.
    struct Case {
        int64_t asked, used;
    } cases[] = {
        {-1, 250000}, {1000000, 250000}, {250000, 250000}, {100000, 100000}, {0, 0}, {-7, -7},
    };
    for (const Case &c : cases) EXPECT_EQ(ipc_wait_timeout(c.asked), c.used) << c.asked;
    // The clock is now at 1300 and the timer was due at 1250. The result has to be 0, because -1
    // would mean a wait without limit.
    g_now_ms += 300;
    EXPECT_EQ(ipc_wait_timeout(-1), 0) << "overdue";
}

TEST_F(InputMultiplexer, WaitWithoutLimitEndsForADueTimerAndRunsIt) {
    // In a child, so that a wait that is not cut ends with the child killed, not a hung test.
    ChildResult r = run_in_child(
        [] {
            timer_set_clock_source(fake_clock);
            g_now_ms = 1000;
            timers_init();
            al_timer_create(100, 1, AL_TIMER_REPEATING, count_run);
            SocketPair quiet;
            ipc_input_add_socket(quiet.reader(), note_call, (void *)"quiet");
            // Counted from 1000, the timer was due at 1100 and 1200, and the clock now says 1250,
            // so one wait runs it twice.
            g_now_ms += 250;  // two intervals due
            const int result = IpcWaitInput(-1);
            // The counters change in the child's memory, so they travel back to the test as
            // printed text.
            std::printf("%d %d %zu", result, g_timer_runs, g_calls.size());
        },
        20);
    EXPECT_EQ(r.out, "0 2 0") << r.err;
}

TEST_F(InputMultiplexer, TimersRunAfterAWaitThatFoundInput) {
    timer_set_clock_source(fake_clock);
    g_now_ms = 1000;
    timers_init();
    al_timer_create(10, 1, AL_TIMER_ALARM, count_run);
    SocketPair p;
    ASSERT_EQ(ipc_input_add_socket(p.reader(), note_call, (void *)"p"), 0);
    p.send("x");
    // The alarm is due at 1010 and the clock still says 1000.
    EXPECT_EQ(IpcWaitInput(-1), 1);
    EXPECT_EQ(g_timer_runs, 0) << "not due yet";
    g_now_ms += 10;
    // The byte was not read, so this wait finds input again and must still run the timer that has
    // fallen due. An alarm runs once, and nothing is pending afterwards.
    EXPECT_EQ(IpcWaitInput(-1), 1);
    EXPECT_EQ(g_timer_runs, 1);
    EXPECT_FALSE(timers_pending());
}

al_select_sets g_host_sets;
std::vector<int> g_host_saw;  // the ready read set the host was handed
int g_host_ready_calls = 0;
al_select_sets *host_record() {
    return &g_host_sets;
}
// Copies the ready descriptors at the moment of the call, so that the test can compare them after
// the wait has ended.
void host_ready(al_select_sets *record) {
    ++g_host_ready_calls;
    g_host_saw.assign(record->ready_read.fd, record->ready_read.fd + record->ready_read.count);
}

TEST_F(InputMultiplexer, HostRecordCarriesTheHostsSocketsThroughTheWait) {
    SocketPair host_socket, ours, shared;
    g_host_sets = {};
    g_host_saw.clear();
    g_host_ready_calls = 0;
    ASSERT_EQ(al_socket_set_add(&g_host_sets.registered_read, host_socket.reader()), 0);
    ASSERT_EQ(al_socket_set_add(&g_host_sets.registered_read, shared.reader()), 0);
    // One more than the highest descriptor, the way `select` takes its limit.
    g_host_sets.read_limit = std::max(host_socket.reader(), shared.reader()) + 1;
    ipc_input_set_host(host_record, host_ready);
    ASSERT_EQ(ipc_input_add_socket(ours.reader(), note_call, (void *)"ours"), 0);
    // Registered by the host and by us, so taking our sockets out after the wait must leave this
    // one in the host's set.
    ASSERT_EQ(ipc_input_add_socket(shared.reader(), note_call, (void *)"shared"), 0);
    const std::vector<int> host_registered = {host_socket.reader(), shared.reader()};

    EXPECT_EQ(IpcDispatchInput(0), 0);
    // The host is not called when the wait found nothing.
    EXPECT_EQ(g_host_ready_calls, 0);
    EXPECT_EQ(std::vector<int>(g_host_sets.registered_read.fd,
                               g_host_sets.registered_read.fd + g_host_sets.registered_read.count),
              host_registered)
        << "our socket is taken out again after a wait that found nothing";

    host_socket.send("h");
    ours.send("o");
    EXPECT_EQ(IpcDispatchInput(-1), 2);
    EXPECT_EQ(g_host_ready_calls, 1);
    // The host is handed the whole ready set, our socket included, while our callback runs for our
    // socket alone.
    EXPECT_EQ(g_host_saw, (std::vector<int>{host_socket.reader(), ours.reader()}));
    EXPECT_EQ(g_calls, Calls{call("ours", ours.reader())});
    EXPECT_EQ(std::vector<int>(g_host_sets.registered_read.fd,
                               g_host_sets.registered_read.fd + g_host_sets.registered_read.count),
              host_registered);
    EXPECT_NE(al_select_current_sets(), &g_host_sets) << "the process-wide record is current again";
    EXPECT_EQ(al_select_current_sets()->registered_read.count, 0u) << "and untouched";
}

struct Pair {
    al_stream *stream;
    int fd;
};
// Global because a callback receives just one argument, which here is the text to record.
Pair g_victim;

// Records its call, then unregisters and closes the victim. The null check lets it run again
// without closing the stream twice.
void drop_victim(al_stream *, int fd, void *argument) {
    note_call(nullptr, fd, argument);
    if (g_victim.stream == nullptr) return;
    ipc_input_remove_stream(g_victim.stream);
    sclose(g_victim.stream);
    g_victim.stream = nullptr;
}

TEST_F(InputMultiplexer, CallbackMayUnregisterAndCloseAnotherInput) {
    SocketPair first, second;
    g_victim.stream = sopen_fd("victim", dup(second.reader()));
    ASSERT_NE(g_victim.stream, nullptr);
    // Registered ahead of the victim, so this callback runs first and can remove the victim while
    // its readiness is still waiting to be served.
    ASSERT_EQ(ipc_input_add_socket(first.reader(), drop_victim, (void *)"first"), 0);
    ASSERT_EQ(ipc_input_add_stream(g_victim.stream, note_call, (void *)"victim"), 0);
    first.send("1");
    second.send("2");
    // The count is what the wait found ready, so it is 2 although the victim's callback no longer
    // runs.
    EXPECT_EQ(IpcDispatchInput(-1), 2);
    EXPECT_EQ(g_calls, Calls{call("first", first.reader())});

    // The same while serving buffered input: the victim's buffered bytes are not looked at.
    g_calls.clear();
    SocketPair third;
    g_victim.stream = sopen_fd("victim", dup(third.reader()));
    al_stream *server = sopen_fd("server", dup(first.reader()));
    // The server stream uses a duplicate of the same socket, which would otherwise be reported
    // under two registrations.
    ASSERT_EQ(ipc_input_remove_socket(first.reader()), 0);
    ASSERT_EQ(ipc_input_add_stream(server, drop_victim, (void *)"server"), 0);
    ASSERT_EQ(ipc_input_add_stream(g_victim.stream, note_call, (void *)"victim"), 0);
    first.send("a\nb\n");
    third.send("c\nd\n");
    char line[8];
    // After these reads each stream still has one line buffered. The server's first line is `1a`,
    // since the byte sent earlier was never read.
    ASSERT_NE(sgets(sizeof line, server, line, 0), nullptr);
    ASSERT_NE(sgets(sizeof line, g_victim.stream, line, 0), nullptr);
    // With buffered input the victim is gone before its turn comes, so it is not counted, unlike
    // in the case above.
    EXPECT_EQ(IpcWaitInput(0), 1);
    EXPECT_EQ(g_calls, Calls{call("server", sfileno(server))});
    ipc_input_remove_stream(server);
    sclose(server);
}

TEST_F(InputMultiplexer, RegistrationsAreCheckedAndLimited) {
    SocketPair p;
    errno = 0;
    EXPECT_EQ(ipc_input_add_socket(-1, note_call, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(ipc_input_add_socket(p.reader(), nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(ipc_input_add_stream(nullptr, note_call, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ipc_input_remove_socket(p.reader()), -1);

    std::vector<int> fds;
    // Every duplicate is a descriptor of its own and takes its own entry, until the table is full.
    for (int i = 0; i < AL_SOCKET_SET_SIZE; ++i) {
        fds.push_back(dup(p.reader()));
        ASSERT_EQ(ipc_input_add_socket(fds.back(), note_call, (void *)"n"), 0);
    }
    errno = 0;
    EXPECT_EQ(ipc_input_add_socket(p.reader(), note_call, nullptr), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Registering one again replaces its callback's argument, and takes no new entry.
    EXPECT_EQ(ipc_input_add_socket(fds[5], note_call, (void *)"again"), 0);
    // One byte makes all the duplicates readable, because they refer to the same socket.
    p.send("x");
    EXPECT_EQ(IpcDispatchInput(0), AL_SOCKET_SET_SIZE);
    EXPECT_EQ(g_calls.size(), size_t{AL_SOCKET_SET_SIZE});
    // The replaced registration keeps its place in the order.
    EXPECT_EQ(g_calls[5], call("again", fds[5]));
    for (int fd : fds) close(fd);
}

TEST_F(InputMultiplexer, FailedWaitIsLogged) {
    SocketPair p;
    // Closed after it was registered, so the wait itself meets the bad descriptor. The error must
    // survive the logging: `errno` is still EBADF, the 9 in the message.
    const int closed = dup(p.reader());
    ASSERT_EQ(ipc_input_add_socket(closed, note_call, (void *)"closed"), 0);
    close(closed);
    errno = 0;
    EXPECT_EQ(IpcDispatchInput(0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_NE(captured_log().find("al_select() failed: error 9"), std::string::npos)
        << captured_log();
}

}  // namespace
