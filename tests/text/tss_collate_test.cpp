// Collation, case and display width of TSS text.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/khu_root.h"
#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_collate.h"
#include "text/tss_index.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

const tssmbs *T(const char *s) {
    return reinterpret_cast<const tssmbs *>(s);
}

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

int quiet(int, const char *) {
    return 0;
}

class TssCollateTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2",
                  "ISO-8859-1: ISO88591, C\nja_JP: CP932, C\nel_GR: ISO88597, C\n"
                  "zh_CN: CP936, C\nen_WIN: CP1252, C\n");
    }
    void TearDown() override { TSSset_error_handler(nullptr); }
};

TEST_F(TssCollateTest, MbsNNCmpPadsWithBlanks) {
    struct Case {
        const char *a;
        int la;
        const char *b;
        int lb;
        int expected;
    } cases[] = {
        {"abc", 3, "abc  ", 5, 0},     {"ab", 2, "abc", 3, -1},
        {"abc", 3, "ab", 2, 1},        {"abc", -1, "abd", -1, -1},  // -1 reads up to the NUL
        {"abcdef", 3, "abcxyz", 3, 0}, {"abc", -1, "abc", 3, 0},
        {"ab\001", 3, "ab", 2, -1},  // a control character sorts before the padding blank
        {"", 0, "   ", 3, 0},          {"a\x9B\x21\x30\x21", -1, "a\x9B\x21\x30\x21  ", -1, 0},
    };
    for (bool latin1 : {false, true}) {
        if (latin1) {
            ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.a) + " / " + c.b);
            EXPECT_EQ(sign(TssMbsNNCmp(T(c.a), c.la, T(c.b), c.lb)), c.expected);
            EXPECT_EQ(sign(TssMbsNNCmp(T(c.b), c.lb, T(c.a), c.la)), -c.expected);
        }
    }
}

TEST_F(TssCollateTest, FastPathWeighsNonIsoCharactersAsBlanks) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    EXPECT_EQ(TssMbsNNCmp(T("a\x9B\x9C\x9D\x42"), -1, T("a "), -1), 0);
    EXPECT_EQ(TSSwc_weight(0x9B9C9D42u), 0x20u);
    EXPECT_EQ(TSSwc_weight(0xE9), 0xE9u);
    EXPECT_EQ(TSSwc_charcmp('a', 0xE9), -1);
}

TEST_F(TssCollateTest, DoubleByteWeightsPutOneByteCodesBeforeLeadBytes) {
    ASSERT_EQ(TSSsetlocale("ja_JP", quiet), 0);
    ASSERT_FALSE(TSSsingle_byte_seen());
    // 'z' (0x7A) weighs 0x7A << 24, a Kanji 0x889F weighs 0x889F << 16: 'z' sorts first, and a
    // half-width katakana (one byte 0xB1) after both lead bytes below it.
    EXPECT_EQ(TSSwc_weight('z'), 0x7Au << 24);
    EXPECT_EQ(sign(TssMbsNNCmp(T("z"), -1, T("\x9B\x21\x30\x21"), -1)), -1);
    EXPECT_EQ(sign(TssMbsNCmp(8, T("a\x9B\x21\x30\x21"), T("a\x9B\x21\x30\x22"))), -1);
    EXPECT_EQ(TssMbsNCmp(8, T("ab"), T("ab")), 0);
}

TEST_F(TssCollateTest, BinaryAndEmptyOperandRules) {
    EXPECT_EQ(TssBinaryNNCmp(T("ab"), T("ab  "), 2, 4), 1);
    EXPECT_EQ(TssBinaryNNCmp(T("ab"), T("ab x"), 2, 4), 0);
    EXPECT_EQ(TssBinaryNNCmp(T("ab"), T("ac"), 2, 2), 0);

    EXPECT_EQ(TssStrNCmp(T("a"), T("b"), 0, 0), 0);
    EXPECT_EQ(TssStrNCmp(T(""), T("b"), 5, 0), -1);
    EXPECT_EQ(TssStrNCmp(T(""), T(""), 5, 0), 0);
    EXPECT_EQ(TssStrNCmp(T("a"), T(""), 5, 1), 1);
    EXPECT_EQ(sign(TssStrNCmp(T("abc"), T("abd"), 2, 0)), 0);
    EXPECT_EQ(sign(TssStrNCmp(T("abc"), T("abd"), 3, 1)), -1);

    EXPECT_EQ(sign(TssStrNNCmp(T(""), 0, T("a"), 1)), -1);
    EXPECT_EQ(sign(TssStrNNCmp(T("a"), 1, T("abc"), 0)), 1);
    EXPECT_EQ(TssStrCaseCmp(T("ABC\xC9"), T("abc\xE9")), 0);
    EXPECT_EQ(sign(TssStrCmp(T("ABC"), T("abc"))), -1);
    EXPECT_EQ(TSSmbs_equal_n(2, T("ab\x9B\x21\x30\x21"), T("abc")), 1);
    EXPECT_EQ(TSSmbs_equal_n(3, T("ab\x9B\x21\x30\x21"), T("abc")), 0);
    EXPECT_EQ(TSSmbs_equal_n(9, T("ab"), T("ab")), 1);
}

