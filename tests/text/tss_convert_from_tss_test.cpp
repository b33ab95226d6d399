// Conversions out of TSS and out of UTF-16 (units and byte pairs): decoding, the Unicode and
// native targets, their reports and result codes, and the mark queue on the way to Unicode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_convert_targets.h"
#include "text/tss_index.h"

namespace {

// Filled by capture_report. SetUp empties it once per test, so a loop that compares the reports of
// one row has to clear it for each row. A loop that expects no reports at all can leave it alone
// and let it gather over the rows.
std::vector<std::string> g_reports;

// Stands in as the error hook and stores one string per report, the routine name and the formatted
// text joined by "|". The expected strings in the tables have the same shape. A text longer than
// 255 characters would be cut by vsnprintf, so a longer expected report could not match.
void capture_report(const char *routine, const char *format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_reports.push_back(std::string(routine) + "|" + text);
}

// Selects a code set for the lifetime of the object and puts the former selection back when it
// goes out of scope. Declared inside a loop body, it restores the selection after each row, so no
// row depends on the one before it.
class CodeSet {
  public:
    explicit CodeSet(const char *name) : previous_(tss_codeset_select(tss_codeset_lookup(name))) {}
    ~CodeSet() { tss_codeset_select(previous_); }

  private:
    int previous_;
};

// Builds a string from byte values, zero bytes included. A plain literal turned into a std::string
// would end at its first zero, so the tests use this for embedded zeros and add bytes({0}) where a
// terminator is expected in the target.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// The result of one conversion: the whole target (0xEE where nothing was written, for byte
// targets), the result and the request's outputs.
template <typename Unit>
struct Outcome {
    int result;
    std::vector<Unit> target;
    TssConvertRequest r;
};

// Calls one conversion on a fresh request and target. A length of -2 means the whole source
// vector, while any other value is passed on as it is, so a row can state a length shorter than
// the data in memory. A limit of -1 sets no limit on the characters.
template <typename Src, typename Unit, typename Fn>
Outcome<Unit> run(Fn fn, const std::vector<Src> &source, uint32_t size, int32_t flags = 0,
                  int32_t limit = -1, int32_t length = -2) {
    Outcome<Unit> o;
    // Two units more than the size given to the conversion are allocated, so a test can look just
    // past the room. The fill is 0xEEEE for 16-bit targets and is cut to 0xEE for bytes. An
    // expected 0xEE therefore means that nothing was written there.
    o.target.assign(size + 2, static_cast<Unit>(0xEEEE));
    o.r = TssConvertRequest{
        length == -2 ? static_cast<int32_t>(source.size()) : length, limit, size, flags, 0, 0, 0};
    o.result = fn(source.data(), o.target.data(), &o.r);
    return o;
}

// Turns text into the unsigned bytes that the byte converters take as source. The length comes
// from the string, so zero bytes inside it are kept.
std::vector<unsigned char> v8(const std::string &s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}
// The written part of a byte target as a string.
std::string written(const Outcome<unsigned char> &o, size_t n) {
    // The count n may reach into the two spare units but not beyond them. With a size of 16 the
    // target holds 18 bytes, and a larger n would read past its end.
    return std::string(o.target.begin(), o.target.begin() + static_cast<long>(n));
}

// Routes error reports into g_reports during a test and gives the former hook back afterwards. It
// saves only the error hook. Tests that change the DEL, U+FFFD or UTF-T hooks must restore those
// themselves.
class FromTssTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reports.clear();
        previous_ = TssConvertSetErrorHook(capture_report);
    }
    void TearDown() override { TssConvertSetErrorHook(previous_); }
    TssConvertErrorFn previous_;
};

// --- TSS to UTF-8 --------------------------------------------------------------------------

