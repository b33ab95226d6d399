// The conversion entry points: the pull readers, grow-and-retry, single characters, code-set
// detection, calls without text, and the logger's output form of TSS text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "text/tss_init.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_log_text.h"

namespace {

class CodeSet {
  public:
    explicit CodeSet(const char *name) : previous_(tss_codeset_select(tss_codeset_lookup(name))) {}
    ~CodeSet() { tss_codeset_select(previous_); }

  private:
    int previous_;
};

const tssmbs *T(const std::string &s) {
    return reinterpret_cast<const tssmbs *>(s.c_str());
}

template <typename R>
std::vector<uint32_t> read_all(R &r) {
    std::vector<uint32_t> v;
    while (r.HasUnit()) v.push_back(r.Take());
    return v;
}

int g_reports = 0;
void count_report(const char *, const char *, va_list) {
    ++g_reports;
}

TEST(TssReaders, MarksPendingInACopyAreItsOwn) {
    CodeSet set("ISO88598");
    // alef, qamats (class 18), hiriq (class 14), bet, qamats, gimel: the TSS high single bytes.
    const std::string text = "\xE0\xC8\xC4\xE1\xC8\xE2";
    const std::vector<uint32_t> all = {0x05D0, 0x05B4, 0x05B8, 0x05D1, 0x05B8, 0x05D2};
    TssConvertRequest req{-1, -1, 0xFFFFFFFFu, TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR, 0,
                          0,  0};
    TssUtf16Reader r;
    r.Init(&req, T(text));
    EXPECT_EQ(r.Take(), 0xFFFF);
    EXPECT_EQ(r.Peek(), 0x05D0);
    EXPECT_EQ(r.Take(), 0x05D0);
    EXPECT_EQ(r.Peek(), 0x05B4);  // the bet has arrived: the queue holds qamats and bet
    ASSERT_NE(r.queue, nullptr);
    {
        TssUtf16Reader copy = r;
        EXPECT_NE(copy.queue, r.queue);
        EXPECT_EQ(read_all(copy), std::vector<uint32_t>(all.begin() + 1, all.end()));
        TssUtf16Reader assigned;
        assigned = r;
        EXPECT_TRUE(assigned.Skip());
        EXPECT_EQ(assigned.Peek(), 0x05B8);
    }  // the copies are gone, their queues with them
    EXPECT_EQ(read_all(r), std::vector<uint32_t>(all.begin() + 1, all.end()));
    EXPECT_EQ(r.Finish(&req), 6);
    EXPECT_EQ(req.source_used, 7);
    EXPECT_EQ(req.chars_done, 6);
    r.Rewind();
    EXPECT_EQ(read_all(r), all);

    // The UTF-32 reader hands out whole values, and -1 when nothing is pending.
    const std::string supp = "a\x9B\xC3\xEC\x80";
    TssConvertRequest req32{-1, -1, 0xFFFFFFFFu, 0x10C, 0, 0, 0};
    TssUtf32Reader r32;
    r32.Init(&req32, T(supp));
    EXPECT_EQ(read_all(r32), (std::vector<uint32_t>{'a', 0x1F600}));
    EXPECT_EQ(r32.Peek(), 0xFFFFFFFFu);
    EXPECT_EQ(r32.Finish(&req32), 2);
}

TEST(TssReaders, ReaderHandsOutWhatTheConversionWrites) {
    // Over several texts, sizes and flags, the units of the reader equal the target of
    // TssConvertTssToUtf16 (terminator and padding included) and Finish equals its result.
    TssConvertErrorFn hook = TssConvertSetErrorHook(nullptr);
    const std::string texts[] = {"ab ",       "a b  c",     "\x9B\xC3\xEC\x80x ",
                                 "a\x9B\xBC", "\xE9\x88  ", std::string("a\0b", 3)};
    for (const std::string &text : texts) {
        for (uint32_t size : {0u, 1u, 2u, 3u, 5u, 9u}) {
            for (int flags : {0x000, 0x004, 0x008, 0x010, 0x020, 0x03C, 0x01C}) {
                SCOPED_TRACE(text + " size " + std::to_string(size) + " flags " +
                             std::to_string(flags));
                TssConvertRequest a{static_cast<int32_t>(text.size()), -1, size, flags, 0, 0, 0};
                TssConvertRequest b = a;
                std::vector<uint16_t> target(size, 0xEEEE);
                int expected = TssConvertTssToUtf16(T(text), target.data(), &a);
                TssUtf16Reader r;
                r.Init(&b, T(text));
                std::vector<uint32_t> units = read_all(r);
                EXPECT_EQ(r.Finish(&b), expected);
                TssUtf16Reader alone;
                alone.Init(&b, T(text));
                read_all(alone);
                EXPECT_EQ(alone.Finish(nullptr), expected);  // the result without the outputs
                EXPECT_EQ(b.target_used, a.target_used);
                EXPECT_EQ(b.source_used, a.source_used);
                EXPECT_EQ(b.chars_done, a.chars_done);
                ASSERT_LE(units.size(), size);
                for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i], target[i]) << i;
                for (size_t i = units.size(); i < size; ++i) EXPECT_EQ(target[i], 0xEEEE) << i;
            }
        }
    }
    TssConvertSetErrorHook(hook);
}

