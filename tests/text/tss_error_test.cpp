// Error reports of the text layer: prefixes, handler control, exits and the abort switch.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "text/tss_error.h"

namespace {

// Holds the text as a std::string, so a report stays readable after the handler's pointer has
// gone.
struct Report {
    int severity;
    std::string text;
};
// Global because the handler is a plain function pointer with no room for a context argument.
std::vector<Report> g_reports;
// A value the built-in paths do not return in these tests, so a 7 from tss_error shows that
// capture ran.
int g_handler_result = 7;

int capture(int severity, const char *text) {
    g_reports.push_back({severity, text});
    return g_handler_result;
}

class TssErrorTest : public ::testing::Test {
  protected:
    // The order matters. The keep flag goes first because it blocks handler changes, and the
    // restore installs whatever the spare slot holds, so capture has to be set after it.
    void SetUp() override {
        g_reports.clear();
        TSSkeep_error_handler(0);
        TSSrestore_error_handler();  // empties the spare slot
        TSSset_error_handler(capture);
        TSSset_message_locale(nullptr);
    }
    void TearDown() override {
        TSSkeep_error_handler(0);
        TSSset_error_handler(nullptr);
        TSSset_message_locale(nullptr);
    }
};

TEST_F(TssErrorTest, HandlerReceivesPrefixedText) {
    struct Case {
        const char *locale;
        const char *routine;
        const char *expected;
    } cases[] = {
        {nullptr, "TSSmbs2wc",
         "(Unknown locale) *** Error in TSSmbs2wc:\nIncomplete multibyte character\n"},
        {"de_DE", "TSSmbs2wc", "(de_DE) *** Error in TSSmbs2wc:\nIncomplete multibyte character\n"},
        {"de_DE", nullptr, "(de_DE) Incomplete multibyte character\n"},
        {"de_DE", "", "(de_DE) Incomplete multibyte character\n"},
    };
    for (const Case &c : cases) {
        g_reports.clear();
        TSSset_message_locale(c.locale);
        EXPECT_EQ(tss_error(TSS_SEV_WARNING, c.routine, 40), 7);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].severity, TSS_SEV_WARNING);
        EXPECT_EQ(g_reports[0].text, c.expected);
    }
}

TEST_F(TssErrorTest, MessagesAreFormattedWithTheirArguments) {
    tss_error(TSS_SEV_ERROR, "x", 15, 40, 28);
    tss_error(TSS_SEV_WARNING, nullptr, 18, 1, 2, 3, 4, "set");
    tss_error(TSS_SEV_WARNING, nullptr, 99);
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[0].text,
              "(Unknown locale) *** Error in x:\n40 : bad set number; must be between 0 and 28\n");
    EXPECT_EQ(g_reports[0].severity, TSS_SEV_ERROR);  // the handler decides; no exit
    EXPECT_EQ(g_reports[1].text, "(Unknown locale) Range 0x1-0x2 overlaps 0x3-0x4 (set)\n");
    EXPECT_EQ(g_reports[2].text, "(Unknown locale) Unknown error code\n");
    EXPECT_STREQ(tss_message_text(0), "Error 0");
    // tss_message_text returns the raw format with its %d unfilled; the arguments are put in by
    // tss_error.
    EXPECT_STREQ(tss_message_text(53), "Database error %d while opening ztaad110 in company 000\n");
    EXPECT_STREQ(tss_message_text(54), "Unknown error code\n");
    EXPECT_STREQ(tss_message_text(-1), "Unknown error code\n");
}

TEST_F(TssErrorTest, LongReportIsCutNotOverrun) {
    std::string name(5000, 'n');
    std::string routine(800, 'r');
    tss_error(TSS_SEV_WARNING, routine.c_str(), 23, name.c_str());
    ASSERT_EQ(g_reports.size(), 1u);
    // The limit is 511 characters, which with the terminator makes 512. The 800-character routine
    // name alone passes it, so the cut falls inside the prefix and nothing of the message is left.
    EXPECT_EQ(g_reports[0].text.size(), 511u);
    EXPECT_EQ(g_reports[0].text.rfind("(Unknown locale) *** Error in rrr", 0), 0u);
}

TEST_F(TssErrorTest, WithoutHandlerWarningsPrintAndErrorsExit) {
    // Runs in a child process because an error without a handler ends the process, which would
    // take the test run with it.
    zdbtest::ChildResult warn = zdbtest::run_in_child([] {
        TSSset_error_handler(nullptr);
        int n = tss_error(TSS_SEV_WARNING, "TSSmblen_n", 39);
        std::fprintf(stdout, "returned %d", n);
    });
    EXPECT_TRUE(warn.exited);
    EXPECT_EQ(warn.exit_code, 0);
    EXPECT_EQ(warn.err, "*** Error in TSSmblen_n:\nPartial multibyte character at end of string\n");
    // Without a handler the return value is the number of characters printed, and the text carries
    // no locale prefix.
    EXPECT_EQ(warn.out, "returned " + std::to_string(warn.err.size()));

    zdbtest::ChildResult err = zdbtest::run_in_child([] {
        TSSset_error_handler(nullptr);
        tss_error(TSS_SEV_ERROR, nullptr, 23, "lib/tss_locale");
        std::fprintf(stdout, "still running");
    });
    EXPECT_TRUE(err.exited);
    EXPECT_EQ(err.exit_code, 1);
    EXPECT_EQ(err.err, "Can't open lib/tss_locale\n");
    EXPECT_EQ(err.out, "");
}

TEST_F(TssErrorTest, FatalErrorsOverrideAndRestoreTheHandler) {
    TSSfatal_errors(1);
    EXPECT_EQ(tss_error(TSS_SEV_WARNING, nullptr, 40), 1);  // fatal handler: severity - 1
    EXPECT_TRUE(g_reports.empty());
    // The child relies on the fatal handler installed above, which prints with the locale prefix
    // before exiting with status 1.
    zdbtest::ChildResult r = zdbtest::run_in_child([] { tss_error(TSS_SEV_ERROR, "f", 46); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "(Unknown locale) *** Error in f:\nBad range\n");
    TSSfatal_errors(0);
    EXPECT_EQ(TSSget_error_handler(), &capture);
    EXPECT_EQ(tss_error(TSS_SEV_ERROR, nullptr, 46), 7);
    EXPECT_EQ(g_reports.size(), 1u);

    // With the keep flag set neither call changes the handler.
    TSSkeep_error_handler(1);
    TSSfatal_errors(1);
    EXPECT_EQ(TSSget_error_handler(), &capture);
    TSSkeep_error_handler(0);
    // The flag also blocks the way back: fatal mode is switched on, the flag is set, and switching
    // off leaves the fatal handler in place until the flag is cleared and the call repeated.
    TSSfatal_errors(1);
    TSSkeep_error_handler(1);
    TSSfatal_errors(0);
    EXPECT_NE(TSSget_error_handler(), &capture);
    TSSkeep_error_handler(0);
    TSSfatal_errors(0);
    EXPECT_EQ(TSSget_error_handler(), &capture);
}

TEST_F(TssErrorTest, SaveKeepsTheFirstHandlerUntilRestored) {
    TSSsave_error_handler();
    // With the current handler now null, a second save that overwrote the slot would lose capture,
    // and the restore below would return null.
    TSSset_error_handler(nullptr);
    TSSsave_error_handler();  // the slot is taken: no change
    EXPECT_EQ(TSSrestore_error_handler(), &capture);
    EXPECT_EQ(TSSget_error_handler(), &capture);
    EXPECT_EQ(TSSrestore_error_handler(), nullptr);  // empty spare: no handler
}

}  // namespace
