// Test text for the conversion benchmarks, and the main program that prints, after the usual
// table, how fast each of our benchmarks ran against its anchor (the library that does the same
// work) in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace benchtext {

// Bytes of text per benchmark (a little in a smoke run).
inline const size_t kTotal = zdbbench::workload<size_t>(100u << 20, 2u << 20);
constexpr size_t kChunk = 1u << 20;  // bytes per conversion call

// Text of words: the pieces (ASCII letters and blanks with characters of a code set) in a fixed
// pseudo-random order. Every 1 MB call gets whole characters: a piece that would cross into the
// next chunk is replaced by blanks.
inline std::vector<unsigned char> make_text(const std::vector<std::string> &pieces) {
    std::vector<unsigned char> text;
    text.reserve(kTotal);
    uint32_t seed = 12345;
    while (text.size() < kTotal) {
        seed = seed * 1103515245u + 12345u;
        const std::string &p = pieces[(seed >> 16) % pieces.size()];
        size_t chunk_end = (text.size() / kChunk + 1) * kChunk;
        if (text.size() + p.size() > chunk_end)
            text.resize(chunk_end, ' ');
        else
            text.insert(text.end(), p.begin(), p.end());
    }
    return text;
}

// One line of the ratio table: a benchmark of ours and its anchor, each named as the function
// and its arguments ("BM_NativeToTss/set:0/mode:2"), without the iterations.
struct RatioPair {
    std::string ours;
    std::string anchor;
};

// The console reporter that also keeps each run's speed: bytes per second, else items per
// second, else runs per second of real time.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string key = run.run_name.function_name;
            if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
            auto rate = [&run](const char *name) {
                auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : static_cast<double>(it->second.value);
            };
            double speed = rate("bytes_per_second");
            if (speed == 0) speed = rate("items_per_second");
            if (speed == 0 && run.GetAdjustedRealTime() > 0) speed = 1 / run.GetAdjustedRealTime();
            speed_[key] = speed;
        }
    }
    const std::map<std::string, double> &speeds() const { return speed_; }

  private:
    std::map<std::string, double> speed_;
};

// Runs the benchmarks chosen on the command line as BENCHMARK_MAIN does, then prints one line per
// pair of which both ran: our speed over the anchor's (1 or more: at least as fast).
inline int run_with_ratios(int argc, char **argv, const std::vector<RatioPair> &pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool header = false;
    for (const RatioPair &p : pairs) {
        auto ours = reporter.speeds().find(p.ours), anchor = reporter.speeds().find(p.anchor);
        if (ours == reporter.speeds().end() || anchor == reporter.speeds().end() ||
            anchor->second == 0)
            continue;
        if (!header) std::printf("\nSpeed of ours against the anchor, same run:\n");
        header = true;
        std::printf("ratio %-40s / %-32s = %.2f\n", p.ours.c_str(), p.anchor.c_str(),
                    ours->second / anchor->second);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchtext
