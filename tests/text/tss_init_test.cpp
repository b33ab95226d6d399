// Start-up of the text layer: the mbstore file, locale selection, the settings derived from the
// mode and code set, and the exported conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "support/khu_root.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_index.h"
#include "text/tss_init.h"
#include "text/tss_locale.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

std::vector<std::string> g_reports;

int capture(int, const char *text) {
    g_reports.push_back(text);
    return 0;
}

bool reported(const std::string &part) {
    for (const std::string &r : g_reports)
        if (r.find(part) != std::string::npos) return true;
    return false;
}

const char kLocales[] =
    "# locales of the test installation\n"
    "ISO-8859-1: ISO88591, C\n"
    "de_DE: CP1252, C\n"
    "ja_JP: CP932; NULL\n"
    "el_GR: ISO88597, POSIX\n";

class TssInitTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        g_reports.clear();
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", kLocales);
    }
    void TearDown() override { TSSset_error_handler(nullptr); }
};

TEST_F(TssInitTest, MbstoreLinesGiveModeLevelAndCodeSet) {
    struct Case {
        const char *line;  // null: no file
        int mode;
        int level;
        const char *codeset;
    } cases[] = {
        {"UTF-T:3:ISO-8859-7\n", 2, 3, "ISO-8859-7"},
        {"UTF-T:12:X\n", 2, 6, "ISO-8859-1"},  // level clamped, two-digit level: no name
        {"UTF-T\n", 2, 0, "ISO-8859-1"},
        {"*:2\n", 1, 2, "ISO-8859-1"},
        {"something else\n", 1, 0, "ISO-8859-1"},
        {nullptr, 1, 0, "ISO-8859-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line != nullptr ? c.line : "(no file)");
        if (c.line != nullptr)
            khu.write("lib/tss_mbstore6.2", c.line);
        else
            std::remove(khu.at("lib/tss_mbstore6.2").c_str());
        TSSreset_mbstore();
        EXPECT_EQ(TSSget_mbstore_mode(), c.mode);
        EXPECT_EQ(TSSget_mbstore_level(), c.level);
        EXPECT_EQ(TSSget_internal_factor(), 4 * c.level + 4);
        EXPECT_EQ(TSSget_database_factor(), 4 * c.level + 4);
        EXPECT_STREQ(TSSget_default_codeset_name(), c.codeset);
        EXPECT_EQ(TssConvertGetStorageMode(), c.mode);  // the conversion engine follows
    }
}

TEST_F(TssInitTest, UnknownLocaleMakesLatin1Current) {
    ASSERT_EQ(TSSsetlocale("de_DE", capture), 0);
    EXPECT_STREQ(tss_codeset_current_name(), "CP1252");
    EXPECT_FALSE(TSSlatin1_fast_path());
    EXPECT_FALSE(TSSlocale_is_defaulted());

    EXPECT_EQ(TSSsetlocale("xx_XX", capture), 0);
    EXPECT_EQ(tss_codeset_current(), 0);
    EXPECT_STREQ(TSScurrent_locale_name(), "ISO-8859-1");
    EXPECT_TRUE(TSSlocale_is_defaulted());
    EXPECT_TRUE(TSSlatin1_fast_path());
    EXPECT_TRUE(g_reports.empty());

    // A named locale again leaves the defaulted state.
    ASSERT_EQ(TSSsetlocale("ja_JP", capture), 0);
    EXPECT_STREQ(tss_codeset_current_name(), "CP932");
    EXPECT_FALSE(TSSlocale_is_defaulted());
    EXPECT_EQ(TSSclear_default_locale(), -1);
}

TEST_F(TssInitTest, MissingLocaleFileFailsStartUp) {
    std::remove(khu.at("lib/tss_locale6.2").c_str());
    EXPECT_EQ(TSSsetlocale("de_DE", capture), -1);
    EXPECT_TRUE(reported("Can't open lib/tss_locale6.2"));
    EXPECT_FALSE(TSSis_initialized());
    EXPECT_EQ(tss_codeset_current(), 0);
    // Once the file is there, start-up succeeds.
    khu.write("lib/tss_locale6.2", kLocales);
    EXPECT_EQ(TSSsetlocale("de_DE", capture), 0);
    EXPECT_TRUE(TSSis_initialized());
}

TEST_F(TssInitTest, NlsLocaleTheRuntimeRefusesIsAnError) {
    khu.write("lib/tss_locale6.2", "bad: ISO88591, no_such_locale.x\n");
    EXPECT_EQ(TSSsetlocale("bad", capture), -1);
    EXPECT_TRUE(
        reported("(bad) *** Error in TSSsetlocale:\nCan't set NLS locale 'no_such_locale.x'"));
    // Later reports name the locale in force.
    g_reports.clear();
    tss_error(TSS_SEV_WARNING, nullptr, 40);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "(bad) Incomplete multibyte character\n");
}

