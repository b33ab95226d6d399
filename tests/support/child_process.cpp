#include "support/child_process.h"

#include "support/build_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char **environ;
// The leak checker's entry, there when the program runs under the sanitizers.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace zdbtest {
namespace {

// Reads both pipes until they close, then reaps the child; kills it after the deadline. The
// deadline only stops a child that hangs: under the sanitizers, which make a program several times
// slower (and more so on a loaded machine), it is five times the one asked for.
ChildResult collect(pid_t pid, int out_fd, int err_fd, int timeout_s) {
    if (sanitized()) timeout_s *= 5;
    ChildResult r;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int open_fds = 2;
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    bool killed = false;
    while (open_fds > 0) {
        int rc = poll(fds, 2, 200);
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!killed && now.tv_sec - start.tv_sec > timeout_s) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

}  // namespace

StartedChild start_in_child(const std::function<void()> &body) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    return StartedChild{pid, out[0], err[0]};
}

ChildResult finish_child(const StartedChild &child, int timeout_s) {
    return collect(child.pid, child.out_fd, child.err_fd, timeout_s);
}

ChildResult run_in_child(const std::function<void()> &body, int timeout_s) {
    return finish_child(start_in_child(body), timeout_s);
}

void check_leaks_now() {
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) {
        std::fflush(nullptr);
        _exit(23);
    }
}

void end_stops_without_crash_report() {
    signal(SIGSEGV, SIG_DFL);
}

ChildResult run_program(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env,
                        const std::string &stdin_text, int timeout_s) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "exec %s failed: errno %d\n", args[0], errno);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    size_t off = 0;
    signal(SIGPIPE, SIG_IGN);
    while (off < stdin_text.size()) {
        ssize_t n = write(in[1], stdin_text.data() + off, stdin_text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    close(in[1]);
    return collect(pid, out[0], err[0], timeout_s);
}

}  // namespace zdbtest
