// The conversion pipeline through TssConvertNativeToTss: the target writer (room, terminator,
// blank trimming and padding, groups), the source bounds (length, character limit, NUL stop),
// the result codes and the error reports, and the hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_index.h"
#include "text/tss_error.h"

namespace {

// Reports caught by capture_report, each as "routine|message". SetUp and run() empty it, so run()
// sees just the reports of its own conversion.
std::vector<std::string> g_reports;

// Makes a code set current for the life of the object.
class CodeSet {
  public:
    // Selecting a set returns the index of the one it replaces, which the destructor selects
    // again. Give the object a name: an unnamed temporary would restore the old set at the end of
    // its own statement.
    explicit CodeSet(const char *name) : previous_(tss_codeset_select(tss_codeset_lookup(name))) {}
    ~CodeSet() { tss_codeset_select(previous_); }

  private:
    int previous_;
};

// The Unicode TSS character of `u`.
std::string u(uint32_t code_point) {
    // The four bytes carry no terminator, so the string is built with an explicit length.
    tssmbs out[4];
    TssUnicodeToTssChar(code_point, out);
    return std::string(reinterpret_cast<const char *>(out), 4);
}

// Formats at once, because the va_list cannot be used after the reporting call has returned. A
// message longer than 255 characters is cut by vsnprintf.
void capture_report(const char *routine, const char *format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_reports.push_back(std::string(routine) + "|" + text);
}

int utf_t_yes() {
    return 1;
}

// Kept apart from -1, which the cases pass through as a real request value for a source without a
// length bound.
constexpr int kSameAsSource = -2;  // source_length = the size of the source text

// One conversion and all it must leave behind. The three counters are checked on failures too.
// target_used is the size the text needs, not what was stored: "abcd" into two bytes stores "ab"
// but reports 4.
struct Case {
    const char *codeset;  // registry name of the current code set
    const char *name;
    std::string source;
    int32_t source_length;
    int32_t char_limit;
    uint32_t target_size;
    int32_t flags;
    // Bytes of text without the terminator on success, otherwise one of the TSS_CONV_ codes.
    int result;
    std::string target;  // the whole target after the call; 0xEE where nothing was written
    int32_t source_used;
    int32_t chars_done;
    uint32_t target_used;
    std::string report;  // "" when nothing is reported
};

// Saves the error and UTF-T hooks before each test and puts them back after it, so a test may
// install its own hook in its body without undoing that itself.
class TssConvertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reports.clear();
        previous_error_ = TssConvertSetErrorHook(capture_report);
        previous_utf_t_ = TssConvertSetUtfTHook(utf_t_yes);
    }
    void TearDown() override {
        TssConvertSetErrorHook(previous_error_);
        TssConvertSetUtfTHook(previous_utf_t_);
    }

    // Converts one case and checks the result, the target bytes, the request's counters and the
    // report. The target is filled with 0xEE beforehand, so that a byte left alone can be told
    // from a written zero.
    void run(const Case &c) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        // Lives to the end of run(), so the case's code set is current during the conversion and
        // the old one returns even when an ASSERT leaves early.
        CodeSet set(c.codeset);
        std::vector<unsigned char> source(c.source.begin(), c.source.end());
        source.push_back(0xFF);  // never read: a bound that is not respected shows here
        // Eight bytes more than the request admits to; they must still hold 0xEE afterwards.
        std::vector<tssmbs> target(c.target_size + 8, 0xEE);
        TssConvertRequest r{c.source_length == kSameAsSource ? static_cast<int32_t>(c.source.size())
                                                             : c.source_length,
                            c.char_limit,
                            c.target_size,
                            c.flags,
                            0,
                            0,
                            0};
        int result = TssConvertNativeToTss(source.data(), target.data(), &r);
        EXPECT_EQ(result, c.result);
        // Compares the whole room, not just the result's length, so a missing terminator, missing
        // padding or a stray write all show.
        EXPECT_EQ(std::string(target.begin(), target.begin() + c.target_size), c.target);
        EXPECT_EQ(std::string(target.begin() + c.target_size, target.end()), std::string(8, '\xEE'))
            << "written past the target";
        EXPECT_EQ(r.source_used, c.source_used);
        EXPECT_EQ(r.chars_done, c.chars_done);
        EXPECT_EQ(r.target_used, c.target_used);
        if (c.report.empty()) {
            EXPECT_TRUE(g_reports.empty());
        } else {
            // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on
            // an empty list.
            ASSERT_EQ(g_reports.size(), 1u);
            EXPECT_EQ(g_reports[0], c.report);
        }
    }

  private:
    TssConvertErrorFn previous_error_ = nullptr;
    TssConvertAnswerFn previous_utf_t_ = nullptr;
};

