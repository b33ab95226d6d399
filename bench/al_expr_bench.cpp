// Compiled expressions: a domain range evaluated many times, and compiling it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/al_expr.h"

namespace {

const char kRange[] = "$$ in [1, 10] [20, 30] [100, 200]";

// One million evaluations of a compiled range with integer values, half of them inside.
void BM_evaluate_range_int(benchmark::State &state) {
    void *h = expr_compile(0, kRange, nullptr);
    int32_t v = 0;
    int hits = 0;
    for (auto _ : state) {
        hits += expr_evaluate(h, EXPR_INT, expr_input_int(v));
        v = (v + 7) % 250;
    }
    benchmark::DoNotOptimize(hits);
    expr_free(h);
}
BENCHMARK(BM_evaluate_range_int)->Iterations(1000000);

void BM_evaluate_range_double(benchmark::State &state) {
    void *h = expr_compile(0, kRange, nullptr);
    double v = 0.0;
    int hits = 0;
    for (auto _ : state) {
        hits += expr_evaluate(h, EXPR_REAL, expr_input_real(v));
        v = v < 250.0 ? v + 3.5 : 0.0;
    }
    benchmark::DoNotOptimize(hits);
    expr_free(h);
}
BENCHMARK(BM_evaluate_range_double)->Iterations(1000000);

// A condition with arithmetic, a function and a string comparison.
void BM_evaluate_condition(benchmark::State &state) {
    void *h = expr_compile(0, "abs($$ - 50) * 2 < 40 and str($$ \\ 7) <> \"3\"", nullptr);
    int32_t v = 0;
    int hits = 0;
    for (auto _ : state) {
        hits += expr_evaluate(h, EXPR_INT, expr_input_int(v));
        v = (v + 1) % 100;
    }
    benchmark::DoNotOptimize(hits);
    expr_free(h);
}
BENCHMARK(BM_evaluate_condition);

void BM_compile_range(benchmark::State &state) {
    for (auto _ : state) {
        void *h = expr_compile(0, kRange, nullptr);
        benchmark::DoNotOptimize(h);
        expr_free(h);
    }
}
BENCHMARK(BM_compile_range);

}  // namespace

BENCHMARK_MAIN();
