// The boot program: run by a login method on a remote host with its standard input and output on
// the client's socket. It reads the client's handshake ("debug" when the client asks for it, the
// number of driver arguments and the arguments, the last first), looks the server (the first
// argument) up in lib/ipc_info of the installation root the client names (the fourth argument),
// answers "ipc_boot oke" and runs the driver program in its place on the same socket.
//
// Usage: ipc_boot [-answer TEXT] [-hangup] [-record FILE]
//   -answer TEXT  answers TEXT instead of "ipc_boot oke" and ends (for testing clients)
//   -hangup       ends after reading the arguments without answering (for testing clients)
//   -record FILE  appends every byte read from the client to FILE
// A boot that cannot start the driver answers a text that begins "ipc_boot: " and says why.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_log.h"
#include "zdb_khu.h"

namespace {

const char *const kSource = "ipc_boot";
const char kOke[] = "ipc_boot oke";
constexpr size_t kTextMax = 256;  // a handshake text with its NUL
constexpr long kMaxArgs = 255;
constexpr int kRootArg = 3;  // the installation root in the driver's argument vector
constexpr int kRemoteArgs = 9;

struct Options {
    const char *answer = kOke;
    bool hangup = false;
    FILE *record = nullptr;
};

// Reads one NUL-terminated text of at most kTextMax - 1 characters from standard input, a byte at
// a time so that nothing meant for the driver is taken; every byte read is appended to the
// record. False at end of input, on an error or for a longer text.
bool read_text(const Options &o, std::string *out) {
    out->clear();
    for (;;) {
        char c;
        const ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (o.record != nullptr) {
            std::fputc(static_cast<unsigned char>(c), o.record);
            std::fflush(o.record);
        }
        if (c == '\0') return true;
        if (out->size() + 1 >= kTextMax) return false;
        out->push_back(c);
    }
}

// Sends a text and its NUL to the client, cut to what the client reads; false on an error.
bool answer(std::string text) {
    if (text.size() >= kTextMax) text.resize(kTextMax - 1);
    const char *p = text.c_str();
    size_t left = text.size() + 1;
    while (left > 0) {
        const ssize_t w = write(1, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}

// Answers a failure and logs it; the exit code.
int refuse(const std::string &why) {
    Log_mesg(kSource, __LINE__, "ipc_boot", 0, "%s", why.c_str());
    answer("ipc_boot: " + why);
    return 1;
}

bool parse_options(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-answer" && i + 1 < argc) {
            o->answer = argv[++i];
        } else if (a == "-hangup") {
            o->hangup = true;
        } else if (a == "-record" && i + 1 < argc) {
            o->record = std::fopen(argv[++i], "ae");
            if (o->record == nullptr) {
                std::fprintf(stderr, "ipc_boot: cannot open '%s' (error %d)\n", argv[i], errno);
                return false;
            }
        } else {
            std::fprintf(stderr, "usage: ipc_boot [-answer TEXT] [-hangup] [-record FILE]\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;

    std::string text;
    bool debug = false;
    if (!read_text(o, &text)) {
        std::fprintf(stderr, "ipc_boot: no argument count from the client\n");
        return 1;
    }
    if (text == "debug") {
        debug = true;
        if (!read_text(o, &text)) {
            std::fprintf(stderr, "ipc_boot: no argument count from the client\n");
            return 1;
        }
    }
    char *end = nullptr;
    const long count = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || count < kRemoteArgs || count > kMaxArgs) {
        std::fprintf(stderr, "ipc_boot: bad argument count '%s'\n", text.c_str());
        answer("ipc_boot: bad argument count '" + text + "'");
        return 1;
    }
    std::vector<std::string> args(static_cast<size_t>(count));
    for (long i = count; i-- > 0;) {
        if (!read_text(o, &args[static_cast<size_t>(i)])) {
            std::fprintf(stderr, "ipc_boot: argument %ld of %ld missing\n", i, count);
            return 1;
        }
    }
    if (o.record != nullptr) std::fclose(o.record);
    if (o.hangup) return 0;

    const std::string &root = args[kRootArg];
    if (root.empty() || setenv("KHU", root.c_str(), 1) != 0) {
        answer("ipc_boot: no installation root");
        return 1;
    }
    set_khu(root.c_str());
    log_set_progname("ipc_boot", LOG_TO_FILE, 0, 1);
    if (debug)
        for (size_t i = 0; i < args.size(); ++i)
            Log_mesg(kSource, __LINE__, "ipc_boot", 0, "argument %zu: '%s'", i, args[i].c_str());

    ipc_entry e;
    std::memset(&e, 0, sizeof e);
    const std::string &server = args[0];
    if (server.find('!') != std::string::npos || ipc_info_lookup(server.c_str(), &e) != 0)
        return refuse("server '" + server + "' not listed in " + root + "/lib/ipc_info");
    if (e.flags & IPC_INPROC) return refuse("server '" + server + "' is a driver library");
    if (access(e.program, X_OK) != 0)
        return refuse("cannot execute '" + std::string(e.program) + "' (error " +
                      std::to_string(errno) + ")");

    if (!answer(o.answer)) return 1;
    if (std::strcmp(o.answer, kOke) != 0) return 1;

    std::vector<char *> vector;
    for (std::string &a : args) vector.push_back(a.data());
    vector.push_back(nullptr);
    execv(e.program, vector.data());
    // The client now waits for the driver's answer: it gets this one instead.
    return refuse("cannot start '" + std::string(e.program) + "' (error " + std::to_string(errno) +
                  ")");
}
