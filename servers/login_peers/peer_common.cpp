// The shared parts of the login peers.
#include "servers/login_peers/peer_common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace loginpeer {

int listen_loopback(int *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The address still has port 0 here, so bind lets the system pick a free port and getsockname
    // reads the choice back into `a` for the caller.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &length) != 0 ||
        listen(fd, 16) != 0) {
        // close may overwrite errno, and callers report the cause of the failed step from it.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int serve(int listen_fd, int port, const std::function<int(int)> &handle) {
    // Children are collected by the system; the programs they run get the default back.
    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    std::printf("port %d\n", port);
    // Standard output is buffered when it is a pipe; without the flush a parent waiting for the
    // port would not see it while the loop runs.
    std::fflush(stdout);
    for (;;) {
        struct pollfd p[2] = {{listen_fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        // Any event counts, since a closed pipe may report only POLLHUP; the read then tells
        // input, which is discarded, from the end, which stops the server.
        if (p[1].revents != 0) {
            char c;
            const ssize_t r = read(0, &c, 1);
            if (r <= 0 && !(r < 0 && errno == EINTR)) return 0;
        }
        if (p[0].revents == 0) continue;
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const pid_t child = fork();
        if (child == 0) {
            close(listen_fd);
            // The child gives up the inherited standard input, so that it cannot take bytes meant
            // for the accept loop.
            const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0) dup2(null, 0);
            alarm(kChildLifetimeSeconds);
            // _exit skips the exit handlers and stdio buffers copied from the parent.
            _exit(handle(fd));
        }
        // The child holds its own copy; were this one kept open, the client would not see the
        // connection end when the child exits.
        close(fd);
    }
}

bool read_exact(int fd, void *buffer, size_t n) {
    auto *p = static_cast<char *>(buffer);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool read_text(int fd, std::string *out, size_t max) {
    out->clear();
    for (;;) {
        char c;
        if (!read_exact(fd, &c, 1)) return false;
        if (c == '\0') return true;
        // Tested after the NUL check, so with `max` 16 a text of 16 characters passes and a 17th
        // fails.
        if (out->size() >= max) return false;
        out->push_back(c);
    }
}

bool write_all(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool write_all(int fd, const std::string &bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}

// High byte first: 0x1234 appends 0x12, then 0x34; bits above the low 16 are dropped.
void put16(std::string *out, unsigned value) {
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
    out->push_back(static_cast<char>(value & 0xFF));
}

void drain(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t r = read(fd, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
    }
}

std::string command_refusal(const std::string &root, const std::string &command) {
    const std::string bin = root + "/bin/";
    // With root "/srv/x", "/srv/x/bin/ls" passes this test, while "/srv/x/bin/" alone and
    // "/srv/x/bin/../ls" are refused.
    if (root.empty() || command.compare(0, bin.size(), bin) != 0 || command.size() == bin.size() ||
        command.find("/../") != std::string::npos || command.find("/./") != std::string::npos)
        return "Command '" + command + "' not allowed";
    struct stat st;
    if (stat(command.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(command.c_str(), X_OK))
        return "Command '" + command + "' cannot be executed";
    return "";
}

void run_command(int fd, const std::string &command) {
    // Ignored signals and a pending alarm survive execv, so what `serve` set up is undone before
    // the program starts.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    alarm(0);
    const int null = open("/dev/null", O_WRONLY);
    if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || null < 0 || dup2(null, 2) < 0) return;
    // The copies on 0 to 2 stay open across execv because dup2 clears close-on-exec; the originals
    // from 3 up are closed here.
    for (int other = 3; other < 1024; ++other) close(other);
    char *argv[] = {const_cast<char *>(command.c_str()), nullptr};
    execv(command.c_str(), argv);
}

void record(const char *path, const std::string &line) {
    if (path == nullptr || *path == '\0') return;
    // O_APPEND puts each write at the current end of the file, so children recording at the same
    // time do not overwrite each other's lines.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    const ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

}  // namespace loginpeer