TEST_F(TssInitTest, HooksAreInstalledAtStartUp) {
    TssConvertErrorFn saved_error = TssConvertErrorHook;
    ASSERT_EQ(TSSsetlocale("ja_JP", capture), 0);
    EXPECT_EQ(TssConvertErrorHook, &tss_convert_error_report);
    ASSERT_NE(TssConvertUtfTHook, nullptr);
    EXPECT_EQ(TssConvertUtfTHook(), 0);  // no mbstore file: code-set mode
    // A double-byte code set allows no high ascii: the delete character becomes '~'.
    EXPECT_EQ(TssConvertTssDelHook(), 0x7E);
    EXPECT_EQ(TssConvertNativeDelHook(), 0x7E);
    EXPECT_EQ(TssConvertTssFffdHook(), 0);
    TssConvertSetErrorHook(saved_error);
}

TEST_F(TssInitTest, UltimatesFollowModeAndCodeSet) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", capture), 0);
    EXPECT_EQ(TSShigh_ascii_allowed(), 1);
    EXPECT_EQ(TssStringGetUltimValue(2), 0u);  // unchanged while high ascii is allowed

    TSSset_mbstore_mode(2);
    TSSset_ultimates();
    EXPECT_EQ(TssStringGetUltimValue(0), 0x9BBFFFF8u);
    EXPECT_EQ(TssStringGetUltimValue(1), 0x9BBFFFF8u);
    EXPECT_EQ(TssStringGetUltimValue(2), 0x5Au);
    EXPECT_EQ(TssStringGetUltimValue(5), 0x20u);
    EXPECT_EQ(TSSget_native_ultimate(2), 0x5A);
    EXPECT_EQ(TSSget_native_ultimate(0), 0);
}

TEST_F(TssInitTest, HighAsciiToleranceFollowsResourceOrMode) {
    al_register_resource_table(al_general_resources());
    struct Case {
        const char *value;
        int mode;
        int expected;
    } cases[] = {{"-1", 1, 1}, {"-1", 2, 0}, {"0", 1, 0}, {"1", 2, 1}, {"7", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " mode " + std::to_string(c.mode));
        ASSERT_EQ(al_set_resource("high_ascii_tolerance", c.value, 1), 0);
        TSSset_mbstore_mode(c.mode);
        TSSset_high_ascii_tolerance(-1);
        EXPECT_EQ(TSSget_high_ascii_tolerance(), c.expected);
    }
}

TEST_F(TssInitTest, MaximallyCollatingPointsComeFromResources) {
    al_init("tssinit");
    al_resource_set_insertion(1);
    khu.write("lib/defaults/all",
              "MaximallyCollatingIso88597Point: 300\n"
              "MaximallyCollatingIso8859Point: 250\n");
    ASSERT_GE(al_load_resources_insert("lib/defaults/all"), 0);
    ASSERT_EQ(TSSsetlocale("el_GR", capture), 0);
    EXPECT_EQ(tss_codeset_get_max_collating(), 300 & 0xFF);  // the low byte
    tss_codeset_select(tss_codeset_lookup("ISO88592"));
    EXPECT_EQ(tss_codeset_get_max_collating(), 250);  // the general value
}

TEST_F(TssInitTest, Latin1FastPathCopiesBytes) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", capture), 0);
    ASSERT_TRUE(TSSlatin1_fast_path());
    unsigned char target[8];
    std::memset(target, 'x', sizeof target);
    EXPECT_EQ(
        TSSextmbs_n2tssmbs_n(target, reinterpret_cast<const unsigned char *>("abc"), 10, 2, 0), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(target), 3), std::string("ab\0", 3));
    EXPECT_EQ(target[3], 'x');

    const unsigned char latin1[] = {'c', 'a', 'f', 0xE9, 0};
    EXPECT_EQ(TSSextmbs_n2tssmbs_n(target, latin1, -1, 7, 0), 4);
    EXPECT_EQ(std::memcmp(target, latin1, 5), 0);
}

