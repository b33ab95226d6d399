// LIKE, ALIKE and REGEXP_LIKE through the exported SQL functions: the same rows and the same
// failures whether our driver matches the pattern (the filter pushed into the fetch) or the library
// does (ZDB_SQL_NO_PUSHDOWN=1); what the fetch carries; and how often the driver compiles a
// pattern.
//
// Stored texts are read without their trailing blanks on both paths (our driver stores them so);
// a literal or a parameter keeps its trailing blanks, which take part in the match.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

#define FOUR "\x9b\x41\x42\x43"  // one four-byte character of the internal text form

// The names of company 1: "_" and "%" as data, a backslash, a four-byte character.
const std::vector<Row> &LikeRows() {
    static const std::vector<Row> rows = {
        {1, "L1", "abc", 1, 100, 1.0, 1.0f, 738001, 1000000, 1u, {1, 2, 3}},
        {1, "L2", "a_b", 2, 200, 2.0, 2.0f, 738002, 2000000, 2u, {1, 2, 3}},
        {1, "L3", "axb", 3, 300, 3.0, 3.0f, 738003, 3000000, 3u, {1, 2, 3}},
        {1, "L4", "a%", 4, 400, 4.0, 4.0f, 738004, 4000000, 4u, {1, 2, 3}},
        {1, "L5", "a\\b", 5, 500, 5.0, 5.0f, 738005, 5000000, 5u, {1, 2, 3}},
        {1, "L6", FOUR "b", 6, 600, 6.0, 6.0f, 738006, 6000000, 6u, {1, 2, 3}},
        {1, "L7", "ab", 7, 700, 7.0, 7.0f, 738007, 7000000, 7u, {1, 2, 3}},
    };
    return rows;
}

struct Statement {
    const char *text;
    int mode;  // parse mode bits: SQL_PARSE_MODE_10 reads the ansi mode's LIKE
    std::vector<he_value> values;
    const char *codes;  // the codes of the rows in order, or the failure "<SQLSTATE>/<native>"
    int company = 1;    // 2: the table without rows
};