TEST(TssEntryPoints, GrowAndRetryConvertsTwiceAtMost) {
    CodeSet set("ISO88591");
    TssConvertErrorFn hook = TssConvertSetErrorHook(count_report);
    // Bad data at the end is reported once per conversion: the count shows the calls made.
    const std::string text = std::string(40, 'x') + "\x9B";
    std::vector<unsigned char> buffer(8);
    TssConvertRequest r{static_cast<int32_t>(text.size()), -1, 0, TSS_CONV_STOP_AT_NUL, 0, 0, 0};
    g_reports = 0;
    EXPECT_EQ(TssConvertTssToNativeGrow(T(text), &r, buffer), TSS_CONV_BAD_DATA);
    EXPECT_EQ(g_reports, 2);
    EXPECT_EQ(buffer.size(), 41u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 40), std::string(40, 'x'));
    // A text that fits converts once.
    g_reports = 0;
    r = TssConvertRequest{static_cast<int32_t>(text.size()), -1, 0, TSS_CONV_STOP_AT_NUL, 0, 0, 0};
    EXPECT_EQ(TssConvertTssToNativeGrow(T(text), &r, buffer), TSS_CONV_BAD_DATA);
    EXPECT_EQ(g_reports, 1);
    r = TssConvertRequest{5, -1, 0, TSS_CONV_STOP_AT_NUL, 0, 0, 0};
    EXPECT_EQ(TssConvertTssToNativeGrow(T("abc\xE9"), &r, buffer), 4);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), std::string("abc\xE9", 5));
    TssConvertSetErrorHook(hook);
}

int g_utf_t_asked = 0;
int count_utf_t() {
    ++g_utf_t_asked;
    return 1;
}

