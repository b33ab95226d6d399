// The descriptor sets of the select loop and the wait on them.
#include "platform/al_select.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/socket_pair.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// Drives the registration, wait and ready queries of the select loop over real descriptors: socket
// pairs, duplicates, a loopback TCP connection and a forked child. A test registers descriptors,
// makes some of them ready, calls al_select and then asks the ready queries or looks straight into
// the current record of sets. That record outlives a single test, so the fixture makes the
// process-wide one current and resets it both before and after the test body.
std::vector<int> entries(const al_socket_set &set) {
    return std::vector<int>(set.fd, set.fd + set.count);
}

class SelectLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        al_select_use_sets(nullptr);
        al_select_reset();
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        // A record lent by a test lives on the stack of its body, which is gone by now, so it must
        // stop being current before the reset.
        al_select_use_sets(nullptr);
        al_select_reset();
    }
    al_select_sets &sets() { return *al_select_current_sets(); }
};

TEST_F(SelectLoop, PollWithNothingRegisteredReturnsAtOnce) {
    EXPECT_EQ(al_select(0), 0);
    SocketPair quiet;
    ASSERT_EQ(al_select_add_fd(quiet.reader()), 0);
    EXPECT_EQ(al_select(0), 0);
    EXPECT_EQ(sets().ready_read.count, 0u);
    // The wait reports through ready_read and leaves registered_read as it was, so one
    // registration serves many waits.
    EXPECT_EQ(entries(sets().registered_read), std::vector<int>{quiet.reader()});
}

TEST_F(SelectLoop, ReadySetHoldsOnlyTheReadableSockets) {
    SocketPair a, b, c;
    for (int fd : {a.reader(), b.reader(), c.reader()}) ASSERT_EQ(al_select_add_fd(fd), 0);
    b.send("x");
    c.hang_up();  // end of input counts as readable
    // Although -1 sets no time limit, this returns at once: b has a byte and c has ended, which
    // makes 2, while a is silent.
    EXPECT_EQ(al_select(-1), 2);
    EXPECT_FALSE(al_select_is_ready(a.reader()));
    EXPECT_TRUE(al_select_is_ready(b.reader()));
    EXPECT_TRUE(al_select_is_ready(c.reader()));
    al_select_clear_ready(b.reader());
    EXPECT_FALSE(al_select_is_ready(b.reader()));
    EXPECT_EQ(sets().registered_read.count, 3u) << "the registrations stay";
}

