// Freeable blocks of the memory groups beside malloc/free, for small sizes and three patterns:
// alloc-then-free of one block, a batch freed in random order, and sliding windows of 512 and 1000
// live blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "platform/al_mem.h"

namespace {

struct AlMem {
    static void *get(int32_t n) { return al_alloc(n, AL_FREEABLE | AL_DEFAULT, 0, nullptr); }
    static void put(void *p) { al_free(p); }
};

struct Malloc {
    static void *get(int32_t n) { return std::malloc(static_cast<size_t>(n)); }
    static void put(void *p) { std::free(p); }
};

// Sizes 16..256 in steps of 8, drawn with a fixed seed.
std::vector<int32_t> random_sizes(size_t count) {
    std::mt19937 rng(42);
    std::vector<int32_t> sizes(count);
    for (auto &s : sizes) s = 16 + static_cast<int32_t>(rng() % 31) * 8;
    return sizes;
}

template <typename A>
void BM_AllocFree(benchmark::State &state) {
    auto n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        void *p = A::get(n);
        benchmark::DoNotOptimize(p);
        A::put(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// 1000 blocks of mixed sizes, then freed in a shuffled order.
template <typename A>
void BM_BatchShuffledFree(benchmark::State &state) {
    constexpr size_t kCount = 1000;
    std::vector<int32_t> sizes = random_sizes(kCount);
    std::vector<size_t> order(kCount);
    for (size_t i = 0; i < kCount; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<void *> blocks(kCount);
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) blocks[i] = A::get(sizes[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (size_t i : order) A::put(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

// state.range(0) live blocks; each step frees a random one and allocates a block of another size.
template <typename A>
void BM_SlidingWindow(benchmark::State &state) {
    const auto kLive = static_cast<size_t>(state.range(0));
    std::vector<int32_t> sizes = random_sizes(4096);
    std::vector<void *> live(kLive);
    for (size_t i = 0; i < kLive; ++i) live[i] = A::get(sizes[i]);
    std::mt19937 rng(3);
    size_t next = kLive;
    for (auto _ : state) {
        size_t victim = rng() % kLive;
        A::put(live[victim]);
        live[victim] = A::get(sizes[next++ % sizes.size()]);
        benchmark::DoNotOptimize(live[victim]);
    }
    for (void *p : live) A::put(p);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_TEMPLATE(BM_AllocFree, AlMem)->Arg(16)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK_TEMPLATE(BM_AllocFree, Malloc)->Arg(16)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK_TEMPLATE(BM_BatchShuffledFree, AlMem);
BENCHMARK_TEMPLATE(BM_BatchShuffledFree, Malloc);
BENCHMARK_TEMPLATE(BM_SlidingWindow, AlMem)->Arg(512)->Arg(1000);
BENCHMARK_TEMPLATE(BM_SlidingWindow, Malloc)->Arg(512)->Arg(1000);

ZDB_BENCH_MAIN({"BM_AllocFree<AlMem>", "BM_AllocFree<Malloc>"},
               {"BM_BatchShuffledFree<AlMem>", "BM_BatchShuffledFree<Malloc>"},
               {"BM_SlidingWindow<AlMem>", "BM_SlidingWindow<Malloc>"})