// Keeps NUL bytes inside the text: s("ab\0", 3) has three characters, whereas a string built from
// the bare literal would stop after "ab".
std::string s(const char *text, size_t n) {
    return std::string(text, n);
}
const std::string kE4 = "\xEE\xEE\xEE\xEE";

// The terminator is written only if a byte is left for it: "abc" in three bytes still succeeds
// with 3, and in four bytes gains the zero. A text that does not fit is still read to its end, so
// the counters tell the full size.
TEST_F(TssConvertTest, WriterAndSourceBounds) {
    // Trimmed blanks are read but not counted: "ab  " uses 4 source bytes and yields 2 characters.
    // A group that does not fit ends the writing: in the four-byte-group case 'a' leaves 3 bytes,
    // the group needs 4, and 'b' is not stored either, though target_used reaches 1 + 4 + 1 = 6.
    // Literals such as "a\xE9" "b" are split because 'b' is a hex digit and would join the escape.
    const Case cases[] = {
        {"ISO88591", "empty source", "", 0, -1, 4, 0, 0, s("\0", 1) + "\xEE\xEE\xEE", 0, 0, 0, ""},
        {"ISO88591", "empty source, no room", "", 0, -1, 0, 0, 0, "", 0, 0, 0, ""},
        {"ISO88591", "target size 0", "abc", kSameAsSource, -1, 0, 0, TSS_CONV_TOO_SMALL, "", 3, 3,
         3, ""},
        {"ISO88591", "room for part", "abcd", kSameAsSource, -1, 2, 0, TSS_CONV_TOO_SMALL, "ab", 4,
         4, 4, ""},
        {"ISO88591", "exact fit, no terminator", "abc", kSameAsSource, -1, 3, 0, 3, "abc", 3, 3, 3,
         ""},
        {"ISO88591", "terminator fits", "abc", kSameAsSource, -1, 4, 0, 3, s("abc\0", 4), 3, 3, 3,
         ""},
        {"ISO88591", "no terminator flag", "abc", kSameAsSource, -1, 5, TSS_CONV_NO_TERMINATOR, 3,
         "abc\xEE\xEE", 3, 3, 3, ""},
        {"ISO88591", "trim trailing blanks", "ab  ", kSameAsSource, -1, 6, TSS_CONV_TRIM_BLANKS, 2,
         s("ab\0", 3) + "\xEE\xEE\xEE", 4, 2, 2, ""},
        {"ISO88591", "inner blank kept", "a b", kSameAsSource, -1, 4, TSS_CONV_TRIM_BLANKS, 3,
         s("a b\0", 4), 3, 3, 3, ""},
        {"ISO88591", "withheld blanks past the room", "a  b", kSameAsSource, -1, 2,
         TSS_CONV_TRIM_BLANKS, TSS_CONV_TOO_SMALL, "a ", 4, 4, 4, ""},
        {"ISO88591", "pad", "ab", kSameAsSource, -1, 5, TSS_CONV_PAD_BLANKS, 2, "ab   ", 2, 2, 2,
         ""},
        {"ISO88591", "pad replaces withheld blanks", "ab  ", kSameAsSource, -1, 5,
         TSS_CONV_PAD_BLANKS | TSS_CONV_TRIM_BLANKS, 2, "ab   ", 4, 2, 2, ""},
        {"ISO88591", "stop at NUL", s("ab\0cd", 5), kSameAsSource, -1, 6, TSS_CONV_STOP_AT_NUL, 2,
         s("ab\0", 3) + "\xEE\xEE\xEE", 3, 2, 2, ""},
        {"ISO88591", "NUL is a character without the stop", s("ab\0cd", 5), kSameAsSource, -1, 6, 0,
         5, s("ab\0cd\0", 6), 5, 5, 5, ""},
        {"ISO88591", "unbounded source, NUL stop", s("ab\0", 3), -1, -1, 4, TSS_CONV_STOP_AT_NUL, 2,
         s("ab\0", 3) + "\xEE", 3, 2, 2, ""},
        {"ISO88591", "unbounded source, character limit", "abc", -1, 2, 4, 0, 2,
         s("ab\0", 3) + "\xEE", 2, 2, 2, ""},
        {"ISO88591", "character limit 1", "abc", kSameAsSource, 1, 4, 0, 1,
         s("a\0", 2) + "\xEE\xEE", 1, 1, 1, ""},
        // Characters of the code sets, in UTF-T mode.
        {"SHIFTJIS", "character limit 1 on a double-byte pair", "\x82\xA0\x82\xA2", kSameAsSource,
         1, 8, 0, 4, u(0x3042) + s("\0", 1) + "\xEE\xEE\xEE", 2, 1, 4, ""},
        {"ISO88591", "four-byte group with three bytes of room",
         "a\xE9"
         "b",
         kSameAsSource, -1, 4, 0, TSS_CONV_TOO_SMALL, "a\xEE\xEE\xEE", 3, 3, 6, ""},
        {"KANJIEUC", "bad unit ends the conversion",
         "a\x80"
         "b",
         kSameAsSource, -1, 4, 0, TSS_CONV_BAD_DATA, s("a\0", 2) + "\xEE\xEE", 2, 1, 1,
         "TssConvertNativeToTss|Incorrect scalar value: 80 (Kanji EUC: Japanese)"},
        {"KANJIEUC", "EUC half-width lead with a bad trail",
         "\x8E\xE0"
         "x",
         kSameAsSource, -1, 4, 0, TSS_CONV_BAD_DATA, s("\0", 1) + "\xEE\xEE\xEE", 2, 0, 0,
         "TssConvertNativeToTss|Incorrectly terminated sequence: 8EE0 (Kanji EUC: Japanese)"},
        {"KANJIEUC", "EUC pair", "\xA1\xA1", kSameAsSource, -1, 5, 0, 4, u(0x3000) + s("\0", 1), 2,
         1, 4, ""},
        {"SHIFTJIS", "Shift JIS ends with a lead byte", "a\x81", kSameAsSource, -1, 4, 0,
         TSS_CONV_BAD_DATA, s("a\0", 2) + "\xEE\xEE", 2, 1, 1,
         "TssConvertNativeToTss|Premature end of data: 8100 (Shift JIS to Kanji EUC: Japanese)"},
        {"SHIFTJIS", "Shift JIS lead byte before a blank", "\x81 a", kSameAsSource, -1, 4, 0,
         TSS_CONV_BAD_DATA, s("\0", 1) + "\xEE\xEE\xEE", 2, 0, 0,
         "TssConvertNativeToTss|Incorrectly terminated sequence: 8120 (Shift JIS to Kanji EUC: "
         "Japanese)"},
        {"SHIFTJIS", "a zero trail is an error, not a NUL stop", s("\x81\0a", 3), kSameAsSource, -1,
         4, TSS_CONV_STOP_AT_NUL, TSS_CONV_BAD_DATA, s("\0", 1) + "\xEE\xEE\xEE", 2, 0, 0,
         "TssConvertNativeToTss|Incorrectly terminated sequence: 8100 (Shift JIS to Kanji EUC: "
         "Japanese)"},
        {"SHIFTJIS", "half-width katakana is one byte", "\xB1", kSameAsSource, -1, 5, 0, 4,
         u(0xFF71) + s("\0", 1), 1, 1, 4, ""},
        {"SHIFTJIS", "unbounded source stops at the NUL", s("\x82\xA0\0\x82", 4), -1, -1, 8,
         TSS_CONV_STOP_AT_NUL, 4, u(0x3042) + s("\0", 1) + "\xEE\xEE\xEE", 3, 1, 4, ""},
    };
    for (const Case &c : cases) run(c);
}

