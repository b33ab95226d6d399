// Locale files and NLS case and class files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_init.h"
#include "text/tss_locale.h"
#include "zdb_khu.h"
#include "zdb_log.h"

namespace {

std::vector<std::string> g_reports;

// Keeps only the message text, since the first argument is unnamed and ignored. The tests search
// the texts in g_reports or check that there are none.
int capture(int, const char *text) {
    g_reports.push_back(text);
    return 0;
}

// Matches on a substring, so a test can name the part it cares about without repeating the locale
// prefix or the rest of the message.
bool reported(const std::string &part) {
    for (const std::string &r : g_reports)
        if (r.find(part) != std::string::npos) return true;
    return false;
}

// The callback is a lambda without captures, so the counter travels through the void pointer. Its
// return value of 1 keeps the walk going: the tests below count three and four records.
int count_locales() {
    int n = 0;
    TSSforeach_locale_arg(
        [](TssLocale *, void *arg) {
            ++*static_cast<int *>(arg);
            return 1;
        },
        &n);
    return n;
}

// Gives each test its own root directory and a reset text layer, with two separate records of
// output: messages sent to the error handler land in g_reports, log messages in captured_log().
class TssLocaleTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        g_reports.clear();
        set_khu(khu.path().c_str());
        TSSreset_state();
        TSSset_error_handler(capture);
        zdbtest::captured_log().clear();
        log_set_log_hook(zdbtest::capture_log_message);
    }
    // Both hooks are global to the process, so without this they would stay installed for the
    // tests that run next.
    void TearDown() override {
        log_set_log_hook(nullptr);
        TSSset_error_handler(nullptr);
    }
};

// The he_IL line uses the full form: after the NLS locale come four multibyte bounds, four
// single-byte bounds, the flags and the two factors, eleven numbers in all. Colons, semicolons and
// commas all serve as separators there. The other two lines leave out the trailing fields.
TEST_F(TssLocaleTest, LinesLoadIntoRecords) {
    khu.write("lib/tss_locale6.2",
              "# comment\n"
              "! another comment\n"
              "\n"
              "   de_DE: ISO88591, de_DE.1252\n"
              "he_IL: ISO88598 ; C : 10, 250, 33, 120, 11, 240, 34, 121, 1, 2, 3\n"
              "ko_KR: CP949, C, 0, 0, 0, 0\n");
    ASSERT_EQ(TSSread_locales(0, 0), 0);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(count_locales(), 3);

    const TssLocale *de = TSSfind_locale("de_DE");
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(de->codeset_index, 0);
    EXPECT_STREQ(de->nls_locale, "de_DE.1252");
    EXPECT_STREQ(de->tss_charset, "ISO88591");
    // Absent factors become 1 in code-set mode, and absent bounds become the four defaults below.
    EXPECT_EQ(de->internal_factor, 1);
    EXPECT_EQ(de->database_factor, 1);
    const uint32_t defaults[4] = {1, 255, 32, 122};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(de->ext_bounds_mb[i], defaults[i]);
        EXPECT_EQ(de->ext_bounds_sb[i], defaults[i]);
        EXPECT_EQ(de->tss_bounds_mb[i], defaults[i]);
        EXPECT_EQ(de->tss_bounds_sb[i], defaults[i]);
    }
    EXPECT_EQ(de->flags, 0u);

    const TssLocale *he = TSSfind_locale("he_IL");
    ASSERT_NE(he, nullptr);
    EXPECT_STREQ(he->nls_locale, "C");
    EXPECT_EQ(he->codeset_index, tss_codeset_lookup("ISO88598"));
    EXPECT_EQ(he->ext_bounds_mb[0], 10);
    EXPECT_EQ(he->ext_bounds_mb[3], 120);
    // The second number of the second group of four (11, 240, 34, 121), which shows that the two
    // groups do not overwrite each other.
    EXPECT_EQ(he->ext_bounds_sb[1], 240);
    EXPECT_EQ(he->tss_bounds_mb[0], 10u);  // ASCII bounds are their own TSS characters
    // The three numbers at the end of the line, 1, 2 and 3, are the flags, the internal factor and
    // the database factor, in that order.
    EXPECT_EQ(he->flags, static_cast<uint32_t>(TSS_LOCALE_BIDI));
    EXPECT_EQ(he->internal_factor, 2);
    EXPECT_EQ(he->database_factor, 3);

    const TssLocale *ko = TSSfind_locale("ko_KR");
    ASSERT_NE(ko, nullptr);
    EXPECT_EQ(ko->ext_bounds_mb[1], 255);  // zeros replaced by the defaults

    EXPECT_EQ(TSSfind_locale("xx"), nullptr);
    // Loading completes no record in the current code set: the current one stays.
    EXPECT_EQ(tss_codeset_current(), 0);
}