TEST_F(FromTssTest, TssToUtf8Characters) {
    // In the rows with 0x9B and three high-bit bytes, the low seven bits of each byte form a
    // 21-bit number, and the character is that number less 0xF0000. For BC 81 E9 this gives 0x3C,
    // 0x01 and 0x69, so 0xF00E9 and then U+00E9. C3 EC 80 gives 0x10F600, so U+1F600.
    struct Case {
        const char *codeset;
        // Some literals are split, as in "A\x88" "B", because a hex escape takes in every hex
        // digit that follows and "\x88B" would be read as one escape.
        std::string tss;
        int32_t flags;
        // The number of bytes written without the terminator, or -3 when a character had to be
        // replaced. With modified UTF-8 the two-byte terminator C0 80 is not counted either: a,
        // U+0000 and b give 1 + 2 + 1 = 4.
        int result;
        std::string utf8;  // written text and terminator
    } cases[] = {
        {"ISO88591",
         "A\x88"
         "B",
         0, 5,
         "A\xE2\x94\x80"
         "B" +
             bytes({0})},  // line drawing
        {"ISO88591", "\x80\x8A", 0, 6, "\xE2\x94\x8C\xE2\x94\xBC" + bytes({0})},
        {"ISO88591", "\x8B\x9A", 0, 6, "\xEF\xA3\xA0\xEF\xA3\xAF" + bytes({0})},  // private use
        {"ISO88591", "\xE9", 0, 2, "\xC3\xA9" + bytes({0})},
        {"ISO88592", "\xA1", 0, 2, "\xC4\x84" + bytes({0})},  // U+0104 in Latin 2
        {"CP1250", "\xA1", 0, 2, "\xC4\x84" + bytes({0})},
        {"CP936", "\xA1", 0, 2, "\xC2\xA1" + bytes({0})},  // double-byte sets read Latin 1
        {"ISO88591", bytes({0x9B, 0x9C, 0x9D, 0x5F}), 0, 2, "\xC5\xB8" + bytes({0})},      // U+0178
        {"ISO88591", bytes({0x9B, 0x21, 0x30, 0x21}), 0, 3, "\xE4\xBA\x9C" + bytes({0})},  // Kanji
        {"ISO88591", bytes({0x9B, 0xBC, 0x81, 0xE9}), 0, 2, "\xC3\xA9" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0xBF, 0xFF, 0xFF}), 0, 3, "\xEF\xBF\xBF" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0xC3, 0xEC, 0x80}), 0, 4, "\xF0\x9F\x98\x80" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0xFF, 0xFF, 0xFF}), 0, 4, "\xF4\x8F\xBF\xBF" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0xC3, 0xEC, 0x80}), TSS_CONV_MODIFIED_UTF8, 6,
         "\xED\xA0\xBD\xED\xB8\x80\xC0\x80"},
        {"ISO88591", bytes({0x9B, 0xC0, 0x80, 0x80}), TSS_CONV_MODIFIED_UTF8, 6,
         "\xED\xA0\x80\xED\xB0\x80\xC0\x80"},
        // U+0000 in the text: a zero byte, or C0 80 (and a C0 80 terminator) when modified.
        {"ISO88591", bytes({'a', 0, 'b'}), 0, 3, bytes({'a', 0, 'b', 0})},
        {"ISO88591", bytes({'a', 0, 'b'}), TSS_CONV_MODIFIED_UTF8, 4,
         "a\xC0\x80"
         "b\xC0\x80"},
        // No Unicode value: U+26A0 and -3, nothing reported.
        {"ISO88591", bytes({0x9B, 0xBC, 0x80, 0x80}), 0, -3, "\xE2\x9A\xA0" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0x9C, 0x9E, 0x41}), 0, -3, "\xE2\x9A\xA0" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0x23, 0x22, 0x41}), 0, -3, "\xE2\x9A\xA0" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0x40, 0x41, 0x41}), 0, -3, "\xE2\x9A\xA0" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0x22, 0x41, 0x41}), 0, -3, "\xE2\x9A\xA0" + bytes({0})},
        // A surrogate value is no character either: U+D800, U+DFFF.
        {"ISO88591", bytes({0x9B, 0xBF, 0xB0, 0x80}), 0, -3, "\xE2\x9A\xA0" + bytes({0})},
        {"ISO88591", bytes({0x9B, 0xBF, 0xBF, 0xFF}), TSS_CONV_MODIFIED_UTF8, -3,
         "\xE2\x9A\xA0\xC0\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codeset + (": " + c.tss));
        CodeSet set(c.codeset);
        auto o = run<unsigned char, unsigned char>(TssConvertTssToUtf8, v8(c.tss), 16, c.flags);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(written(o, c.utf8.size()), c.utf8);
        // A replaced character does not stop the conversion, so the whole source is used up in the
        // -3 rows too.
        EXPECT_EQ(o.r.source_used, static_cast<int32_t>(c.tss.size()));
        // The list is not cleared between rows, so one report from an earlier row would make the
        // later rows fail as well.
        EXPECT_TRUE(g_reports.empty());
    }
}