const int kAnsi = SQL_PARSE_MODE_10;

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        // 0-2: the standard LIKE in the default mode (ALIKE), the backslash escaping by default.
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a%' ORDER BY code",
         0,
         {},
         "L1 L2 L3 L4 L5 L7"},
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a\\_b' ORDER BY code", 0, {}, "L2"},
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a\\\\b' ORDER BY code", 0, {}, "L5"},
        // 3-4: ESCAPE '!' escapes, in the default mode and in the ansi mode's LIKE.
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a!_b' ESCAPE '!' ORDER BY code", 0, {}, "L2"},
        {"SELECT code FROM tccom005 WHERE name LIKE 'a!%' ESCAPE '!' ORDER BY code",
         kAnsi,
         {},
         "L4"},
        // 5-6: a trailing single escape; an escape of two characters from a parameter.
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a\\' ORDER BY code", 0, {}, "22025/325"},
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a' ESCAPE :e ORDER BY code",
         0,
         {Text("e", "!!")},
         "22019/319"},
        // 7-9: the regular expression is anchored at both ends (LIKE outside the ansi mode).
        {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE 'a.' ORDER BY code", 0, {}, "L4 L7"},
        {"SELECT code FROM tccom005 WHERE name LIKE '.*b' ORDER BY code", 0, {}, "L2 L3 L5 L6 L7"},
        {"SELECT code FROM tccom005 WHERE name LIKE 'b' ORDER BY code", 0, {}, ""},
        // 10-11: "_" matches one four-byte character.
        {"SELECT code FROM tccom005 WHERE name ALIKE '_b' ORDER BY code", 0, {}, "L6 L7"},
        {"SELECT code FROM tccom005 WHERE name ALIKE '____b' ORDER BY code", 0, {}, ""},
        // 12-15: a value's trailing blanks count, a stored text has none.
        {"SELECT code FROM tccom005 WHERE name LIKE 'ab' ORDER BY code", kAnsi, {}, "L7"},
        {"SELECT code FROM tccom005 WHERE 'ab ' ALIKE 'ab' ORDER BY code", 0, {}, ""},
        {"SELECT code FROM tccom005 WHERE :v ALIKE 'ab' ORDER BY code", 0, {Text("v", "ab ")}, ""},
        {"SELECT code FROM tccom005 WHERE :v ALIKE 'ab_' AND qty < 3 ORDER BY code",
         0,
         {Text("v", "ab ")},
         "L1 L2"},
        // 16-18: NOT; a pattern from a parameter; a C string pattern.
        {"SELECT code FROM tccom005 WHERE name NOT ALIKE 'a%' ORDER BY code", 0, {}, "L6"},
        {"SELECT code FROM tccom005 WHERE name ALIKE :p ORDER BY code",
         0,
         {Text("p", "a_b")},
         "L2 L3 L5"},
        {"SELECT code FROM tccom005 WHERE name ALIKE C'a\\x25' ORDER BY code",
         0,
         {},
         "L1 L2 L3 L4 L5 L7"},
        // 19-21: an anchor the regular expression has is not added again; a pattern ending in a
        // backslash that escapes nothing does not compile.
        {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE '^a.' ORDER BY code", 0, {}, "L4 L7"},
        {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE '.*b$' ORDER BY code",
         0,
         {},
         "L2 L3 L5 L6 L7"},
        {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE 'a\\' ORDER BY code",
         0,
         {},
         "22000/215"},
        // 22-26: a constant pattern that does not compile fails though no row is tested: the
        // table has none, or an earlier condition rejects them all; a parameter pattern fails
        // only for the rows that reach it.
        {"SELECT code FROM tccom005 WHERE name ALIKE 'a\\' ORDER BY code", 0, {}, "22025/325", 2},
        {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE '(' ORDER BY code",
         0,
         {},
         "22000/215",
         2},
        {"SELECT code FROM tccom005 WHERE qty > 100 AND name ALIKE 'a\\' ORDER BY code",
         0,
         {},
         "22025/325"},
        {"SELECT code FROM tccom005 WHERE qty > 100 AND name REGEXP_LIKE 'a\\' ORDER BY code",
         0,
         {},
         "22000/215"},
        {"SELECT code FROM tccom005 WHERE qty > 100 AND name ALIKE :p ORDER BY code",
         0,
         {Text("p", "a\\")},
         ""},
    };
    return corpus;
}

// The fetch's token string from the trace of an execution tree's build ("<no fetch>" without
// one), the item type names left out.
std::string TokenText(const std::string &trace) {
    size_t at = trace.find("SQL execution tree after optimization:");
    if (at == std::string::npos) at = trace.find("SQL execution tree before optimization:");
    if (at == std::string::npos) return "<no tree>";
    const size_t tokens = trace.find("TokenString: \"", at);
    if (tokens == std::string::npos) return "<no fetch>";
    std::string text = trace.substr(tokens + 14, trace.find('"', tokens + 14) - tokens - 14);
    text = std::regex_replace(text, std::regex("SQLNWT(token|bs2|bs4|memory|double) "), "");
    return std::regex_replace(text, std::regex("SQLNWT"), "");
}

// The codes of the rows he_query wrote (blank-separated), or "<SQLSTATE>/<native>" of a failed
// step.
std::string Codes(const std::string &rows) {
    std::istringstream in(rows);
    std::string codes;
    static const std::regex failure("(parse|exec|fetch) ([0-9]+): .*SQLState ([0-9A-Z]{5}).*");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (line == "end 110" || line == "end 111") continue;
        if (std::regex_match(line, m, failure)) return m[3].str() + "/" + m[2].str();
        if (line.empty() || line[0] != '\'') return line;
        codes += (codes.empty() ? "" : " ") + line.substr(1, line.find(' ') - 1);
    }
    return codes;
}

// The rows as he_query wrote them, a failed step's name left out.
std::string WithoutStep(const std::string &rows) {
    static const std::regex step("(^|\n)(parse|exec|fetch) ");
    return std::regex_replace(rows, step, "$1");
}

