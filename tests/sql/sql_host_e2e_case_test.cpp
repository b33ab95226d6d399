// CASE and COALESCE through the exported SQL functions against our driver: the same rows whether
// the library evaluates them (ZDB_SQL_NO_PUSHDOWN=1 keeps the execution tree as built) or the
// optimiser hands them to the driver in the fetch; and the local edge cases of CAST.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

// tccom005 in company 1 (HostRows): A1 b qty 3, A2 a -2, B1 ab 7, B2 a 5, C1 '' 0; cnt 100 to 500
// by row; amounts 1.5, -2.25, 4, 0.5, 10.
struct Statement {
    const char *text;
    std::vector<he_value> values;
    const char *rows;  // the rows he_query writes, without the end line
    // Whether the driver computes the CASE: it holds single values only, so a CASE or COALESCE
    // whose result is an array stays in the library.
    bool driverComputes = true;
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        {"SELECT code, CASE qty WHEN 3 THEN 'three' WHEN 5 THEN 'five' ELSE 'other' END u "
         "FROM tccom005 ORDER BY code",
         {},
         "'A1    '|'three'\n'A2    '|'other'\n'B1    '|'other'\n'B2    '|'five'\n"
         "'C1    '|'other'\n"},
        // A WHEN value that is NULL (the inner CASE has no ELSE) never matches: the ELSE.
        {"SELECT code, CASE qty WHEN CASE WHEN cnt > 1000 THEN qty END THEN 1 ELSE 2 END u "
         "FROM tccom005 ORDER BY code",
         {},
         "'A1    '|2\n'A2    '|2\n'B1    '|2\n'B2    '|2\n'C1    '|2\n"},
        // A WHEN value read from a NULL column (the right side of a left join without a match)
        // or from a parameter that is NULL (a NaN the host binds) never matches either.
        {"SELECT a.code, CASE a.qty WHEN b.qty THEN 1 ELSE 2 END u FROM tccom005 a LEFT JOIN "
         "tccom005 b ON b.qty = a.qty + 1 ORDER BY a.code",
         {},
         "'A1    '|2\n'A2    '|2\n'B1    '|2\n'B2    '|2\n'C1    '|2\n"},
        {"SELECT a.code, CASE b.qty WHEN a.qty - 1 THEN 1 ELSE 2 END u FROM tccom005 a LEFT "
         "JOIN tccom005 b ON b.qty = a.qty - 1 ORDER BY a.code",
         {},
         "'A1    '|2\n'A2    '|2\n'B1    '|2\n'B2    '|2\n'C1    '|2\n"},
        {"SELECT code, CASE amount WHEN :u THEN 1 ELSE 2 END u FROM tccom005 WHERE qty > 4 "
         "ORDER BY code",
         {Real("u", std::nan(""))},
         "'B1    '|2\n'B2    '|2\n"},
        // Without ELSE the CASE is NULL where no WHEN fires.
        {"SELECT code FROM tccom005 WHERE CASE WHEN qty > 4 THEN 1 END IS NULL ORDER BY code",
         {},
         "'A1    '\n'A2    '\n'C1    '\n"},
        // THEN 1 ELSE 2.5: a REAL CASE.
        {"SELECT code, CASE WHEN qty > 4 THEN 1 ELSE 2.5 END u FROM tccom005 ORDER BY code",
         {},
         "'A1    '|2.5\n'A2    '|2.5\n'B1    '|1\n'B2    '|1\n'C1    '|2.5\n"},
        // A searched CASE whose condition is unknown (a NULL compared) goes on to the next
        // clause.
        {"SELECT code, CASE WHEN CASE WHEN qty > 4 THEN qty END > 5 THEN 'p' WHEN qty < 3 "
         "THEN 'n' ELSE 'z' END u FROM tccom005 ORDER BY code",
         {},
         "'A1    '|'z'\n'A2    '|'n'\n'B1    '|'p'\n'B2    '|'z'\n'C1    '|'n'\n"},
        // COALESCE stops at the first value that is not NULL: the division by zero after it is
        // never evaluated.
        // An array argument is never NULL as a whole: COALESCE takes the first one.
        {"SELECT code, COALESCE(CASE WHEN qty > 4 THEN qty END, 3, 1 / (qty - qty)) u "
         "FROM tccom005 ORDER BY code",
         {},
         "'A1    '|3\n'A2    '|3\n'B1    '|7\n'B2    '|5\n'C1    '|3\n"},
        {"SELECT code FROM tccom005 WHERE COALESCE(CASE WHEN qty > 100 THEN 1 END, "
         "CASE WHEN qty < -100 THEN 2 END) IS NULL AND qty > 4 ORDER BY code",
         {},
         "'B1    '\n'B2    '\n"},
        // CASE in WHERE, in ORDER BY by its output position, inside SUM with GROUP BY.
        {"SELECT code FROM tccom005 WHERE CASE name WHEN 'a' THEN 1 ELSE 0 END = 1 ORDER BY code",
         {},
         "'A2    '\n'B2    '\n"},
        {"SELECT code, CASE WHEN amount > 1 THEN amount ELSE 0 - amount END u FROM tccom005 "
         "ORDER BY 2, code",
         {},
         "'B2    '|-0.5\n'A1    '|1.5\n'A2    '|2.25\n'B1    '|4\n'C1    '|10\n"},
        {"SELECT name, SUM(CASE WHEN qty > 0 THEN qty ELSE 0 END) u FROM tccom005 GROUP BY name",
         {},
         "'          '|0\n'a         '|5\n'ab        '|7\n'b         '|3\n"},
        // Parameters as the operand and in the results.
        {"SELECT code, CASE :k WHEN code THEN :t ELSE 'no' END u FROM tccom005 ORDER BY code",
         {Text("k", "B1"), Text("t", "yes")},
         "'A1    '|'no'\n'A2    '|'no'\n'B1    '|'yes'\n'B2    '|'no'\n'C1    '|'no'\n"},
        // A WHEN without THEN value that fires gives NULL even with an ELSE.
        {"SELECT code FROM tccom005 WHERE CASE qty WHEN 3 THEN NULL ELSE 1 END IS NULL "
         "ORDER BY code",
         {},
         "'A1    '\n"},
        // An array result: the whole array where a branch fires, every element NULL (shown as
        // its image 0, the first element) otherwise.
        {"SELECT code, CASE WHEN qty > 0 THEN nums END u FROM tccom005 ORDER BY code",
         {},
         "'A1    '|1\n'A2    '|0\n'B1    '|7\n'B2    '|-1\n'C1    '|0\n",
         false},
        // An array argument is never NULL as a whole: COALESCE takes the first one.
        {"SELECT code, COALESCE(CASE WHEN qty > 4 THEN nums END, nums) u FROM tccom005 "
         "ORDER BY code",
         {},
         "'A1    '|0\n'A2    '|0\n'B1    '|7\n'B2    '|-1\n'C1    '|0\n",
         false},
    };
    return corpus;
}