TEST_F(SelectLoop, WaitWithoutLimitEndsWhenAnotherProcessWrites) {
    SocketPair p;
    ASSERT_EQ(al_select_add_fd(p.reader()), 0);
    const pid_t pid = fork();
    // The child leaves by _exit so that it runs no test teardown and does not flush output buffers
    // copied from the parent. The parent still holds the write end as well, so it is the byte and
    // not the child's exit that ends the wait.
    if (pid == 0) _exit(write(p.fd[1], "x", 1) == 1 ? 0 : 1);
    EXPECT_EQ(al_select(-1), 1);
    EXPECT_TRUE(al_select_is_ready(p.reader()));
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST_F(SelectLoop, SixtyFifthRegistrationIsIgnored) {
    SocketPair p;
    std::vector<int> fds;
    // Duplicates share one open socket, so the single byte sent below makes all of them readable
    // at the same time.
    for (int i = 0; i < AL_SOCKET_SET_SIZE + 1; ++i) fds.push_back(dup(p.reader()));
    for (int i = 0; i < AL_SOCKET_SET_SIZE; ++i) ASSERT_EQ(al_select_add_fd(fds[i]), 0);
    errno = 0;
    EXPECT_EQ(al_select_add_fd(fds.back()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(al_select_add_fd(fds[3]), 0) << "one already registered is no new entry";
    EXPECT_EQ(sets().registered_read.count, unsigned{AL_SOCKET_SET_SIZE});
    p.send("x");
    EXPECT_EQ(al_select(0), AL_SOCKET_SET_SIZE);
    EXPECT_FALSE(al_select_is_ready(fds.back())) << "the 65th is not watched";
    for (int fd : fds) close(fd);
}

TEST_F(SelectLoop, RemovalClosesTheGapAndKeepsTheLimitExact) {
    SocketPair p;
    // dup returns the lowest free number and nothing is closed in between, so low < mid < high
    // holds.
    const int low = dup(p.reader()), mid = dup(p.reader()), high = dup(p.reader());
    // Added out of numeric order, so high sits in the middle slot. Its removal must turn {mid,
    // high, low} into {mid, low} and also lower the limit from high + 1 to mid + 1.
    for (int fd : {mid, high, low}) ASSERT_EQ(al_select_add_fd(fd), 0);
    EXPECT_EQ(sets().read_limit, high + 1);
    EXPECT_EQ(al_select_remove_fd(high), 0);
    EXPECT_EQ(entries(sets().registered_read), (std::vector<int>{mid, low}));
    EXPECT_EQ(sets().read_limit, mid + 1);
    EXPECT_EQ(al_select_remove_fd(high), -1);
    EXPECT_EQ(al_select_remove_fd(mid), 0);
    EXPECT_EQ(al_select_remove_fd(low), 0);
    EXPECT_EQ(sets().read_limit, 0);
    for (int fd : {low, mid, high}) close(fd);
}

TEST_F(SelectLoop, DescriptorAboveTheSelectLimitIsWatched) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur <= FD_SETSIZE + 10) {
        // An unprivileged process can raise its soft limit only up to the hard one, hence the
        // smaller of the two. If that is still too low, dup2 fails below and the test is skipped.
        limit.rlim_cur = limit.rlim_max < FD_SETSIZE + 100 ? limit.rlim_max : FD_SETSIZE + 100;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    SocketPair p;
    const int high = FD_SETSIZE + 5;
    if (dup2(p.reader(), high) != high) GTEST_SKIP() << "no descriptor above " << FD_SETSIZE;
    ASSERT_EQ(al_select_add_fd(high), 0);
    p.send("x");
    EXPECT_EQ(al_select(0), 1);
    EXPECT_TRUE(al_select_is_ready(high));
    close(high);
}

TEST_F(SelectLoop, UrgentDataShowsInTheExceptionSet) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The bind used port 0, so the system chose a free port; it is read back here for the connect.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), length), 0);
    const int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    ASSERT_EQ(al_select_add_except_fd(server), 0);
    EXPECT_EQ(sets().except_limit, server + 1);
    EXPECT_EQ(al_select(0), 0);
    ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
    // Waits without limit because the urgent byte has to travel through the connection first.
    EXPECT_EQ(al_select(-1), 1);
    EXPECT_TRUE(al_select_is_except_ready(server));
    EXPECT_FALSE(al_select_is_ready(server)) << "not registered for reading";
    al_select_clear_ready_except();
    EXPECT_FALSE(al_select_is_except_ready(server));
    EXPECT_EQ(al_select_remove_except_fd(server), 0);
    EXPECT_EQ(sets().except_limit, 0);
    for (int fd : {server, client, listener}) close(fd);
}

TEST_F(SelectLoop, FailuresAreReportedNotHidden) {
    errno = 0;
    EXPECT_EQ(al_select_add_fd(-3), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sets().registered_read.count, 0u);

    errno = 0;
    EXPECT_EQ(al_select(-2), -1);
    EXPECT_EQ(errno, EINVAL);

    SocketPair p;
    const int closed = dup(p.reader());
    ASSERT_EQ(al_select_add_fd(p.reader()), 0);
    ASSERT_EQ(al_select_add_fd(closed), 0);
    close(closed);
    // The healthy socket is readable too, yet one closed descriptor makes the whole wait fail and
    // leaves the ready set empty.
    p.send("x");
    errno = 0;
    EXPECT_EQ(al_select(0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sets().ready_read.count, 0u);
    EXPECT_NE(captured_log().find("The select() call returned with error. The error number is: 9"),
              std::string::npos)
        << captured_log();
}

TEST_F(SelectLoop, CallerRecordIsUsedWhileCurrent) {
    SocketPair p;
    al_select_sets mine{};
    // Only the set is filled here and nothing raises mine.read_limit, yet the wait must still see
    // the descriptor.
    ASSERT_EQ(al_socket_set_add(&mine.registered_read, p.reader()), 0);
    al_select_sets *previous = al_select_use_sets(&mine);
    EXPECT_EQ(al_select_current_sets(), &mine);
    p.send("x");
    EXPECT_EQ(al_select(0), 1);
    EXPECT_TRUE(al_select_is_ready(p.reader()));
    EXPECT_EQ(al_select_use_sets(previous), &mine);
    EXPECT_FALSE(al_select_is_ready(p.reader())) << "the process-wide record was not touched";
    EXPECT_EQ(sets().registered_read.count, 0u);
}

}  // namespace