TEST_F(TssInitTest, ExportedConversionResultsAndKeepPartial) {
    ASSERT_EQ(TSSsetlocale("ja_JP", capture), 0);
    ASSERT_FALSE(TSSlatin1_fast_path());
    unsigned char target[32];

    // A lead byte with nothing after it is bad data: -1, or what was written with keep-partial.
    const unsigned char cut[] = {'a', 'b', 0x82, 0};
    EXPECT_EQ(TSSextmbs_n2tssmbs_n(target, cut, 3, sizeof target, 0), -1);
    const int kept = TSSextmbs_n2tssmbs_n(target, cut, 3, sizeof target, 1);
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(std::memcmp(target, "ab", 2), 0);

    // Bad data after the target is full: keep-partial gives the bytes that are in the target,
    // never more than its size; a four-byte character that did not fit is not counted.
    struct Partial {
        std::string source;
        int target_size;
        int written;
    } partials[] = {{"abcdef\x82", 3, 3},
                    {"ab\x88\x9F"
                     "cd\x82",
                     3, 2},
                    {"ab\x88\x9F"
                     "cd\x82",
                     7, 7}};
    for (const Partial &p : partials) {
        SCOPED_TRACE(p.source.size() + p.target_size);
        std::memset(target, 'x', sizeof target);
        const auto *source = reinterpret_cast<const unsigned char *>(p.source.data());
        EXPECT_EQ(TSSextmbs_n2tssmbs_n(target, source, static_cast<int>(p.source.size()),
                                       p.target_size, 1),
                  p.written);
        EXPECT_EQ(std::memcmp(target, "ab", 2), 0);
        EXPECT_EQ(target[p.target_size], 'x');
    }

    // A target too small: warning 41 with the sizes, -1 whatever keep-partial says.
    g_reports.clear();
    const unsigned char text[] = "abcdef";
    EXPECT_EQ(TSSextmbs_n2tssmbs_n(target, text, 6, 3, 1), -1);
    EXPECT_TRUE(reported("Target string (3) not big enough (source 6)"));

    // Success returns the bytes written; a Kanji character becomes four TSS bytes.
    const unsigned char kanji[] = {'a', 0x88, 0x9F, 0};
    EXPECT_EQ(TSSextmbs_n2tssmbs_n(target, kanji, 3, sizeof target, 0), 5);
    EXPECT_EQ(target[1], 0x9B);
    EXPECT_EQ(target[5], 0);

    // Null arguments are refused, not followed.
    EXPECT_EQ(TSSextmbs_n2tssmbs_n(nullptr, text, 6, 3, 0), -1);
    EXPECT_EQ(TSStssmbs_n2extmbs_n(target, nullptr, 6, 3), -1);
}

TEST_F(TssInitTest, ConversionsFromTssAndUtf16) {
    ASSERT_EQ(TSSsetlocale("ja_JP", capture), 0);
    unsigned char target[32];

    // TSS into the current code set: a Kanji character becomes its two Shift JIS bytes.
    const unsigned char kanji[] = {'a', 0x9B, 0x21, 0x30, 0x21, 0};
    ASSERT_EQ(TSStssmbs_n2extmbs_n(target, kanji, 5, sizeof target), 3);
    EXPECT_EQ(target[1], 0x88);
    EXPECT_EQ(target[2], 0x9F);
    // A character the code set lacks is substituted: -3 and warning 29.
    unsigned char thai[8] = {'a'};
    ASSERT_EQ(TssUnicodeToTssChar(0x0E01, thai + 1), 4);
    g_reports.clear();
    EXPECT_EQ(TSStssmbs_n2extmbs_n(target, thai, 5, sizeof target), -3);
    EXPECT_TRUE(reported("Can't convert EXT character 0x0"));
    // Too small a target: -1 and warning 41.
    g_reports.clear();
    EXPECT_EQ(TSStssmbs_n2extmbs_n(target, kanji, 5, 2), -1);
    EXPECT_TRUE(reported("Target string (2) not big enough (source 5)"));

    // UTF-16 bytes, low byte first (flags 0) or high byte first (flags 1).
    const unsigned char utf16le[] = {'a', 0, 'b', 0};
    ASSERT_EQ(TSSunicode_n2tssmbs_n(target, utf16le, sizeof target, 4, 0), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(target), 2), "ab");
    const unsigned char odd[] = {'a', 0, 'b'};
    EXPECT_EQ(TSSunicode_n2tssmbs_n(target, odd, sizeof target, 3, 0), -1);
    ASSERT_EQ(TSStssmbs_n2unicode_n(target, reinterpret_cast<const unsigned char *>("ab"),
                                    sizeof target, 2, 1),
              4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(target), 4), std::string("\0a\0b", 4));
}