// Converts `source` whole with the code set current; returns the text written (without the
// terminator) and leaves the result in *result.
std::string convert(const char *codeset, const std::string &source, int32_t flags, int *result) {
    // Must outlive the conversion below, which works with whatever code set is current.
    CodeSet set(codeset);
    // Four bytes for each source byte and one for the terminator, so the callers' texts fit and
    // the check on the terminator below has a byte to look at.
    std::vector<tssmbs> target(4 * source.size() + 1, 0xEE);
    TssConvertRequest r{static_cast<int32_t>(source.size()),
                        -1,
                        static_cast<uint32_t>(target.size()),
                        flags,
                        0,
                        0,
                        0};
    *result = TssConvertNativeToTss(reinterpret_cast<const unsigned char *>(source.data()),
                                    target.data(), &r);
    EXPECT_EQ(target[r.target_used], 0) << "terminator";
    // The length comes from target_used because the result may be TSS_CONV_SUBSTITUTED, which says
    // nothing about how much was written.
    return std::string(target.begin(), target.begin() + r.target_used);
}

// The Unicode value of byte `b` of a single-byte table.
uint32_t unicode_of(const TssCodeSetTable &table, unsigned char b) {
    // Local indexes of a single-byte table start at byte 0x80, so 0xE0 is entry 0x60. A byte below
    // 0x80 would wrap round to a large index and must not be passed. The tests take a value of 0
    // to mean that the byte has no Unicode character.
    return TssIndexToUnicode(TssLocalToIndex(&table, static_cast<uint16_t>(b - 0x80)));
}