TEST_F(TssCollateTest, SingleByteCodeSetsCompareInTheNativeForm) {
    ASSERT_EQ(TSSsetlocale("el_GR", quiet), 0);
    ASSERT_TRUE(TSSsingle_byte_seen());
    ASSERT_FALSE(TSSlatin1_fast_path());
    EXPECT_EQ(sign(TssStrNCmp(T("abc"), T("abd"), 3, 1)), -1);
    EXPECT_EQ(TssStrNCmp(T("abc"), T("abd"), 2, 1), 0);
    EXPECT_EQ(TssMbsNNCmpCase(T("ABC"), 3, T("abc"), 3, 1), 0);
    EXPECT_EQ(sign(TssMbsNNCmpCase(T("abd"), 3, T("ABC"), 3, 1)), 1);
    // A long operand grows the comparison buffers.
    const std::string long_a(5000, 'a'), long_b = std::string(4999, 'a') + "b";
    EXPECT_EQ(sign(TssMbsNCmpNative(T(long_a.c_str()), T(long_b.c_str()), 5000)), -1);
}

TEST_F(TssCollateTest, CaseConversionThroughTheTables) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    tssmbs text[] = {'a', 'b', 'c', 0xE9, 0xFF, 0xF7, 0};
    EXPECT_EQ(TssStringConvertCase(text, 7, 1), 0);
    const tssmbs upper[] = {'A', 'B', 'C', 0xC9, 0xFF, 0xF7, 0};
    EXPECT_EQ(std::memcmp(text, upper, sizeof upper), 0);
    EXPECT_EQ(TssStringConvertCase(text, 2, 0), 0);  // only n bytes
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(text[2], 'C');

    // A four-byte character in the middle is kept whole.
    tssmbs mixed[] = {'x', 0x9B, 0x21, 0x30, 0x21, 'y', 0xE9, 0};
    TssStringConvertCase(mixed, 8, 1);
    const tssmbs mixed_upper[] = {'X', 0x9B, 0x21, 0x30, 0x21, 'Y', 0xC9, 0};
    EXPECT_EQ(std::memcmp(mixed, mixed_upper, sizeof mixed_upper), 0);

    // ASCII classes come from the runtime whatever the tables hold.
    TSSset_toupper('a', 0);
    EXPECT_EQ(TssIsLower(T("a")), 1);
    EXPECT_EQ(TssIsUpper(T("a")), 0);
    EXPECT_EQ(TssIsLower(T("\xE9")), 1);
    EXPECT_EQ(TssIsUpper(T("\xC9")), 1);
    EXPECT_EQ(TssIsLower(T("\x9B\x21\x30\x21")), 0);
}

// The TSS text of native codes of the current code set, each one character.
std::string tss_of_native(std::initializer_list<uint16_t> codes) {
    std::string s;
    for (uint16_t code : codes) {
        tssmbs bytes[5] = {};
        bytes[TSSwc2mbs(TSSnative2wc(code), bytes)] = 0;
        s += reinterpret_cast<char *>(bytes);
    }
    return s;
}