// The default replacement hooks never cut the text: where their character is 0 (code-set mode
// answers 0 for U+FFFD, and for U+007F while high ascii is allowed) "?" is written, and the
// replacement is reported as a substitution.
TEST_F(TssInitTest, DefaultReplacementHooksKeepTheTextWhole) {
    struct Case {
        const char *locale;
        bool utf_t;
        uint16_t unit;
        std::string tss;         // between 'a' and 'b'
        bool native_substitute;  // the native form has the code set's substitution character
    } cases[] = {
        {"ISO-8859-1", false, 0xFFFD, "?", true},
        {"ISO-8859-1", false, 0x007F, "?", true},
        {"ja_JP", false, 0xFFFD, "?", true},
        {"ja_JP", false, 0x007F, "~", false},
        {"ISO-8859-1", true, 0xFFFD, "\x9B\xBF\xFF\xF8", true},
        {"ISO-8859-1", true, 0x007F, "Z", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.utf_t << " " << std::hex << c.unit);
        TSSreset_state();
        if (c.utf_t) khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
        ASSERT_EQ(TSSsetlocale(c.locale, capture), 0);
        // "a", the unit, "b" as UTF-16 bytes, low byte first.
        const unsigned char source[] = {
            'a', 0, static_cast<unsigned char>(c.unit), static_cast<unsigned char>(c.unit >> 8),
            'b', 0};
        unsigned char target[16];
        std::memset(target, 0xEE, sizeof target);
        g_reports.clear();
        EXPECT_EQ(TSSunicode_n2tssmbs_n(target, source, sizeof target, 6, 0), -3);
        EXPECT_TRUE(reported("Can't convert EXT character 0x0"));
        const std::string expected = "a" + c.tss + "b";
        EXPECT_EQ(std::string(reinterpret_cast<char *>(target), expected.size() + 1),
                  expected + '\0');

        // Into the native form the code set's substitution character stands for a 0.
        std::string native = c.tss;
        if (c.native_substitute) {
            const uint16_t code = tss_codeset_converter()->SubstitutionCharacter();
            native = code <= 0xFF ? std::string(1, static_cast<char>(code))
                                  : std::string{static_cast<char>(code >> 8),
                                                static_cast<char>(code & 0xFF)};
        }
        const uint16_t units[] = {'a', c.unit, 'b'};
        TssConvertRequest r{3, -1, sizeof target, 0, 0, 0, 0};
        EXPECT_EQ(TssConvertUtf16ToNative(units, target, &r), TSS_CONV_SUBSTITUTED);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(target)), "a" + native + "b");
    }
}

TEST_F(TssInitTest, BlankUnconvertibleMarksWhatTheCodeSetLacks) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", capture), 0);
    unsigned char text[] = {'a', 0x9B, 0x21, 0x30, 0x21, 'b', 0xE9, 0};
    EXPECT_EQ(TSSblank_unconvertible(text, 7), 2);  // the second character
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), "a    b\xE9");
    EXPECT_TRUE(g_reports.empty());  // the conversion errors are expected, not reported
    unsigned char clean[] = "caf\xE9";
    EXPECT_EQ(TSSblank_unconvertible(clean, 4), 0);
    EXPECT_EQ(TSSblank_unconvertible(clean, 0), 0);
}

TEST_F(TssInitTest, TextModeFromTheLoggerIsStored) {
    TSSstore_text_mode(2);
    EXPECT_EQ(TSSget_mbstore_mode(), 2);
    EXPECT_EQ(TSSunicode_mode(), 1);
    TSSstore_text_mode(0);  // no mode: nothing changes
    EXPECT_EQ(TSSget_mbstore_mode(), 2);
    TSSstore_text_mode(1);
    EXPECT_EQ(TSSunicode_mode(), 0);
}

}  // namespace