// Marks are held until the next base character or the end of the source, then written in rising
// class order. Expected texts are built from the set's own table, so the test checks the order and
// not the table's contents.
TEST_F(TssConvertTest, CombiningMarksAreOrderedInUtfTMode) {
    // ISO 8859-8: 0xC0 and 0xC9 are marks of classes 10 and 19, 0xE0 and 0xE1 letters.
    const TssCodeSetTable &he = tss_table_hebrew;
    auto h = [&](unsigned char b) { return u(unicode_of(he, b)); };
    int result = 0;
    // 0xC9 (class 19) arrives before 0xC0 (class 10), and the pair is swapped when the letter 0xE1
    // releases it. Four characters of four bytes each make the result 16.
    EXPECT_EQ(convert("ISO88598", "\xE0\xC9\xC0\xE1", 0, &result),
              h(0xE0) + h(0xC0) + h(0xC9) + h(0xE1));
    EXPECT_EQ(result, 16);
    // With the flag the same bytes come out in source order.
    EXPECT_EQ(convert("ISO88598", "\xE0\xC9\xC0\xE1", TSS_CONV_NO_MARK_ORDER, &result),
              h(0xE0) + h(0xC9) + h(0xC0) + h(0xE1));
    // Before an ASCII base, and at the end of the source without a base after them.
    EXPECT_EQ(convert("ISO88598", "\xE0\xC9\xC0x\xC9\xC0", 0, &result),
              h(0xE0) + h(0xC0) + h(0xC9) + "x" + h(0xC0) + h(0xC9));
    // ISO 8859-11: 0xE8 and 0xE9 share class 107 and keep their order; 0xDA (class 9) goes first.
    const TssCodeSetTable &th = tss_table_thai;
    auto t = [&](unsigned char b) { return u(unicode_of(th, b)); };
    // Of the three marks 0xE9, 0xE8 and 0xDA, only 0xDA moves. The sort has to be stable, or the
    // two marks of equal class could change places.
    EXPECT_EQ(convert("ISO8859B", "\xA1\xE9\xE8\xDA\xA1", 0, &result),
              t(0xA1) + t(0xDA) + t(0xE9) + t(0xE8) + t(0xA1));
    // The same through the Windows twin of the Thai set.
    EXPECT_EQ(convert("CP874", "\xA1\xE9\xE8\xDA\xA1", 0, &result),
              t(0xA1) + t(0xDA) + t(0xE9) + t(0xE8) + t(0xA1));
}

