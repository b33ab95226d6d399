// Speed of the blank-padded TSS comparison against strcoll and memcmp over 10^6 random pairs.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_text.h"
#include "text/tss_collate.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

constexpr size_t kPairs = 1000000;

struct Pairs {
    std::vector<std::string> a, b;
};

// Pairs of 4..24 letters of a small alphabet, so that many pairs share a prefix; each pair as
// NUL-terminated text. With `latin1` some letters are accented (0xE0..0xFF); with `kanji` every
// eighth character is a four-byte Kanji character.
Pairs make_pairs(bool latin1, bool kanji) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> len(4, 24), pick(0, 5), high(0xE0, 0xFF);
    auto word = [&](std::string prefix) {
        const int n = len(rng);
        for (int i = static_cast<int>(prefix.size()); i < n; ++i) {
            if (kanji && i % 8 == 7)
                prefix += "\x9B\x21\x30\x21";
            else if (latin1 && pick(rng) == 0)
                prefix += static_cast<char>(high(rng));
            else
                prefix += static_cast<char>('a' + pick(rng));
        }
        return prefix;
    };
    Pairs p;
    p.a.reserve(kPairs);
    p.b.reserve(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
        std::string x = word("");
        p.a.push_back(x);
        p.b.push_back(word(x.substr(0, x.size() / 2)));
    }
    return p;
}

const Pairs &ascii_pairs() {
    static const Pairs p = make_pairs(false, false);
    return p;
}
const Pairs &latin1_pairs() {
    static const Pairs p = make_pairs(true, false);
    return p;
}
const Pairs &kanji_pairs() {
    static const Pairs p = make_pairs(false, true);
    return p;
}

// A temporary installation root holding only the locale file; removed at exit.
struct TempRoot {
    std::filesystem::path dir;
    TempRoot() {
        char name[] = "/tmp/tss_collate_bench.XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        dir = name;
        std::filesystem::create_directories(dir / "lib");
        std::ofstream(dir / "lib/tss_locale6.2") << "ISO-8859-1: ISO88591, C\nja_JP: CP932, C\n";
        set_khu(dir.c_str());
    }
    ~TempRoot() { std::filesystem::remove_all(dir); }
};

// The text layer with a locale: Latin-1 (the fast path) or a double-byte code set.
void start_text_layer(const char *locale) {
    static TempRoot root;
    TSSsetlocale(locale, [](int, const char *) { return 0; });
}

template <typename Compare>
void run_pairs(benchmark::State &state, const Pairs &p, Compare compare) {
    int sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPairs; ++i) sink += compare(p.a[i], p.b[i]);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPairs));
}

// A lambda, as the anchors' comparisons are, so that every row pays the same call.
constexpr auto tss_compare = [](const std::string &x, const std::string &y) {
    return TssMbsNNCmp(reinterpret_cast<const tssmbs *>(x.data()), static_cast<int>(x.size()),
                       reinterpret_cast<const tssmbs *>(y.data()), static_cast<int>(y.size()));
};

void BM_TssMbsNNCmp_Latin1FastPath(benchmark::State &state) {
    start_text_layer("ISO-8859-1");
    run_pairs(state, latin1_pairs(), tss_compare);
}
BENCHMARK(BM_TssMbsNNCmp_Latin1FastPath)->Unit(benchmark::kMillisecond);

void BM_TssMbsNNCmp_Ascii(benchmark::State &state) {
    start_text_layer("ISO-8859-1");
    run_pairs(state, ascii_pairs(), tss_compare);
}
BENCHMARK(BM_TssMbsNNCmp_Ascii)->Unit(benchmark::kMillisecond);

void BM_TssMbsNNCmp_DoubleByteWeights(benchmark::State &state) {
    start_text_layer("ja_JP");
    run_pairs(state, kanji_pairs(), tss_compare);
}
BENCHMARK(BM_TssMbsNNCmp_DoubleByteWeights)->Unit(benchmark::kMillisecond);

void BM_Strcoll_C(benchmark::State &state) {
    std::setlocale(LC_COLLATE, "C");
    run_pairs(state, latin1_pairs(), [](const std::string &x, const std::string &y) {
        return std::strcoll(x.c_str(), y.c_str());
    });
}
BENCHMARK(BM_Strcoll_C)->Unit(benchmark::kMillisecond);

void BM_Memcmp(benchmark::State &state) {
    run_pairs(state, latin1_pairs(), [](const std::string &x, const std::string &y) {
        const size_t n = x.size() < y.size() ? x.size() : y.size();
        return std::memcmp(x.data(), y.data(), n);
    });
}
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return benchtext::run_with_ratios(argc, argv,
                                      {{"BM_TssMbsNNCmp_Ascii", "BM_Strcoll_C"},
                                       {"BM_TssMbsNNCmp_Latin1FastPath", "BM_Strcoll_C"},
                                       {"BM_TssMbsNNCmp_DoubleByteWeights", "BM_Strcoll_C"}});
}
