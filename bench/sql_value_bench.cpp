// SQLValueStore compare and copy: each iteration runs 10^7 operations (10^4 in a smoke run) over a
// pool of 65536 stores of one kind (integers, reals, strings of 8-24 bytes with trailing blanks,
// 3-element arrays), the way sort, group and filter row sources use them; beside the same work
// on a std::variant of the same values, the general value type of the standard library (which
// compares strings as they are, trailing blanks included).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/bench_support.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

const int kOperations = zdbbench::workload(10000000, 10000);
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

// The same values as a std::variant.
using Variant = std::variant<int, double, std::string, std::vector<int>>;

Variant VariantOf(const SQLValueStore &s, Kind kind) {
    switch (kind) {
        case kInteger:
            return s.GetInteger();
        case kReal:
            return s.GetReal();
        case kString:
            return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
        case kArray: {
            std::vector<int> v;
            for (int i = 0; i < 3; ++i) v.push_back(s.GetElement(i).GetInteger());
            return v;
        }
    }
    return 0;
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

std::vector<Variant> VariantPool(Kind kind) {
    std::unique_ptr<SQLValueStore[]> pool = Pool(kind);
    std::vector<Variant> out;
    for (int i = 0; i < kPool; ++i) out.push_back(VariantOf(pool[i], kind));
    return out;
}

void BM_VariantCompare(benchmark::State &state) {
    Kind kind = static_cast<Kind>(state.range(0));
    const bool less = state.range(1) == SQL_COMP_LT;
    std::vector<Variant> pool = VariantPool(kind);
    for (auto _ : state) {
        int trues = 0;
        for (int i = 0; i < kOperations; ++i) {
            const Variant &a = pool[i & kMask], &b = pool[(i * 7 + 1) & kMask];
            trues += less ? a < b : a == b;
        }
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

void BM_VariantCopy(benchmark::State &state) {
    Kind kind = static_cast<Kind>(state.range(0));
    std::vector<Variant> source = VariantPool(kind);
    std::vector<Variant> target(kPool);
    for (auto _ : state) {
        for (int i = 0; i < kOperations; ++i) target[(i * 3) & kMask] = source[i & kMask];
        benchmark::DoNotOptimize(target[0].index());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kOperations));
}

}  // namespace

// Arguments: kind (0 integer, 1 real, 2 string, 3 array), comparison operator (0 equal, 2 less).
BENCHMARK(BM_Compare)
    ->ArgsProduct({{kInteger, kReal, kString, kArray}, {SQL_COMP_EQ, SQL_COMP_LT}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariantCompare)
    ->ArgsProduct({{kInteger, kReal, kString, kArray}, {SQL_COMP_EQ, SQL_COMP_LT}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->DenseRange(kInteger, kArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariantCopy)->DenseRange(kInteger, kArray)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Compare", "BM_VariantCompare"}, {"BM_Copy", "BM_VariantCopy"})