// Three of the four lines are refused, yet the load returns 0 and goes on to fr_FR. The xx_XX line
// has enough fields and fails only when its character set is looked up, hence the different
// message.
TEST_F(TssLocaleTest, BadLinesAreSkippedWithWarnings) {
    khu.write("lib/tss_locale6.2",
              "lonely\n"
              "one_field: ISO88591\n"
              "xx_XX: NOSUCHSET, C\n"
              "fr_FR: ISO88591, C\n");
    ASSERT_EQ(TSSread_locales(0, 0), 0);
    EXPECT_TRUE(reported("Bad line in lib/tss_locale6.2 (lonely)"));
    EXPECT_TRUE(reported("Bad line in lib/tss_locale6.2 (one_field: ISO88591)"));
    EXPECT_TRUE(reported("Can't find TSS characterset 'NOSUCHSET' for locale 'xx_XX'"));
    EXPECT_EQ(count_locales(), 1);
    EXPECT_NE(TSSfind_locale("fr_FR"), nullptr);
}

// A line of exactly `size` bytes: `head`, blanks, and `last` at its end.
std::string padded(const std::string &head, size_t size, const std::string &last = "") {
    // The size must be at least the lengths of head and last together. The subtraction is
    // unsigned, so a smaller size would wrap to a huge count of blanks.
    return head + std::string(size - head.size() - last.size(), ' ') + last;
}

TEST_F(TssLocaleTest, LongLinesAreCutNotSplit) {
    // Each long line's bytes from 256 on would read as a line of their own.
    khu.write("lib/tss_locale6.2",
              "#" + std::string(254, '-') + "xx_XX: ISO88591, C\n" +
                  padded("de_DE: ISO88591, de_DE.1252", 280, "yy_YY: ISO88591, C") + "\n" +
                  padded("it_IT: ISO88591, C", 255) + "\n" +  // the longest line there may be
                  padded("pt_PT: ISO88591, C", 256, "z") + "\r\n" +  // one byte more
                  "es_ES: CP1252, C\n");
    ASSERT_EQ(TSSread_locales(0, 0), 0);
    // The streamed front() is evaluated only when the expectation fails, and then the vector has
    // an element.
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
    EXPECT_EQ(TSSfind_locale("xx_XX"), nullptr);
    EXPECT_EQ(TSSfind_locale("yy_YY"), nullptr);
    ASSERT_NE(TSSfind_locale("de_DE"), nullptr);
    EXPECT_STREQ(TSSfind_locale("de_DE")->nls_locale, "de_DE.1252");
    EXPECT_EQ(count_locales(), 4);  // de_DE, it_IT, pt_PT, es_ES
    EXPECT_NE(TSSfind_locale("es_ES"), nullptr);
    EXPECT_EQ(zdbtest::captured_log(),
              "Line 1 of lib/tss_locale6.2 is longer than 255 bytes: the rest of it is ignored\n"
              "Line 2 of lib/tss_locale6.2 is longer than 255 bytes: the rest of it is ignored\n"
              "Line 4 of lib/tss_locale6.2 is longer than 255 bytes: the rest of it is ignored\n");

    // The same in an NLS file, whose line numbers in reports count a long line once.
    khu.write("lib/nlsinf/ll_LL", "(shift)\n#" + std::string(254, '-') +
                                      "q Z\n"
                                      "s Y\n"
                                      "(digit)\n"
                                      "!!\n");
    // Drops the three locale file warnings, so that the exact comparison at the end sees the NLS
    // warning alone.
    zdbtest::captured_log().clear();
    TSSread_nls_tables("ll_LL");
    // The built-in pair is still in force. Had the cut tail been read as a line of its own, q
    // would now give Z.
    EXPECT_EQ(TSStoupper_c('q'), 'Q');
    EXPECT_EQ(TSStoupper_c('s'), 'Y');
    // The bad entry is the fifth line of the file. Counting the cut tail as a line would have
    // reported 6.
    EXPECT_TRUE(reported("Error at line 5 of lib/nlsinf/ll_LL"));
    EXPECT_EQ(zdbtest::captured_log(),
              "Line 2 of lib/nlsinf/ll_LL is longer than 255 bytes: the rest of it is ignored\n");
}

