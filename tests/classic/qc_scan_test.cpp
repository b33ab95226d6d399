// The classic scanner: keywords, names, host variables, numbers, strings, operators, comments,
// line counting, lexical errors and over-long tokens.
#include "classic/syntax/qc_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "support/fuzz_runs.h"

using namespace classictest;

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Every token of `text` up to the end token. The text is copied into a heap block of exactly
// its length plus the terminator, so a read past the end is caught by the address sanitizer.
Tokens scan(const std::string &text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    // The checks are EXPECT_ and not ASSERT_, because gtest allows ASSERT_ only in functions that
    // return void; a failed begin is recorded and the loop below still runs.
    EXPECT_EQ(qc_scan_begin(copy.get()), 0);
    Tokens tokens;
    // The bound stops the test from hanging if the end token never comes. The end token leaves the
    // loop before it is stored, so the expected lists never contain it.
    for (int guard = 0; guard < 10000; ++guard) {
        const int code = qc_next_token();
        EXPECT_EQ(code, qc_last_token->code);
        if (code == 0) break;
        // The text is copied into a string at once, so the list does not depend on what the next
        // call does to qc_last_token.
        tokens.emplace_back(code, qc_last_token->text);
    }
    // The scan must end while `copy` still owns the text, since the buffer is freed when this
    // function returns.
    qc_scan_end();
    return tokens;
}

class ScanTest : public ClassicTest {};