// Bad data gives -1, but the text before it stays in the target and is terminated. A source that
// ends inside a character is reported as premature end, and a zero byte inside a character as
// incorrect termination. Bytes that are missing appear as 00 in the report, so a lone 9B is shown
// as 9B00.
TEST_F(FromTssTest, TssSourceBoundsAndMalformedCharacters) {
    struct Case {
        std::string tss;
        int32_t length;  // -2: the whole text
        // Counts characters, not bytes. With a limit of 1 the four bytes 9B 21 30 21 are read as
        // one character and the x after them is left alone.
        int32_t limit;
        int32_t flags;
        int result;
        std::string utf8;
        // source_used includes the bytes of the broken character, chars_done does not. For a, 9B,
        // 21, 0, b they are 4 and 1. With TSS_CONV_STOP_AT_NUL the zero that ends the text is
        // likewise used but not counted as a character.
        int32_t source_used, chars_done;
        std::string report;
    } cases[] = {
        {bytes({'A', 'B', 0, 'C', 'D'}), -2, -1, TSS_CONV_STOP_AT_NUL, 2, bytes({'A', 'B', 0}), 3,
         2, ""},
        {bytes({'A', 'B', 0, 'C', 'D'}), -2, -1, 0, 5, bytes({'A', 'B', 0, 'C', 'D', 0}), 5, 5, ""},
        {bytes({0x9B, 0x21, 0x30, 0x21, 'x'}), -2, 1, 0, 3, "\xE4\xBA\x9C" + bytes({0}), 4, 1, ""},
        {"a\x9B", -2, -1, 0, -1, bytes({'a', 0}), 2, 1,
         "TssConvertTssToUtf8|Premature end of data: 9B00 (TSS)"},
        {bytes({0x9B, 0x21, 0, 'x'}), -2, -1, 0, -1, bytes({0}), 3, 0,
         "TssConvertTssToUtf8|Incorrectly terminated sequence: 9B2100 (TSS)"},
        {bytes({0x9B, 0xBC, 0x81}), -2, -1, 0, -1, bytes({0}), 3, 0,
         "TssConvertTssToUtf8|Premature end of data: 9BBC8100 (TSS)"},
        // The source length cuts the character even though more bytes follow in memory.
        {bytes({0x9B, 0xBC, 0x81, 0xE9}), 3, -1, 0, -1, bytes({0}), 3, 0,
         "TssConvertTssToUtf8|Premature end of data: 9BBC8100 (TSS)"},
        {bytes({'a', 0x9B, 0x21, 0, 'b'}), -2, -1, 0, -1, bytes({'a', 0}), 4, 1,
         "TssConvertTssToUtf8|Incorrectly terminated sequence: 9B2100 (TSS)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tss);
        g_reports.clear();
        auto o = run<unsigned char, unsigned char>(TssConvertTssToUtf8, v8(c.tss), 16, c.flags,
                                                   c.limit, c.length);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(written(o, c.utf8.size()), c.utf8);
        EXPECT_EQ(o.r.source_used, c.source_used);
        EXPECT_EQ(o.r.chars_done, c.chars_done);
        if (c.report.empty())
            EXPECT_TRUE(g_reports.empty());
        else
            EXPECT_EQ(g_reports, std::vector<std::string>{c.report});
    }
}

TEST_F(FromTssTest, GroupsAreWrittenWholeOrNotAtAll) {
    // Three bytes of room and a three-byte sequence: written; two bytes: not, counted all the same.
    const auto euro = v8(bytes({0x9B, 0xBC, 0xC1, 0xAC}));  // U+20AC
    // The spare units behind the three bytes of room matter here: the fourth byte must still be
    // 0xEE, which shows that no terminator was written past the size. An exact fit without
    // terminator is a success.
    auto fits = run<unsigned char, unsigned char>(TssConvertTssToUtf8, euro, 3);
    EXPECT_EQ(fits.result, 3);
    EXPECT_EQ(written(fits, 4), "\xE2\x82\xAC\xEE");  // no room for the terminator
    auto short_room = run<unsigned char, unsigned char>(TssConvertTssToUtf8, euro, 2);
    EXPECT_EQ(short_room.result, TSS_CONV_TOO_SMALL);
    // target_used gives the room the text would have needed, not what was written, so it can be
    // larger than the size passed in.
    EXPECT_EQ(short_room.r.target_used, 3u);
    EXPECT_EQ(written(short_room, 2), "\xEE\xEE");

    // A surrogate pair into UTF-16 with one unit of room: neither unit, -2.
    const auto supp = v8(bytes({0x9B, 0xC3, 0xEC, 0x80}));
    auto u16 = run<unsigned char, uint16_t>(TssConvertTssToUtf16, supp, 3);
    EXPECT_EQ(u16.result, 2);
    EXPECT_EQ(std::vector<uint16_t>(u16.target.begin(), u16.target.begin() + 3),
              (std::vector<uint16_t>{0xD83D, 0xDE00, 0}));
    // Two surrogate values in a row are two characters without Unicode value, not a pair.
    const auto halves = v8(bytes({0x9B, 0xBF, 0xB0, 0xBD, 0x9B, 0xBF, 0xB8, 0x80}));
    auto u16_halves = run<unsigned char, uint16_t>(TssConvertTssToUtf16, halves, 3);
    EXPECT_EQ(u16_halves.result, TSS_CONV_SUBSTITUTED);
    EXPECT_EQ(std::vector<uint16_t>(u16_halves.target.begin(), u16_halves.target.begin() + 3),
              (std::vector<uint16_t>{0x26A0, 0x26A0, 0}));
    auto u16_short = run<unsigned char, uint16_t>(TssConvertTssToUtf16, supp, 1);
    EXPECT_EQ(u16_short.result, TSS_CONV_TOO_SMALL);
    EXPECT_EQ(u16_short.r.target_used, 2u);
    // One unit of room would hold the high surrogate, yet the unit is still at its fill value.
    // Half a pair is never left behind.
    EXPECT_EQ(u16_short.target[0], 0xEEEE);
}

// --- TSS to UTF-16 as bytes --------------------------------------------------------------

TEST_F(FromTssTest, TssToUtf16BytesInEitherOrder) {
    // Size, result and target_used are in bytes here, although the conversion writes in pairs. In
    // these rows flag value 1 puts the high byte first, while 0 and 2 put the low byte first.
    struct Case {
        std::string tss;
        uint32_t size;
        int32_t flags;
        int result;
        // With an odd size the last byte stays untouched, since neither a unit nor a terminator
        // fits into it. Padding fills whole blanks in place of the terminator and is not counted:
        // "A" in 5 bytes gives 0, A, 0, blank and one 0xEE, with a target_used of 2. Trimming
        // drops trailing blanks only, so the one in "A B" stays.
        std::string target;  // the whole target, 0xEE unwritten
        uint32_t target_used;
    } cases[] = {
        {"A", 4, 1, 2, bytes({0, 'A', 0, 0}), 2},
        {"A", 4, 0, 2, bytes({'A', 0, 0, 0}), 2},
        {"AB", 3, 0, -2, bytes({'A', 0, 0xEE}), 4},
        {"A", 5, 1 | TSS_CONV_PAD_BLANKS, 2, bytes({0, 'A', 0, ' ', 0xEE}), 2},
        {"A  ", 8, 2 | TSS_CONV_TRIM_BLANKS, 2, bytes({'A', 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}), 2},
        {"A B", 8, 1 | TSS_CONV_TRIM_BLANKS, 6, bytes({0, 'A', 0, ' ', 0, 'B', 0, 0}), 6},
        {bytes({0x9B, 0xC3, 0xEC, 0x80}), 4, 1, 4, bytes({0xD8, 0x3D, 0xDE, 0x00}), 4},
        {bytes({0x9B, 0xBC, 0x80, 0x80}), 4, 0, -3, bytes({0xA0, 0x26, 0, 0}), 2},
        {bytes({0x9B, 0xBF, 0xB0, 0x80}), 4, 1, -3, bytes({0x26, 0xA0, 0, 0}), 2},  // U+D800
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tss + " flags " + std::to_string(c.flags));
        auto o = run<unsigned char, unsigned char>(TssConvertTssToUtf16Bytes, v8(c.tss), c.size,
                                                   c.flags);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(written(o, c.size), c.target);
        EXPECT_EQ(o.r.target_used, c.target_used);
    }
}

