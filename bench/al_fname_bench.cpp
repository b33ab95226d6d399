// Exploding names: a plain path with a variable, and table names looked up in an isamdef file of
// 2000 tables (an exact company match, and a name that falls through to the "*" line); beside
// what a program would write by hand with the standard library: the variable from the
// environment and a string concatenated, and the table's line found in an unordered map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bench/bench_support.h"
#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "zdb_khu.h"

namespace {

constexpr int kTables = 2000;

std::string table_line(int i) {
    char line[64];
    std::snprintf(line, sizeof line, "t%04d:%03d:/data/#/a:/data/#/b", i, i % 10);
    return line;
}

// The isamdef file of the root, written on first use.
void write_isamdef() {
    static const bool written = [] {
        const std::string path = zdbbench::root() + "/lib/isamdef" + release_string();
        std::FILE *f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return false;
        for (int i = 0; i < kTables; ++i) std::fprintf(f, "%s\n", table_line(i).c_str());
        std::fprintf(f, "*:*:/data/rest\n");
        std::fclose(f);
        return true;
    }();
    if (!written) std::exit(1);
}

void explode_first(benchmark::State &state, const char *name) {
    write_isamdef();
    char out[EXPLODE_PATH_MAX];
    for (auto _ : state) {
        explode_state st{};
        if (!_explode_fname(out, name, "bench", 0, &st)) state.SkipWithError("no path");
        _explode_fname(out, name, "bench", 1, &st);
        benchmark::DoNotOptimize(out);
    }
}

void BM_ExplodePlainPath(benchmark::State &state) {
    explode_first(state, "${KHU}/lib/datecurr");
}
void BM_ExplodeTableExact(benchmark::State &state) {
    explode_first(state, "{cnum=4}F_TABL:t1234001");
}
void BM_ExplodeTableFallback(benchmark::State &state) {
    explode_first(state, "{cnum=7}F_TABL:zzabc001");
}

void BM_GetenvConcat(benchmark::State &state) {
    for (auto _ : state) {
        std::string path = std::string(std::getenv("KHU")) + "/lib/datecurr";
        benchmark::DoNotOptimize(path.data());
    }
}

// The lines of the isamdef file by table name, and the "*" line.
struct LineMap {
    std::unordered_map<std::string, std::string> lines;
    LineMap() {
        for (int i = 0; i < kTables; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "t%04d", i);
            lines[name] = table_line(i);
        }
        lines["*"] = "*:*:/data/rest";
    }
};

void map_lookup(benchmark::State &state, std::string_view table) {
    LineMap m;
    for (auto _ : state) {
        auto it = m.lines.find(std::string(table.substr(0, 5)));
        if (it == m.lines.end()) it = m.lines.find("*");
        benchmark::DoNotOptimize(it->second.data());
    }
}

void BM_MapTableExact(benchmark::State &state) {
    map_lookup(state, "t1234001");
}
void BM_MapTableFallback(benchmark::State &state) {
    map_lookup(state, "zzabc001");
}

BENCHMARK(BM_ExplodePlainPath);
BENCHMARK(BM_GetenvConcat);
BENCHMARK(BM_ExplodeTableExact);
BENCHMARK(BM_MapTableExact);
BENCHMARK(BM_ExplodeTableFallback);
BENCHMARK(BM_MapTableFallback);

}  // namespace

ZDB_BENCH_MAIN({"BM_ExplodePlainPath", "BM_GetenvConcat"},
               {"BM_ExplodeTableExact", "BM_MapTableExact"},
               {"BM_ExplodeTableFallback", "BM_MapTableFallback"})
