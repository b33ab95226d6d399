// Lookups in the string-keyed hash tables at the bucket counts the library uses, beside a
// std::unordered_map keyed by the same names (as string views, so that no key is copied).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "platform/al_hash.h"

namespace {

struct Entry {
    Entry *next;
    const char *name;
};

struct Fixture {
    std::vector<std::string> names;
    std::vector<Entry> entries;
    al_hash_table *table = nullptr;
    std::unordered_map<std::string_view, Entry *> map;
    Fixture(int count, int buckets) : names(count), entries(count) {
        Entry sample{};
        table = hash_create(AL_HASH_KEY_PTR, &sample.next, &sample.name, &sample, buckets, nullptr);
        for (int i = 0; i < count; ++i) {
            names[i] = "table_" + std::to_string(i * 7919 % 100000);
            entries[i] = Entry{nullptr, names[i].c_str()};
            hash_insert(table, &entries[i]);
            map.emplace(names[i], &entries[i]);
        }
    }
};

void BM_LookupHit(benchmark::State &state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash_lookup(f.table, f.names[i].c_str(), 1));
        if (++i == f.names.size()) i = 0;
    }
}
BENCHMARK(BM_LookupHit)->Args({1000, 221})->Args({10000, 221})->Args({1000, 59});

void BM_MapLookupHit(benchmark::State &state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.map.find(std::string_view(f.names[i].c_str())));
        if (++i == f.names.size()) i = 0;
    }
}
BENCHMARK(BM_MapLookupHit)->Args({1000, 221})->Args({10000, 221})->Args({1000, 59});

void BM_LookupMiss(benchmark::State &state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(hash_lookup(f.table, "no_such_table", 1));
}
BENCHMARK(BM_LookupMiss)->Args({1000, 221})->Args({10000, 221});

void BM_MapLookupMiss(benchmark::State &state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(f.map.find(std::string_view("no_such_table")));
}
BENCHMARK(BM_MapLookupMiss)->Args({1000, 221})->Args({10000, 221});

}  // namespace

ZDB_BENCH_MAIN({"BM_LookupHit", "BM_MapLookupHit"}, {"BM_LookupMiss", "BM_MapLookupMiss"})