// Once a single-byte code set has been current, the case tables reach four-byte characters
// through their native codes. The bytes of a two-byte code are no case: a Kanji whose trail byte
// is a letter keeps its own case, and two such Kanji stay different when case is ignored.
TEST_F(TssCollateTest, CaseLeavesTwoByteCodesAlone) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    ASSERT_EQ(TSSsetlocale("ja_JP", quiet), 0);
    ASSERT_TRUE(TSSsingle_byte_seen());
    ASSERT_FALSE(TSSlatin1_fast_path());
    // 89 61 and 88 E9: trail bytes 'a' and Latin-1 e-acute; 89 41 and 88 C9 their "upper case".
    const std::string lower = tss_of_native({0x8961, 0x88E9});
    const std::string upper = tss_of_native({0x8941, 0x88C9});
    ASSERT_EQ(lower.size(), 8u);
    ASSERT_NE(lower, upper);

    std::string text = lower;
    EXPECT_EQ(TssStringConvertCase(reinterpret_cast<tssmbs *>(text.data()), 8, 1), 0);
    EXPECT_EQ(text, lower);
    text = upper;
    EXPECT_EQ(TssStringConvertCase(reinterpret_cast<tssmbs *>(text.data()), 8, 0), 0);
    EXPECT_EQ(text, upper);
    text = "a" + lower + "b";
    EXPECT_EQ(TssStringConvertCase(reinterpret_cast<tssmbs *>(text.data()), 10, 1), 0);
    EXPECT_EQ(text, "A" + lower + "B");

    // Half-width katakana 0xC9 is one byte; its Latin-1 "lower case" 0xE9 is a lead byte here.
    const tsswc katakana = TSSnative2wc(0xC9);
    ASSERT_GT(katakana, 0xFFu);
    EXPECT_EQ(TSSwc_tolower(katakana), katakana);
    EXPECT_EQ(TSSwc_toupper(TSSnative2wc(0x8961)), TSSnative2wc(0x8961));

    // Case-insensitive comparisons in the native form.
    const std::string kanji_e940 = tss_of_native({0xE940});
    const std::string katakana_at = tss_of_native({0xC9}) + "@";
    struct Case {
        std::string a, b;
        int expected;  // sign with case ignored
    } cases[] = {
        {lower, upper, 1},  // 89 61 after 89 41
        {tss_of_native({0x8961}), tss_of_native({0x8941}), 1},
        {kanji_e940, katakana_at, 1},  // lead byte E9 against the one-byte C9
        {"x" + lower, "X" + lower, 0},
        {lower + "Q", lower + "q", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
        EXPECT_EQ(sign(TssStrCaseCmp(T(c.a.c_str()), T(c.b.c_str()))), c.expected);
        EXPECT_EQ(sign(TssStrCaseCmp(T(c.b.c_str()), T(c.a.c_str()))), -c.expected);
        EXPECT_EQ(sign(TssStrNNCaseCmp(T(c.a.c_str()), static_cast<int>(c.a.size()), T(c.b.c_str()),
                                       static_cast<int>(c.b.size()))),
                  c.expected);
        EXPECT_EQ(sign(TssMbsNNCmpCase(T(c.a.c_str()), -1, T(c.b.c_str()), -1, 1)), c.expected);
    }
}

// A four-byte character whose native code is one byte follows the tables; white space is a
// one-byte code's bit, never the trail byte of a two-byte code.
TEST_F(TssCollateTest, WideCaseAndSpace) {
    ASSERT_EQ(TSSsetlocale("en_WIN", quiet), 0);
    ASSERT_TRUE(TSSsingle_byte_seen());
    // CP1252 S-caron 0x8A / s-caron 0x9A: characters outside ISO 8859-1, four bytes in TSS.
    TSSset_toupper(0x9A, 0x8A);
    TSSset_tolower(0x8A, 0x9A);
    const tsswc small = TSSnative2wc(0x9A), capital = TSSnative2wc(0x8A);
    ASSERT_GT(small, 0xFFu);
    ASSERT_NE(small, capital);
    EXPECT_EQ(TSSwc_toupper(small), capital);
    EXPECT_EQ(TSSwc_tolower(capital), small);
    EXPECT_EQ(TSSwc_toupper(capital), capital);
    EXPECT_EQ(TSSwc_toupper('a'), static_cast<tsswc>('A'));
    EXPECT_EQ(TSSwc_tolower(0xC9), 0xE9u);
    EXPECT_EQ(TSSwc_toupper(0x9B210000u), 0x9B210000u);  // not a character: unchanged

    EXPECT_NE(TSSwc_isspace(' '), 0);
    EXPECT_NE(TSSwc_isspace('\t'), 0);
    EXPECT_EQ(TSSwc_isspace('a'), 0);
    EXPECT_EQ(TSSwc_isspace(small), 0);

    // GBK 81 A0 has the trail byte A0, which this locale counts as white space.
    ASSERT_EQ(TSSsetlocale("zh_CN", quiet), 0);
    TSSset_space(0xA0);
    ASSERT_NE(TSSwc_isspace(0xA0), 0);
    const tsswc ideograph = TSSnative2wc(0x81A0);
    ASSERT_GT(ideograph, 0xFFu);
    EXPECT_EQ(TSSwc_isspace(ideograph), 0);
    tsswc wcs[] = {'a', ideograph, ' ', 0xA0, 0};
    TSSwcs_rtrim(wcs);
    EXPECT_EQ(wcs[1], ideograph);
    EXPECT_EQ(wcs[2], 0u);
}

