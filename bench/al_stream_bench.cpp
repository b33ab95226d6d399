// Reading and writing a 100 MB file (1 MB in a smoke run) through al_stream, byte by byte and in
// blocks, beside stdio on the same file in the same run. The file lives in the program's
// installation root.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/al_stream.h"

namespace {

const long kFileSize = zdbbench::workload(100L << 20, 1L << 20);

// Writes the file of kFileSize bytes.
void make_file(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (long done = 0; done < kFileSize; done += static_cast<long>(block.size()))
        std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
}

// The file, made on first use so that reads find it also when no write ran before them.
const std::string &data_file() {
    static const std::string path = [] {
        std::string p = zdbbench::root() + "/tmp/data";
        make_file(p);
        return p;
    }();
    return path;
}

void BM_StreamWriteBytes(benchmark::State &state) {
    for (auto _ : state) {
        al_stream *s = sopen(data_file().c_str(), "wb", -1);
        for (long i = 0; i < kFileSize; ++i) sputc(static_cast<int>(i & 0x7f), s);
        if (sclose(s) != 0) state.SkipWithError("sclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StdioWriteBytes(benchmark::State &state) {
    for (auto _ : state) {
        std::FILE *f = std::fopen(data_file().c_str(), "wb");
        for (long i = 0; i < kFileSize; ++i) std::putc(static_cast<int>(i & 0x7f), f);
        if (std::fclose(f) != 0) state.SkipWithError("fclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StreamReadBytes(benchmark::State &state) {
    for (auto _ : state) {
        al_stream *s = sopen(data_file().c_str(), "rb", -1);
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
        std::FILE *f = std::fopen(data_file().c_str(), "rb");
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
        al_stream *s = sopen(data_file().c_str(), "wb", -1);
        for (long done = 0; done < kFileSize; done += static_cast<long>(block.size()))
            swrite(s, block.data(), static_cast<long>(block.size()));
        if (sclose(s) != 0) state.SkipWithError("sclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StdioWriteBlocks(benchmark::State &state) {
    std::vector<char> block(static_cast<size_t>(state.range(0)), 'b');
    for (auto _ : state) {
        std::FILE *f = std::fopen(data_file().c_str(), "wb");
        for (long done = 0; done < kFileSize; done += static_cast<long>(block.size()))
            std::fwrite(block.data(), 1, block.size(), f);
        if (std::fclose(f) != 0) state.SkipWithError("fclose failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_StreamReadBlocks(benchmark::State &state) {
    std::vector<char> block(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        al_stream *s = sopen(data_file().c_str(), "rb", -1);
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
        std::FILE *f = std::fopen(data_file().c_str(), "rb");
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

ZDB_BENCH_MAIN({"BM_StreamWriteBytes", "BM_StdioWriteBytes"},
               {"BM_StreamWriteBlocks", "BM_StdioWriteBlocks"},
               {"BM_StreamReadBytes", "BM_StdioReadBytes"},
               {"BM_StreamReadBlocks", "BM_StdioReadBlocks"})
