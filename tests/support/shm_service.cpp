/*
 * Runs the service as a child process whose standard output comes back through a pipe. The
 * constructor forks, then blocks in wait_for_line, which takes its lines from read_line. After
 * stop has reaped the child and closed the pipe, read_line yields only lines already buffered in
 * pending_.
 */
#include "support/build_tree.h"
#include "support/shm_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/al_shm.h"

namespace zdbtest {

std::string shm_service_program() {
    return zdbtest::binary_dir() + "/servers/shmservice/zdb_shmserv";
}

std::string shm_loader_program() {
    return zdbtest::binary_dir() + "/servers/shmservice/zdb_shmload";
}

ShmService::ShmService(const std::vector<std::string> &arguments) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string program = shm_service_program();
    std::vector<std::string> args = {program, "-verbose"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held this write end, read would never report end of input after the child
    // died.
    close(fds[1]);
    out_fd_ = fds[0];
    if (wait_for_line("ready").empty()) {
        // A constructor that throws gets no destructor call, so the child is reaped here.
        stop();
        throw std::runtime_error("the shared-memory service did not start");
    }
}

ShmService::~ShmService() {
    stop();
    al_shm_remove_objects();
}

bool ShmService::read_line(std::string &line) {
    for (;;) {
        // One read may bring several lines or part of one: "a\nrea" yields "a" and keeps "rea" for
        // later.
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            lines_.push_back(line);
            return true;
        }
        if (out_fd_ < 0) return false;
        char buf[512];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string ShmService::wait_for_line(const std::string &prefix) {
    std::string line;
    while (read_line(line))
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

int ShmService::stop() {
    // After a first stop this returns -1, so the destructor may follow an explicit call.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    // Death by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zdbtest
