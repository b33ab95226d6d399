// Speed of converting TSS text out: into UTF-8 (TssConvertTssToUtf8) and into the current code set
// (TssConvertTssToNative), beside ICU converting the same text between the code set and UTF-8, for
// 100 MB of Latin-1 and of Shift JIS text. All convert in calls of 1 MB of native text; the
// figures are MB/s of that native text, so that every row converts the same characters.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_text.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"

namespace {

using benchtext::kChunk;
using benchtext::kTotal;
using benchtext::make_text;

const char *const kCodeSet[] = {"ISO88591", "SHIFTJIS"};
const char *const kIcuName[] = {"ISO-8859-1", "Shift_JIS"};

const std::vector<unsigned char> &native_text(int which) {
    static const std::vector<unsigned char> latin1 =
        make_text({"the ", "caf\xE9 ", "na\xEFve ",
                   "\xFC"
                   "ber ",
                   "stra\xDF"
                   "e ",
                   "order ", "\xE5r ", "se\xF1or ", "and ", "prix: 10\xA3 "});
    static const std::vector<unsigned char> sjis = make_text(
        {"\x82\xA0\x82\xA2\x82\xA4 ", "\x83\x4A\x83\x5E\x83\x4A\x83\x69 ", "\x93\xFA\x96\x7B ",
         "\xB6\xC0\xB6\xC5 ", "abc ", "\x8A\xBF\x8E\x9A ", "2024\x94\x4E ", "\x81\x41\x81\x42"});
    return which == 0 ? latin1 : sjis;
}

int utf_t_on() {
    return 1;
}
int utf_t_off() {
    return 0;
}

// The TSS form of a native text, chunk by chunk, in one storage mode.
struct TssText {
    std::vector<tssmbs> bytes;
    std::vector<size_t> starts;  // chunk starts, and the end
};

const TssText &tss_text(int which, bool utf_t) {
    static TssText cache[2][2];
    TssText &t = cache[which][utf_t ? 1 : 0];
    if (!t.starts.empty()) return t;
    const std::vector<unsigned char> &native = native_text(which);
    int previous = tss_codeset_select(tss_codeset_lookup(kCodeSet[which]));
    TssConvertAnswerFn hook = TssConvertSetUtfTHook(utf_t ? utf_t_on : utf_t_off);
    std::vector<tssmbs> piece(4 * kChunk);
    t.starts.push_back(0);
    for (size_t at = 0; at < native.size(); at += kChunk) {
        TssConvertRequest r{static_cast<int32_t>(kChunk),
                            -1,
                            static_cast<uint32_t>(piece.size()),
                            TSS_CONV_NO_TERMINATOR,
                            0,
                            0,
                            0};
        TssConvertNativeToTss(native.data() + at, piece.data(), &r);
        t.bytes.insert(t.bytes.end(), piece.begin(), piece.begin() + r.target_used);
        t.starts.push_back(t.bytes.size());
    }
    TssConvertSetUtfTHook(hook);
    tss_codeset_select(previous);
    return t;
}

// state.range(0): the text (0 Latin-1, 1 Shift JIS); state.range(1): 1 for TSS in UTF-T form.
template <typename Unit, int (*Convert)(const tssmbs *, Unit *, TssConvertRequest *)>
void run_from_tss(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    const TssText &t = tss_text(which, state.range(1) != 0);
    int previous = tss_codeset_select(tss_codeset_lookup(kCodeSet[which]));
    std::vector<Unit> target(4 * kChunk);
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < t.starts.size(); ++i) {
            TssConvertRequest r{static_cast<int32_t>(t.starts[i + 1] - t.starts[i]),
                                -1,
                                static_cast<uint32_t>(target.size()),
                                TSS_CONV_NO_TERMINATOR,
                                0,
                                0,
                                0};
            int n = Convert(t.bytes.data() + t.starts[i], target.data(), &r);
            if (n < 0) {
                state.SkipWithError("conversion failed");
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * native_text(which).size()));
    tss_codeset_select(previous);
}

void BM_TssToUtf8(benchmark::State &state) {
    run_from_tss<unsigned char, TssConvertTssToUtf8>(state);
}
void BM_TssToNative(benchmark::State &state) {
    run_from_tss<unsigned char, TssConvertTssToNative>(state);
}
BENCHMARK(BM_TssToUtf8)
    ->ArgNames({"set", "utf_t"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_TssToNative)
    ->ArgNames({"set", "utf_t"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ICU between the code set and UTF-8 through its pivot: `to_utf8` native -> UTF-8, else the
// UTF-8 of the same text -> native.
void run_icu(benchmark::State &state, bool to_utf8) {
    const int which = static_cast<int>(state.range(0));
    UErrorCode status = U_ZERO_ERROR;
    UConverter *native = ucnv_open(kIcuName[which], &status);
    UConverter *utf8 = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ICU converter not available");
        return;
    }
    std::vector<UChar> pivot(8192);
    auto convert = [&](UConverter *to, UConverter *from, const char *in, size_t n,
                       std::vector<char> &out) {
        char *o = out.data();
        UChar *ps = pivot.data(), *pt = pivot.data();
        status = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &o, out.data() + out.size(), &in, in + n, pivot.data(), &ps, &pt,
                       pivot.data() + pivot.size(), true, true, &status);
        return static_cast<size_t>(o - out.data());
    };
    // The UTF-8 chunks of the text, made once.
    const std::vector<unsigned char> &text = native_text(which);
    std::vector<std::vector<char>> utf8_chunks;
    std::vector<char> target(4 * kChunk);
    if (!to_utf8) {
        for (size_t at = 0; at < text.size(); at += kChunk) {
            size_t n = convert(utf8, native, reinterpret_cast<const char *>(text.data() + at),
                               kChunk, target);
            utf8_chunks.emplace_back(target.begin(), target.begin() + static_cast<long>(n));
        }
    }
    for (auto _ : state) {
        if (to_utf8) {
            for (size_t at = 0; at < text.size(); at += kChunk)
                convert(utf8, native, reinterpret_cast<const char *>(text.data() + at), kChunk,
                        target);
        } else {
            for (const auto &c : utf8_chunks) convert(native, utf8, c.data(), c.size(), target);
        }
        if (U_FAILURE(status)) {
            state.SkipWithError(u_errorName(status));
            break;
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    ucnv_close(utf8);
    ucnv_close(native);
}

void BM_IcuNativeToUtf8(benchmark::State &state) {
    run_icu(state, true);
}
void BM_IcuUtf8ToNative(benchmark::State &state) {
    run_icu(state, false);
}
BENCHMARK(BM_IcuNativeToUtf8)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_IcuUtf8ToNative)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    return benchtext::run_with_ratios(
        argc, argv,
        {{"BM_TssToUtf8/set:0/utf_t:1", "BM_IcuNativeToUtf8/set:0"},
         {"BM_TssToUtf8/set:0/utf_t:0", "BM_IcuNativeToUtf8/set:0"},
         {"BM_TssToUtf8/set:1/utf_t:1", "BM_IcuNativeToUtf8/set:1"},
         {"BM_TssToUtf8/set:1/utf_t:0", "BM_IcuNativeToUtf8/set:1"},
         {"BM_TssToNative/set:0/utf_t:1", "BM_IcuUtf8ToNative/set:0"},
         {"BM_TssToNative/set:0/utf_t:0", "BM_IcuUtf8ToNative/set:0"},
         {"BM_TssToNative/set:1/utf_t:1", "BM_IcuUtf8ToNative/set:1"},
         {"BM_TssToNative/set:1/utf_t:0", "BM_IcuUtf8ToNative/set:1"}});
}
