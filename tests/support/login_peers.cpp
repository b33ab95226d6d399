/*
 * Runs peer programs as child processes and prepares the files that remote starts need. Two pipes
 * tie a LoginPeer to its child: the child's output delivers the port once, and closing its input
 * tells it to end. The other helpers link built programs below a root, scramble a password and
 * poll a file, with one 30-second limit shared by the waits.
 */
#include "support/build_tree.h"
#include "support/login_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "dbclient/ipc_conn.h"
#include "platform/al_scramble.h"
#include "support/khu_root.h"

extern char **environ;

namespace zdbtest {

namespace {

constexpr int kWaitMs = 30000;

// Monotonic, so setting the system clock does not move a deadline; 2 s and 5,000,000 ns give 2005.
int64_t now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

std::string rexecd_program() {
    return zdbtest::binary_dir() + "/servers/login_peers/zdb_rexecd";
}
std::string logind_program() {
    return zdbtest::binary_dir() + "/servers/login_peers/zdb_logind";
}
std::string boot_program() {
    return zdbtest::binary_dir() + "/servers/ipc_boot/ipc_boot";
}
std::string driver_program() {
    return zdbtest::binary_dir() + "/servers/driver/zdb_driver";
}
std::string file_server_program() {
    return zdbtest::binary_dir() + "/servers/fileserver/zdb_fs";
}
std::string test_package_library() {
    return zdbtest::binary_dir() + "/servers/testpkg/libzdb_testpkg.so";
}
std::string port_library() {
    return zdbtest::binary_dir() + "/servers/rexeccfg/librexeccfg.so";
}

LoginPeer::LoginPeer(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &error_file) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of the
    // input's write end would hide the end of input from the peer. The dup2 copies on 0 and 1 stay
    // open.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2,
                                     error_file.empty() ? "/dev/null" : error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; if it kept out[1], a peer that died would not show as end
    // of output.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    // input_ is already set, so the destructor still closes it, while a pid_ of -1 makes it skip
    // the wait.
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        return;
    }
    // The first line: "port <n>".
    std::string line;
    const int64_t deadline = now_ms() + kWaitMs;
    // Output may arrive in pieces, such as "port 40" and then "17\n", so it is gathered up to a
    // newline, with the time left recomputed for each piece.
    while (line.find('\n') == std::string::npos) {
        const int64_t left = deadline - now_ms();
        struct pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[64];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.compare(0, 5, "port ") == 0) port_ = std::atoi(line.c_str() + 5);
}

LoginPeer::~LoginPeer() {
    if (input_ >= 0) close(input_);
    if (pid_ <= 0) return;
    const int fd = ipc_open_process_fd(pid_);
    if (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc;
        while ((rc = poll(&p, 1, kWaitMs)) < 0 && errno == EINTR) {
        }
        // Killed only on timeout; the pid cannot have been reused, since waitpid below has not yet
        // reaped the child.
        if (rc == 0) kill(pid_, SIGKILL);
        close(fd);
    }
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// create_symlink throws on an existing name, so root must not hold these links yet. more_ipc_info
// is appended as it is and brings its own newlines.
void make_remote_installation(const std::string &root, const std::string &more_ipc_info) {
    namespace fs = std::filesystem;
    make_dirs(root + "/bin");
    make_dirs(root + "/log");
    fs::create_symlink(driver_program(), root + "/bin/zdb_driver");
    fs::create_symlink(file_server_program(), root + "/bin/zdb_fs");
    fs::create_symlink(boot_program(), root + "/bin/ipc_boot");
    fs::create_symlink(boot_program(), root + "/bin/ipc_boot6.2");
    write_file(root + "/lib/ipc_info",
               "db1 S ${KHU}/bin/zdb_driver\n"
               "fs6.2 S ${KHU}/bin/zdb_fs\n" +
                   more_ipc_info);
}

// Tries seeds 1 to 93 in order and returns the first usable result, or "" when there is none.
std::string password_field(const std::string &password) {
    char field[AL_SCRAMBLE_LENGTH + 1] = "";
    for (int seed = 1; seed < 94; ++seed) {
        if (al_scramble_with_seed(password.c_str(), seed, field) == 0 &&
            std::strpbrk(field, "'\" \t") == nullptr)
            return field;
    }
    return "";
}

std::string wait_for_lines(const std::string &path, size_t lines) {
    const int64_t deadline = now_ms() + kWaitMs;
    std::string text;
    for (;;) {
        text = read_file(path);
        // Newlines are counted, so "a\nb" holds one line. A missing file reads as empty, and after
        // a timeout the caller gets whatever is there and must check it.
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines ||
            now_ms() >= deadline)
            return text;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace zdbtest