class Like : public HostE2E {
  protected:
    // Runs the corpus in a program, pushed or not; per statement its rows and its token text.
    // With `store` the program stores the rows first.
    StatementsRun RunCorpus(bool pushDown, bool store) {
        return RunStatements(pushDown, "sql_host_e2e_like", store ? &LikeRows() : nullptr,
                             Corpus().size(), [](size_t i, int session) {
                                 const Statement &s = Corpus()[i];
                                 char out[8192];
                                 std::string trace;
                                 he_set_parse_mode(s.mode);
                                 {
                                     zdbtest::SqlTraceCapture capture("2");
                                     he_query(s.text, session, s.company, s.values.data(),
                                              static_cast<int>(s.values.size()), out, sizeof out);
                                     trace = capture.Text();
                                 }
                                 return StatementOutcome{out, TokenText(trace)};
                             });
    }
};

TEST_F(Like, TheSameRowsAndFailuresPushedToTheDriverAndInTheLibrary) {
    const StatementsRun pushed = RunCorpus(true, true);
    expect_ok(pushed.child);
    const StatementsRun local = RunCorpus(false, false);
    expect_ok(local.child);
    const std::vector<StatementOutcome> &p = pushed.outcomes, &l = local.outcomes;
    ASSERT_EQ(p.size(), Corpus().size()) << pushed.child.out << pushed.child.err;
    ASSERT_EQ(l.size(), Corpus().size()) << local.child.out << local.child.err;
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(Codes(p[i].rows), Corpus()[i].codes) << p[i].rows;
        EXPECT_EQ(Codes(l[i].rows), Corpus()[i].codes) << l[i].rows;
        // The same rows and the same diagnostic; a constant pattern fails at sql_exec in the
        // library (where it is compiled) and at the first fetch when the driver compiles it.
        EXPECT_EQ(WithoutStep(p[i].rows), WithoutStep(l[i].rows));
        // Pushed, the LIKE goes to the driver; kept in the library, the fetch reads the table.
        EXPECT_NE(p[i].note.find("RSFilter"), std::string::npos) << p[i].note;
        EXPECT_EQ(l[i].note.find("RSFilter"), std::string::npos) << l[i].note;
    }
    // What three of them hand to the driver: the standard LIKE without and with its escape, and
    // the regular expression.
    const struct {
        size_t statement;
        const char *filter;
    } sent[] = {
        {0, "RSFilter SCLikeAnsi VEColRef 0 1 VEStringConst 2 'a%' Null "},
        {3, "RSFilter SCLikeAnsi VEColRef 0 1 VEStringConst 4 'a!_b' VEStringConst 1 '!' "},
        {7, "RSFilter SCLikeRegexp VEColRef 0 1 VEStringConst 2 'a.' "},
    };
    for (const auto &s : sent) {
        SCOPED_TRACE(Corpus()[s.statement].text);
        EXPECT_NE(p[s.statement].note.find(s.filter), std::string::npos) << p[s.statement].note;
    }
}

// The driver compiles a constant pattern (a literal, or a parameter) once for the statement and a
// pattern that changes from row to row once per row; its request log shows the LIKE went to it.
TEST_F(Like, TheDriverCompilesAConstantPatternOncePerStatement) {
    const ChildResult r = program([&] {
        const int session = StoreRows("sql_host_e2e_like", LikeRows());
        he_install(0);
        const struct {
            const char *text;
            std::vector<he_value> values;
        } statements[] = {
            {"SELECT code FROM tccom005 WHERE name ALIKE '%b' ORDER BY code", {}},
            {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE :p ORDER BY code",
             {Text("p", "a.*")}},
        };
        for (const auto &s : statements) {
            char out[4096];
            REQUIRE(he_query(s.text, session, 1, s.values.data(), static_cast<int>(s.values.size()),
                             out, sizeof out) == 0);
            std::printf("%s", out);
            std::printf("--\n");
        }
        zdb_logoff();
    });
    expect_ok(r);
    std::vector<std::string> patterns;
    for (const std::string &line : requests(1, "SQL_MESSAGE"))
        if (line.find("patterns=") != std::string::npos) patterns.push_back(line);
    EXPECT_EQ(patterns,
              (std::vector<std::string>{"SQL_MESSAGE 0 patterns=1", "SQL_MESSAGE 0 patterns=1"}))
        << r.out;
}

}  // namespace
