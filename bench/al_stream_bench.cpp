// Reading and writing a 100 MB file through al_stream, byte by byte and in blocks, beside stdio on
// the same file in the same run. The file lives in a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/al_stream.h"

namespace {

constexpr long kFileSize = 100L << 20;
std::string g_dir;
std::string g_file;

void make_file() {
    std::FILE *f = std::fopen(g_file.c_str(), "wb");
    std::vector<char> block(1 << 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (long done = 0; done < kFileSize; done += static_cast<long>(block.size()))
        std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
}

void BM_StreamWriteBytes(benchmark::State &state) {
    for (auto _ : state) {
        al_stream *s = sopen(g_file.c_str(), "wb", -1);
        for (long i = 0; i < kFileSize; ++i) sputc(static_cast<int>(i & 0x7f), s);
        if (sclose(s) != 0) state.SkipWithError("sclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StdioWriteBytes(benchmark::State &state) {
    for (auto _ : state) {
        std::FILE *f = std::fopen(g_file.c_str(), "wb");
        for (long i = 0; i < kFileSize; ++i) std::putc(static_cast<int>(i & 0x7f), f);
        if (std::fclose(f) != 0) state.SkipWithError("fclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StreamReadBytes(benchmark::State &state) {
    for (auto _ : state) {
        al_stream *s = sopen(g_file.c_str(), "rb", -1);
        long sum = 0, n = 0;
        for (int c; (c = sgetc(s)) >= 0; ++n) sum += c;
        benchmark::DoNotOptimize(sum);
        if (n != kFileSize) state.SkipWithError("short read");
        sclose(s);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StdioReadBytes(benchmark::State &state) {
    for (auto _ : state) {
        std::FILE *f = std::fopen(g_file.c_str(), "rb");
        long sum = 0, n = 0;
        for (int c; (c = std::getc(f)) != EOF; ++n) sum += c;
        benchmark::DoNotOptimize(sum);
        if (n != kFileSize) state.SkipWithError("short read");
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StreamWriteBlocks(benchmark::State &state) {
    std::vector<char> block(static_cast<size_t>(state.range(0)), 'b');
    for (auto _ : state) {
        al_stream *s = sopen(g_file.c_str(), "wb", -1);
        for (long done = 0; done < kFileSize; done += static_cast<long>(block.size()))
            swrite(s, block.data(), static_cast<long>(block.size()));
        if (sclose(s) != 0) state.SkipWithError("sclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StdioWriteBlocks(benchmark::State &state) {
    std::vector<char> block(static_cast<size_t>(state.range(0)), 'b');
    for (auto _ : state) {
        std::FILE *f = std::fopen(g_file.c_str(), "wb");
        for (long done = 0; done < kFileSize; done += static_cast<long>(block.size()))
            std::fwrite(block.data(), 1, block.size(), f);
        if (std::fclose(f) != 0) state.SkipWithError("fclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StreamReadBlocks(benchmark::State &state) {
    std::vector<char> block(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        al_stream *s = sopen(g_file.c_str(), "rb", -1);
        long total = 0;
        for (long n; (n = sread(s, static_cast<long>(block.size()), block.data())) > 0;) total += n;
        if (total != kFileSize) state.SkipWithError("short read");
        sclose(s);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StdioReadBlocks(benchmark::State &state) {
    std::vector<char> block(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::FILE *f = std::fopen(g_file.c_str(), "rb");
        long total = 0;
        for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;)
            total += static_cast<long>(n);
        if (total != kFileSize) state.SkipWithError("short read");
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Writes run first so that every read finds the whole file.
BENCHMARK(BM_StreamWriteBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdioWriteBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamWriteBlocks)
    ->Arg(1000)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_StdioWriteBlocks)->Arg(1000)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamReadBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdioReadBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamReadBlocks)->Arg(1000)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdioReadBlocks)->Arg(1000)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    const char *tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/streambench.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = templ;
    g_file = g_dir + "/data";
    make_file();
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    unlink(g_file.c_str());
    rmdir(g_dir.c_str());
    return rc;
}
