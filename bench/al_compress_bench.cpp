// Compressing and expanding 64 MB of text in the .Z format, file to file, beside the system's
// compress and uncompress programs on the same files in the same run; prints how many times as
// fast as the programs we are. The files live in a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/al_compress.h"
#include "platform/al_stream.h"

extern char **environ;

namespace {

const long kFileSize = zdbbench::workload(64L << 20, 1L << 20);
std::string g_dir;
std::string g_plain;    // the input
std::string g_ours_z;   // our compressed file
std::string g_peer_z;   // the program's compressed file
std::string g_scratch;  // outputs of the runs

// Best wall time of each benchmark, in seconds.
double g_ours_compress = 0, g_peer_compress = 0, g_ours_expand = 0, g_peer_expand = 0;

// Words of a small vocabulary in a fixed pseudo-random order, with line ends.
void make_plain() {
    std::vector<std::string> words;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        const unsigned n = 2 + next() % 9;
        for (unsigned k = 0; k < n; ++k) w += static_cast<char>('a' + next() % 26);
        words.push_back(w);
    }
    std::string text;
    text.reserve(kFileSize);
    while (static_cast<long>(text.size()) < kFileSize)
        text += words[next() % words.size()] + (next() % 11 == 0 ? "\n" : " ");
    text.resize(kFileSize);
    std::FILE *f = std::fopen(g_plain.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Runs the system's compress with arguments, its standard output into `out`; true on exit 0.
bool run_peer(const std::vector<std::string> &args, const std::string &out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Our codec, file to file through streams.
bool run_ours(bool expand, const std::string &from, const std::string &to) {
    al_stream *in = sopen(from.c_str(), "rb", -1);
    al_stream *out = sopen(to.c_str(), "wb", -1);
    if (in == nullptr || out == nullptr) return false;
    int rc;
    if (expand) {
        int options = 0;
        rc = read_header(in, from.c_str(), &options);
        if (rc == 0) rc = al_lzw_expand(in, out, options, nullptr);
    } else {
        rc = al_lzw_compress(in, out, AL_COMPRESS_DEFAULT_OPTIONS, kFileSize, nullptr);
    }
    sclose(in);
    return sclose(out) == 0 && rc == 0;
}

// Times each iteration by the wall clock and keeps the best.
template <typename F>
void timed(benchmark::State &state, double *best, F &&body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("run failed");
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (*best == 0 || seconds < *best) *best = seconds;
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_OursCompress(benchmark::State &state) {
    timed(state, &g_ours_compress, [] { return run_ours(false, g_plain, g_ours_z); });
}
void BM_SystemCompress(benchmark::State &state) {
    timed(state, &g_peer_compress, [] { return run_peer({"compress", "-c", g_plain}, g_peer_z); });
}
void BM_OursExpand(benchmark::State &state) {
    timed(state, &g_ours_expand, [] { return run_ours(true, g_ours_z, g_scratch); });
}
void BM_SystemUncompress(benchmark::State &state) {
    timed(state, &g_peer_expand, [] { return run_peer({"compress", "-dc", g_ours_z}, g_scratch); });
}

// Compression runs first, so that each expansion finds its input.
BENCHMARK(BM_OursCompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SystemCompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_OursExpand)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SystemUncompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void print_ratio(const char *what, double ours, double peer) {
    if (ours > 0 && peer > 0)
        std::printf("%-10s ours %.1f ms, system %.1f ms: ours is %.2f times as fast\n", what,
                    ours * 1e3, peer * 1e3, peer / ours);
}

}  // namespace

int main(int argc, char **argv) {
    const char *tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/compressbench.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = templ;
    g_plain = g_dir + "/plain";
    g_ours_z = g_dir + "/ours.Z";
    g_peer_z = g_dir + "/peer.Z";
    g_scratch = g_dir + "/scratch";
    make_plain();
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
        print_ratio("compress", g_ours_compress, g_peer_compress);
        print_ratio("expand", g_ours_expand, g_peer_expand);
    }
    benchmark::Shutdown();
    for (const std::string &f : {g_plain, g_ours_z, g_peer_z, g_scratch}) unlink(f.c_str());
    rmdir(g_dir.c_str());
    return rc;
}
