// SQLValueStore compare and copy: each iteration runs 10^7 operations over a pool of 65536 stores
// of one kind (integers, reals, strings of 8-24 bytes with trailing blanks, 3-element arrays),
// the way sort, group and filter row sources use them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

constexpr int kOperations = 10000000;
constexpr int kPool = 1 << 16;
constexpr int kMask = kPool - 1;

enum Kind { kInteger, kReal, kString, kArray };

unsigned Next(unsigned &x) {
    x = x * 1103515245u + 12345u;
    return x >> 8;
}

void Fill(SQLValueStore &s, Kind kind, unsigned &x) {
    switch (kind) {
        case kInteger:
            s.SetInteger(static_cast<int>(Next(x) % 1000));
            break;
        case kReal:
            s.SetReal(static_cast<double>(Next(x) % 1000) / 8);
            break;
        case kString: {
            // Texts that share prefixes and differ in trailing blanks, as padded columns do.
            std::string text = "item" + std::to_string(Next(x) % 500);
            text.append(Next(x) % 16, ' ');
            s.SetString(static_cast<int>(text.size()), text.data());
            break;
        }
        case kArray:
            s.SetArray(3);
            for (int i = 0; i < 3; ++i) s.GetElement(i).SetInteger(static_cast<int>(Next(x) % 4));
            break;
    }
}

std::unique_ptr<SQLValueStore[]> Pool(Kind kind) {
    std::unique_ptr<SQLValueStore[]> pool(new SQLValueStore[kPool]);
    unsigned x = 12345;
    for (int i = 0; i < kPool; ++i) Fill(pool[i], kind, x);
    return pool;
}

void BM_Compare(benchmark::State &state) {
    Kind kind = static_cast<Kind>(state.range(0));
    int op = static_cast<int>(state.range(1));
    std::unique_ptr<SQLValueStore[]> pool = Pool(kind);
    for (auto _ : state) {
        int trues = 0;
        for (int i = 0; i < kOperations; ++i)
            trues +=
                SQLValueStore::Compare(pool[i & kMask], pool[(i * 7 + 1) & kMask], op) == SQL_TRUE;
        benchmark::DoNotOptimize(trues);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kOperations));
}

void BM_Copy(benchmark::State &state) {
    Kind kind = static_cast<Kind>(state.range(0));
    std::unique_ptr<SQLValueStore[]> source = Pool(kind);
    std::unique_ptr<SQLValueStore[]> target(new SQLValueStore[kPool]);
    for (auto _ : state) {
        for (int i = 0; i < kOperations; ++i) target[(i * 3) & kMask].Copy(source[i & kMask]);
        benchmark::DoNotOptimize(target[0].GetType());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kOperations));
}

}  // namespace

// Arguments: kind (0 integer, 1 real, 2 string, 3 array), comparison operator (0 equal, 2 less).
BENCHMARK(BM_Compare)
    ->ArgsProduct({{kInteger, kReal, kString, kArray}, {SQL_COMP_EQ, SQL_COMP_LT}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->DenseRange(kInteger, kArray)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
