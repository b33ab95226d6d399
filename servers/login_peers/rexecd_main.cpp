// The remote-execution server of the tests. It speaks the BSD remote-execution protocol: the
// client sends the port of a separate error-output connection as a text (empty: none), the user,
// the password and the command, each with its NUL; the server answers one byte 0 and runs the
// command on the connection, or a byte 1 followed by a reason and a newline.
//
// Usage: zdb_rexecd -root ROOT -user USER -password PASSWORD [-answer TEXT] [-silent]
//                   [-record FILE]
//   -root ROOT     runs only programs below ROOT/bin
//   -answer TEXT   refuses every login with TEXT (as it stands, also with '%' in it)
//   -silent        accepts connections and never answers
//   -record FILE   appends a line "rexec port=.. user=.. password=.. command=.." per login
#include <cstdio>
#include <cstring>
#include <string>

#include "servers/login_peers/peer_common.h"

namespace {

constexpr size_t kTextMax = 1024;

struct Options {
    std::string root, user, password;
    const char *answer = nullptr;
    bool silent = false;
    const char *record = nullptr;
};

// Refuses the login with `reason`, then waits for the client to go.
int refuse(int fd, const std::string &reason) {
    loginpeer::write_all(fd, std::string(1, '\1') + reason + "\n");
    loginpeer::drain(fd);
    return 1;
}

int handle(const Options &o, int fd) {
    if (o.silent) {
        loginpeer::drain(fd);
        return 0;
    }
    std::string port, user, password, command;
    if (!loginpeer::read_text(fd, &port, 16) || !loginpeer::read_text(fd, &user, kTextMax) ||
        !loginpeer::read_text(fd, &password, kTextMax) ||
        !loginpeer::read_text(fd, &command, kTextMax))
        return 1;
    loginpeer::record(o.record, "rexec port=" + port + " user=" + user + " password=" + password +
                                    " command=" + command);
    if (o.answer != nullptr) return refuse(fd, o.answer);
    if (!port.empty()) return refuse(fd, "No separate error connection here.");
    if (user != o.user || password != o.password) return refuse(fd, "Login incorrect.");
    const std::string why = loginpeer::command_refusal(o.root, command);
    if (!why.empty()) return refuse(fd, why);
    if (!loginpeer::write_all(fd, "", 1)) return 1;
    loginpeer::run_command(fd, command);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "-root" && has_value) {
            o.root = argv[++i];
        } else if (a == "-user" && has_value) {
            o.user = argv[++i];
        } else if (a == "-password" && has_value) {
            o.password = argv[++i];
        } else if (a == "-answer" && has_value) {
            o.answer = argv[++i];
        } else if (a == "-record" && has_value) {
            o.record = argv[++i];
        } else if (a == "-silent") {
            o.silent = true;
        } else {
            std::fprintf(stderr,
                         "usage: zdb_rexecd -root ROOT -user USER -password PASSWORD [-answer "
                         "TEXT] [-silent] [-record FILE]\n");
            return 2;
        }
    }
    if (o.root.empty() || o.user.empty()) {
        std::fprintf(stderr, "zdb_rexecd: -root and -user are needed\n");
        return 2;
    }
    int port = 0;
    const int fd = loginpeer::listen_loopback(&port);
    if (fd < 0) {
        std::perror("zdb_rexecd: listen");
        return 1;
    }
    return loginpeer::serve(fd, port, [&](int connection) { return handle(o, connection); });
}
