// A connected pair of local stream sockets for tests, closed with the object: reads on fd[0],
// writes on fd[1]. A test that hands a descriptor on sets its slot to -1.
#pragma once

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zdbtest {

// Writes all of `bytes` to `fd`; false when a write fails first.
inline bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits until the peer of the stream socket `fd` has read everything written to it (none of it is
// queued any more), so that what is written next reaches it in a read of its own.
inline void wait_read(int fd) {
    for (int unread = 1; unread > 0;) {
        if (ioctl(fd, SIOCOUTQ, &unread) != 0) return;
        if (unread > 0) usleep(50);
    }
}

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) std::abort();
    }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    int reader() const { return fd[0]; }
    void send(const char *text) const { ASSERT_GT(write(fd[1], text, std::strlen(text)), 0); }
    // Closes the writing end: the reader sees end of input.
    void hang_up() {
        close(fd[1]);
        fd[1] = -1;
    }
};

}  // namespace zdbtest