// --- TSS to native -----------------------------------------------------------------------

TEST_F(FromTssTest, TssToNativeCodesAndSubstitutions) {
    // Read from the converter so that the expected bytes follow its own setting. The row that uses
    // it splits the code into two bytes, high byte first.
    const uint16_t euc_sub = tss_cnv_euc.SubstitutionCharacter();
    // The single TSS byte A1 is the same character, U+0104, under ISO88592 and CP1250, but its
    // native code differs: A1 in the first and A5 in the second. The expected bytes must therefore
    // come from the native code page and not from the source.
    struct Case {
        const char *codeset;
        std::string tss;
        uint32_t size;
        int32_t flags;
        int result;
        std::string native;  // the whole target, 0xEE unwritten
        // Counts the bytes needed without terminator, after trimming. In the KANJIEUC row with a
        // size of 2, a takes one byte and the Kanji needs two, so it is 3 while the second byte
        // stays unwritten. In the trimming row the replacement blank is gone and the count is 1,
        // yet the result is still -3.
        uint32_t target_used;
    } cases[] = {
        {"ISO88591", "abc", 3, 0, 3, "abc", 3},  // exact fit: no terminator
        {"ISO88591", "a\x7F\xE9", 4, 0, 3, "a\x7F\xE9" + bytes({0}), 3},
        {"ISO88592", "\xA1", 2, 0, 1, bytes({0xA1, 0}), 1},
        {"CP1250", "\xA1", 2, 0, 1, bytes({0xA5, 0}), 1},  // U+0104 is 0xA5 in CP1250
        {"CP1252", bytes({0x9B, 0xBC, 0xC1, 0xAC}), 2, 0, 1, bytes({0x80, 0}), 1},  // euro
        {"ISO88591", "\x88", 2, 0, -3, "?" + bytes({0}), 1},  // no line drawing in Latin 1
        {"ISO88591", bytes({0x9B, 0x21, 0x30, 0x21}), 2, 0, -3, "?" + bytes({0}), 1},
        {"ISO88591", bytes({0x9B, 0xC0, 0x80, 0x80}), 2, 0, -3, "?" + bytes({0}), 1},
        {"ISO88591", bytes({0x9B, 0xBF, 0xB0, 0x80}), 2, 0, -3, "?" + bytes({0}), 1},  // U+D800
        // A character Latin 1 lists beyond its eight-bit set: a blank, dropped when trailing.
        {"ISO88591", bytes({'a', 0x9B, 0xBC, 0xC0, 0x98}), 4, 0, -3, bytes({'a', ' ', 0, 0xEE}), 2},
        {"ISO88591", bytes({'a', 0x9B, 0xBC, 0xC0, 0x98}), 4, TSS_CONV_TRIM_BLANKS, -3,
         bytes({'a', 0, 0xEE, 0xEE}), 1},
        {"KANJIEUC", bytes({0x9B, 0x21, 0x30, 0x21}), 3, 0, 2, bytes({0xB0, 0xA1, 0}), 2},
        {"SHIFTJIS", bytes({0x9B, 0x21, 0x30, 0x21}), 3, 0, 2, bytes({0x88, 0x9F, 0}), 2},
        {"KANJIEUC", "\xE9", 3, 0, -3, bytes({euc_sub >> 8, euc_sub & 0xFF, 0}),
         2},  // a two-byte substitution
        {"KANJIEUC", bytes({'a', 0x9B, 0x21, 0x30, 0x21}), 2, 0, -2, bytes({'a', 0xEE}), 3},
        {"CP949", bytes({0x9B, 0xBE, 0xD8, 0x80}), 3, 0, 2, bytes({0xB0, 0xA1, 0}), 2},  // U+AC00
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + ": " + c.tss);
        CodeSet set(c.codeset);
        auto o =
            run<unsigned char, unsigned char>(TssConvertTssToNative, v8(c.tss), c.size, c.flags);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(written(o, c.size), c.native);
        EXPECT_EQ(o.r.target_used, c.target_used);
    }
    // Checked once after the loop because no row may report anything, including those that return
    // -3 or -2.
    EXPECT_TRUE(g_reports.empty());
}

