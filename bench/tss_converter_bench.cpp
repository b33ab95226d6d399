// Reading native text character by character as the conversions read it (the per-character work
// of a native decoder: split into characters, the Unicode value of each) beside the C library's
// iconv on the same bytes, and the registry's name lookup.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <vector>

#include "bench_text.h"
#include "text/tss_codeset.h"
#include "text/tss_convert_tables.h"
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

// Reads the text as the conversions do: the first byte's class and a lead byte's row from the
// code set's table, the Unicode value of a byte or pair from its entry; an entry of 0 (a character
// the table leaves to the converter) is read through the converter's operations.
void read_with_converter(benchmark::State &state, const CDbcs_Converter &cv, const char *name) {
    std::vector<uint8_t> text = all_pairs(cv, name);
    std::vector<uint32_t> out(text.size());
    const TssNativeTable *table = TssNativeTableOf(&cv);
    auto slow = [&cv](uint8_t first, uint8_t second) {
        TssNativeChar c = {first, second, &cv};
        uint16_t local = TSS_NO_LOCAL;
        if (second != 0 && cv.IsValidPair(&c))
            local = cv.PairToIndex(&c);
        else if (second == 0 && cv.IsValidSingleByte(&c))
            local = cv.SingleToIndex(&c);
        return static_cast<uint32_t>(TssIndexToUnicode(TssLocalToIndex(cv.table, local)));
    };
    for (auto _ : state) {
        size_t n = 0;
        const size_t size = text.size();
        for (size_t i = 0; i < size;) {
            const uint8_t b = text[i];
            if (b < 0x80) {
                out[n++] = b;
                ++i;
                continue;
            }
            uint32_t u;
            if (table->kind[b] == TSS_BYTE_LEAD && i + 1 < size) {
                u = table->pair_unicode[table->row[b] * 256u + text[i + 1]];
                if (u == 0) u = slow(b, text[i + 1]);
                i += 2;
            } else {
                u = table->single_unicode[b];
                if (u == 0) u = slow(b, 0);
                ++i;
            }
            out[n++] = u;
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

int main(int argc, char **argv) {
    return benchtext::run_with_ratios(
        argc, argv,
        {{"BM_ShiftJisConverter", "BM_ShiftJisIconv"}, {"BM_Cp949Converter", "BM_Cp949Iconv"}});
}
