// Retry points through the exported SQL functions against our driver: a query with ORDER BY ...
// WITH RETRY fetches some rows, saves the retry point (sql_save_rpoint) on the row last fetched,
// and sql_retry runs it again from there: after the saved row, or at it with REPEAT LAST ROW. The
// same steps give the same rows whether the retry condition is handed to the driver or evaluated
// in the library (ZDB_SQL_NO_PUSHDOWN=1).
//
// tccom005 holds HostRows (company 1: A1 name 'b' qty 3 cnt 100, A2 'a' -2 200, B1 'ab' 7 300,
// B2 'a' 5 400, C1 '' 0 500); tccom006 holds two partners, X1 (qty 3) and X2 (qty 7).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

const std::vector<Row> &PartnerRows() {
    static const std::vector<Row> rows = {
        {1, "X1", "p", 3, 10, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "X2", "q", 7, 20, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
    };
    return rows;
}

// The execution trees a run built, from a trace of flag "2", separated by " | ": per tree its row
// sources in print order, a fetch followed by the row-source tokens of its token string in
// braces. With the optimiser a tree counts as it ran (after optimisation), else as it was built.
std::string Plans(const std::string &trace) {
    const bool optimised = trace.find("after optimization:") != std::string::npos;
    const std::string heading = optimised ? "SQL execution tree after optimization:"
                                          : "SQL execution tree before optimization:";
    std::string out;
    for (size_t at = trace.find(heading); at != std::string::npos;) {
        const size_t next = trace.find("SQL execution tree ", at + heading.size());
        const std::string tree = trace.substr(at, next == std::string::npos ? next : next - at);
        std::string plan;
        static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+)\\(|TokenString: \"([^\"]*)\"");
        for (std::sregex_iterator i(tree.begin(), tree.end(), node), end; i != end; ++i) {
            if ((*i)[1].matched) {
                plan += (plan.empty() ? "" : " ") + (*i)[1].str();
                continue;
            }
            const std::string tokens = (*i)[2].str();
            std::string names;
            static const std::regex rowSource("SQLNWT(RS[A-Za-z]+)");
            for (std::sregex_iterator j(tokens.begin(), tokens.end(), rowSource), e; j != e; ++j)
                names += (names.empty() ? "" : " ") + (*j)[1].str();
            plan += "{" + names + "}";
        }
        out += (out.empty() ? "" : " | ") + plan;
        at = next == std::string::npos ? next : trace.find(heading, next);
    }
    return out;
}

// One run: the query, the steps of he_steps and what they must write.
struct Script {
    const char *text;
    const char *steps;
    const char *out;
};

class RetryE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
    }

    // Runs each script in company 1 in one program, pushed (storing the rows of both tables
    // first) or kept in the library (on what the pushed run stored); per script what he_steps
    // wrote and, as its note, the Plans of the trees it built. `traceFlags` are the trace classes
    // switched on while a script runs; with others than "2" the note is the trace's lines that
    // name an execution tree, without their statement prefix, separated by " / ".
    StatementsRun Run(const std::vector<Script> &scripts, bool pushDown,
                      const char *traceFlags = "2", int mode = 0) {
        const std::string flags = traceFlags;
        return RunStatements(
            pushDown, "sql_host_e2e_retry", pushDown ? &HostRows() : nullptr, scripts.size(),
            [&](size_t i, int session) {
                if (i == 0 && pushDown) StoreTableRows(session, "tccom006", PartnerRows());
                if (i == 0) he_set_parse_mode(mode);
                char out[16384];
                std::string trace;
                {
                    zdbtest::SqlTraceCapture capture(flags.c_str());
                    he_steps(scripts[i].text, session, 1, scripts[i].steps, out, sizeof out);
                    trace = capture.Text();
                }
                if (flags == "2") return StatementOutcome{out, Plans(trace)};
                std::string lines;
                static const std::regex tree(
                    "(?:^|\n)\\[[^\\]]*\\] ([^\n]*[Ee]xecution tree[^\n]*)");
                for (std::sregex_iterator m(trace.begin(), trace.end(), tree), end; m != end; ++m)
                    lines += (lines.empty() ? "" : " / ") + (*m)[1].str();
                return StatementOutcome{out, lines};
            });
    }

    // Runs `scripts` pushed, then in the library, and expects each to write its `out` both ways.
    // `mode` is the parse mode of every script (he_set_parse_mode).
    void ExpectBothWays(const std::vector<Script> &scripts, int mode = 0) {
        for (bool pushDown : {true, false}) {
            SCOPED_TRACE(pushDown ? "pushed" : "in the library");
            const std::vector<StatementOutcome> outcomes =
                CorpusOutcomesKeepingEnds(Run(scripts, pushDown, "2", mode), scripts.size());
            for (size_t i = 0; i < scripts.size(); ++i)
                EXPECT_EQ(outcomes[i].rows, scripts[i].out) << scripts[i].text << "\n"
                                                            << scripts[i].steps;
        }
    }

    // The outcomes of `run`, `count` of them, "end ..." lines kept; a failed program or another
    // number of outcomes fails the test.
    static std::vector<StatementOutcome> CorpusOutcomesKeepingEnds(const StatementsRun &run,
                                                                   size_t count) {
        EXPECT_TRUE(run.child.exited && run.child.exit_code == 0) << run.child.err;
        std::vector<StatementOutcome> outcomes = run.outcomes;
        EXPECT_EQ(outcomes.size(), count) << run.child.out << run.child.err;
        outcomes.resize(count);
        return outcomes;
    }
};