// Searches the Hebrew table for a byte to test with instead of naming one, then sends it through
// both routes: behind a held mark, and alone.
TEST_F(TssConvertTest, CharacterWithoutUnicodeAfterHeldMarksIsReplaced) {
    // A valid ISO 8859-8 byte without a Unicode value, met while a mark is held.
    unsigned char none = 0;
    // The counter is wider than a byte so that it can pass 0xFF and end the loop; the search stops
    // at the first hit.
    for (unsigned b = 0x80; b <= 0xFF && none == 0; ++b)
        if (unicode_of(tss_table_hebrew, static_cast<unsigned char>(b)) == 0)
            none = static_cast<unsigned char>(b);
    // Without such a byte the rest of the test would convert a NUL and prove nothing.
    ASSERT_NE(none, 0);
    const TssCodeSetTable &he = tss_table_hebrew;
    // Letter, mark, the byte without a value, mark. That byte has to act as a base: it releases
    // the first mark, and the second one is held anew until the source ends.
    std::string source = std::string("\xE0\xC0") + static_cast<char>(none) + "\xC0";
    int result = 0;
    std::string out = convert("ISO88598", source, 0, &result);
    // U+26A0 stands in for the missing character, between the two marks, so nothing is lost or
    // moved.
    EXPECT_EQ(out, u(unicode_of(he, 0xE0)) + u(unicode_of(he, 0xC0)) + u(0x26A0) +
                       u(unicode_of(he, 0xC0)));
    EXPECT_EQ(result, TSS_CONV_SUBSTITUTED);
    // The missing value is 0 in the table; written out as it is, it would put a NUL into the text.
    EXPECT_EQ(out.find('\0'), std::string::npos);
    // The direct route, with no mark held, writes the same replacement.
    EXPECT_EQ(convert("ISO88598", std::string(1, static_cast<char>(none)), 0, &result), u(0x26A0));
    EXPECT_EQ(result, TSS_CONV_SUBSTITUTED);
}

int utf_t_no() {
    return 0;
}

// With the UTF-T hook answering 0, characters take the forms of the current set's TSS-side
// partner, one or four bytes long, instead of the Unicode form.
TEST_F(TssConvertTest, CodeSetModeWritesThePartnersForms) {
    // Replaces the hook that SetUp installed; TearDown still restores the one from before the
    // test.
    TssConvertSetUtfTHook(utf_t_no);
    // For CP1252, byte 0x80 becomes the single byte 0xA4 and 0x82 a four-byte group, 5 bytes in
    // all. In the Hebrew row marks stay unsorted without any flag, since ordering belongs to UTF-T
    // mode. The 0x7F row holds only while no hook for that character is installed.
    struct Row {
        const char *codeset;
        std::string source;
        std::string expected;
        int result;
    } rows[] = {
        {"ISO88591", "caf\xE9", "caf\xE9", 4},
        {"CP1252", "\x80\x82", "\xA4\x9B\x9C\x9D\x42", 5},  // euro at its ISO place; an addition
        {"SHIFTJIS", "\x82\xA0\xB1", "\x9B\x21\x24\x22\x9B\x23\x21\xB1", 8},
        {"KANJIEUC", "\xA1\xA1\x8E\xB1", "\x9B\x21\x21\x21\x9B\x23\x21\xB1", 8},
        {"ISO88598", "\xE0\xC9\xC0\xE1", "\xE0\xC9\xC0\xE1", 4},  // marks in source order
        {"ISO88591", "a\x85", "a?", TSS_CONV_SUBSTITUTED},        // no TSS form: the partner's "?"
        {"ISO88591", "a\x7F", "a\x7F", 2},  // no replacement hook for native bytes
    };
    for (const Row &r : rows) {
        int result = 0;
        EXPECT_EQ(convert(r.codeset, r.source, 0, &result), r.expected) << r.codeset;
        EXPECT_EQ(result, r.result) << r.codeset;
    }
}

