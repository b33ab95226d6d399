// Round trips of a small request and its reply over one driver connection: the connection layer's
// streams to our driver program over the pipe stand-in, and to our driver library in this process
// through the in-memory channel and the driver step; beside a raw Unix-socket echo and a memcpy of
// the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "servers/driver/driver_codes.h"

namespace {

constexpr int kMessage = 16;
// EXE_SYSTEM request: type, code, length, message; reply: length, answer, reply code.
constexpr int kRequestBytes = 1 + 4 + 2 + kMessage;
constexpr int kReplyBytes = 2 + kMessage + 4;

// The program's installation root, with a registry file that names the driver built beside this
// program, and a connection to that driver.
struct Installation {
    al_stream *streams[2] = {nullptr, nullptr};
    bool ok = false;

    Installation() {
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string driver =
            (self.parent_path().parent_path() / "servers/driver/zdb_driver").string();
        const std::string library =
            (self.parent_path().parent_path() / "servers/driver/libzdb_driver.so").string();
        std::ofstream(zdbbench::root() + "/lib/ipc_info") << "bench p " << driver << "\n"
                                                          << "benchd D " << library << "\n";
        ok = ipc_start_driver("bench", nullptr, 0, nullptr, streams) == 0;
    }
    ~Installation() {
        if (ok) {
            sclose(streams[0]);
            sclose(streams[1]);
        }
    }
};

Installation &installation() {
    static Installation inst;
    return inst;
}

// Our driver library in this process: the connection is made (and the library loaded) once.
struct InProcessDriver {
    al_stream *streams[2] = {nullptr, nullptr};
    void (*step)(void) = nullptr;
    bool ok = false;

    InProcessDriver() {
        installation();  // the registry file
        ok = ipc_start_driver("benchd", nullptr, 0, nullptr, streams) == 0;
        if (ok) step = ipc_stream_connection(streams[1])->driver_step;
    }
    ~InProcessDriver() {
        if (ok) {
            sclose(streams[0]);
            sclose(streams[1]);
        }
    }
};

InProcessDriver &in_process_driver() {
    static InProcessDriver inst;
    return inst;
}

// One EXE_SYSTEM echo of the message; `step` (when not null) is the driver's step after the
// request was written.
void echo_round_trip(al_stream *in, al_stream *out, void (*step)(void)) {
    static const char message[kMessage] = "0123456789abcde";
    char answer[kMessage];
    sputc(DRV_EXE_SYSTEM, out);
    sput_long(DRV_SYS_ECHO, out);
    sput_short(kMessage, out);
    swrite(out, message, kMessage);
    sflush(out);
    if (step != nullptr) step();
    const int len = sget_short(in);
    sread(in, len, answer);
    benchmark::DoNotOptimize(sget_long(in));
}

void BM_DriverRoundTrip(benchmark::State &state) {
    Installation &inst = installation();
    if (!inst.ok) {
        state.SkipWithError("the driver could not be started");
        return;
    }
    for (auto _ : state) echo_round_trip(inst.streams[0], inst.streams[1], nullptr);
    state.SetBytesProcessed(state.iterations() * (kRequestBytes + kReplyBytes));
}
BENCHMARK(BM_DriverRoundTrip);

// The same exchange with our driver library through the in-memory channel and the driver step.
void BM_InProcessRoundTrip(benchmark::State &state) {
    InProcessDriver &driver = in_process_driver();
    if (!driver.ok || driver.step == nullptr) {
        state.SkipWithError("the driver library could not be loaded");
        return;
    }
    for (auto _ : state) echo_round_trip(driver.streams[0], driver.streams[1], driver.step);
    state.SetBytesProcessed(state.iterations() * (kRequestBytes + kReplyBytes));
}
BENCHMARK(BM_InProcessRoundTrip);

// The floor of the in-process exchange: the request's and the reply's bytes copied once each.
void BM_MemcpyRoundTrip(benchmark::State &state) {
    char request[kRequestBytes] = {};
    char reply[kReplyBytes] = {};
    char channel[kRequestBytes + kReplyBytes];
    for (auto _ : state) {
        std::memcpy(channel, request, sizeof request);
        benchmark::DoNotOptimize(channel);
        std::memcpy(reply, channel, sizeof reply);
        benchmark::DoNotOptimize(reply);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (kRequestBytes + kReplyBytes));
}
BENCHMARK(BM_MemcpyRoundTrip);

// The floor: the same bytes through a socket pair to a process that only echoes them.
void BM_RawUnixSocketEcho(benchmark::State &state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        char buf[4096];
        for (;;) {
            const ssize_t n = read(sv[1], buf, sizeof buf);
            if (n <= 0 || write(sv[1], buf, static_cast<size_t>(n)) != n) _exit(0);
        }
    }
    close(sv[1]);
    char request[kRequestBytes] = {};
    char reply[kRequestBytes];
    for (auto _ : state) {
        if (write(sv[0], request, sizeof request) != static_cast<ssize_t>(sizeof request)) break;
        size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = read(sv[0], reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
    state.SetBytesProcessed(state.iterations() * 2 * kRequestBytes);
}
BENCHMARK(BM_RawUnixSocketEcho);

}  // namespace

ZDB_BENCH_MAIN({"BM_DriverRoundTrip", "BM_RawUnixSocketEcho"},
               {"BM_InProcessRoundTrip", "BM_DriverRoundTrip"},
               {"BM_InProcessRoundTrip", "BM_MemcpyRoundTrip"})
