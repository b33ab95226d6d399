// Reading and printing decimal numbers with the library's helpers beside the run-time library.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/al_numtext.h"

namespace {

std::vector<std::string> sample_texts() {
    std::vector<std::string> texts;
    double v = 1.0;
    for (int i = 0; i < 1024; ++i) {
        v = v * 1.37 + 0.001 * i;
        if (v > 1e9) v /= 1e11;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", i % 8, (i & 1) ? -v : v);
        texts.emplace_back(buf);
    }
    return texts;
}

std::vector<double> sample_values() {
    std::vector<double> values;
    for (const std::string &t : sample_texts()) values.push_back(std::strtod(t.c_str(), nullptr));
    return values;
}

void BM_str_to_double(benchmark::State &state) {
    auto texts = sample_texts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(str_to_double(texts[i++ & 1023].c_str()));
    }
}
BENCHMARK(BM_str_to_double);

void BM_strtod(benchmark::State &state) {
    auto texts = sample_texts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strtod(texts[i++ & 1023].c_str(), nullptr));
    }
}
BENCHMARK(BM_strtod);

void BM_format_double(benchmark::State &state) {
    auto values = sample_values();
    char out[FORMAT_DOUBLE_MAX];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_double(values[i++ & 1023], 6, out));
    }
}
BENCHMARK(BM_format_double);

void BM_snprintf(benchmark::State &state) {
    auto values = sample_values();
    char out[FORMAT_DOUBLE_MAX];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%.6f", values[i++ & 1023]));
    }
}
BENCHMARK(BM_snprintf);

}  // namespace

ZDB_BENCH_MAIN({"BM_str_to_double", "BM_strtod"}, {"BM_format_double", "BM_snprintf"})