TEST(TssEntryPoints, CallsWithoutTextReadAndWriteNothing) {
    TssConvertAnswerFn previous = TssConvertSetUtfTHook(count_utf_t);
    g_utf_t_asked = 0;
    TssConvertRequest zero{};
    EXPECT_EQ(TssConvertTssToNative(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(TssConvertTssToUtf8(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(TssConvertTssToUtf16Bytes(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(TssConvertUtf16ToUtf8(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(TssConvertNativeToUtf16(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(g_utf_t_asked, 0);  // the UTF-T answer is asked only for a TSS target
    EXPECT_EQ(TssConvertUtf16ToTss(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(TssConvertUtf16BytesToTss(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(TssConvertNativeToTss(nullptr, nullptr, &zero), 0);
    EXPECT_EQ(g_utf_t_asked, 3);
    EXPECT_EQ(zero.source_used, 0);
    EXPECT_EQ(zero.target_used, 0u);
    EXPECT_EQ(TssConvertTssToUtf8(nullptr, nullptr, nullptr), TSS_CONV_BAD_DATA);
    TssConvertSetUtfTHook(previous);
}

int utf_t_no() {
    return 0;
}

TEST(TssEntryPoints, SingleCharacters) {
    TssConvertAnswerFn previous = TssConvertSetUtfTHook(utf_t_no);
    {
        CodeSet set("KANJIEUC");
        const tsswc kanji = 0x9B213021;
        EXPECT_EQ(TSSwc2native(kanji), 0xB0A1);
        EXPECT_EQ(TSSnative2wc(0xB0A1), kanji);
        EXPECT_EQ(TSSwc2native('a'), 'a');
        // A character the set lacks: its two-byte substitution character.
        EXPECT_EQ(TSSwc2native(0xE9), tss_cnv_euc.SubstitutionCharacter());
    }
    {
        CodeSet set("ISO88592");
        EXPECT_EQ(TSSwc2native(0xA1), 0xA1);
        EXPECT_EQ(TSSnative2wc(0xA1), 0xA1u);
        EXPECT_EQ(TSSwc2native(0x9B213021), '?');
    }
    TssConvertSetUtfTHook(previous);
    EXPECT_EQ(TssUnicodeTssCharValue(0xBC, 0x81, 0xE9), 0xE9);
    EXPECT_EQ(TssUnicodeTssCharValue(0xBF, 0xFF, 0xFF), 0xFFFF);
    CodeSet set("CP1252");
    EXPECT_EQ(TssEncodeUnicodeToNative(tss_codeset_converter(), 0x20AC), 0x80);
    TssCharOut out;
    TssEncodeUnicodeToTss(0x3042, &tss_partner_kanji, &out);  // hiragana a
    EXPECT_EQ(std::string(out.bytes, out.bytes + 4), "\x9B\x21\x24\x22");
    TssEncodeUnmappedToTss(&tss_partner_kanji, &out);
    EXPECT_EQ(out.bytes[0], 0);
}

TEST(TssDetection, FindsTheSetThatHoldsACharacter) {
    const int current = tss_codeset_select(tss_codeset_lookup("CP1252"));
    TssConvertAnswerFn utf_t = TssConvertSetUtfTHook(count_utf_t);
    TssConvertErrorFn error = TssConvertSetErrorHook(count_report);
    const int kanjieuc = tss_codeset_lookup("KANJIEUC");
    // A Kanji character with the Japanese EUC set preferred.
    int found = tss_codeset_detect_wc(0x9B213021, kanjieuc);
    EXPECT_EQ(found, kanjieuc);
    EXPECT_EQ(tss_codeset_detect_wc(0x9B213021, 0), kanjieuc);  // the last hit goes first
    // Cyrillic (U+0416 as a Unicode TSS character): the Japanese set holds it too.
    EXPECT_EQ(tss_codeset_detect_wc(0x9BBC8896, 0), kanjieuc);
    // Thai (U+0E01): neither the last hit nor the preferred set; the first from 0 that holds it.
    EXPECT_EQ(tss_codeset_detect_wc(0x9BBC9C81, 0), tss_codeset_lookup("CP874"));
    // No set holds U+0D00; a supplementary character gives -1 at once.
    EXPECT_EQ(tss_codeset_detect_wc(0x9BBC9A80, 0), -1);
    EXPECT_EQ(tss_codeset_detect_wc(0x9BC3EC80, 0), -1);
    // The current set and the hooks are as before, and nothing was reported.
    EXPECT_EQ(tss_codeset_current(), tss_codeset_lookup("CP1252"));
    EXPECT_EQ(TssConvertSetUtfTHook(utf_t), count_utf_t);
    EXPECT_EQ(TssConvertSetErrorHook(error), count_report);
    tss_codeset_select(current);
}

TEST(TssLogOutput, TextTheCodeSetCannotShowIsWrittenInHex) {
    const int mode = TSSset_mbstore_mode(TSS_STORAGE_CODESET);
    char out[256];
    {
        CodeSet set("ISO88591");
        EXPECT_EQ(ConvertTssLogString("caf\xE9", out, sizeof out), 4);
        EXPECT_STREQ(out, "caf\xE9");
        // A line-drawing byte Latin 1 lacks, and a Kanji character: hex, the rest as it is.
        ConvertTssLogString(
            "a\x88"
            "b\x9B\x21\x30\x21"
            "c\xE9",
            out, sizeof out);
        EXPECT_STREQ(out, "a[88]b[0x9b213021]c\xE9");
        ConvertTssLogString("a\x9B\x21", out, sizeof out);  // cut short: bad data
        EXPECT_STREQ(out,
                     "Error in ConvertTssLogString; return value was -1; input string was "
                     "a\x9B\x21\n");
    }
    {
        CodeSet set("KANJIEUC");
        ConvertTssLogString("a\x9B\x21\x30\x21", out, sizeof out);
        EXPECT_STREQ(out, "a\xB0\xA1");
    }
    TSSset_mbstore_mode(TSS_STORAGE_UTF_T);
    ConvertTssLogString("\x9B\xBC\x81\xE9\x88", out, sizeof out);
    EXPECT_STREQ(out, "\xC3\xA9\xE2\x94\x80");
    ConvertTssLogString("x\x9B\x22\x30\x21", out, sizeof out);  // no Unicode value
    EXPECT_STREQ(out, "x[0x9b223021]");
    // A text longer than the buffer keeps whole characters up to the room.
    EXPECT_EQ(ConvertTssLogString("abc\x9B\xBC\x81\xE9", out, 5), 3);
    EXPECT_STREQ(out, "abc");
    TSSset_mbstore_mode(mode);
}

}  // namespace

namespace {

// Random input of every kind into every conversion, each target exactly as large as its
// target_size (so that a write past the room is caught by the address checks of a sanitised
// build): the results keep their contract whatever the bytes.
template <typename Src, typename Unit>
void random_calls(std::mt19937 &rng, int (*fn)(const Src *, Unit *, TssConvertRequest *)) {
    std::uniform_int_distribution<int> byte(0, 255), len(0, 24), size(0, 40), limit(-1, 6);
    static const int kFlags[] = {0x000, 0x004, 0x008, 0x010, 0x020, 0x03C, 0x040, 0x081, 0x11D};
    for (int round = 0; round < 300; ++round) {
        std::vector<Src> source(static_cast<size_t>(len(rng)));
        for (Src &s : source) {
            int b = byte(rng);
            // Mostly characters that matter: lead bytes, high bytes, surrogates, ASCII.
            s = sizeof(Src) == 2 ? static_cast<Src>((b & 1) ? 0xD800 + (b << 2) : b)
                                 : static_cast<Src>(b % 5 == 0 ? 0x9B : b);
        }
        std::vector<Unit> target(static_cast<size_t>(size(rng)));
        TssConvertRequest r{static_cast<int32_t>(source.size()),
                            limit(rng),
                            static_cast<uint32_t>(target.size()),
                            kFlags[std::uniform_int_distribution<size_t>(0, 8)(rng)],
                            0,
                            0,
                            0};
        int result = fn(source.data(), target.data(), &r);
        ASSERT_GE(result, TSS_CONV_SUBSTITUTED);
        ASSERT_LE(r.source_used, static_cast<int32_t>(source.size()));
        if (result >= 0) {
            ASSERT_EQ(static_cast<uint32_t>(result), r.target_used);
            ASSERT_LE(r.target_used, target.size());
        }
        if (result == TSS_CONV_TOO_SMALL) {
            ASSERT_GT(r.target_used, target.size());
        }
    }
}

int utf_t_random() {
    return 1;
}

TEST(TssEntryPoints, RandomInputKeepsTheContract) {
    TssConvertErrorFn hook = TssConvertSetErrorHook(nullptr);
    TssConvertAnswerFn utf_t = TssConvertSetUtfTHook(utf_t_random);
    std::mt19937 rng(7);
    for (const char *set : {"ISO88591", "ISO88598", "CP1252", "SHIFTJIS", "CP936", "CP1361"}) {
        SCOPED_TRACE(set);
        CodeSet current(set);
        for (int mode = 0; mode < 2; ++mode) {
            TssConvertSetUtfTHook(mode ? utf_t_random : utf_t_no);
            random_calls(rng, TssConvertTssToUtf8);
            random_calls(rng, TssConvertTssToUtf16);
            random_calls(rng, TssConvertTssToUtf16Bytes);
            random_calls(rng, TssConvertTssToNative);
            random_calls(rng, TssConvertNativeToTss);
            random_calls(rng, TssConvertNativeToUtf8);
            random_calls(rng, TssConvertNativeToUtf16);
            random_calls(rng, TssConvertNativeToUtf16Bytes);
            random_calls(rng, TssConvertUtf16ToTss);
            random_calls(rng, TssConvertUtf16ToUtf8);
            random_calls(rng, TssConvertUtf16ToNative);
            random_calls(rng, TssConvertUtf16BytesToTss);
            random_calls(rng, TssConvertUtf16BytesToUtf8);
            random_calls(rng, TssConvertUtf16BytesToNative);
        }
    }
    TssConvertSetUtfTHook(utf_t);
    TssConvertSetErrorHook(hook);
}

}  // namespace
