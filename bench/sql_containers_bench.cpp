// The engine's Hash and List against the standard containers: 10^6 inserts (10^4 in a smoke
// run), then as many lookups (hash tables) or one full walk (lists).
#include <benchmark/benchmark.h>

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/include/Hash.h"
#include "db/lib/sql/include/List.h"

namespace {

// Both sides of each pair loop over this one count, so their times compare equal amounts of work.
// It is set during static initialisation, without reference to main's arguments.
const int kCount = zdbbench::workload(1000000, 10000);

// Keys spread like statement ids and column ids: not consecutive.
std::vector<int> Keys() {
    std::vector<int> keys(kCount);
    unsigned x = 12345;
    for (int i = 0; i < kCount; ++i) {
        // The unsigned product wraps on overflow, which is well defined and is what scatters the
        // values. The fixed seed gives the same keys in each run.
        x = x * 1103515245u + 12345u;
        // The low bit merely alternates between odd and even states, so it is shifted out; the
        // result also fits a non-negative int. States 6 and 7 would both give key 3, so uniqueness
        // is not guaranteed by construction.
        keys[i] = static_cast<int>(x >> 1);
    }
    return keys;
}

const std::vector<int> &SharedKeys() {
    // Built on the first call and then shared by reference. Callers fetch it before their timed
    // loop, so generating keys is not measured.
    static const std::vector<int> keys = Keys();
    return keys;
}

void BM_HashIntInsert(benchmark::State &state) {
    const std::vector<int> &keys = SharedKeys();
    for (auto _ : state) {
        // Constructed inside the iteration, so the time covers setting up and destroying the table
        // as well as the inserts.
        Hash<int, int> table(kCount);
        for (int i = 0; i < kCount; ++i) table.Insert(keys[i], i);
        benchmark::DoNotOptimize(table.BucketCount());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdUnorderedMapIntInsert(benchmark::State &state) {
    const std::vector<int> &keys = SharedKeys();
    for (auto _ : state) {
        std::unordered_map<int, int> table;
        // Reserving room for all the elements up front avoids rehashing during the inserts.
        table.reserve(kCount);
        for (int i = 0; i < kCount; ++i) table.emplace(keys[i], i);
        benchmark::DoNotOptimize(table.size());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_HashIntFind(benchmark::State &state) {
    const std::vector<int> &keys = SharedKeys();
    // Filled once before the timed loop, which therefore measures lookups alone.
    Hash<int, int> table(kCount);
    for (int i = 0; i < kCount; ++i) table.Insert(keys[i], i);
    for (auto _ : state) {
        long sum = 0;
        // The result is dereferenced unchecked, which relies on each key having been inserted
        // above. Summing the values forces them to be read.
        for (int i = 0; i < kCount; ++i) sum += *table.Find(keys[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdUnorderedMapIntFind(benchmark::State &state) {
    const std::vector<int> &keys = SharedKeys();
    std::unordered_map<int, int> table;
    table.reserve(kCount);
    for (int i = 0; i < kCount; ++i) table.emplace(keys[i], i);
    for (auto _ : state) {
        long sum = 0;
        // No comparison with end() is needed, because each key was emplaced before the loop.
        for (int i = 0; i < kCount; ++i) sum += table.find(keys[i])->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// String keys hash with CRC-32 in the engine and with the standard hash in the standard map.
std::vector<std::string> TextKeys() {
    std::vector<std::string> keys;
    keys.reserve(kCount);
    // The index sits between a fixed prefix and suffix, so the keys are distinct: 42 gives
    // "tdsls4200".
    for (int i = 0; i < kCount; ++i) keys.push_back("tdsls" + std::to_string(i) + "00");
    return keys;
}

void BM_HashStringInsertFind(benchmark::State &state) {
    const std::vector<std::string> texts = TextKeys();
    std::vector<String> keys;
    // Converted ahead of the loop, so building the engine's strings from the standard ones is not
    // timed.
    for (const std::string &t : texts) keys.push_back(String(t.c_str()));
    for (auto _ : state) {
        Hash<String, int> table(kCount);
        for (int i = 0; i < kCount; ++i) table.Insert(keys[i], i);
        long sum = 0;
        for (int i = 0; i < kCount; ++i) sum += *table.Find(keys[i]);
        benchmark::DoNotOptimize(sum);
    }
    // An iteration does one insert and one lookup per key, hence the factor of two: 10,000 keys
    // count as 20,000 items.
    state.SetItemsProcessed(state.iterations() * kCount * 2);
}

void BM_StdUnorderedMapStringInsertFind(benchmark::State &state) {
    const std::vector<std::string> keys = TextKeys();
    for (auto _ : state) {
        std::unordered_map<std::string, int> table;
        table.reserve(kCount);
        for (int i = 0; i < kCount; ++i) table.emplace(keys[i], i);
        long sum = 0;
        for (int i = 0; i < kCount; ++i) sum += table.find(keys[i])->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount * 2);
}

void BM_ListAppendWalk(benchmark::State &state) {
    for (auto _ : state) {
        List<int> list;
        for (int i = 0; i < kCount; ++i) list.Append(i);
        long sum = 0;
        // The list carries its own cursor: First() and Next() move it and return zero to end the
        // walk, and Current() points at the element under it.
        for (int more = list.First(); more; more = list.Next()) sum += *list.Current();
        benchmark::DoNotOptimize(sum);
    }
    // One item here is an append plus a visit, so the rate is not that of either step alone.
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdListAppendWalk(benchmark::State &state) {
    for (auto _ : state) {
        std::list<int> list;
        for (int i = 0; i < kCount; ++i) list.push_back(i);
        long sum = 0;
        for (int v : list) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The engine's usual pattern: walk and drop the elements that are done with.
void BM_ListWalkRemoveHalf(benchmark::State &state) {
    for (auto _ : state) {
        List<int> list;
        for (int i = 0; i < kCount; ++i) list.Append(i);
        // The walk goes on with Next() even after RemoveCurrent(), so it depends on the cursor
        // staying usable after a removal. The odd values go: of 0 to 9,999, 5,000 remain.
        for (int more = list.First(); more; more = list.Next())
            if (*list.Current() & 1) list.RemoveCurrent();
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdListWalkRemoveHalf(benchmark::State &state) {
    for (auto _ : state) {
        std::list<int> list;
        for (int i = 0; i < kCount; ++i) list.push_back(i);
        // erase() invalidates the iterator it is given and returns the following one, so only kept
        // elements are stepped over with ++it.
        for (auto it = list.begin(); it != list.end();) it = (*it & 1) ? list.erase(it) : ++it;
        benchmark::DoNotOptimize(list.size());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_HashIntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapIntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashIntFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapIntFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashStringInsertFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapStringInsertFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAppendWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdListAppendWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWalkRemoveHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdListWalkRemoveHalf)->Unit(benchmark::kMillisecond);

// Each pair puts the engine's benchmark first and its standard counterpart second. The strings
// repeat the registered function names, so a rename has to be made here too.
ZDB_BENCH_MAIN({"BM_HashIntInsert", "BM_StdUnorderedMapIntInsert"},
               {"BM_HashIntFind", "BM_StdUnorderedMapIntFind"},
               {"BM_HashStringInsertFind", "BM_StdUnorderedMapStringInsertFind"},
               {"BM_ListAppendWalk", "BM_StdListAppendWalk"},
               {"BM_ListWalkRemoveHalf", "BM_StdListWalkRemoveHalf"})
