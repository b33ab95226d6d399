// UNION, UNION ALL, AS PREPARED SET and company-number IN lists through the exported SQL functions
// against our driver: the same rows whether the library runs the union (ZDB_SQL_NO_PUSHDOWN=1
// keeps the execution tree as built) or the optimiser hands it to the driver, and what the
// optimised tree keeps in the library when it does.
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

using namespace sqle2e;

namespace {

// Company 1 as the other host tests store it, company 2 one row, company 3 two rows; names
// repeat ("a" twice in company 1) so that duplicates show.
const std::vector<Row> &UnionRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r = HostRows();
        r.push_back({3, "X1", "x", 8, 700, 7.5, 1.0f, 738010, 100, 0x01010101u, {1, 1, 1}});
        r.push_back({3, "X2", "a", 9, 800, 8.5, 1.0f, 738011, 200, 0x02020202u, {2, 2, 2}});
        return r;
    }();
    return rows;
}

struct Statement {
    const char *text;
    bool ansi;
    const char *rows;  // the rows he_query writes, without the end line
    // The row sources the optimised tree keeps in the library (class names separated by
    // blanks, the fetches counted), then "|" and the fetches' first row-source tokens.
    const char *pushed;
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        // UNION ALL: every left row before the first right row, duplicates kept.
        {"SELECT name FROM tccom005 WHERE qty > 2 UNION ALL SELECT name FROM tccom005 WHERE qty < "
         "6",
         false,
         "'b         '\n'ab        '\n'a         '\n'b         '\n'a         '\n'a         '\n"
         "'          '\n",
         "SQLRSClearUnref 1 fetch | RSUnion"},
        // UNION: (a),(a) with (b),(a) gives (a),(b).
        {"SELECT name FROM tccom005 WHERE name = 'a' UNION SELECT name FROM tccom005 "
         "WHERE code IN ('A2', 'A1')",
         false, "'a         '\n'b         '\n", "SQLRSClearUnref 1 fetch | RSUnion"},
        // A CHAR(6) column united with a CHAR(10) one: padded to 10.
        {"SELECT code FROM tccom005 WHERE code < 'B' UNION ALL SELECT name FROM tccom005 "
         "WHERE code = 'B1'",
         false, "'A1        '\n'A2        '\n'ab        '\n", "SQLRSClearUnref 1 fetch | RSUnion"},
        // INTEGER with REAL is REAL: the INTEGER side arrives as a REAL image.
        {"SELECT qty FROM tccom005 WHERE code = 'A1' UNION ALL SELECT amount FROM tccom005 "
         "WHERE code = 'A2'",
         false, "3\n-2.25\n", "SQLRSClearUnref 1 fetch | RSUnion"},
        // ORDER BY over a union: sorted inputs merged, the sort gone from the library.
        {"SELECT qty FROM tccom005 WHERE qty > 3 UNION ALL SELECT qty FROM tccom005 WHERE qty < 4 "
         "ORDER BY 1 DESC",
         false, "7\n5\n3\n0\n-2\n", "SQLRSClearUnref 1 fetch | RSSort"},
        // A NULL (an empty group's MIN in the ansi mode; the host variable shows it as 0, and no
        // stored row has 0) comes after the data ascending and before it descending, as the
        // library's ORDER BY places NULLs, however the inputs deliver them.
        {"SELECT MIN(qty) u1 FROM tccom005 WHERE qty > 100 UNION ALL SELECT qty FROM tccom005 "
         "WHERE qty <> 0 ORDER BY 1",
         true, "-2\n3\n5\n7\n0\n", "SQLRSClearUnref 1 fetch | RSSort"},
        {"SELECT qty FROM tccom005 WHERE qty <> 0 AND qty < 5 UNION ALL SELECT MIN(qty) u1 "
         "FROM tccom005 WHERE qty > 100 UNION ALL SELECT qty FROM tccom005 WHERE qty > 4 "
         "ORDER BY 1 DESC",
         true, "0\n7\n5\n3\n-2\n", "SQLRSClearUnref 1 fetch | RSSort"},
        // A union of two grouped queries.
        {"SELECT name, COUNT(*) u1 FROM tccom005 GROUP BY name HAVING COUNT(*) > 1 UNION ALL "
         "SELECT name, SUM(qty) u2 FROM tccom005 WHERE code > 'B' GROUP BY name",
         false, "'a         '|2\n'          '|0\n'a         '|5\n'ab        '|7\n",
         "SQLRSClearUnref 1 fetch | RSUnion"},
        // One query per listed company, in list order, duplicates of the list dropped.
        {"SELECT code, name FROM tccom005 WHERE company_nr IN (3, 2, 3)", true,
         "'X1    '|'x         '\n'X2    '|'a         '\n'Z9    '|'z         '\n",
         "SQLRSClearUnref 1 fetch | RSProject"},
        {"SELECT code FROM tccom005 WHERE company_nr IN (2)", true, "'Z9    '\n",
         "SQLRSClearUnref 1 fetch | RSProject"},
    };
    return corpus;
}

