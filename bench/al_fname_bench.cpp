// Exploding names: a plain path with a variable, and table names looked up in an isamdef file of
// 2000 tables (an exact company match, and a name that falls through to the "*" line). The
// installation root is a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "zdb_khu.h"

namespace {

std::string g_root;

void explode_first(benchmark::State &state, const char *name) {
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

BENCHMARK(BM_ExplodePlainPath);
BENCHMARK(BM_ExplodeTableExact);
BENCHMARK(BM_ExplodeTableFallback);

}  // namespace

int main(int argc, char **argv) {
    char templ[] = "/tmp/fname_bench.XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    g_root = templ;
    std::filesystem::create_directories(g_root + "/lib");
    std::FILE *f = std::fopen((g_root + "/lib/isamdef" + release_string()).c_str(), "w");
    if (f == nullptr) return 1;
    for (int i = 0; i < 2000; ++i) std::fprintf(f, "t%04d:%03d:/data/#/a:/data/#/b\n", i, i % 10);
    std::fprintf(f, "*:*:/data/rest\n");
    std::fclose(f);
    set_khu(g_root.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