constexpr const char *kByQty = "SELECT code, qty FROM tccom005 ORDER BY qty WITH RETRY";

// Fetch, save the point on the row last fetched, fetch on, retry: the rows after the saved one
// come again, in every direction and combination of keys; the point can be saved again and
// retried to any number of times.
TEST_F(RetryE2E, RetryResumesAfterTheSavedRow) {
    ExpectBothWays({
        // Ascending: A2 -2, C1 0, A1 3 | B2 5, B1 7.
        {kByQty, "q fff s ff r *",
         "rpoint 1\n'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\n'B1    '|7\n"
         "retry\n'B2    '|5\n'B1    '|7\nend 110\n"},
        // Descending.
        {"SELECT code, cnt FROM tccom005 ORDER BY cnt DESC WITH RETRY", "fff s ff r *",
         "'C1    '|500\n'B2    '|400\n'B1    '|300\nsave\n'A2    '|200\n'A1    '|100\n"
         "retry\n'A2    '|200\n'A1    '|100\nend 110\n"},
        // Two keys, the saved row's first key equal to the next row's: (a, A2) then (a, B2).
        {"SELECT code, name FROM tccom005 ORDER BY name DESC, code WITH RETRY", "fff s ff r *",
         "'A1    '|'b         '\n'B1    '|'ab        '\n'A2    '|'a         '\nsave\n"
         "'B2    '|'a         '\n'C1    '|'          '\nretry\n'B2    '|'a         '\n"
         "'C1    '|'          '\nend 110\n"},
        {"SELECT code, name FROM tccom005 ORDER BY name, code WITH RETRY", "ff s ff r *",
         "'C1    '|'          '\n'A2    '|'a         '\nsave\n'B2    '|'a         '\n"
         "'B1    '|'ab        '\nretry\n'B2    '|'a         '\n'B1    '|'ab        '\n"
         "'A1    '|'b         '\nend 110\n"},
        // REPEAT LAST ROW: the saved row comes again.
        {"SELECT code, qty FROM tccom005 ORDER BY qty WITH RETRY REPEAT LAST ROW", "fff s ff r *",
         "'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\n'B1    '|7\nretry\n"
         "'A1    '|3\n'B2    '|5\n'B1    '|7\nend 110\n"},
        // A point saved before the first row: the retry runs the query whole.
        {kByQty, "s ff r *",
         "save\n'A2    '|-2\n'C1    '|0\nretry\n'A2    '|-2\n'C1    '|0\n'A1    '|3\n"
         "'B2    '|5\n'B1    '|7\nend 110\n"},
        // A retry before any row was fetched since the last one does nothing.
        {kByQty, "ff s r r *",
         "'A2    '|-2\n'C1    '|0\nsave\nretry\nretry\n'A1    '|3\n'B2    '|5\n'B1    '|7\n"
         "end 110\n"},
        // The same point twice; then a new point in the retried run.
        {kByQty, "fff s f r f r ff s r *",
         "'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\nretry\n'B2    '|5\nretry\n"
         "'B2    '|5\n'B1    '|7\nsave\nretry\nend 110\n"},
        {kByQty, "ff s r f s r *",
         "'A2    '|-2\n'C1    '|0\nsave\nretry\n'A1    '|3\nsave\nretry\n'B2    '|5\n"
         "'B1    '|7\nend 110\n"},
        // A point after the last row: the retry has no rows.
        {kByQty, "* s r f",
         "'A2    '|-2\n'C1    '|0\n'A1    '|3\n'B2    '|5\n'B1    '|7\nend 110\nsave\nretry\n"
         "end 110\n"},
        // A row limit holds for every run: the retry gives the next two rows.
        {"SELECT code, qty FROM tccom005 ORDER BY qty WITH RETRY AS SET WITH 2 ROWS", "ff s f r *",
         "'A2    '|-2\n'C1    '|0\nsave\nend 110\nretry\n'A1    '|3\n'B2    '|5\nend 110\n"},
    });
}