// A bad factor is treated more harshly than a bad line: the load ends with -1 at that line. In the
// first case the ten zeros fill eight bounds, the flags and the internal factor; in the second,
// nine zeros are followed by a valid 2 and then the -1.
TEST_F(TssLocaleTest, BadFactorsStopTheLoad) {
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"bad: ISO88591, C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2\n", "Invalid internal factor: 0"},
        {"bad: ISO88591, C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, -1\n", "Invalid external factor: -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        g_reports.clear();
        // A load keeps records that already exist, so without this the record "good" from the
        // first round would satisfy the check in the second.
        TSSforget_locales();
        khu.write("lib/tss_locale6.2",
                  std::string("good: ISO88591, C\n") + c.line + "after: ISO88591, C\n");
        EXPECT_EQ(TSSread_locales(0, 0), -1);
        EXPECT_TRUE(reported(c.message));
        EXPECT_NE(TSSfind_locale("good"), nullptr);  // what was read stays
        EXPECT_EQ(TSSfind_locale("bad"), nullptr);
        EXPECT_EQ(TSSfind_locale("after"), nullptr);
    }
}

TEST_F(TssLocaleTest, UtfTModeFactorsComeFromTheLevel) {
    khu.write("lib/tss_mbstore6.2", "UTF-T:1\n");
    khu.write("lib/tss_locale6.2", "a: ISO88591, C\nb: ISO88591, C, 0,0,0,0,0,0,0,0,0, 0, 0\n");
    ASSERT_EQ(TSSread_locales(0, 0), 0);  // the file's zero factors do not count in UTF-T mode
    for (const char *name : {"a", "b"}) {
        const TssLocale *l = TSSfind_locale(name);
        ASSERT_NE(l, nullptr);
        // Level 1 gives 4 * 1 + 4 = 8 for both factors, whether the line leaves them out, as a
        // does, or gives zeros, as b does.
        EXPECT_EQ(l->internal_factor, 8);
        EXPECT_EQ(l->database_factor, 8);
    }
}

TEST_F(TssLocaleTest, SecondLoadAddsOnlyNewNames) {
    khu.write("lib/tss_locale6.2", "a: ISO88591, C\nb: CP1252, C\n");
    ASSERT_EQ(TSSread_locales(0, 0), 0);
    TssLocale *a = TSSfind_locale("a");
    khu.write("lib/tss_locale6.2", "a: CP1252, C\nc: CP1252, C\n");
    ASSERT_EQ(TSSread_locales(0, 0), 0);
    // The records are a, b and c: b stays although the second file no longer names it.
    EXPECT_EQ(count_locales(), 3);
    // The same address as before, so a pointer obtained earlier remains usable after another load.
    EXPECT_EQ(TSSfind_locale("a"), a);
    EXPECT_EQ(a->codeset_index, 0);  // the first definition stays
}

TEST_F(TssLocaleTest, SharedMemoryRoadReportsNotFound) {
    khu.write("lib/tss_locale6.2", "a: ISO88591, C\n");
    // The message is written to standard error, which the child process lets the test collect.
    // Exit code 0 stands for the expected -1, and 3 for any other result.
    zdbtest::ChildResult r =
        zdbtest::run_in_child([] { std::exit(TSSload_locales_into_shm(1) == -1 ? 0 : 3); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("TSS: no shared memory"), std::string::npos);
    EXPECT_EQ(TSSread_locales(1, 0), -1);
}

TEST_F(TssLocaleTest, FailedSharedLoadKeepsTheProcessTable) {
    khu.write("lib/tss_locale6.2", "a: CP1252, C\n");
    // With the locales loaded at start-up or by the shared load itself: either way the process
    // goes on with its own table.
    for (bool started_first : {true, false}) {
        // Each step exits with its own code from 2 to 5, so a failure names the step. Reaching the
        // end gives 0 and the printed line.
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            if (started_first && TSSinitialize(capture) != 0) std::exit(2);
            if (TSSload_locales_into_shm(0) != -1) std::exit(3);
            if (TSSfind_locale("a") == nullptr) std::exit(4);
            if (TSSsetlocale("a", capture) != 0) std::exit(5);
            std::printf("%s %d", TSScurrent_locale_name(),
                        tss_codeset_current() == tss_codeset_lookup("CP1252") ? 1 : 0);
        });
        EXPECT_EQ(r.exit_code, 0) << started_first << r.err;
        EXPECT_EQ(r.out, "a 1") << started_first;
    }
}

