// Speed of converting text of a code set into TSS (TssConvertNativeToTss), beside ICU converting
// the same bytes into UTF-8, for 100 MB of Latin-1, CP1252 and Shift JIS text; and of UTF-16 text
// as bytes into TSS (TSSunicode_n2tssmbs_n), beside ICU converting the same bytes into UTF-8
// (through a converter, and with u_strToUTF8), for the Latin-1 and Shift JIS texts in UTF-16. All
// convert in calls of 1 MB of native text; the figures are MB/s of source text.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_text.h"
#include "zdb_tss.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"

namespace {

using benchtext::kChunk;
using benchtext::kTotal;
using benchtext::make_text;

// The text is built on the first call and kept in a function-local static, so later benchmarks
// share one copy. The callers fetch it before their timed loops, which keeps the building out of
// the figures.
const std::vector<unsigned char> &latin1_text() {
    static const std::vector<unsigned char> t =
        make_text({"the ", "caf\xE9 ", "na\xEFve ",
                   "\xFC"
                   "ber ",
                   "stra\xDF"
                   "e ",
                   "order ", "\xE5r ", "se\xF1or ", "and ", "prix: 10\xA3 "});
    return t;
}

const std::vector<unsigned char> &cp1252_text() {
    // Bytes such as 0x80, 0x85, 0x92, 0x93 and 0x9C lie in the range 0x80 to 0x9F, where CP1252
    // has printable characters and ISO-8859-1 has control codes. This makes the text exercise
    // mappings that the Latin-1 text does not touch.
    static const std::vector<unsigned char> t =
        make_text({"the ", "caf\xE9 ", "\x93quoted\x94 ", "10\x80 ", "na\xEFve ", "order ", "\x85 ",
                   "it\x92s ", "\x9Cuvre ", "and "});
    return t;
}

const std::vector<unsigned char> &sjis_text() {
    // The words mix two-byte characters, single-byte half-width katakana (0xB6 0xC0 0xB6 0xC5) and
    // ASCII, so a converter has to switch between character lengths all the time. The chunk loops
    // convert each slice on its own, so a two-byte character must not straddle a chunk boundary.
    static const std::vector<unsigned char> t = make_text(
        {"\x82\xA0\x82\xA2\x82\xA4 ", "\x83\x4A\x83\x5E\x83\x4A\x83\x69 ", "\x93\xFA\x96\x7B ",
         "\xB6\xC0\xB6\xC5 ", "abc ", "\x8A\xBF\x8E\x9A ", "2024\x94\x4E ", "\x81\x41\x81\x42"});
    return t;
}

const std::vector<unsigned char> &text_of(int which) {
    // Any number other than 0 or 1 selects the Shift JIS text.
    return which == 0 ? latin1_text() : which == 1 ? cp1252_text() : sjis_text();
}
// Both name tables are indexed by the same number as text_of, so the three must keep the same
// order; otherwise a text would be converted under the wrong code set.
const char *const kCodeSet[] = {"ISO88591", "CP1252", "SHIFTJIS"};
const char *const kIcuName[] = {"ISO-8859-1", "windows-1252", "Shift_JIS"};

// state.range(0): the text (0 Latin-1, 1 CP1252, 2 Shift JIS); state.range(1): the storage mode.
void BM_NativeToTss(benchmark::State &state) {
    const std::vector<unsigned char> &text = text_of(static_cast<int>(state.range(0)));
    // The code set, the hook and the storage mode are settings that outlive this function. Their
    // former values are kept here and put back at the end, so that one benchmark does not change
    // the conditions of the next.
    int previous = tss_codeset_select(tss_codeset_lookup(kCodeSet[state.range(0)]));
    TssConvertAnswerFn previous_hook = TssConvertSetUtfTHook(nullptr);
    TssConvertInstallHooks();
    int previous_mode = TssConvertSetStorageMode(static_cast<int>(state.range(1)));
    // Room for four target bytes per source byte, plus one, so that a chunk fits even if each of
    // its bytes became a four-byte character.
    std::vector<tssmbs> target(4 * kChunk + 1);
    for (auto _ : state) {
        // Each step takes a full kChunk bytes, so the text length has to be a multiple of kChunk,
        // or the last step would read past the end.
        for (size_t at = 0; at < text.size(); at += kChunk) {
            // The request is passed by pointer, so a fresh one is filled in for each chunk and
            // nothing the call may store in it carries over to the next.
            TssConvertRequest r{static_cast<int32_t>(kChunk),
                                -1,
                                static_cast<uint32_t>(target.size()),
                                TSS_CONV_NO_TERMINATOR,
                                0,
                                0,
                                0};
            int n = TssConvertNativeToTss(text.data() + at, target.data(), &r);
            // TSS_CONV_SUBSTITUTED is let through although other negative results end the chunk
            // loop. ICU's default callbacks likewise substitute characters they cannot map instead
            // of failing, so both sides treat such input alike.
            if (n < 0 && n != TSS_CONV_SUBSTITUTED) {
                state.SkipWithError("conversion failed");
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // The settings are put back in the reverse order of their change.
    TssConvertSetStorageMode(previous_mode);
    TssConvertSetUtfTHook(previous_hook);
    tss_codeset_select(previous);
}
// The argument names give the set: and mode: parts of the row names that main refers to. The fixed
// count of three passes replaces the library's own search for an iteration count, as a single pass
// already covers the whole text.
BENCHMARK(BM_NativeToTss)
    ->ArgNames({"set", "mode"})
    ->Args({0, TSS_STORAGE_UTF_T})
    ->Args({0, TSS_STORAGE_CODESET})
    ->Args({1, TSS_STORAGE_UTF_T})
    ->Args({1, TSS_STORAGE_CODESET})
    ->Args({2, TSS_STORAGE_UTF_T})
    ->Args({2, TSS_STORAGE_CODESET})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ICU: the same bytes into UTF-8 through its pivot conversion.
void BM_IcuToUtf8(benchmark::State &state) {
    const std::vector<unsigned char> &text = text_of(static_cast<int>(state.range(0)));
    UErrorCode status = U_ZERO_ERROR;
    UConverter *source = ucnv_open(kIcuName[state.range(0)], &status);
    UConverter *utf8 = ucnv_open("UTF-8", &status);
    // One check covers both opens, because ICU functions return at once when the status passed in
    // already holds a failure.
    if (U_FAILURE(status)) {
        state.SkipWithError("ICU converter not available");
        return;
    }
    // Four bytes per source byte are enough for UTF-8: the worst case in these texts is three, for
    // example the half-width katakana byte 0xB6 or the CP1252 byte 0x80.
    std::vector<char> target(4 * kChunk);
    std::vector<UChar> pivot(8192);
    for (auto _ : state) {
        for (size_t at = 0; at < text.size(); at += kChunk) {
            const char *in = reinterpret_cast<const char *>(text.data() + at);
            char *out = target.data();
            // ICU converts the source to UTF-16 in this small buffer and from there to UTF-8,
            // refilling it as often as a chunk needs. Both pointers at its start mean that it
            // holds nothing yet.
            UChar *pivot_source = pivot.data(), *pivot_target = pivot.data();
            status = U_ZERO_ERROR;
            // The two true arguments are reset and flush: the converters start from a clean state
            // and treat the end of the chunk as the end of the input. Each chunk is thus a
            // complete conversion, as it is in BM_NativeToTss.
            ucnv_convertEx(utf8, source, &out, target.data() + target.size(), &in, in + kChunk,
                           pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(),
                           true, true, &status);
            if (U_FAILURE(status)) {
                state.SkipWithError(u_errorName(status));
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    ucnv_close(utf8);
    ucnv_close(source);
}
BENCHMARK(BM_IcuToUtf8)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The UTF-16 (low byte first) form of the Latin-1 (0) or Shift JIS (2) text, chunk by chunk.
struct Utf16Text {
    // Chunk i occupies the bytes from starts[i] up to starts[i + 1], so starts has one entry more
    // than there are chunks.
    std::vector<unsigned char> bytes;
    std::vector<size_t> starts;  // chunk starts, and the end
};

const Utf16Text &utf16_text(int which) {
    static Utf16Text cache[3];
    Utf16Text &t = cache[which];
    // A filled entry has at least the leading 0 in starts, so a non-empty starts marks text that
    // has already been converted.
    if (!t.starts.empty()) return t;
    const std::vector<unsigned char> &native = text_of(which);
    std::vector<char> piece(4 * kChunk);
    t.starts.push_back(0);
    for (size_t at = 0; at < native.size(); at += kChunk) {
        UErrorCode status = U_ZERO_ERROR;
        // Chunks are converted one by one to record where each ends, since their UTF-16 length
        // depends on the content: a Latin-1 byte becomes two bytes, while a two-byte Shift JIS
        // character also becomes two. The name UTF-16LE, unlike plain UTF-16, makes ICU write no
        // byte order mark, which would otherwise appear at the head of each chunk.
        const int32_t n = ucnv_convert("UTF-16LE", kIcuName[which], piece.data(),
                                       static_cast<int32_t>(piece.size()),
                                       reinterpret_cast<const char *>(native.data() + at),
                                       static_cast<int32_t>(kChunk), &status);
        if (U_FAILURE(status)) std::abort();
        t.bytes.insert(t.bytes.end(), piece.begin(), piece.begin() + n);
        t.starts.push_back(t.bytes.size());
    }
    return t;
}

// state.range(0): the text (0 Latin-1, 2 Shift JIS); state.range(1): the storage mode.
void BM_Utf16ToTss(benchmark::State &state) {
    const Utf16Text &text = utf16_text(static_cast<int>(state.range(0)));
    int previous = tss_codeset_select(tss_codeset_lookup(kCodeSet[state.range(0)]));
    TssConvertAnswerFn previous_hook = TssConvertSetUtfTHook(nullptr);
    TssConvertInstallHooks();
    int previous_mode = TssConvertSetStorageMode(static_cast<int>(state.range(1)));
    std::vector<unsigned char> target(4 * kChunk + 1);
    for (auto _ : state) {
        // The last entry of starts is only an end, so the loop stops one short of it.
        for (size_t i = 0; i + 1 < text.starts.size(); ++i) {
            const int n = TSSunicode_n2tssmbs_n(
                target.data(), text.bytes.data() + text.starts[i], static_cast<int>(target.size()),
                static_cast<int>(text.starts[i + 1] - text.starts[i]), 0);
            // Here any negative result counts as a failure, including a substitution, unlike in
            // BM_NativeToTss.
            if (n < 0) {
                state.SkipWithError("conversion failed");
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
    }
    // The bytes counted are those of the UTF-16 form, which for Latin-1 is twice the native size.
    // These figures compare with the ICU rows over the same UTF-16 text, not with the rows that
    // read native text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.bytes.size()));
    TssConvertSetStorageMode(previous_mode);
    TssConvertSetUtfTHook(previous_hook);
    tss_codeset_select(previous);
}
BENCHMARK(BM_Utf16ToTss)
    ->ArgNames({"set", "mode"})
    ->Args({0, TSS_STORAGE_UTF_T})
    ->Args({0, TSS_STORAGE_CODESET})
    ->Args({2, TSS_STORAGE_UTF_T})
    ->Args({2, TSS_STORAGE_CODESET})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ICU: the same UTF-16 bytes into UTF-8 through its pivot conversion.
void BM_IcuUtf16ToUtf8(benchmark::State &state) {
    const Utf16Text &text = utf16_text(static_cast<int>(state.range(0)));
    UErrorCode status = U_ZERO_ERROR;
    UConverter *source = ucnv_open("UTF-16LE", &status);
    UConverter *utf8 = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ICU converter not available");
        return;
    }
    std::vector<char> target(4 * kChunk);
    std::vector<UChar> pivot(8192);
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < text.starts.size(); ++i) {
            const char *in = reinterpret_cast<const char *>(text.bytes.data() + text.starts[i]);
            // The end comes from starts because UTF-16 chunks need not have the same length.
            const char *end =
                reinterpret_cast<const char *>(text.bytes.data() + text.starts[i + 1]);
            char *out = target.data();
            UChar *pivot_source = pivot.data(), *pivot_target = pivot.data();
            status = U_ZERO_ERROR;
            ucnv_convertEx(utf8, source, &out, target.data() + target.size(), &in, end,
                           pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(),
                           true, true, &status);
            if (U_FAILURE(status)) {
                state.SkipWithError(u_errorName(status));
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.bytes.size()));
    ucnv_close(utf8);
    ucnv_close(source);
}
BENCHMARK(BM_IcuUtf16ToUtf8)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ICU's direct UTF-16 → UTF-8 routine on the same text, read as units (the bytes are low byte
// first, the order of the machines this runs on).
void BM_IcuStrToUtf8(benchmark::State &state) {
    const Utf16Text &text = utf16_text(static_cast<int>(state.range(0)));
    std::vector<char> target(4 * kChunk);
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < text.starts.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t length = 0;
            // The source length is given in 16-bit units, hence the division by 2: 2000 bytes are
            // 1000 units. The cast to UChar relies on even chunk starts, which hold because
            // utf16_text appends whole units.
            u_strToUTF8(target.data(), static_cast<int32_t>(target.size()), &length,
                        reinterpret_cast<const UChar *>(text.bytes.data() + text.starts[i]),
                        static_cast<int32_t>((text.starts[i + 1] - text.starts[i]) / 2), &status);
            if (U_FAILURE(status)) {
                state.SkipWithError(u_errorName(status));
                break;
            }
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.bytes.size()));
}
BENCHMARK(BM_IcuStrToUtf8)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

// Pairs each TSS row with the ICU row over the same source text. The UTF-16 rows appear twice,
// first against the converter and then against u_strToUTF8. The names spell out the argument
// values, so they must follow any change to the registered arguments or to the numeric values of
// the storage mode constants.
int main(int argc, char **argv) {
    return benchtext::run_with_ratios(argc, argv,
                                      {{"BM_NativeToTss/set:0/mode:2", "BM_IcuToUtf8/set:0"},
                                       {"BM_NativeToTss/set:0/mode:1", "BM_IcuToUtf8/set:0"},
                                       {"BM_NativeToTss/set:1/mode:2", "BM_IcuToUtf8/set:1"},
                                       {"BM_NativeToTss/set:1/mode:1", "BM_IcuToUtf8/set:1"},
                                       {"BM_NativeToTss/set:2/mode:2", "BM_IcuToUtf8/set:2"},
                                       {"BM_NativeToTss/set:2/mode:1", "BM_IcuToUtf8/set:2"},
                                       {"BM_Utf16ToTss/set:0/mode:2", "BM_IcuUtf16ToUtf8/set:0"},
                                       {"BM_Utf16ToTss/set:0/mode:1", "BM_IcuUtf16ToUtf8/set:0"},
                                       {"BM_Utf16ToTss/set:2/mode:2", "BM_IcuUtf16ToUtf8/set:2"},
                                       {"BM_Utf16ToTss/set:2/mode:1", "BM_IcuUtf16ToUtf8/set:2"},
                                       {"BM_Utf16ToTss/set:0/mode:2", "BM_IcuStrToUtf8/set:0"},
                                       {"BM_Utf16ToTss/set:0/mode:1", "BM_IcuStrToUtf8/set:0"},
                                       {"BM_Utf16ToTss/set:2/mode:2", "BM_IcuStrToUtf8/set:2"},
                                       {"BM_Utf16ToTss/set:2/mode:1", "BM_IcuStrToUtf8/set:2"}});
}
