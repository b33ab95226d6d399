// Round trips of a small request through the request dispatcher (encoder, staging, driver
// connection, our driver program, decoder) beside a raw Unix-socket exchange of the same bytes with
// a process that only answers, in the same run; prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "dbclient/c_dispatch.h"
#include "dbclient/ipc_conn.h"
#include "servers/driver/driver_codes.h"

namespace {

constexpr int kMessage = 16;
// EXE_SYSTEM request: type, code, length, message; reply: length, answer, reply code.
constexpr int kRequestBytes = 1 + 4 + 2 + kMessage;
constexpr int kReplyBytes = 2 + kMessage + 4;

// A temporary installation whose registry file names the driver built beside this program.
struct Installation {
    std::string root;
    c_server server{};
    bool ok = false;

    Installation() {
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string driver =
            (self.parent_path().parent_path() / "servers/driver/zdb_driver").string();
        char templ[] = "/tmp/khu-bench.XXXXXX";
        if (mkdtemp(templ) == nullptr) return;
        root = templ;
        std::filesystem::create_directories(root + "/lib");
        std::filesystem::create_directories(root + "/tmp");
        std::filesystem::create_directories(root + "/log");
        std::ofstream(root + "/lib/ipc_info") << "bench p " << driver << "\n";
        setenv("KHU", root.c_str(), 1);
        unsetenv("KHU_TMP");
        al_stream *streams[2] = {nullptr, nullptr};
        if (ipc_start_driver("bench", nullptr, 0, nullptr, streams) != 0) return;
        server.input = streams[0];
        server.output = streams[1];
        dbc_install_coders();
        ok = true;
    }
    ~Installation() {
        if (ok) {
            sclose(server.output);
            sclose(server.input);
        }
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

Installation &installation() {
    static Installation inst;
    return inst;
}

void BM_DispatcherRoundTrip(benchmark::State &state) {
    Installation &inst = installation();
    if (!inst.ok) {
        state.SkipWithError("the driver could not be started");
        return;
    }
    const char message[kMessage] = "0123456789abcde";
    for (auto _ : state) {
        c_request &r = c_request_block;
        r.type = REQ_EXE_SYSTEM;
        r.exe_system.code = DRV_SYS_ECHO;
        r.exe_system.message = message;
        r.exe_system.length = kMessage;
        if (dbc_request(&inst.server) != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(c_reply_buffer[0]);
    }
    state.SetBytesProcessed(state.iterations() * (kRequestBytes + kReplyBytes));
}
BENCHMARK(BM_DispatcherRoundTrip);

bool read_all(int fd, char *buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t k = read(fd, buffer + got, n - got);
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

// The floor: the same bytes through a socket pair to a process that reads each request whole and
// writes a reply of the reply's size.
void BM_RawUnixSocketExchange(benchmark::State &state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        char request[kRequestBytes];
        char reply[kReplyBytes] = {};
        while (read_all(sv[1], request, sizeof request))
            if (write(sv[1], reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
        _exit(0);
    }
    close(sv[1]);
    char request[kRequestBytes] = {};
    char reply[kReplyBytes];
    for (auto _ : state) {
        if (write(sv[0], request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
            !read_all(sv[0], reply, sizeof reply)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
    state.SetBytesProcessed(state.iterations() * (kRequestBytes + kReplyBytes));
}
BENCHMARK(BM_RawUnixSocketExchange);

// Keeps the time per iteration of every run beside the console output.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations > 0)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of repeated runs when there is one, else the single run.
    double time(const std::string &name) const {
        auto it = times_.find(name + "_median");
        if (it == times_.end()) it = times_.find(name);
        return it != times_.end() ? it->second : 0.0;
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_DispatcherRoundTrip");
    const double raw = reporter.time("BM_RawUnixSocketExchange");
    if (ours > 0 && raw > 0)
        std::printf("dispatcher round trip / raw socket exchange: %.2f\n", ours / raw);
    benchmark::Shutdown();
    return 0;
}