class CaseE2E : public HostE2E {
  protected:
    // Runs the corpus in a program, with the optimiser or without; per statement its rows
    // without the end line and the fetch's token string. With `store` the program stores the
    // rows first.
    std::vector<StatementOutcome> RunCorpus(bool pushDown, bool store) {
        const StatementsRun run = RunStatements(
            pushDown, "sql_host_e2e_case", store ? &HostRows() : nullptr, Corpus().size(),
            [](size_t i, int session) {
                const Statement &s = Corpus()[i];
                // COALESCE is a word of the ansi parse mode.
                he_set_parse_mode(std::strstr(s.text, "COALESCE") != nullptr ? SQL_PARSE_MODE_10
                                                                             : 0);
                char out[8192];
                std::string trace;
                {
                    zdbtest::SqlTraceCapture capture("2");
                    he_query(s.text, session, 1, s.values.data(), static_cast<int>(s.values.size()),
                             out, sizeof out);
                    trace = capture.Text();
                }
                return StatementOutcome{out, RunningTokenString(trace)};
            });
        return CorpusOutcomes(run, Corpus().size());
    }
};

TEST_F(CaseE2E, TheSameRowsWhetherTheLibraryOrTheDriverEvaluates) {
    const std::vector<StatementOutcome> local = RunCorpus(false, true);
    const std::vector<StatementOutcome> pushed = RunCorpus(true, false);
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(local[i].rows, Corpus()[i].rows);
        EXPECT_EQ(pushed[i].rows, Corpus()[i].rows);
        // Pushed, the driver computes the CASE; kept in the library, the fetch reads the table.
        if (!Corpus()[i].driverComputes) {
            EXPECT_EQ(pushed[i].note.find("Case"), std::string::npos) << pushed[i].note;
            EXPECT_EQ(pushed[i].note.find("Coalesce"), std::string::npos) << pushed[i].note;
        } else
            EXPECT_TRUE(std::regex_search(pushed[i].note, std::regex("SQLNWTVE(SimpleCase|"
                                                                     "SearchedCase|Coalesce)")))
                << pushed[i].note;
        EXPECT_EQ(local[i].note.find("Case"), std::string::npos) << local[i].note;
    }
}

}  // namespace
