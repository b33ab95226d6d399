// A connected pair of local stream sockets for tests, closed with the object: reads on fd[0],
// writes on fd[1]. A test that hands a descriptor on sets its slot to -1.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zdbtest {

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
