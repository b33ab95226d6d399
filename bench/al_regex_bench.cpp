// Searches with the library's regular expressions beside the C library's regexec, on texts where
// every start position before the match repeats far (the searches that once took the square of
// the text's length) and on short ordinary ones. Both compile once, outside the timed loop.
#include <benchmark/benchmark.h>
#include <regex.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/al_regex.h"

namespace {

struct Case {
    const char *pattern;  // in our syntax and in the C library's basic syntax alike
    std::string text;
};

// The cases by index (the benchmark's argument).
const std::vector<Case> &cases() {
    static const std::vector<Case> list = [] {
        const size_t n = zdbbench::workload<size_t>(3000, 300);
        return std::vector<Case>{
            {"a*b", std::string(n, 'a') + "c" + "ab"},
            {"[0-9]*x", std::string(n, '7') + "-" + "7x"},
            {"x*y*z", std::string(n, 'x') + std::string(n, 'y') + "-z"},
            {"[a-z]*[0-9]", "name_of_a_column_42"},
        };
    }();
    return list;
}

void BM_Search(benchmark::State &state) {
    const Case &c = cases()[static_cast<size_t>(state.range(0))];
    std::vector<char> program(4096);
    if (yy_expr_compile_low_level(c.pattern, program.data(), program.data() + program.size()) ==
        nullptr) {
        state.SkipWithError("the pattern does not compile");
        return;
    }
    const auto *p = reinterpret_cast<const regex_program *>(program.data());
    for (auto _ : state) {
        if (regex_search(p, c.text.c_str(), 0) != 1) {
            state.SkipWithError("no match");
            return;
        }
        benchmark::DoNotOptimize(regex_match_end);
    }
    state.SetLabel(c.pattern);
}
BENCHMARK(BM_Search)->DenseRange(0, 3);

void BM_Regexec(benchmark::State &state) {
    const Case &c = cases()[static_cast<size_t>(state.range(0))];
    regex_t re;
    if (regcomp(&re, c.pattern, 0) != 0) {
        state.SkipWithError("the pattern does not compile");
        return;
    }
    regmatch_t m[1];
    for (auto _ : state) {
        if (regexec(&re, c.text.c_str(), 1, m, 0) != 0) {
            state.SkipWithError("no match");
            break;
        }
        benchmark::DoNotOptimize(m[0].rm_eo);
    }
    regfree(&re);
    state.SetLabel(c.pattern);
}
BENCHMARK(BM_Regexec)->DenseRange(0, 3);

}  // namespace

ZDB_BENCH_MAIN({"BM_Search", "BM_Regexec"})
