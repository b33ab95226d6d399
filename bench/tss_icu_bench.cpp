// Speed of the ICU operations on TSS strings: collation through the TSS character iterators
// against ICU's own comparison of ready UTF-16 copies, case conversion and display width.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_text.h"
#include "text/tss_icu.h"

namespace {

// A Latin text of about `words` words with accented letters as Unicode TSS characters
// (e-acute is 0x9B 0xBC 0x81 0xE9), and its last letter changed in the second copy.
std::string latin_text(int words, char last) {
    std::string s;
    for (int i = 0; i < words; ++i) s += std::string("caf") + "\x9B\xBC\x81\xE9" + " ";
    s += last;
    return s;
}

std::vector<TssIcuUChar> utf16_of(const std::string &s) {
    std::vector<TssIcuUChar> u(s.size() + 1);
    TssConvertRequest r{
        -1, -1, static_cast<uint32_t>(u.size()), TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR, 0,
        0,  0};
    TssConvertTssToUtf16(reinterpret_cast<const tssmbs *>(s.c_str()),
                         reinterpret_cast<uint16_t *>(u.data()), &r);
    u.resize(r.target_used);
    return u;
}

void BM_IcuStringNNCmp(benchmark::State &state) {
    const std::string a = latin_text(static_cast<int>(state.range(0)), 'a');
    const std::string b = latin_text(static_cast<int>(state.range(0)), 'b');
    for (auto _ : state)
        benchmark::DoNotOptimize(ICUStringNNCmp(0, reinterpret_cast<const tssmbs *>(a.c_str()), -1,
                                                reinterpret_cast<const tssmbs *>(b.c_str()), -1,
                                                0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (a.size() + b.size())));
}
BENCHMARK(BM_IcuStringNNCmp)->Arg(2)->Arg(50);

// The same comparison on UTF-16 copies made beforehand (the cost without the TSS iterators).
void BM_IcuStrcollUtf16(benchmark::State &state) {
    const std::string a = latin_text(static_cast<int>(state.range(0)), 'a');
    const std::string b = latin_text(static_cast<int>(state.range(0)), 'b');
    const auto ua = utf16_of(a), ub = utf16_of(b);
    TssInitCollator();
    // Opened once for the process: the binding has no close, and each run would leave one behind.
    static TssIcuCollator *const coll = [] {
        TssIcuErrorCode status = 0;
        return tss_icu.ucol_open("root", &status);
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(tss_icu.ucol_strcoll(coll, ua.data(),
                                                      static_cast<int32_t>(ua.size()), ub.data(),
                                                      static_cast<int32_t>(ub.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (a.size() + b.size())));
}
BENCHMARK(BM_IcuStrcollUtf16)->Arg(2)->Arg(50);

void BM_IcuConvertCase(benchmark::State &state) {
    const std::string text = latin_text(20, 'x');
    std::string s;
    for (auto _ : state) {
        s = text;
        benchmark::DoNotOptimize(ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(s.data()),
                                                         static_cast<int>(s.size()), 1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IcuConvertCase);

void BM_IcuMbsWidth(benchmark::State &state) {
    const std::string text = latin_text(20, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(ICUMbsWidth_n(reinterpret_cast<const tssmbs *>(text.c_str()),
                                               static_cast<int>(text.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IcuMbsWidth);

}  // namespace

int main(int argc, char **argv) {
    return benchtext::run_with_ratios(argc, argv,
                                      {{"BM_IcuStringNNCmp/2", "BM_IcuStrcollUtf16/2"},
                                       {"BM_IcuStringNNCmp/50", "BM_IcuStrcollUtf16/50"}});
}