TEST_F(TssLocaleTest, NlsDirectivesChangeTheTables) {
    khu.write("lib/nlsinf/xx_XX",
              "# case pairs\n"
              "(shift)\n"
              "a a\n"        // clears both entries of a
              "0xE6 0xC6\n"  // hexadecimal numbers
              "\\0x71 Z\n"   // a backslash escape and a character
              "(end)\n"
              "q Q\n"  // outside a section: ignored
              "(space)\n"
              "(clear)\n"
              "_\n"
              "(digit)\n"
              "0101\n"  // octal: 'A'
              "  not a character\n"
              "(end)\n");
    TSSread_nls_tables("xx_XX");
    EXPECT_EQ(TSStoupper_c('a'), 'a');
    EXPECT_EQ(TSStolower_c('A'), 'a');  // only the entries of a itself are cleared
    EXPECT_EQ(TSStoupper_c(0xE6), 0xC6);
    // The pair given by number, 0x71 for q, holds. Had the line after the end directive been read,
    // the result would be Q.
    EXPECT_EQ(TSStoupper_c('q'), 'Z');
    EXPECT_EQ(TSStolower_c('Z'), 'q');
    EXPECT_EQ(TSSislower_c('q'), 1);
    EXPECT_TRUE(TSSisspace_c('_'));
    // The clear directive emptied the space table before the underscore was added, so even the
    // blank is gone. The digit section has no such directive, and there 5 remains beside the new
    // A.
    EXPECT_FALSE(TSSisspace_c(' '));
    EXPECT_TRUE(TSSisdigit_c('5'));
    EXPECT_TRUE(TSSisdigit_c('A'));
    EXPECT_TRUE(reported("Error at line 13 of lib/nlsinf/xx_XX"));
    EXPECT_TRUE(reported("read_iso_tables"));
}

// Runs in a child because the trace goes to standard error and is compared whole. The repeated
// debug directive prints nothing more, and codes are padded to three places, so the tab appears as
// 9 after two blanks.
TEST_F(TssLocaleTest, NlsDebugTracesTheFile) {
    khu.write("lib/nlsinf/yy",
              "(debug on)\n(debug on)\n(shift)\n(clear)\nb B\nc c\n(space)\n\\t\n(debug off)\n");
    zdbtest::ChildResult r = zdbtest::run_in_child([] { TSSread_nls_tables("yy"); });
    EXPECT_EQ(r.err,
              "Debug set on for lib/nlsinf/yy\n"
              "Reading shift table...\n"
              "Clearing...\n"
              "L= 98, U= 66\n"
              "L= 99, U= 99 (clearing entry)\n"
              "Reading space table...\n"
              "S=  9\n"
              "Debug set off for lib/nlsinf/yy\n");
}

TEST_F(TssLocaleTest, MissingNlsFilesKeepTheBuiltInTables) {
    TSSread_nls_tables("nowhere");
    EXPECT_EQ(TSStoupper_c(0xE9), 0xC9);
    EXPECT_EQ(TSStolower_c(0xC9), 0xE9);
    // The letters around it differ from their capitals by 0x20, as 0xE9 and 0xC9 do. The same step
    // from 0xF7 would give 0xD7, the multiplication sign.
    EXPECT_EQ(TSStoupper_c(0xF7), 0xF7);  // the division sign has no case
    EXPECT_TRUE(TSSisspace_c('\v'));
    EXPECT_TRUE(g_reports.empty());
    // The fallback file is read from its shift section.
    khu.write("lib/nlsinf/shift.tab", "0xE9 0x45\n");
    TSSread_nls_tables("nowhere");
    // The value 0x45 differs from the built-in 0xC9, so it can only have come from the fallback
    // file.
    EXPECT_EQ(TSStoupper_c(0xE9), 0x45);
}

}  // namespace