TEST_F(ScanTest, KeywordsMatchInAnyCaseAndNamesAreLowered) {
    // The two texts differ only in letter case, in keywords and in names, and must give equal
    // lists. A qualified name such as x.col is one 315 token, not three.
    const Tokens upper = scan("SELECT Name FROM T where X.Col > 1");
    EXPECT_EQ(upper, scan("select name from t WHERE x.col > 1"));
    EXPECT_EQ(upper, (Tokens{{273, "select"},
                             {315, "name"},
                             {276, "from"},
                             {315, "t"},
                             {277, "where"},
                             {315, "x.col"},
                             {293, ">"},
                             {318, "1"}}));
    // Dotted keywords are matched as a whole: date.to.num, date.num and date are three different
    // codes, and none of them falls back to a 315 name.
    EXPECT_EQ(scan("Date.To.Num date.num date Current_Timestamp no hints"),
              (Tokens{{311, "date.to.num"},
                      {310, "date.num"},
                      {312, "date"},
                      {322, "current_timestamp"},
                      {355, "no"},
                      {356, "hints"}}));
    // A name followed by ".*" is a single 319 token, with one qualifier or two.
    EXPECT_EQ(scan("t.* a.b.* _x$1"), (Tokens{{319, "t.*"}, {319, "a.b.*"}, {315, "_x$1"}}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(ScanTest, HostVariables) {
    // The colon stays in the token text, the name is lowered, and digits or dots are accepted
    // after the colon.
    EXPECT_EQ(scan(":Cust_1 :12 :a.b"), (Tokens{{314, ":cust_1"}, {314, ":12"}, {314, ":a.b"}}));
    EXPECT_TRUE(reports().empty());

    // With a blank after it, the colon is reported and dropped, and x is then scanned as an
    // ordinary name.
    EXPECT_EQ(scan("a = : x"), (Tokens{{315, "a"}, {284, "="}, {315, "x"}}));
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Host variable expected after ':'"});
}

TEST_F(ScanTest, Numbers) {
    struct Case {
        const char *text;
        Tokens tokens;
        std::vector<std::string> errors;
    };
    // Digits alone give 318; a point or an exponent makes the number 317. An exponent has at most
    // two digits: "1e12x" ends at the x, while "1e123" is reported, loses "1e12" and leaves "3" as
    // a number of its own. A point with no digit beside it comes back as a 315 token.
    const Case cases[] = {
        {"42 007", {{318, "42"}, {318, "007"}}, {}},
        {"1.5E+12 2e-3 3.25 .5 1.",
         {{317, "1.5e+12"}, {317, "2e-3"}, {317, "3.25"}, {317, ".5"}, {317, "1."}},
         {}},
        {"1e12x", {{317, "1e12"}, {315, "x"}}, {}},
        {"1e123", {{318, "3"}}, {"Exponent too large"}},
        {"1e x", {{315, "x"}}, {"Digit(s) expected in exponent"}},
        {"1e+", {}, {"Digit(s) expected in exponent"}},
        {". a", {{315, "."}, {315, "a"}}, {}},
    };
    for (const Case &c : cases) {
        // Reports pile up over the cases, so they are cleared before each scan to compare only its
        // own errors.
        reports().clear();
        EXPECT_EQ(scan(c.text), c.tokens) << c.text;
        EXPECT_EQ(report_texts(), c.errors) << c.text;
    }
}

TEST_F(ScanTest, Strings) {
    // Either quote can open a string. The same quote doubled stands for one quote, the other kind
    // is an ordinary character, and two quotes with nothing between them still give a token.
    EXPECT_EQ(scan("'it''s' \"say \"\"hi\"\"\" 'a\"b' ''"),
              (Tokens{{316, "it's"}, {316, "say \"hi\""}, {316, "a\"b"}, {316, ""}}));
    EXPECT_TRUE(reports().empty());

    // A 4-byte character is copied unexamined: the quote byte inside it ends nothing.
    const std::string wide = "'a\x9B'\x01\x02z'";
    // The scanner reads a, then the group 0x9B ' 0x01 0x02, then z and the real closing quote.
    EXPECT_EQ(scan(wide), (Tokens{{316, "a\x9B'\x01\x02z"}}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(ScanTest, AnUnterminatedStringEndsTheInput) {
    // The open string gives no token at all; only the two tokens ahead of it arrive.
    EXPECT_EQ(scan("a = 'open text"), (Tokens{{315, "a"}, {284, "="}}));
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Expected ' at end of string"});
    EXPECT_EQ(qc_last_token->code, 0);
    EXPECT_STREQ(qc_last_token->text, "END-OF-FILE");

    // The text ends among the three bytes that follow 0x9B: the scan stops at the end.
    for (const std::string text : {"\"x\x9B", "\"x\x9B\x01", "\"x\x9B\x01\x02"}) {
        reports().clear();
        // The texts hold none, one and two of the three following bytes. A blind step of four
        // bytes would jump over the terminator and leave the exact-size copy made by scan().
        EXPECT_EQ(scan(text), Tokens{});
        EXPECT_EQ(report_texts(), std::vector<std::string>{"Expected \" at end of string"});
    }
}

TEST_F(ScanTest, OperatorsAndPunctuation) {
    // The lists are compared with their texts, so "!=" must also be handed out under the spelling
    // "<>".
    EXPECT_EQ(scan("a != b"), scan("a <> b"));
    // The longest operator wins: "#<=" is one token 300, not "#<" followed by "=".
    EXPECT_EQ(
        scan("<= >= <> < > #< #<= #> #>= + - * / \\ & = ( ) { } [ ] , ;"),
        (Tokens{{299, "<="},  {295, ">="}, {285, "<>"},  {297, "<"}, {293, ">"}, {298, "#<"},
                {300, "#<="}, {294, "#>"}, {296, "#>="}, {268, "+"}, {267, "-"}, {271, "*"},
                {270, "/"},   {269, "\\"}, {266, "&"},   {284, "="}, {262, "("}, {261, ")"},
                {260, "{"},   {259, "}"},  {330, "["},   {331, "]"}, {332, ","}, {333, ";"}}));
    // A "#" that no comparison follows is skipped without a report, also at the end of the text.
    EXPECT_EQ(scan("#x ? #"), (Tokens{{315, "x"}, {315, "?"}}));
    EXPECT_TRUE(reports().empty());

    // A "!" without "=" is dropped. The report names the character after it, which is still
    // scanned, or the "!" itself when the text ends there.
    EXPECT_EQ(scan("a !x"), (Tokens{{315, "a"}, {315, "x"}}));
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Syntax error: 'x' not expected"});
    reports().clear();
    EXPECT_EQ(scan("a !"), (Tokens{{315, "a"}}));
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Syntax error: '!' not expected"});
}

TEST_F(ScanTest, CommentsContinuationAndLines) {
    EXPECT_EQ(scan("a | all of this is a comment 'x\nb | up to the end"),
              (Tokens{{315, "a"}, {315, "b"}}));
    // The line counter goes to the error handler: a newline counts, a newline with "^" does not.
    scan("a\n^b\r\n\tc | note\n!d");
    ASSERT_EQ(reports().size(), 1u);
    // Counting from 1: the newline before "^" adds nothing, "\r\n" makes it 2, and the newline
    // that ends the comment makes it 3, the line of "!d".
    EXPECT_EQ(reports()[0].line, 3);
    EXPECT_EQ(reports()[0].text, "Syntax error: 'd' not expected");
    EXPECT_EQ(qc_scan_line, 0);  // outside a scan
}

TEST_F(ScanTest, BytesAbove127AreLettersOfNames) {
    EXPECT_EQ(scan("caf\xE9 = \x9B\x01\x02\x03x.y"),
              (Tokens{{315, "caf\xE9"}, {284, "="}, {315, "\x9B\x01\x02\x03x.y"}}));
    // A 4-byte character cut by the end of the text ends the name there.
    EXPECT_EQ(scan("ab\x9B\x01"), (Tokens{{315, "ab\x9B\x01"}}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(ScanTest, ATokenOverTheLimitIsDroppedAndTheScanGoesOn) {
    // The limit is inclusive: exactly QC_TOKEN_MAX characters still make a token, one more does
    // not.
    const std::string longest(QC_TOKEN_MAX, 'n');
    EXPECT_EQ(scan(longest + " x"), (Tokens{{315, longest}, {315, "x"}}));
    EXPECT_TRUE(reports().empty());

    const std::string over(QC_TOKEN_MAX + 1, 'n');
    const std::string digits(QC_TOKEN_MAX + 1, '7');
    const std::string inner(QC_TOKEN_MAX + 1, 's');
    for (const std::string &text : {over + " x", ":" + over + " x", digits + " x",
                                    "'" + inner + "' x", std::string(5000, 'q') + " x"}) {
        reports().clear();
        // The long token is skipped to its own end, so x comes next and not a leftover tail, and
        // it is reported once however far it runs over.
        EXPECT_EQ(scan(text), (Tokens{{315, "x"}})) << text.substr(0, 3);
        EXPECT_EQ(report_texts(), std::vector<std::string>{"Token too long"});
    }
    // A host variable of digits counts its colon.
    reports().clear();
    // The colon and QC_TOKEN_MAX digits together are one character over the limit.
    EXPECT_EQ(scan(":" + std::string(QC_TOKEN_MAX, '1') + " x"), (Tokens{{315, "x"}}));
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Token too long"});
}

TEST_F(ScanTest, TheTokenTraceShowsEveryToken) {
    qp_trace_flags = 0x1;
    testing::internal::CaptureStderr();
    scan("select :h");
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace, " 273 -- select\n 314 -- :h\n   0 -- END-OF-FILE\n");
}

TEST_F(ScanTest, NoTextGivesTheEndToken) {
    // This test has begun no scan, so ending one must do no harm and asking for a token must give
    // the end code.
    qc_scan_end();
    EXPECT_EQ(qc_next_token(), 0);
    EXPECT_EQ(qc_init_keywords(), 0);
    EXPECT_EQ(qc_lookup_word("hint", 0)->code, 344);
    EXPECT_EQ(qc_lookup_word(":v", 0)->code, 314);
    EXPECT_EQ(qc_lookup_word("t.*", '*')->code, 319);
    qc_scan_end();
}

// Random texts over the bytes that steer the scanner: every scan ends, every token text stays
// within the limit and the line counter never goes down.
TEST_F(ScanTest, RandomTextsScanSafely) {
    // The count 27 is the number of bytes listed and must change with them: a smaller one drops
    // the last bytes, a larger one takes in the terminator.
    const std::string alphabet = std::string("aZ_$.*:09eE+-'\"|^#<>=!\n \x9B\x80\xFF", 27);
    std::mt19937 random(20261213);
    const long runs = zdbtest::fuzz_runs("QC_SCAN_FUZZ_RUNS", 3000, 600);
    for (long run = 0; run < runs; ++run) {
        std::string text(random() % 64, ' ');
        for (char &c : text) c = alphabet[random() % alphabet.size()];
        // One run in fifty gets a tail of 1100 equal bytes, next to the usual texts of at most 63.
        if (run % 50 == 0) text += std::string(1100, alphabet[random() % alphabet.size()]);
        reports().clear();
        std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
        ASSERT_EQ(qc_scan_begin(copy.get()), 0);
        int32_t line = qc_scan_line;
        // Each token must use up at least one byte. A text of 3 bytes may give tokens at n = 0, 1
        // and 2, and n = 3 must be the end token.
        for (size_t n = 0; n <= text.size() + 1; ++n) {
            const int code = qc_next_token();
            ASSERT_LE(std::strlen(qc_last_token->text), static_cast<size_t>(QC_TOKEN_MAX));
            ASSERT_GE(qc_scan_line, line);
            line = qc_scan_line;
            if (code == 0) break;
            ASSERT_LT(n, text.size()) << "no progress";
        }
        // Asking again after the end must keep giving the end token.
        EXPECT_EQ(qc_next_token(), 0);
        qc_scan_end();
    }
}

}  // namespace
