// What every benchmark program shares: an installation root of its own, so that it runs from any
// folder; the pairing of each of our benchmarks with its anchor (what users compare us with), run
// in the same program and printed as ratios after the run; and smoke runs.
//
//   ZDB_BENCH_MAIN({"BM_num_to_date", "BM_chrono_civil_from_days"},
//                  {"BM_AllocFree<AlMem>", "BM_AllocFree<Malloc>"})
//
// A pair names two benchmark names or name prefixes: every result whose name starts with the
// first is paired with the result named the same with the second in its place
// ("BM_AllocFree<AlMem>/64" with "BM_AllocFree<Malloc>/64").
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "zdb_khu.h"

namespace zdbbench {

// True in a smoke run (ZDB_BENCH_SMOKE set and not "0"): the program only shows that it still
// works, so workloads that are large by design are made small.
inline bool smoke() {
    const char *s = std::getenv("ZDB_BENCH_SMOKE");
    return s != nullptr && *s != '\0' && std::strcmp(s, "0") != 0;
}

// `full` outside a smoke run, `small` in one.
template <typename T>
T workload(T full, T small) {
    return smoke() ? small : full;
}

// The program's installation root: a temporary folder with log/, tmp/ and lib/, which KHU and
// the library's root point at (KHU_TMP and KHU_LOG unset). Made by ZDB_BENCH_MAIN before any
// benchmark runs and removed with everything in it when the program ends.
inline const std::string &root() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zdb-bench.XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            std::perror("zdb bench: mkdtemp");
            std::exit(1);
        }
        for (const char *d : {"log", "tmp", "lib"})
            std::filesystem::create_directories(templ + "/" + d);
        setenv("KHU", templ.c_str(), 1);
        unsetenv("KHU_TMP");
        unsetenv("KHU_LOG");
        set_khu(templ.c_str());
        return templ;
    }();
    return path;
}

// The setup `Setup` of the benchmarks, made once per process on first use (a default-constructed
// object with a std::string `error`, empty when it worked). Returns it, or null after skipping
// `state` with the setup's error.
template <typename Setup>
Setup *made_once(benchmark::State &state) {
    static Setup setup;
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return nullptr;
    }
    return &setup;
}

struct Pair {
    std::string ours;
    std::string anchor;
};

// The console output (in colour on a terminal), and each result's real time per iteration in
// nanoseconds, by name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    std::map<std::string, double> ns;
    bool failed = false;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                failed = true;
                continue;
            }
            ns[r.benchmark_name()] =
                r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The time of a result: its median over repetitions when there are some.
inline const double *result_ns(const RatioReporter &r, const std::string &name) {
    auto it = r.ns.find(name + "_median");
    if (it == r.ns.end()) it = r.ns.find(name);
    return it != r.ns.end() ? &it->second : nullptr;
}

// A result's name without the suffix of an aggregate over repetitions ("_median" ...).
inline std::string base_name(const std::string &name) {
    for (const char *suffix : {"_mean", "_median", "_stddev", "_cv"}) {
        const size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
            return name.substr(0, name.size() - n);
    }
    return name;
}

// Prints one line per paired result: our time, the anchor's, and the anchor's time divided by
// ours (1 or more: as fast as the anchor or faster). With repetitions, medians are compared.
inline void print_ratios(const RatioReporter &r, const std::vector<Pair> &pairs) {
    std::map<std::string, bool> names;
    for (const auto &entry : r.ns) names[base_name(entry.first)] = true;
    bool header = false;
    for (const auto &entry : names) {
        const std::string &name = entry.first;
        for (const Pair &p : pairs) {
            if (name.compare(0, p.ours.size(), p.ours) != 0) continue;
            const std::string anchor_name = p.anchor + name.substr(p.ours.size());
            const double *mine = result_ns(r, name);
            const double *anchor = result_ns(r, anchor_name);
            if (mine == nullptr || anchor == nullptr || *mine <= 0) continue;
            if (!header) {
                std::printf("\n%-44s %12s  %-44s %12s  %7s\n", "ours", "ns", "anchor", "ns",
                            "ratio");
                header = true;
            }
            std::printf("%-44s %12.2f  %-44s %12.2f  %7.2f\n", name.c_str(), *mine,
                        anchor_name.c_str(), *anchor, *anchor / *mine);
        }
    }
    if (header) std::printf("(ratio: the anchor's time / ours; 1 or more is as fast or faster)\n");
    std::fflush(stdout);
}

// Prints, for each family named in `families` whose results are named "<family>/<n>" (n a
// number, maybe followed by "/" and more, as "/real_time"), how its time grows from one n to the next: the exponent e of n^e, log(t2 / t1) /
// log(n2 / n1) (1: linear). With repetitions, medians are compared.
inline void print_growth(const RatioReporter &r, const std::vector<std::string> &families) {
    bool header = false;
    for (const std::string &family : families) {
        std::map<double, double> times;  // n -> ns
        for (const auto &entry : r.ns) {
            const std::string name = base_name(entry.first);
            if (name.size() <= family.size() + 1 || name.compare(0, family.size(), family) != 0 ||
                name[family.size()] != '/')
                continue;
            const double *t = result_ns(r, name);
            char *end = nullptr;
            const double n = std::strtod(name.c_str() + family.size() + 1, &end);
            if (t != nullptr && end != nullptr && (*end == '\0' || *end == '/') && n > 0)
                times[n] = *t;
        }
        for (auto it = times.begin(); it != times.end() && std::next(it) != times.end(); ++it) {
            const auto next = std::next(it);
            if (it->second <= 0 || next->second <= 0) continue;
            if (!header) {
                std::printf("\n%-44s %12s %12s  %8s\n", "growth", "n1", "n2", "exponent");
                header = true;
            }
            std::printf("%-44s %12.0f %12.0f  %8.3f\n", family.c_str(), it->first, next->first,
                        std::log(next->second / it->second) / std::log(next->first / it->first));
        }
    }
    if (header) std::printf("(exponent e: the time grows as n^e from n1 to n2)\n");
    std::fflush(stdout);
}

// Makes the installation root, runs the benchmarks the command line selects, prints the ratios
// of the pairs and the growth of the families in `growth` (print_growth), and removes the root.
// Exit code 1 when a benchmark reported an error.
inline int run(int argc, char **argv, const std::vector<Pair> &pairs,
               const std::vector<std::string> &growth = {}) {
    const std::string dir = root();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(reporter, pairs);
    print_growth(reporter, growth);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (reporter.failed) std::fprintf(stderr, "zdb bench: a benchmark reported an error\n");
    return reporter.failed ? 1 : 0;
}

}  // namespace zdbbench

#define ZDB_BENCH_MAIN(...)                              \
    int main(int argc, char **argv) {                    \
        return zdbbench::run(argc, argv, {__VA_ARGS__}); \
    }

#endif