// The mark queue on the way to Unicode: marks between two bases come out by class, stably,
// before the base that follows; with TSS_CONV_NO_MARK_ORDER in source order.
TEST_F(FromTssTest, CombiningMarksComeOutInClassOrder) {
    CodeSet set("ISO88598");
    // alef, qamats (class 18), hiriq (class 14), bet; the TSS high single bytes of ISO 8859-8.
    const auto text = v8("\xE0\xC8\xC4\xE1");
    // The source has class 18 before class 14, and the expected output swaps them: U+05B4 comes
    // before U+05B8. Without the terminator the result and the compared range are both exactly
    // four units.
    auto ordered =
        run<unsigned char, uint16_t>(TssConvertTssToUtf16, text, 8, TSS_CONV_NO_TERMINATOR);
    EXPECT_EQ(ordered.result, 4);
    EXPECT_EQ(std::vector<uint16_t>(ordered.target.begin(), ordered.target.begin() + 4),
              (std::vector<uint16_t>{0x05D0, 0x05B4, 0x05B8, 0x05D1}));
    auto as_is = run<unsigned char, uint16_t>(TssConvertTssToUtf16, text, 8,
                                              TSS_CONV_NO_TERMINATOR | TSS_CONV_NO_MARK_ORDER);
    EXPECT_EQ(std::vector<uint16_t>(as_is.target.begin(), as_is.target.begin() + 4),
              (std::vector<uint16_t>{0x05D0, 0x05B8, 0x05B4, 0x05D1}));
    // Marks still held when bad data ends the source are written before the terminator.
    auto bad = run<unsigned char, uint16_t>(TssConvertTssToUtf16, v8("\xE0\xC8\xC4\x9B"), 8);
    EXPECT_EQ(bad.result, TSS_CONV_BAD_DATA);
    EXPECT_EQ(std::vector<uint16_t>(bad.target.begin(), bad.target.begin() + 4),
              (std::vector<uint16_t>{0x05D0, 0x05B4, 0x05B8, 0}));
    // Native to UTF-16 bytes and to UTF-8 take the same way.
    auto bytes16 = run<unsigned char, unsigned char>(TssConvertNativeToUtf16Bytes, text, 10, 1);
    EXPECT_EQ(bytes16.result, 8);
    EXPECT_EQ(written(bytes16, 10), bytes({0x05, 0xD0, 0x05, 0xB4, 0x05, 0xB8, 0x05, 0xD1, 0, 0}));
    auto utf8 = run<unsigned char, unsigned char>(TssConvertNativeToUtf8, text, 16);
    EXPECT_EQ(utf8.result, 8);
    EXPECT_EQ(written(utf8, 9), "\xD7\x90\xD6\xB4\xD6\xB8\xD7\x91" + bytes({0}));
}