// The saved value of a key of each type reaches the retry condition intact: a REAL, a float
// compared for equality (REPEAT LAST ROW finds the saved row again), a date, a time stamp and
// raw bytes.
TEST_F(RetryE2E, KeysOfEveryTypeResumeAtTheirSavedValue) {
    ExpectBothWays({
        {"SELECT code, amount FROM tccom005 ORDER BY amount WITH RETRY", "ff s r *",
         "'A2    '|-2.25\n'B2    '|0.5\nsave\nretry\n'A1    '|1.5\n'B1    '|4\n'C1    '|10\n"
         "end 110\n"},
        {"SELECT code, rate FROM tccom005 ORDER BY rate WITH RETRY REPEAT LAST ROW", "ff s r *",
         "'A1    '|0.25\n'B2    '|0.5\nsave\nretry\n'B2    '|0.5\n'A2    '|1\n'B1    '|2.5\n"
         "'C1    '|3\nend 110\n"},
        {"SELECT code, day FROM tccom005 ORDER BY day DESC WITH RETRY", "ff s r *",
         "'B2    '|738005\n'C1    '|738004\nsave\nretry\n'A2    '|738003\n'B1    '|738002\n"
         "'A1    '|738001\nend 110\n"},
        {"SELECT code, stamp FROM tccom005 ORDER BY stamp WITH RETRY REPEAT LAST ROW", "ff s r *",
         "'C1    '|500000\n'A1    '|1000000\nsave\nretry\n'A1    '|1000000\n'B2    '|1500000\n"
         "'A2    '|2000000\n'B1    '|3000000\nend 110\n"},
        {"SELECT code, bytes FROM tccom005 ORDER BY bytes WITH RETRY", "ff s r *",
         "'A2    '|x00000000\n'A1    '|x01020304\nsave\nretry\n'B2    '|x0a0b0c0d\n"
         "'C1    '|x11111111\n'B1    '|xff00ff00\nend 110\n"},
    });
}

// A list of companies: the retry resumes after the saved row in the sorted union of the
// companies' rows (company 2 holds Z9).
TEST_F(RetryE2E, RetryOverAListOfCompanies) {
    ExpectBothWays(
        {
            {"SELECT code FROM tccom005 WHERE company_nr IN (2, 1) ORDER BY code WITH RETRY",
             "fff s ff r *",
             "'A1    '\n'A2    '\n'B1    '\nsave\n'B2    '\n'C1    '\nretry\n'B2    '\n"
             "'C1    '\n'Z9    '\nend 110\n"},
        },
        SQL_PARSE_MODE_10);
}

// A grouped query takes no RETRY clause, nor does a query over a grouped derived table; a query
// without one has no retry point to save.
TEST_F(RetryE2E, QueriesWithoutRetryPoints) {
    ExpectBothWays({
        {"SELECT name, COUNT(*) FROM tccom005 GROUP BY name ORDER BY name WITH RETRY", "*",
         "parse 302: SQLState 42I83: RETRY clause not allowed in grouped query (error 302)\n"},
        {"SELECT n, c FROM (SELECT name n, COUNT(*) c FROM tccom005 GROUP BY name) g "
         "ORDER BY n WITH RETRY",
         "*", "parse 302: SQLState 42I83: RETRY clause not allowed in grouped query (error 302)\n"},
        {"SELECT code FROM tccom005 ORDER BY code", "q f s",
         "rpoint 0\n'A1    '\nsave 301: SQLState HYS03: SaveRetryValues called on a statement "
         "without retry clause\n"},
    });
}

