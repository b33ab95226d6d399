// Speed of the TSS string walkers and the TSS index lookups.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/tss_index.h"
#include "text/tss_string.h"

namespace {

// About 1 KB of text: ASCII words with a four-byte character every few bytes.
std::string mixed_text() {
    std::string s;
    while (s.size() < 1000) s += std::string("word ") + "\x9B\x21\x30\x21" + "\xE9 ";
    return s;
}

void BM_TssMblen(benchmark::State &state) {
    std::string s = mixed_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(TSSmblen(reinterpret_cast<const tssmbs *>(s.c_str())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_TssMblen);

void BM_TssMbs2wcs(benchmark::State &state) {
    std::string s = mixed_text();
    std::vector<tsswc> out(s.size() + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TSSmbs2wcs(out.data(), reinterpret_cast<const tssmbs *>(s.c_str())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_TssMbs2wcs);

void BM_TssReverse(benchmark::State &state) {
    std::string s = mixed_text();
    std::vector<tssmbs> out(s.size() + 1);
    for (auto _ : state) {
        TSSreverse_tssmbs(out.data(), reinterpret_cast<const tssmbs *>(s.c_str()), TSS_NO_BOUND);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_TssReverse);

// Unicode -> TSS index -> Unicode over the whole Basic Multilingual Plane.
void BM_TssIndexRoundTrip(benchmark::State &state) {
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t u = 0; u <= 0xFFFF; ++u) sum += TssIndexToUnicode(TssUnicodeToIndex(u));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 0x10000));
}
BENCHMARK(BM_TssIndexRoundTrip);

// A code set's local index -> TSS index -> local index, over the CP936 table.
void BM_TssLocalRoundTrip(benchmark::State &state) {
    const TssCodeSetTable *t = &tss_table_gbk;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t l = 0; l < t->to_tss_count; ++l)
            sum += TssIndexToLocal(t, TssLocalToIndex(t, static_cast<uint16_t>(l)));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t->to_tss_count));
}
BENCHMARK(BM_TssLocalRoundTrip);

}  // namespace

BENCHMARK_MAIN();