// The request holds all the bounds, so without one the call must fail before it touches either
// buffer.
TEST_F(TssConvertTest, NullRequestIsRefused) {
    unsigned char source[1] = {'a'};
    tssmbs target[2];
    EXPECT_EQ(TssConvertNativeToTss(source, target, nullptr), TSS_CONV_BAD_DATA);
}

TEST_F(TssConvertTest, NullBuffersWithAnEmptyRequestAskTheUtfTHookOnce) {
    // Static because a lambda without captures, the kind that converts to a plain function
    // pointer, can still reach it.
    static int asked;
    // Set here and not only at its definition, so a repeated run of the test in one process starts
    // from zero again.
    asked = 0;
    TssConvertSetUtfTHook([] { return ++asked; });
    // Zero source length, character limit and target size: neither null pointer may be read or
    // written through.
    TssConvertRequest r{0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TssConvertNativeToTss(nullptr, nullptr, &r), 0);
    // The storage mode is asked for once in a call, even when there is nothing to convert.
    EXPECT_EQ(asked, 1);
}

// Installs the default hooks and calls them directly, without a conversion in between.
TEST(TssConvertHooks, DefaultErrorReportAndStorageMode) {
    // Static so that the captureless handler below can store the last message in it.
    static std::string text;
    TSSset_error_handler([](int, const char *t) {
        text = t;
        return 0;
    });
    TssConvertInstallHooks();
    // The error hook takes a va_list, which only a variadic function can make, hence this wrapper
    // around it.
    auto report = [&](const char *format, ...) {
        va_list args;
        va_start(args, format);
        TssConvertErrorHook("TssConvertNativeToTss", format, args);
        va_end(args);
    };
    report("Incorrect scalar value: %s", "80 (Kanji EUC: Japanese)");
    EXPECT_NE(text.find("*** Error in TssConvertNativeToTss:\nIncorrect scalar value: 80 "
                        "(Kanji EUC: Japanese):\n"),
              std::string::npos)
        << text;
    std::string long_detail(2000, 'x');
    report("%s", long_detail.c_str());  // cut, never overrun
    // The handler overwrites the text on each call, so this measures only the second report: 2000
    // characters of detail must come out as fewer than 700 in all.
    EXPECT_LT(text.size(), 700u);

    // Returns the mode it replaces, which is put back once both modes have been tried.
    int before = TssConvertSetStorageMode(TSS_STORAGE_UTF_T);
    EXPECT_EQ(TssConvertUtfTHook(), 1);
    TssConvertSetStorageMode(TSS_STORAGE_CODESET);
    EXPECT_EQ(TssConvertUtfTHook(), 0);
    TssConvertSetStorageMode(before);
    TSSset_error_handler(nullptr);
    // The hooks are globals shared by the whole test program. Left installed, they would change
    // tests that count on having none, such as the 0x7F row of CodeSetModeWritesThePartnersForms.
    TssConvertErrorHook = nullptr;
    TssConvertUtfTHook = nullptr;
    TssConvertNativeDelHook = TssConvertNativeFffdHook = nullptr;
    TssConvertTssDelHook = TssConvertTssFffdHook = nullptr;
}

}  // namespace