// A character without Unicode value that meets held marks is written as U+26A0 with -3, as on
// the direct route (never as U+0000).
TEST_F(FromTssTest, HeldCharacterWithoutUnicodeValueIsTheReplacement) {
    using Ctx = tssconv::Context<unsigned char, unsigned char>;
    const std::vector<unsigned char> source = {'x', 'x'};
    std::vector<unsigned char> target(16, 0xEE);
    TssConvertRequest r{2, -1, 16, 0, 0, 0, 0};
    Ctx c;
    c.init(source.data(), target.data(), r);
    // The same function is given to queue_base and to pump, so whatever leaves the queue is
    // written by one route, as UTF-8.
    auto emit = [&c](uint32_t v) { tssconv::Utf8Target::queued(c, v); };
    int step = 0;
    const tssmbs terminator[1] = {0};
    int result = tssconv::pump(
        c, r,
        [&](Ctx &ctx, unsigned char) {
            // The step takes its own character off the budget.
            --ctx.char_budget;
            // The first call puts U+0301 with class 230 into the queue. The second brings a base
            // without Unicode value while that mark is still held, so the mark comes out first as
            // CC 81 and the base follows as E2 9A A0.
            if (step++ == 0)
                ctx.hold_mark(0x0301, 230);
            else
                tssconv::queue_base(ctx, tssconv::kNoUnicode, emit);
        },
        emit, terminator, 1);
    EXPECT_EQ(result, TSS_CONV_SUBSTITUTED);
    EXPECT_EQ(std::string(target.begin(), target.begin() + 6), "\xCC\x81\xE2\x9A\xA0" + bytes({0}));
}

// --- UTF-16 sources ----------------------------------------------------------------------

TEST_F(FromTssTest, Utf16UnitsDecodeAndReport) {
    struct Case {
        std::vector<uint16_t> units;
        int32_t limit, flags;
        int result;
        std::string utf8;
        int32_t source_used, chars_done;
        // The U+ value is worked out from the pair even when it is broken, with a missing low unit
        // taken as 0. D83D gives 0x10000 + (0x3D << 10) = 0x1F400, and with 0041 after it the low
        // ten bits add up to 0x1F441.
        std::string report;
    } cases[] = {
        {{0xD83D, 0xDE00}, -1, 0, 4, "\xF0\x9F\x98\x80" + bytes({0}), 2, 1, ""},
        {{0xD83D, 0xDE00, 'a'}, 1, 0, 4, "\xF0\x9F\x98\x80" + bytes({0}), 2, 1, ""},
        {{0xD83D, 0xDE00},
         -1,
         TSS_CONV_MODIFIED_UTF8,
         6,
         "\xED\xA0\xBD\xED\xB8\x80\xC0\x80",
         2,
         1,
         ""},
        {{'a', 0, 'b'}, -1, TSS_CONV_STOP_AT_NUL, 1, bytes({'a', 0}), 2, 1, ""},
        {{0xFFFE, 0xE9}, -1, 0, 5, "\xEF\xBF\xBE\xC3\xA9" + bytes({0}), 2, 2, ""},
        {{0xDE00, 'a'},
         -1,
         0,
         -1,
         bytes({0}),
         1,
         0,
         "TssConvertUtf16ToUtf8|Incorrectly terminated sequence: DE00 (UTF-16 U+DE00)"},
        {{'a', 0xD83D},
         -1,
         0,
         -1,
         bytes({'a', 0}),
         2,
         1,
         "TssConvertUtf16ToUtf8|Premature end of data: D83D0000 (UTF-16 U+01F400)"},
        {{0xD83D, 'A'},
         -1,
         0,
         -1,
         bytes({0}),
         2,
         0,
         "TssConvertUtf16ToUtf8|Incorrectly terminated sequence: D83D0041 (UTF-16 U+01F441)"},
    };
    for (const Case &c : cases) {
        g_reports.clear();
        auto o = run<uint16_t, unsigned char>(TssConvertUtf16ToUtf8, c.units, 16, c.flags, c.limit);
        EXPECT_EQ(o.result, c.result) << c.report;
        EXPECT_EQ(written(o, c.utf8.size()), c.utf8);
        // In units, with the offending ones included. A low surrogate alone uses 1, while D83D
        // followed by A uses 2, because the second unit was read to find out that it does not
        // complete the pair.
        EXPECT_EQ(o.r.source_used, c.source_used);
        EXPECT_EQ(o.r.chars_done, c.chars_done);
        if (c.report.empty())
            EXPECT_TRUE(g_reports.empty());
        else
            EXPECT_EQ(g_reports, std::vector<std::string>{c.report});
    }
}