// The row sources of the optimised tree without the fetches, the number of fetches, then "|" and
// the first row-source token of each fetch.
std::string Summary(const std::string &trace) {
    size_t at = trace.find("SQL execution tree after optimization:");
    if (at == std::string::npos) at = trace.find("SQL execution tree before optimization:");
    if (at == std::string::npos) return "<no tree>";
    const std::string tree = trace.substr(at);
    std::string out;
    int fetches = 0;
    static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+) ?\\(");
    for (std::sregex_iterator i(tree.begin(), tree.end(), node), end; i != end; ++i) {
        if ((*i)[1] == "SQLRSNetFetch")
            ++fetches;
        else
            out += (*i)[1].str() + " ";
    }
    out += std::to_string(fetches) + (fetches == 1 ? " fetch |" : " fetches |");
    static const std::regex first("TokenString: \"SQLNWTtoken SQLNWT([A-Za-z]+)");
    for (std::sregex_iterator i(tree.begin(), tree.end(), first), end; i != end; ++i)
        out += " " + (*i)[1].str();
    return out;
}

class UnionE2E : public HostE2E {
  protected:
    std::vector<StatementOutcome> RunCorpus(bool pushDown, bool store) {
        const StatementsRun run =
            RunStatements(pushDown, "sql_host_e2e_union", store ? &UnionRows() : nullptr,
                          Corpus().size(), [](size_t i, int session) {
                              const Statement &s = Corpus()[i];
                              he_set_parse_mode(s.ansi ? SQL_PARSE_MODE_10 : 0);
                              char out[8192];
                              std::string trace;
                              {
                                  zdbtest::SqlTraceCapture capture("2");
                                  he_query(s.text, session, 1, nullptr, 0, out, sizeof out);
                                  trace = capture.Text();
                              }
                              return StatementOutcome{out, Summary(trace)};
                          });
        const ChildResult &r = run.child;
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
        std::vector<StatementOutcome> outcomes = run.outcomes;
        for (StatementOutcome &o : outcomes) {
            std::istringstream in(o.rows);
            o.rows.clear();
            for (std::string line; std::getline(in, line);)
                if (line.compare(0, 4, "end ") != 0) o.rows += line + "\n";
        }
        EXPECT_EQ(outcomes.size(), Corpus().size()) << r.out << r.err;
        outcomes.resize(Corpus().size());
        return outcomes;
    }
};

TEST_F(UnionE2E, TheSameRowsWhetherTheDriverOrTheLibraryUnites) {
    const std::vector<StatementOutcome> local = RunCorpus(false, true);
    const std::vector<StatementOutcome> pushed = RunCorpus(true, false);
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(local[i].rows, Corpus()[i].rows) << local[i].note;
        EXPECT_EQ(pushed[i].rows, Corpus()[i].rows) << pushed[i].note;
        EXPECT_EQ(pushed[i].note, Corpus()[i].pushed);
    }
}

}  // namespace