// The retry condition compares keys with > and =, which a NULL key never satisfies, while NULLs
// sort after the data: rows whose key is NULL are not delivered again after a retry, and a point
// saved on such a row retries to no rows at all.
TEST_F(RetryE2E, RowsWithANullKeyAreNotDeliveredAgain) {
    const char *text =
        "SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty "
        "ORDER BY 2, 1 WITH RETRY";
    ExpectBothWays({
        {text, "*",
         "'A1    '|'X1    '\n'B1    '|'X2    '\n'A2    '|NULL\n'B2    '|NULL\n'C1    '|NULL\n"
         "end 110\n"},
        {text, "f s ff r *",
         "'A1    '|'X1    '\nsave\n'B1    '|'X2    '\n'A2    '|NULL\nretry\n'B1    '|'X2    '\n"
         "end 110\n"},
        {text, "fff s r *",
         "'A1    '|'X1    '\n'B1    '|'X2    '\n'A2    '|NULL\nsave\nretry\nend 110\n"},
    });
}

// The retry variant is a tree of its own: the driver gets the retry condition in the fetch, or
// the library filters below its projection; the tree the first run built serves every run after.
TEST_F(RetryE2E, TheRetryTreeCarriesTheConditionAndIsBuiltOnce) {
    const std::vector<Script> scripts = {{kByQty, "ff s r f s r", ""}, {kByQty, "f s r", ""}};
    const std::vector<StatementOutcome> pushed =
        CorpusOutcomesKeepingEnds(Run(scripts, true), scripts.size());
    EXPECT_EQ(pushed[0].note,
              "SQLRSClearUnref SQLRSNetFetch{RSSort RSProject RSTable} | "
              "SQLRSClearUnref SQLRSNetFetch{RSSort RSProject RSFilter RSTable}");
    // The same text again: both trees come from the cache.
    EXPECT_EQ(pushed[1].note, "");
    const std::vector<StatementOutcome> kept =
        CorpusOutcomesKeepingEnds(Run(scripts, false), scripts.size());
    EXPECT_EQ(kept[0].note,
              "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSNetFetch{RSTable} | "
              "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSFilter SQLRSNetFetch{RSTable}");
}

// The statement's trace of its execution trees: the retry builds its tree once, the next retry
// reuses it, and a plain run and a retry after it find their trees in the cache.
TEST_F(RetryE2E, TheRetryTreeIsReusedAtTheNextRetry) {
    const std::vector<Script> scripts = {{kByQty, "ff s r f s r b e f s r", ""}};
    const std::vector<StatementOutcome> outcomes =
        CorpusOutcomesKeepingEnds(Run(scripts, true, "100"), scripts.size());
    EXPECT_EQ(outcomes[0].rows,
              "'A2    '|-2\n'C1    '|0\nsave\nretry\n'A1    '|3\nsave\nretry\nbreak\nexec\n"
              "'A2    '|-2\nsave\nretry\n");
    EXPECT_EQ(outcomes[0].note,
              "No matching execution tree in cache. / "
              "Cannot reuse current execution tree. / No matching execution tree in cache. / "
              "Reuse current execution tree. / "
              "Cannot reuse current execution tree. / Execution tree from cache. / "
              "Cannot reuse current execution tree. / Execution tree from cache.");
}

// With DELETE_VTREE=1 the logical tree goes once the first execution tree is built: the retry
// tree comes from a second parse of the text, which keeps the statement's retry points.
TEST_F(RetryE2E, TheRetryTreeOfAReparsedStatementKeepsItsRetryPoints) {
    struct Restore {
        ~Restore() { unsetenv("DELETE_VTREE"); }
    } restore;
    setenv("DELETE_VTREE", "1", 1);
    const StatementsRun run =
        RunStatements(true, "sql_host_e2e_retry", &HostRows(), 1, [&](size_t, int session) {
            char out[16384];
            zdbtest::SqlTraceCapture capture("1");
            he_steps(kByQty, session, 1, "fff s ff r * b e f s r *", out, sizeof out);
            const std::string trace = capture.Text();
            int parses = 0;
            for (size_t at = trace.find("SQL validated tree after parse:"); at != std::string::npos;
                 at = trace.find("SQL validated tree after parse:", at + 1))
                ++parses;
            return StatementOutcome{out, std::to_string(parses) + " parses"};
        });
    const std::vector<StatementOutcome> outcomes = CorpusOutcomesKeepingEnds(run, 1);
    EXPECT_EQ(outcomes[0].rows,
              "'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\n'B1    '|7\nretry\n"
              "'B2    '|5\n'B1    '|7\nend 110\nbreak\nexec\n'A2    '|-2\nsave\nretry\n'C1    '|0\n"
              "'A1    '|3\n'B2    '|5\n'B1    '|7\nend 110\n");
    // The first run's tree and the retry tree each needed a parse; later runs took them from
    // the cache.
    EXPECT_EQ(outcomes[0].note, "2 parses");
}

}  // namespace