TEST_F(FromTssTest, Utf16BytesDecodeAndReport) {
    const std::string odd = "TssConvertUtf16BytesToUtf8|Premature end of data: %s";
    // source_used is in bytes here. The order flag changes the character itself: 41 00 is U+0041
    // with flags 0 and U+4100 with flags 1. A stop at a leading zero unit gives 0, an empty but
    // successful result.
    struct Case {
        std::string source;
        int32_t flags;
        int result;
        std::string utf8;
        int32_t source_used, chars_done;
        // A list, since one source can cause two reports. The comparison covers their order too:
        // the odd last byte is reported before the incomplete pair, although the pair stands
        // earlier in the source.
        std::vector<std::string> reports;
    } cases[] = {
        {bytes({0x41, 0}), 0, 1, bytes({'A', 0}), 2, 1, {}},
        {bytes({0x41, 0}), 1, 3, "\xE4\x84\x80" + bytes({0}), 2, 1, {}},  // U+4100
        {bytes({0x3D, 0xD8, 0x00, 0xDE}), 0, 4, "\xF0\x9F\x98\x80" + bytes({0}), 4, 1, {}},
        {bytes({0, 0, 0x41, 0}), TSS_CONV_STOP_AT_NUL, 0, bytes({0}), 2, 0, {}},
        {bytes({0, 0, 0x41, 0}), 0, 2, bytes({0, 'A', 0}), 4, 2, {}},
        {bytes({0x41, 0, 0x42}),
         0,
         -1,
         bytes({'A', 0}),
         3,
         1,
         {"TssConvertUtf16BytesToUtf8|Premature end of data: 42 (Byte sequentialized Word)"}},
        {bytes({0x3D, 0xD8}),
         0,
         -1,
         bytes({0}),
         2,
         0,
         {"TssConvertUtf16BytesToUtf8|Premature end of data: D83D0000 (UTF-16 U+01F400)"}},
        // A truncated pair is reported twice: the odd byte, then the missing low surrogate.
        {bytes({0x3D, 0xD8, 0x00}),
         0,
         -1,
         bytes({0}),
         3,
         0,
         {"TssConvertUtf16BytesToUtf8|Premature end of data: 00 (Byte sequentialized Word)",
          "TssConvertUtf16BytesToUtf8|Premature end of data: D83D0000 (UTF-16 U+01F400)"}},
        {bytes({0x00, 0xDE}),
         0,
         -1,
         bytes({0}),
         2,
         0,
         {"TssConvertUtf16BytesToUtf8|Incorrectly terminated sequence: DE00 (UTF-16 U+DE00)"}},
    };
    for (const Case &c : cases) {
        g_reports.clear();
        auto o = run<unsigned char, unsigned char>(TssConvertUtf16BytesToUtf8, v8(c.source), 16,
                                                   c.flags);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(written(o, c.utf8.size()), c.utf8);
        EXPECT_EQ(o.r.source_used, c.source_used);
        EXPECT_EQ(o.r.chars_done, c.chars_done);
        EXPECT_EQ(g_reports, c.reports);
    }
}

