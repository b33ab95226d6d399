// Row buffers and the ordered containers of the row sources.
//
// Row buffers: 10^6 rows (10^4 in a smoke run) appended and read back in order with the default
// cache of 71 rows, so nearly every row goes through the spill file; the anchor writes and reads
// the same bytes with stdio. Fixed rows are INTEGER + STRING(10); variable rows INTEGER + a STRING
// of 0 to 19 bytes, stored with their 12-byte record headers.
//
// Ordered containers: inserts of 10^4 and 10^5 random keys into the sorted array map (against
// std::multimap) and the skip list (against std::map), to show how the cost grows with the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SL.h"
#include "db/lib/sql/include/SkipList.h"

namespace {

const int kRows = zdbbench::workload(1000000, 10000);
const char kText[] = "abcdefghijklmnopqrstuvwxyz";

int TextLength(int i, bool fixed) {
    return fixed ? 10 - i % 3 : i % 20;
}

void RunBuffer(benchmark::State &state, int kind) {
    SQLColumnDescriptor cols[2] = {SQLColumnDescriptor("n", ZSQL_INTEGER, 4, 0, 1, 2, 1),
                                   SQLColumnDescriptor("s", ZSQL_STRING, 20, 0, kind, 2, 1)};
    if (kind == 1) cols[1] = SQLColumnDescriptor("s", ZSQL_STRING, 10, 0, 1, 2, 1);
    for (auto _ : state) {
        SQLVSBuffer buffer(
            2, new SQLColumnDescriptor *[2] { &cols[0], &cols[1] });
        SQLValueStore v[2];
        for (int i = 0; i < kRows; ++i) {
            v[0].SetInteger(i);
            v[1].SetString(TextLength(i, kind == 1), kText);
            buffer.AppendRow(v);
        }
        buffer.Rewind();
        int64_t sum = 0;
        while (SQLValueStore *row = buffer.NextRow())
            sum += row[0].GetInteger() + row[1].GetLength();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_VSBufferFixed(benchmark::State &state) {
    RunBuffer(state, 1);
}
void BM_VSBufferVariable(benchmark::State &state) {
    RunBuffer(state, 3);
}

// The same bytes through stdio: each row encoded, written, then read back and decoded.
void RunStdio(benchmark::State &state, bool fixed) {
    std::string name = zdbbench::root() + "/tmp/stdio_anchor";
    for (auto _ : state) {
        FILE *f = std::fopen(name.c_str(), "wb+");
        unsigned char row[64];
        for (int i = 0; i < kRows; ++i) {
            int len = TextLength(i, fixed);
            size_t n = 0;
            if (!fixed) {
                int32_t h[3] = {1 + 4 + 4 + len, 1, 0};
                std::memcpy(row, h, 12);
                n = 12;
            }
            row[n++] = 0;
            for (int b = 3; b >= 0; --b) row[n++] = static_cast<unsigned char>(i >> (8 * b));
            if (fixed) {
                std::memcpy(row + n, kText, static_cast<size_t>(len));
                std::memset(row + n + len, ' ', static_cast<size_t>(10 - len));
                n += 10;
            } else {
                for (int b = 3; b >= 0; --b) row[n++] = static_cast<unsigned char>(len >> (8 * b));
                std::memcpy(row + n, kText, static_cast<size_t>(len));
                n += static_cast<size_t>(len);
            }
            std::fwrite(row, 1, n, f);
        }
        std::fseek(f, 0, SEEK_SET);
        int64_t sum = 0;
        for (int i = 0; i < kRows; ++i) {
            size_t n = 15;
            if (!fixed) {
                int32_t h[3];
                if (std::fread(h, 1, 12, f) != 12) break;
                n = static_cast<size_t>(h[0]);
            }
            if (std::fread(row, 1, n, f) != n) break;
            sum += (row[1] << 24 | row[2] << 16 | row[3] << 8 | row[4]) + static_cast<int>(n);
        }
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
    }
    std::remove(name.c_str());
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_StdioFixed(benchmark::State &state) {
    RunStdio(state, true);
}
void BM_StdioVariable(benchmark::State &state) {
    RunStdio(state, false);
}

// `n` pseudo-random keys (n / 100 in a smoke run).
std::vector<int> RandomKeys(int n) {
    n = zdbbench::workload(n, n / 100);
    std::vector<int> keys(static_cast<size_t>(n));
    unsigned x = 2463534242u;
    for (int &k : keys) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        k = static_cast<int>(x >> 1);
    }
    return keys;
}

int CompareSL(const int &key, const SL<int, int>::Entry &e, void *) {
    return key < e.key ? -1 : (key > e.key ? 1 : 0);
}
int CompareInts(const int &a, const int &b, void *) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

void BM_SLInsert(benchmark::State &state) {
    std::vector<int> keys = RandomKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SL<int, int> map(&CompareSL);
        map.AllowDuplicates();
        for (size_t i = 0; i < keys.size(); ++i) map.Insert(keys[i], static_cast<int>(i));
        benchmark::DoNotOptimize(map.Count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_StdMultimapInsert(benchmark::State &state) {
    std::vector<int> keys = RandomKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::multimap<int, int> map;
        for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], static_cast<int>(i));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_SkipListInsert(benchmark::State &state) {
    std::vector<int> keys = RandomKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SkipList<int, int> list(&CompareInts);
        list.SetFlags(SkipList<int, int>::kReplace);
        for (size_t i = 0; i < keys.size(); ++i) list.Insert(keys[i], static_cast<int>(i));
        benchmark::DoNotOptimize(list.Level());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsert(benchmark::State &state) {
    std::vector<int> keys = RandomKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::map<int, int> map;
        for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int>(i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_VSBufferFixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioFixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VSBufferVariable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioVariable)->Unit(benchmark::kMillisecond);
// Random keys, so the map keeps many equal ones in order as the sort row source does.
BENCHMARK(BM_SLInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMultimapInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipListInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_VSBufferFixed", "BM_StdioFixed"}, {"BM_VSBufferVariable", "BM_StdioVariable"},
               {"BM_SLInsert", "BM_StdMultimapInsert"}, {"BM_SkipListInsert", "BM_StdMapInsert"})
