// Reading native text character by character through the code-set converters (the per-character
// work of a native decoder: split, local index, TSS index, Unicode) beside the C library's iconv
// on the same bytes, and the registry's name lookup.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_converter.h"

namespace {

// Whether iconv reads the pair as one character.
bool iconv_reads(iconv_t cd, uint8_t f, uint8_t s) {
    char in_buf[2] = {static_cast<char>(f), static_cast<char>(s)};
    char *in = in_buf;
    size_t in_left = 2;
    uint32_t out[2];
    char *o = reinterpret_cast<char *>(out);
    size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1) && in_left == 0 &&
           out_left == sizeof out - 4;
}

// Every pair of the set that both sides read, in order, as one text.
std::vector<uint8_t> all_pairs(const CDbcs_Converter &cv, const char *iconv_name) {
    iconv_t cd = iconv_open("UTF-32LE", iconv_name);
    std::vector<uint8_t> text;
    for (unsigned f = 0x80; f <= 0xFF; ++f) {
        TssNativeChar c = {static_cast<uint8_t>(f), 0, &cv};
        if (!cv.IsLeadByte(&c)) continue;
        for (unsigned s = 0x40; s <= 0xFE; ++s) {
            c.second = static_cast<uint8_t>(s);
            if (!cv.IsValidPair(&c)) continue;
            uint16_t t = TssLocalToIndex(cv.table, cv.PairToIndex(&c));
            if (t == TSS_NO_INDEX || !iconv_reads(cd, c.first, c.second)) continue;
            text.push_back(static_cast<uint8_t>(f));
            text.push_back(static_cast<uint8_t>(s));
        }
    }
    iconv_close(cd);
    return text;
}

void read_with_converter(benchmark::State &state, const CDbcs_Converter &cv, const char *name) {
    std::vector<uint8_t> text = all_pairs(cv, name);
    std::vector<uint32_t> out(text.size());
    for (auto _ : state) {
        size_t n = 0;
        for (size_t i = 0; i < text.size();) {
            TssNativeChar c = {text[i], 0, &cv};
            uint16_t local = TSS_NO_LOCAL;
            if (c.first < 0x80) {
                out[n++] = c.first;
                ++i;
                continue;
            }
            if (cv.IsLeadByte(&c) && i + 1 < text.size()) {
                c.second = text[i + 1];
                if (cv.IsValidPair(&c)) local = cv.PairToIndex(&c);
                i += 2;
            } else {
                if (cv.IsValidSingleByte(&c)) local = cv.SingleToIndex(&c);
                ++i;
            }
            out[n++] = TssIndexToUnicode(TssLocalToIndex(cv.table, local));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void read_with_iconv(benchmark::State &state, const CDbcs_Converter &cv, const char *name) {
    std::vector<uint8_t> text = all_pairs(cv, name);
    std::vector<uint32_t> out(text.size());
    iconv_t cd = iconv_open("UTF-32LE", name);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *in = reinterpret_cast<char *>(text.data());
        size_t in_left = text.size();
        char *o = reinterpret_cast<char *>(out.data());
        size_t out_left = out.size() * 4;
        if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1)) {
            state.SkipWithError("iconv stopped");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ShiftJisConverter(benchmark::State &state) {
    read_with_converter(state, tss_cnv_sjis, "SJIS");
}
void BM_ShiftJisIconv(benchmark::State &state) {
    read_with_iconv(state, tss_cnv_sjis, "SJIS");
}
void BM_Cp949Converter(benchmark::State &state) {
    read_with_converter(state, tss_cnv_korean, "CP949");
}
void BM_Cp949Iconv(benchmark::State &state) {
    read_with_iconv(state, tss_cnv_korean, "CP949");
}

void BM_CodeSetLookup(benchmark::State &state) {
    const char *names[] = {"ISO88591", "CP1252", "SHIFTJIS", "WANSUNG", "CP437"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tss_codeset_lookup(names[i]));
        i = (i + 1) % 5;
    }
}

BENCHMARK(BM_ShiftJisConverter);
BENCHMARK(BM_ShiftJisIconv);
BENCHMARK(BM_Cp949Converter);
BENCHMARK(BM_Cp949Iconv);
BENCHMARK(BM_CodeSetLookup);

}  // namespace

BENCHMARK_MAIN();