TEST_F(FromTssTest, Utf16IntoNativeAndTss) {
    CodeSet set("ISO88591");
    // The two hooks are plain global variables, so they are saved, changed and put back by hand.
    // The checks in between use EXPECT, which carries on after a failure. An ASSERT would leave
    // the function early and pass the changed hooks on to later tests.
    TssConvertAnswerFn del = TssConvertNativeDelHook, fffd = TssConvertNativeFffdHook;
    TssConvertNativeDelHook = nullptr;
    TssConvertNativeFffdHook = nullptr;
    // Seven units become six bytes, since the surrogate pair is one character and so one question
    // mark. U+00E9 has a Latin 1 code and passes through as E9.
    auto native = run<uint16_t, unsigned char>(
        TssConvertUtf16ToNative, {'a', 0x7F, 0xE9, 0xFFFD, 0x4E00, 0xD83D, 0xDE00}, 16);
    EXPECT_EQ(native.result, TSS_CONV_SUBSTITUTED);
    // U+007F and U+FFFD without hooks are "?" and no substitution; U+4E00 and U+1F600 are.
    EXPECT_EQ(written(native, 7), "a?\xE9???" + bytes({0}));
    TssConvertNativeDelHook = del;
    TssConvertNativeFffdHook = fffd;

    // Into TSS the UTF-T hook decides the form; the same bytes either way from units and pairs.
    TssConvertAnswerFn utf_t = TssConvertSetUtfTHook([] { return 1; });
    const std::vector<uint16_t> units = {0xE9, 0x2500, 0xD83D, 0xDE00};
    auto tss = run<uint16_t, tssmbs>(TssConvertUtf16ToTss, units, 16);
    EXPECT_EQ(tss.result, 9);
    EXPECT_EQ(std::string(tss.target.begin(), tss.target.begin() + 10),
              bytes({0x9B, 0xBC, 0x81, 0xE9, 0x88, 0x9B, 0xC3, 0xEC, 0x80, 0}));
    auto from_bytes = run<unsigned char, tssmbs>(
        TssConvertUtf16BytesToTss, v8(bytes({0, 0xE9, 0x25, 0, 0xD8, 0x3D, 0xDE, 0})), 16, 1);
    EXPECT_EQ(from_bytes.result, 9);
    // Compares the complete targets, unwritten units included, so both conversions must also stop
    // at the same place. This works because both runs use a size of 16.
    EXPECT_EQ(from_bytes.target, tss.target);
    TssConvertSetUtfTHook(utf_t);
}

// The hooks take no arguments, so the answer wanted for a row reaches hook() through this
// variable.
int g_hook_answer = 0;
int hook() {
    return g_hook_answer;
}

// The native replacement hooks: an answer that is no character of the code set becomes the code
// set's substitution character (0 would end the text), and every replacement is reported (-3).
TEST_F(FromTssTest, Utf16IntoNativeHookAnswers) {
    // Saved for the end of the test. One function serves both hooks below, and the source unit of
    // the row decides which of them is asked.
    TssConvertAnswerFn del = TssConvertNativeDelHook, fffd = TssConvertNativeFffdHook;
    TssConvertNativeDelHook = TssConvertNativeFffdHook = hook;
    std::string sjis_substitute;
    {
        // The selection is needed only to read the Shift JIS substitution code, and it is undone
        // at the end of the block, before the loop selects code sets of its own.
        CodeSet set("SHIFTJIS");
        const uint16_t code = tss_codeset_converter()->SubstitutionCharacter();
        sjis_substitute = bytes({code >> 8, code & 0xFF});
    }
    struct Case {
        const char *codeset;
        uint16_t unit;
        // An answer is a code in the native set, with the lead byte in the upper half when it has
        // two bytes. Under SHIFTJIS 0x82A0 and the single byte 0xB1 are accepted, while 0x82 alone
        // and 0x8200 are replaced. Answering 0x7F to U+007F keeps the character, so the result is
        // the length 3 and not -3.
        int answer;
        std::string native;  // between 'a' and 'b'
        int result;
    } cases[] = {
        {"ISO88591", 0x7F, 0, "?", -3},
        {"ISO88591", 0x7F, '~', "~", -3},
        {"ISO88591", 0x7F, 0x7F, "\x7F", 3},  // kept as it is: no replacement
        {"ISO88591", 0xFFFD, 0, "?", -3},
        {"ISO88591", 0xFFFD, '~', "~", -3},
        {"ISO88591", 0xFFFD, 1, " ", -3},
        {"SHIFTJIS", 0x7F, 0x82, sjis_substitute, -3},  // a lead byte alone
        {"SHIFTJIS", 0xFFFD, 0x82A0, bytes({0x82, 0xA0}), -3},
        {"SHIFTJIS", 0xFFFD, 0x8200, sjis_substitute, -3},
        {"SHIFTJIS", 0xFFFD, 0xB1, bytes({0xB1}), -3},
        {"SHIFTJIS", 0xFFFD, 0, sjis_substitute, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.codeset << " " << std::hex << c.unit << " " << c.answer);
        CodeSet set(c.codeset);
        // Set before the conversion, because the hook reads it while the conversion runs.
        g_hook_answer = c.answer;
        auto o = run<uint16_t, unsigned char>(TssConvertUtf16ToNative, {'a', c.unit, 'b'}, 16);
        EXPECT_EQ(o.result, c.result);
        // The b after the replacement shows that the text goes on behind it. A zero written for
        // the answer 0 would not match, as the compared range includes everything up to the final
        // terminator.
        const std::string expected = "a" + c.native + "b" + bytes({0});
        EXPECT_EQ(written(o, expected.size()), expected);
    }
    TssConvertNativeDelHook = del;
    TssConvertNativeFffdHook = fffd;
}

}  // namespace