TEST_F(TssCollateTest, CaseFoldingComparisons) {
    ASSERT_EQ(TSSsetlocale("ja_JP", quiet), 0);
    EXPECT_EQ(TssMbsNNCmpCase(T("ABC"), 3, T("abc"), 3, 1), 0);
    EXPECT_NE(TssMbsNNCmpCase(T("ABC"), 3, T("abc"), 3, 0), 0);
    EXPECT_EQ(sign(TssMbsNNCmpCase(T("ab"), 2, T("abc"), 3, 0)), -1);
    EXPECT_EQ(TSSstrncasecmp_raw2(T("ABc"), 3, T("abC"), 3), 0);
}

TEST_F(TssCollateTest, WidthsInCodeSetMode) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    struct Case {
        const char *text;
        int n;
        int width;
    } cases[] = {
        {"\x1b\x05"
         "ab",
         -1, 2},  // ESC + one byte
        {"\x1b\x14"
         "xyab",
         -1, 2},  // ESC 20 + two bytes
        {"\x1b\x16"
         "pq\x22"
         "zz"
         "a",
         -1, 1},  // ESC 22, two bytes, length 0x22: two more
        {"caf\xE9", -1, 4},
        {"a\x01\x7F\x8B"
         "b",
         -1, 2},              // control and CF bytes count 0
        {"\x80\x8A", -1, 2},  // line drawing counts 1
        {"abcdef", 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const int n = c.n < 0 ? static_cast<int>(std::strlen(c.text)) : c.n;
        EXPECT_EQ(TSSmbswidth_n(T(c.text), n), c.width);
    }
    ASSERT_EQ(TSSsetlocale("ja_JP", quiet), 0);
    EXPECT_EQ(TSSmbswidth_n(T("\x9B\x21\x30\x21"), 4), 2);  // a Kanji takes two columns
    EXPECT_EQ(TSSwc_width(0x9B213021u), 2);
}

TEST_F(TssCollateTest, WidthArraysAndFitting) {
    ASSERT_EQ(TSSsetlocale("ja_JP", quiet), 0);
    const tsswc wcs[] = {'a', 0x9B213021u, 'b', 0x1b, 0x05, 'c', 0};
    EXPECT_EQ(TSSwcs_width(wcs, 6), 5);
    // A count past the array's 0 is bounded by the array, not turned into a huge buffer.
    EXPECT_EQ(TSSwcs_width(wcs, INT_MAX), 5);
    int sum = -1;
    EXPECT_EQ(TSSwcs_width_pos(wcs, 3, &sum), 2);  // 'b' would make 4
    EXPECT_EQ(sum, 3);
    EXPECT_EQ(TSSwcs_width_pos(wcs, 10, &sum), -1);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(TSSwcs_count_width(wcs, 2), 1);
    EXPECT_EQ(TSSmbs_count_width(T("ab\x9B\x21\x30\x21"), 3), 2);

    tssmbs out[16];
    TssFitWidth fit{};
    fit.max_bytes = 4;  // no room for the whole Kanji after 'a'
    fit.max_width = 10;
    EXPECT_EQ(TSSmbs_fit_width(T("a\x9B\x21\x30\x21"), out, &fit), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "a");

    fit = TssFitWidth{};
    fit.max_bytes = sizeof out;
    fit.max_width = 3;
    fit.drop_escapes = 1;
    fit.pad_blanks = 1;
    EXPECT_EQ(TSSmbs_fit_width(T("\x1b\x05"
                                 "ab"),
                               out, &fit),
              3);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "ab ");
    EXPECT_EQ(fit.end, out + 3);

    fit = TssFitWidth{};
    fit.max_bytes = sizeof out;
    fit.max_width = 2;
    fit.fill_byte = '>';
    EXPECT_EQ(TSSmbs_fit_width(T("a\x9B\x21\x30\x21"), out, &fit), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "a>");
}

TEST_F(TssCollateTest, UtfTModeGoesToIcu) {
    khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    ASSERT_EQ(TSSget_mbstore_mode(), 2);
    EXPECT_FALSE(TSSlatin1_fast_path());
    EXPECT_EQ(TssMbsNNCmp(T("abc"), 3, T("abc  "), 5), 0);
    EXPECT_EQ(sign(TssMbsNNCmp(T("ab"), 2, T("abc"), 3)), -1);
    tssmbs ideograph[8] = {};
    ASSERT_EQ(TssUnicodeToTssChar(0x4E00, ideograph), 4);
    EXPECT_EQ(TSSmbswidth_n(ideograph, 4), 2);
    tssmbs e_acute[8] = {};
    TssUnicodeToTssChar(0xE9, e_acute);
    e_acute[4] = 'x';
    EXPECT_EQ(TssStringConvertCase(e_acute, 5, 1), 0);
    tssmbs expected[8] = {};
    TssUnicodeToTssChar(0xC9, expected);
    expected[4] = 'X';
    EXPECT_EQ(std::memcmp(e_acute, expected, 5), 0);
}

}  // namespace
