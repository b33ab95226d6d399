// EXISTS, IN and scalar subqueries through the exported SQL functions against our driver: the
// same rows whether the driver runs the subqueries inside its one fetch or the library runs them
// (ZDB_SQL_NO_PUSHDOWN=1); a subquery over a table of another driver stays in the library, once
// per outer row when it reads the outer row and once per execution when it does not.
//
// tccom005 holds HostRows (company 1: A1 'b' qty 3, A2 'a' -2, B1 'ab' 7, B2 'a' 5, C1 '' 0);
// tccom006 holds PartnerRows (X1 'b' 3, X2 'z' 3, X3 'a' 3, X4 'ab' 7, X5 'q' 9, and X6 11 whose
// name the collation ranks equal to 'a' though its bytes differ) and tccom007 JoinThirdRows (T1
// 'z', T2 'ab').
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLClock.h"
#include "platform/al_user.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

// JoinPartnerRows and X6, named "a" followed by a four-byte character that weighs as a blank: a
// collator tie of "a" (the collating compare ranks them equal, their bytes differ).
const std::vector<Row> &PartnerRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r = JoinPartnerRows();
        r.push_back({1, "X6", "a\x9B\x9C\x9D\x42", 11, 60, 6.0, 6.0f, 738006, 6, 0x06u, {6, 6, 6}});
        return r;
    }();
    return rows;
}

struct Statement {
    const char *text;
    const char *rows;  // what he_query writes, without the end line
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        // EXISTS and NOT EXISTS without outer references: all rows or none.
        {"SELECT code FROM tccom005 WHERE EXISTS (SELECT code FROM tccom006 WHERE qty = 9)",
         "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\n"},
        {"SELECT code FROM tccom005 WHERE EXISTS (SELECT code FROM tccom006 WHERE qty > 100)", ""},
        {"SELECT code FROM tccom005 WHERE NOT EXISTS (SELECT code FROM tccom006 WHERE qty > 100) "
         "AND qty > 4",
         "'B1    '\n'B2    '\n"},
        // Correlated: partners with the row's qty.
        {"SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u WHERE u.qty "
         "= t.qty)",
         "'A1    '\n'B1    '\n"},
        {"SELECT t.code FROM tccom005 t WHERE NOT EXISTS (SELECT u.code FROM tccom006 u WHERE "
         "u.qty = t.qty)",
         "'A2    '\n'B2    '\n'C1    '\n"},
        // IN over plain rows, over rows with NULLs (the CASE without ELSE), and NOT IN.
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT qty FROM tccom006)",
         "'A1    '\n'B1    '\n"},
        // An INTEGER column IN REAL values: compared as REAL (3 meets 3.0, 5 meets 5.0).
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT amount FROM tccom006)",
         "'A1    '\n'B2    '\n"},
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT CASE WHEN qty > 5 THEN qty END FROM "
         "tccom006)",
         "'B1    '\n"},
        // 7 is found; every other value meets NULL rows: UNKNOWN, so NOT IN keeps nothing.
        {"SELECT code FROM tccom005 WHERE qty NOT IN (SELECT CASE WHEN qty > 5 THEN qty END "
         "FROM tccom006)",
         ""},
        {"SELECT code FROM tccom005 WHERE qty NOT IN (SELECT qty FROM tccom006)",
         "'A2    '\n'B2    '\n'C1    '\n"},
        // Arrays, element by element: B1 and B2 meet their own numbers among the rows of qty
        // above 4.
        {"SELECT code FROM tccom005 WHERE nums IN (SELECT nums FROM tccom005 WHERE qty > 4)",
         "'B1    '\n'B2    '\n"},
        {"SELECT code FROM tccom005 WHERE nums NOT IN (SELECT nums FROM tccom005 WHERE qty > 4) "
         "ORDER BY code",
         "'A1    '\n'A2    '\n'C1    '\n"},
        // NULL IN (no row) is FALSE, NULL IN (rows) UNKNOWN.
        {"SELECT code FROM tccom005 WHERE NOT (CASE WHEN qty > 100 THEN qty END IN (SELECT qty "
         "FROM tccom006 WHERE qty > 100))",
         "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\n"},
        {"SELECT code FROM tccom005 WHERE NOT (CASE WHEN qty > 100 THEN qty END IN (SELECT qty "
         "FROM tccom006))",
         ""},
        // IN over a subquery that aggregates without GROUP BY: one row, its aggregate.
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT MAX(qty) FROM tccom006 WHERE qty < 9)",
         "'B1    '\n"},
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT COUNT(*) FROM tccom006 WHERE qty = 3)",
         "'A1    '\n"},
        {"SELECT code FROM tccom005 WHERE qty NOT IN (SELECT SUM(qty) FROM tccom006 WHERE qty = "
         "7)",
         "'A1    '\n'A2    '\n'B2    '\n'C1    '\n"},
        // IN over groups kept by HAVING, and over a correlated aggregate (no partner: NULL).
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT qty FROM tccom006 GROUP BY qty HAVING "
         "COUNT(*) > 1)",
         "'A1    '\n"},
        {"SELECT t.code FROM tccom005 t WHERE t.qty IN (SELECT MAX(u.qty) FROM tccom006 u WHERE "
         "u.name = t.name)",
         "'A1    '\n'B1    '\n"},
        // A scalar subquery over DISTINCT rows: three equal rows are one.
        {"SELECT code FROM tccom005 WHERE qty = (SELECT DISTINCT qty FROM tccom006 WHERE qty < 5)",
         "'A1    '\n"},
        // A correlated IN, texts compared as the library compares them.
        {"SELECT t.code FROM tccom005 t WHERE t.name IN (SELECT u.name FROM tccom006 u WHERE "
         "u.qty = t.qty)",
         "'A1    '\n'B1    '\n"},
        // Texts the collation calls equal whose bytes differ: a literal keeps its trailing
        // blanks, a stored text has none.
        {"SELECT code FROM tccom005 WHERE name IN (SELECT CASE WHEN qty = 3 THEN 'a  ' ELSE 'ab ' "
         "END FROM tccom006) ORDER BY code",
         "'A2    '\n'B1    '\n'B2    '\n"},
        // A collator tie: X6's name is not equal to "a" (IN compares by the padded bytes, on
        // either side, correlated or not), yet ranks equal to it.
        {"SELECT code FROM tccom005 WHERE name IN (SELECT name FROM tccom006 WHERE qty = 11)", ""},
        {"SELECT code FROM tccom005 WHERE name NOT IN (SELECT name FROM tccom006 WHERE qty = 11) "
         "ORDER BY code",
         "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\n"},
        {"SELECT t.code FROM tccom005 t WHERE t.qty IN (SELECT u.qty - 6 FROM tccom006 u WHERE "
         "u.name = t.name)",
         ""},
        {"SELECT u.code FROM tccom006 u WHERE u.name IN (SELECT t.name FROM tccom005 t WHERE t.qty "
         "= 5)",
         "'X3    '\n"},
        {"SELECT code FROM tccom005 WHERE name >= (SELECT name FROM tccom006 WHERE qty = 11) AND "
         "name <= (SELECT name FROM tccom006 WHERE qty = 11)",
         "'A2    '\n'B2    '\n"},
        // Scalar subqueries in the select list (none: NULL) and in WHERE.
        {"SELECT t.code, (SELECT MAX(u.amount) FROM tccom006 u WHERE u.qty = t.qty) m FROM "
         "tccom005 t WHERE t.qty > 2",
         "'A1    '|3\n'B1    '|4\n'B2    '|NULL\n"},
        {"SELECT code FROM tccom005 WHERE qty = (SELECT MAX(qty) FROM tccom006 WHERE qty < 9)",
         "'B1    '\n"},
        {"SELECT code, (SELECT qty FROM tccom006 WHERE qty > 100) m FROM tccom005 WHERE code = "
         "'A1'",
         "'A1    '|NULL\n"},
        // A subquery in HAVING over a grouped query, without and with an outer reference.
        {"SELECT name, COUNT(*) n FROM tccom005 GROUP BY name HAVING COUNT(*) > (SELECT COUNT(*) "
         "FROM tccom006 WHERE qty = 7)",
         "'a         '|2\n"},
        {"SELECT t.name, COUNT(*) n FROM tccom005 t GROUP BY t.name HAVING EXISTS (SELECT u.code "
         "FROM tccom006 u WHERE u.name = t.name)",
         "'a         '|2\n'ab        '|1\n'b         '|1\n"},
        // A correlated subquery over a join.
        {"SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u, tccom007 v "
         "WHERE u.name = v.name AND u.qty = t.qty)",
         "'A1    '\n'B1    '\n"},
        // Two levels deep, the inner subquery reading the outermost row.
        {"SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u WHERE u.qty = "
         "3 AND EXISTS (SELECT v.code FROM tccom007 v WHERE v.name = t.name))",
         "'B1    '\n"},
    };
    return corpus;
}

// The row sources of the optimised tree without the fetches, then the number of fetches.
std::string Summary(const std::string &trace) {
    const std::string tree = TraceTree(trace);
    return tree.empty() ? "<no tree>" : RowSourcesAndFetchCount(tree);
}

class SubqueryE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        dd.write(HostTable("tccom007"));
    }

    // Runs `statements` (each with its rows and the summary of its optimised tree), storing the
    // rows of the three tables first when `store`.
    std::vector<StatementOutcome> Run(const std::vector<std::string> &statements, bool pushDown,
                                      bool store, const char *name = "sql_host_e2e_subquery") {
        const StatementsRun run = RunStatements(
            pushDown, name, store ? &HostRows() : nullptr, statements.size(),
            [&](size_t i, int session) {
                if (i == 0 && store) {
                    StoreTableRows(session, "tccom006", PartnerRows());
                    StoreTableRows(session, "tccom007", JoinThirdRows());
                }
                char out[8192];
                std::string trace;
                {
                    zdbtest::SqlTraceCapture capture("2");
                    he_query(statements[i].c_str(), session, 1, nullptr, 0, out, sizeof out);
                    trace = capture.Text();
                }
                return StatementOutcome{out, Summary(trace)};
            });
        return CorpusOutcomes(run, statements.size());
    }

    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const Statement &s : Corpus()) texts.push_back(s.text);
        return texts;
    }
};

// On one driver the whole statement, subqueries and all, is the one fetch; the library gives the
// same rows.
TEST_F(SubqueryE2E, TheSameRowsWhetherTheDriverOrTheLibraryRunsTheSubqueries) {
    const std::vector<StatementOutcome> local = Run(Texts(), false, true);
    const std::vector<StatementOutcome> pushed = Run(Texts(), true, false);
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(local[i].rows, Corpus()[i].rows) << local[i].note;
        EXPECT_EQ(pushed[i].rows, Corpus()[i].rows) << pushed[i].note;
        EXPECT_EQ(pushed[i].note, "SQLRSClearUnref 1 fetch");
    }
}

// A scalar subquery that delivers two rows fails the statement with 21000 and its text, in the
// driver as in the library.
TEST_F(SubqueryE2E, AScalarSubqueryOfTwoRowsFails) {
    const std::vector<std::string> texts = {
        "SELECT code, (SELECT qty FROM tccom006 WHERE qty = 3) m FROM tccom005",
        "SELECT code FROM tccom005 WHERE qty = (SELECT qty FROM tccom006 WHERE qty < 9)",
        "SELECT t.code, (SELECT u.code FROM tccom006 u WHERE u.qty = t.qty) m FROM tccom005 t"};
    const std::vector<StatementOutcome> local = Run(texts, false, true);
    const std::vector<StatementOutcome> pushed = Run(texts, true, false);
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(local[i].rows,
                  "fetch 310: SQLState 21000: SQL: Cardinality violation (error 310)\n");
        EXPECT_EQ(pushed[i].rows, local[i].rows);
    }
}

// DELETE and UPDATE whose condition holds subqueries, correlated with the target's row or not:
// the driver that takes the statement whole and the library leave the same rows.
class SubqueryModifyE2E : public SubqueryE2E {
  protected:
    void Check(bool pushDown) {
        const std::vector<std::string> texts = {
            "DELETE FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u WHERE u.qty = "
            "t.qty AND u.name <> 'ab')",
            "UPDATE tccom005 SET cnt = 30 WHERE EXISTS (SELECT u.code FROM tccom006 u WHERE u.qty "
            "+ 4 = tccom005.qty) AND qty IN (SELECT qty + 4 FROM tccom006)",
            "SELECT code, cnt FROM tccom005"};
        const StatementsRun run = RunStatements(
            pushDown, "sql_host_e2e_subquery_modify", &HostRows(), texts.size(),
            [&](size_t i, int session) {
                if (i == 0) StoreTableRows(session, "tccom006", JoinPartnerRows());
                char out[4096];
                if (i + 1 == texts.size()) {
                    he_query(texts[i].c_str(), session, 1, nullptr, 0, out, sizeof out);
                    return StatementOutcome{out, ""};
                }
                SQLClassicHandle *h = sql_parse(texts[i].c_str(), session, 0);
                if (h == nullptr) return StatementOutcome{"parse " + std::to_string(zdb_errno), ""};
                const int rc = sql_exec(h, 1);
                std::string result = std::to_string(rc) + "\n";
                if (rc != 0) {
                    int native = 0;
                    const char *message = nullptr;
                    sql_get_error(h, &native, &message);
                    result += std::to_string(zdb_errno) + ": " + (message ? message : "") + "\n";
                }
                sql_close(h);
                REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
                return StatementOutcome{result, ""};
            });
        const std::vector<StatementOutcome> o = CorpusOutcomes(run, texts.size());
        EXPECT_EQ(o[0].rows, "0\n");
        EXPECT_EQ(o[1].rows, "0\n");
        // A1 (qty 3) is gone: its partners include one not named ab; B1 (7) keeps its row (its
        // one partner is ab) and is updated, having partners of qty 3; B2 (5) has no partner of
        // qty 1 and is not.
        EXPECT_EQ(o[2].rows, "'A2    '|200\n'B1    '|30\n'B2    '|400\n'C1    '|500\n");
    }
};

TEST_F(SubqueryModifyE2E, ThePushedStatementsLeaveTheRows) {
    Check(true);
    // The driver ran both statements whole, their subqueries inside.
    int whole = 0;
    for (const std::string &line : requests(1, "SQL_MESSAGE"))
        if ((line.find("modify: DELETE") != std::string::npos ||
             line.find("modify: UPDATE") != std::string::npos) &&
            line.find("EXISTS (SELECT") != std::string::npos)
            ++whole;
    EXPECT_EQ(whole, 2);
}

TEST_F(SubqueryModifyE2E, TheLibraryLeavesTheSameRows) {
    Check(false);
}

// tccom006 on a second driver: the outer query's fetch is pushed to the first one and the
// subquery over tccom006 runs in the library, as its own fetch.
class SubqueryTwoDriversE2E : public SubqueryE2E {
  protected:
    void SetUp() override {
        SubqueryE2E::SetUp();
        tabledef("tccom006:*:informix2\ntccom:*:informix1\n");
    }

    // Stores the rows, then runs each statement in a program of its own and gives, per
    // statement, its outcome and the SQL messages the second driver answered for it.
    std::vector<std::pair<StatementOutcome, size_t>> Counted(
        const std::vector<std::string> &statements) {
        std::vector<std::pair<StatementOutcome, size_t>> out;
        Run({"SELECT code FROM tccom005 WHERE code = 'A1'"}, true, true);
        for (const std::string &text : statements) {
            forget_requests();
            const std::vector<StatementOutcome> o = Run({text}, true, false);
            out.emplace_back(o[0], requests(2, "SQL_MESSAGE").size());
        }
        return out;
    }
};

TEST_F(SubqueryTwoDriversE2E, TheSameRowsWithTheSubqueryInTheLibrary) {
    const std::vector<StatementOutcome> local = Run(Texts(), false, true);
    const std::vector<StatementOutcome> pushed = Run(Texts(), true, false);
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(local[i].rows, Corpus()[i].rows) << local[i].note;
        EXPECT_EQ(pushed[i].rows, Corpus()[i].rows) << pushed[i].note;
    }
}

// A subquery that reads the outer row runs once per outer row; one that does not, once per
// execution, however many rows the outer query tests. Each run costs the second driver the same
// number of SQL messages beyond a fixed number per statement, so five outer rows cost four runs
// more than one run does, and two more than three outer rows do.
TEST_F(SubqueryTwoDriversE2E, ACorrelatedSubqueryRunsPerRowAnInvariantOneOnce) {
    const auto counted = Counted(
        {"SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u WHERE u.qty = "
         "t.qty)",
         "SELECT t.code FROM tccom005 t WHERE t.qty > 2 AND EXISTS (SELECT u.code FROM tccom006 u "
         "WHERE u.qty = t.qty)",
         "SELECT code FROM tccom005 WHERE EXISTS (SELECT code FROM tccom006 WHERE qty = 9)",
         "SELECT code FROM tccom005 WHERE qty > 100 OR EXISTS (SELECT code FROM tccom006 WHERE "
         "qty = 9)"});
    ASSERT_EQ(counted.size(), 4u);
    EXPECT_EQ(counted[0].first.rows, "'A1    '\n'B1    '\n");
    EXPECT_EQ(counted[1].first.rows, "'A1    '\n'B1    '\n");
    const std::string all = "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\n";
    EXPECT_EQ(counted[2].first.rows, all);
    EXPECT_EQ(counted[3].first.rows, all);
    // The outer query's fetch is pushed to the first driver; the filter that holds the subquery
    // (a fetch of its own from the second) stays in the library.
    EXPECT_EQ(counted[0].first.note, "SQLRSClearUnref SQLRSProject SQLRSFilter 2 fetches");
    const size_t five = counted[0].second, three = counted[1].second, once = counted[2].second;
    ASSERT_GT(five, three);
    EXPECT_EQ(five - once, 2 * (five - three));
    EXPECT_EQ(counted[3].second, once);
}

// A time-out while the statement runs, at whichever clock reading it strikes (inside the
// subquery too), fails that run with 313; the next run of the statement, whose execution tree
// comes from the cache with its subquery broken off, gives every row.
TEST_F(SubqueryTwoDriversE2E, ATimeOutFailsTheRunAndTheNextRunGivesTheRows) {
    static int reads = 0, jumpAt = INT_MAX;
    const char *text =
        "SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u WHERE u.qty = "
        "t.qty)";
    const int kRuns = 40;
    std::vector<std::string> texts(2 * kRuns, text);
    const StatementsRun run =
        RunStatements(true, "sql_host_e2e_subquery_timeout", &HostRows(), texts.size(),
                      [&](size_t i, int session) {
                          if (i == 0) {
                              StoreTableRows(session, "tccom006", JoinPartnerRows());
                              he_set_timeout(100);
                              SQLSetWallClock([]() -> int64_t {
                                  return 1000000 + (++reads >= jumpAt ? 1000 : 0);
                              });
                          }
                          reads = 0;
                          jumpAt = i % 2 == 0 ? static_cast<int>(i / 2) + 1 : INT_MAX;
                          char out[4096];
                          he_query(texts[i].c_str(), session, 1, nullptr, 0, out, sizeof out);
                          return StatementOutcome{out, ""};
                      });
    const std::vector<StatementOutcome> o = CorpusOutcomes(run, texts.size());
    int timeouts = 0;
    for (size_t i = 0; i < o.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 1) {
            EXPECT_EQ(o[i].rows, "'A1    '\n'B1    '\n");
        } else if (o[i].rows.find(" 313: ") != std::string::npos) {
            ++timeouts;
        } else {
            EXPECT_EQ(o[i].rows, "'A1    '\n'B1    '\n");
        }
    }
    EXPECT_GT(timeouts, 0);
}

// An IN over a subquery that does not read the outer row reads the second driver's rows once
// per execution, however many outer rows it tests (the same SQL messages for five outer rows as
// for one); one that reads the outer row runs once per outer row. The rows are those of the
// statement either way: A1 (qty 3) and B1 (qty 7) have partners.
TEST_F(SubqueryTwoDriversE2E, AnInSubqueryReadsItsRowsOncePerExecutionUnlessItReadsTheOuterRow) {
    const auto counted = Counted(
        {"SELECT t.code FROM tccom005 t WHERE t.qty IN (SELECT u.qty FROM tccom006 u)",
         "SELECT t.code FROM tccom005 t WHERE t.code = 'A1' AND t.qty IN (SELECT u.qty FROM "
         "tccom006 u)",
         "SELECT t.code FROM tccom005 t WHERE t.qty IN (SELECT u.qty FROM tccom006 u WHERE u.qty "
         "= t.qty)",
         "SELECT t.code FROM tccom005 t WHERE t.code = 'A1' AND t.qty IN (SELECT u.qty FROM "
         "tccom006 u WHERE u.qty = t.qty)"});
    ASSERT_EQ(counted.size(), 4u);
    EXPECT_EQ(counted[0].first.rows, "'A1    '\n'B1    '\n");
    EXPECT_EQ(counted[1].first.rows, "'A1    '\n");
    EXPECT_EQ(counted[2].first.rows, "'A1    '\n'B1    '\n");
    EXPECT_EQ(counted[3].first.rows, "'A1    '\n");
    EXPECT_EQ(counted[0].first.note, "SQLRSClearUnref SQLRSProject SQLRSFilter 2 fetches");
    EXPECT_EQ(counted[0].second, counted[1].second);
    EXPECT_GT(counted[2].second, counted[3].second);
}

// An IN that does not read the outer row, inside an EXISTS that does: the EXISTS runs once per
// outer row, the IN's rows on the second driver are read once per execution all the same (the
// same SQL messages whether one or five outer rows run the EXISTS). T1 (qty 1) is below the
// outer qty and in the IN's rows (1 + 6 = 7) for A1 (3), B1 (7) and B2 (5); T2 (2 + 6 = 8) never.
TEST_F(SubqueryTwoDriversE2E, AnInSubqueryInsideACorrelatedSubqueryReadsItsRowsOncePerExecution) {
    const std::string exists =
        "EXISTS (SELECT v.code FROM tccom007 v WHERE v.qty < t.qty AND v.qty + 6 IN (SELECT u.qty "
        "FROM tccom006 u))";
    const auto counted =
        Counted({"SELECT t.code FROM tccom005 t WHERE " + exists,
                 "SELECT t.code FROM tccom005 t WHERE t.code = 'A1' AND " + exists});
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[0].first.rows, "'A1    '\n'B1    '\n'B2    '\n");
    EXPECT_EQ(counted[1].first.rows, "'A1    '\n");
    EXPECT_EQ(counted[0].second, counted[1].second);
}

// The path of the second driver's request log, and the number of SQL messages in it when the
// time-out test below starts its statement: its clock jumps once the log holds more.
std::string g_secondLog;
size_t g_secondLogBase = 0;

size_t SecondDriverSqlMessages() {
    FILE *f = std::fopen(g_secondLog.c_str(), "r");
    if (f == nullptr) return 0;
    char line[512];
    size_t n = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strstr(line, " SQL_MESSAGE") != nullptr) ++n;
    std::fclose(f);
    return n;
}

// The statement's time-out strikes while its subquery runs: a first run leaves the statement's
// tree cached and the dictionaries sent; in the second the clock jumps past the deadline once
// the second driver has answered the subquery's first block of one row, and the subquery needs
// four rows to find A1's 3 + 4. That run fails with 313 before any row; the session runs the
// statement a third time (the new deadline is formed from the jumped clock) and gets the rows.
TEST_F(SubqueryTwoDriversE2E, ATimeOutInsideTheSubqueryFailsTheStatementWithoutRows) {
    Run({"SELECT code FROM tccom005 WHERE code = 'A1'"}, true, true);
    forget_requests();
    g_secondLog = khu.at("log/informix2");
    const char *text =
        "SELECT t.code FROM tccom005 t WHERE t.qty + 4 IN (SELECT u.qty FROM tccom006 u HINT "
        "BUFFER 1 ROWS)";
    const StatementsRun run = RunStatements(
        true, "sql_host_e2e_subquery_timeout_in", nullptr, 3, [&](size_t i, int session) {
            if (i == 0) he_set_timeout(100);
            if (i == 1) {
                g_secondLogBase = SecondDriverSqlMessages();
                SQLSetWallClock([]() -> int64_t {
                    return 1000000 + (SecondDriverSqlMessages() > g_secondLogBase ? 1000 : 0);
                });
            }
            char out[4096];
            he_query(text, session, 1, nullptr, 0, out, sizeof out);
            return StatementOutcome{out, ""};
        });
    const std::vector<StatementOutcome> o = CorpusOutcomes(run, 3);
    // A1, B1 (7 + 4 meets X6) and B2 (5 + 4 meets X5).
    const std::string rows = "'A1    '\n'B1    '\n'B2    '\n";
    EXPECT_EQ(o[0].rows, rows);
    EXPECT_EQ(o[1].rows.substr(0, o[1].rows.find(':')), "fetch 313") << o[1].rows;
    EXPECT_EQ(o[1].rows.find('\n'), o[1].rows.size() - 1) << o[1].rows;
    EXPECT_EQ(o[2].rows, rows);
}

// A statement in the three placements: pushed with every table on one driver, in the library,
// and pushed with tccom006 on a second driver. Each gives its rows and, for the pushed ones, the
// shape of the optimised tree with the token string of each fetch (TreeShape).
struct Placed {
    StatementOutcome one, library, two;
};

// The tables each fetch of a tree shape reads, one blank-separated list per fetch.
std::vector<std::string> FetchTables(const std::string &shape) {
    std::vector<std::string> out;
    static const std::regex fetch("SQLRSNetFetch\\{([^}]*)\\}"), table("RSTable 8 '([a-z0-9]+)'");
    for (std::sregex_iterator f(shape.begin(), shape.end(), fetch), end; f != end; ++f) {
        const std::string tokens = (*f)[1].str();
        std::string tables;
        for (std::sregex_iterator t(tokens.begin(), tokens.end(), table); t != end; ++t)
            tables += (tables.empty() ? "" : " ") + (*t)[1].str();
        out.push_back(tables);
    }
    return out;
}

class SubqueryPlacementsE2E : public SubqueryE2E {
  protected:
    std::vector<Placed> Place(const std::vector<std::string> &texts) {
        const auto shaped = [&](bool pushDown, bool store, bool partners) {
            const StatementsRun run = RunStatements(
                pushDown, "sql_host_e2e_subquery_placed", store ? &HostRows() : nullptr,
                texts.size(), [&](size_t i, int session) {
                    if (i == 0 && store) StoreTableRows(session, "tccom007", JoinThirdRows());
                    if (i == 0 && partners) StoreTableRows(session, "tccom006", PartnerRows());
                    char out[8192];
                    std::string trace;
                    {
                        zdbtest::SqlTraceCapture capture("2");
                        he_query(texts[i].c_str(), session, 1, nullptr, 0, out, sizeof out);
                        trace = capture.Text();
                    }
                    return StatementOutcome{out, pushDown ? TreeShape(trace) : ""};
                });
            return CorpusOutcomes(run, texts.size());
        };
        const std::vector<StatementOutcome> one = shaped(true, true, true);
        const std::vector<StatementOutcome> library = shaped(false, false, false);
        tabledef("tccom006:*:informix2\ntccom:*:informix1\n");
        const std::vector<StatementOutcome> two = shaped(true, false, true);
        tabledef("tccom:*:informix1\n");
        std::vector<Placed> placed;
        for (size_t i = 0; i < texts.size(); ++i) placed.push_back({one[i], library[i], two[i]});
        return placed;
    }

    // Place, checking that each statement gives `rows[i]` in every placement.
    std::vector<Placed> PlaceGiving(const std::vector<std::string> &texts,
                                    const std::string *rows) {
        const std::vector<Placed> placed = Place(texts);
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            EXPECT_EQ(placed[i].library.rows, rows[i]);
            EXPECT_EQ(placed[i].one.rows, rows[i]) << placed[i].one.note;
            EXPECT_EQ(placed[i].two.rows, rows[i]) << placed[i].two.note;
        }
        return placed;
    }
};

// NOT IN over a column of the null-extended side of a LEFT JOIN: NULL NOT IN (no row) is TRUE,
// so the rows without a partner stay (the join stays outer) in every placement. The subquery
// has no row for any of them: over no rows at all, correlated with the outer row, and reading
// the null-extended row itself (no row while it is NULL).
TEST_F(SubqueryPlacementsE2E, NotInOverTheNullExtendedSideKeepsTheOuterJoin) {
    const std::string join =
        "SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty WHERE ";
    const std::vector<std::string> texts = {
        join + "b.name NOT IN (SELECT c.name FROM tccom007 c WHERE c.qty > 100)",
        join + "b.name NOT IN (SELECT c.name FROM tccom007 c WHERE c.qty = a.qty)",
        join + "b.name NOT IN (SELECT c.name FROM tccom007 c WHERE c.qty = b.qty - 2)",
        // Over rows, NULL NOT IN is UNKNOWN: the rows without a partner go, as X2 'z' does.
        join + "b.name NOT IN (SELECT c.name FROM tccom007 c)"};
    const std::string all =
        "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n"
        "'A2    '|NULL\n'B1    '|'X4    '\n'B2    '|NULL\n'C1    '|NULL\n";
    const std::string rows[] = {all, all,
                                // X1 and X3 (3 - 2 = 1 has T1 'z') keep theirs, X2 'z' goes.
                                "'A1    '|'X1    '\n'A1    '|'X3    '\n'A2    '|NULL\n"
                                "'B1    '|'X4    '\n'B2    '|NULL\n'C1    '|NULL\n",
                                "'A1    '|'X1    '\n'A1    '|'X3    '\n"};
    const std::vector<Placed> placed = PlaceGiving(texts, rows);
    // One driver joins outer, the subquery inside the one fetch; over two the library joins.
    const std::string scans =
        " RSJoin JoinTypeLeft SCEquals 1 VEColRef 0 2 VEColRef 0 13 RSTable 8 "
        "'tccom005' 1 NoIndexHints RSTable 8 'tccom006' 1 NoIndexHints}";
    const std::string head =
        "SQLRSClearUnref SQLRSNetFetch{RSProject All 2 VEColRef 0 0 VEColRef 0 "
        "11 RSFilter SCNot SCInSubquery VEColRef 0 12 RSProject All 1 VEColRef 0 "
        "1 ";
    const std::string subqueries[] = {
        "RSFilter SCGreaterThan 1 VEColRef 0 2 VEIntegerConst 100 ",
        "RSFilter SCEquals 1 VEColRef 0 2 VEColRef -1 2 ",
        "RSFilter SCEquals 1 VEColRef 0 2 VESubtract VEColRef -1 13 VEIntegerConst 2 ", ""};
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(placed[i].one.note,
                  head + subqueries[i] + "RSTable 8 'tccom007' 1 NoIndexHints" + scans);
        EXPECT_EQ(
            placed[i].two.note.rfind("SQLRSClearUnref SQLRSProject SQLRSFilter SQLRSNetFetch{", 0),
            0u)
            << placed[i].two.note;
    }
}

// A grouping offered below a filter whose scalar subquery (on another driver) reads a column that
// is not grouped stays above the filter: the filter acts on the rows, the library groups them.
// On one driver the whole statement is the fetch.
TEST_F(SubqueryPlacementsE2E, AGroupingStaysAboveASubqueryThatReadsAnUngroupedColumn) {
    const std::vector<std::string> texts = {
        "SELECT a.name, COUNT(*) n FROM tccom005 a WHERE (SELECT MAX(b.name) FROM tccom006 b "
        "WHERE b.cnt * 10 >= a.cnt) IS NOT NULL GROUP BY a.name",
        // cnt 500 (C1, qty 0) finds no partner of cnt 60 or more above 650.
        "SELECT a.qty, COUNT(*) n FROM tccom005 a WHERE (SELECT MAX(b.name) FROM tccom006 b "
        "WHERE b.cnt * 10 >= a.cnt + 150) IS NOT NULL GROUP BY a.qty",
        // Reading the grouped column, the grouping may go below the filter.
        "SELECT a.qty, COUNT(*) n FROM tccom005 a WHERE (SELECT MAX(b.name) FROM tccom006 b "
        "WHERE b.qty = a.qty) IS NOT NULL GROUP BY a.qty"};
    const std::string rows[] = {"'          '|1\n'a         '|2\n'ab        '|1\n'b         '|1\n",
                                "-2|1\n3|1\n5|1\n7|1\n", "3|1\n7|1\n"};
    const std::vector<Placed> placed = PlaceGiving(texts, rows);
    // One driver groups, the subquery inside the one fetch.
    EXPECT_EQ(placed[0].one.note,
              "SQLRSClearUnref SQLRSNetFetch{RSProject All 2 VEColRef 0 0 VEColRef 0 1 RSGroup 1 1 "
              "-1 2 ColumnId 1 -1 CountStar RSFilter SCNot SCIsNull VEScalarSubquery RSProject "
              "All 1 VEColRef 0 0 RSGroup 0 1 Max VEColRef 0 1 RSFilter SCGreaterThanOrEquals 1 "
              "VEMultiply VEColRef 0 3 VEIntegerConst 10 VEColRef -1 3 RSTable 8 'tccom006' 1 "
              "NoIndexHints RSTable 8 'tccom005' 1 NoIndexHints}");
    // Over two drivers the first two are grouped by the library above the filter, tccom005's
    // fetch reading the rows (name or qty, and cnt); the third by tccom005's fetch.
    const std::string rowsRead[] = {"RSProject All 2 VEColRef 0 1 VEColRef 0 3",
                                    "RSProject All 2 VEColRef 0 2 VEColRef 0 3"};
    for (size_t i : {0, 1}) {
        EXPECT_EQ(
            placed[i].two.note.rfind("SQLRSClearUnref SQLRSGroup SQLRSFilter SQLRSNetFetch{", 0),
            0u)
            << placed[i].two.note;
        EXPECT_NE(placed[i].two.note.find("SQLRSNetFetch{" + rowsRead[i] +
                                          " RSTable 8 'tccom005' 1 NoIndexHints}"),
                  std::string::npos)
            << placed[i].two.note;
    }
    EXPECT_NE(placed[2].two.note.find("SQLRSNetFetch{RSProject All 2 VEColRef 0 0 VEColRef 0 1 "
                                      "RSGroup 1 2 -1 2 ColumnId 2 -1 CountStar RSTable 8 "
                                      "'tccom005' 1 NoIndexHints}"),
              std::string::npos)
        << placed[2].two.note;
}

// An IN subquery in a join's ON condition, and a scalar subquery in the select list of an IN
// subquery that reads its own row, are placed by our driver (the fetch holds them) and give the
// library's rows.
TEST_F(SubqueryPlacementsE2E, SubqueriesInOnConditionsAndInSubquerySelectListsArePlaced) {
    const std::vector<std::string> texts = {
        "SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty AND b.name "
        "IN (SELECT c.name FROM tccom007 c)",
        "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty AND EXISTS "
        "(SELECT c.code FROM tccom007 c WHERE c.name = b.name AND c.qty < a.qty)",
        "SELECT a.code FROM tccom005 a WHERE a.qty IN (SELECT (SELECT MAX(d.qty) FROM tccom006 d "
        "WHERE d.cnt * 10 = c.cnt) v FROM tccom005 c WHERE c.name = a.name)"};
    const std::string rows[] = {
        "'A1    '|'X2    '\n'A2    '|NULL\n'B1    '|'X4    '\n'B2    '|NULL\n'C1    '|NULL\n",
        "'A1    '|'X2    '\n'B1    '|'X4    '\n", "'A1    '\n"};
    const std::vector<Placed> placed = PlaceGiving(texts, rows);
    // One fetch holds each statement, the subqueries inside.
    EXPECT_EQ(placed[0].one.note,
              "SQLRSClearUnref SQLRSNetFetch{RSProject All 2 VEColRef 0 0 VEColRef 0 11 RSJoin "
              "JoinTypeLeft SCAnd 2 SCEquals 1 VEColRef 0 2 VEColRef 0 13 SCInSubquery VEColRef 0 "
              "12 RSProject All 1 VEColRef 0 1 RSTable 8 'tccom007' 1 NoIndexHints RSTable 8 "
              "'tccom005' 1 NoIndexHints RSTable 8 'tccom006' 1 NoIndexHints}");
    EXPECT_EQ(placed[1].one.note,
              "SQLRSClearUnref SQLRSNetFetch{RSProject All 2 VEColRef 0 0 VEColRef 0 11 RSJoin "
              "JoinTypeInner SCAnd 2 SCEquals 1 VEColRef 0 2 VEColRef 0 13 SCExists RSProject All "
              "1 VEColRef 0 0 RSFilter SCAnd 2 SCEquals 1 VEColRef 0 1 VEColRef -1 12 SCLessThan 1 "
              "VEColRef 0 2 VEColRef -1 2 RSTable 8 'tccom007' 1 NoIndexHints RSTable 8 'tccom005' "
              "1 NoIndexHints RSTable 8 'tccom006' 1 NoIndexHints}");
    EXPECT_EQ(placed[2].one.note,
              "SQLRSClearUnref SQLRSNetFetch{RSProject All 1 VEColRef 0 0 RSFilter SCInSubquery "
              "VEColRef 0 2 RSProject All 1 VEScalarSubquery RSProject All 1 VEColRef 0 0 RSGroup "
              "0 1 Max VEColRef 0 2 RSFilter SCEquals 1 VEMultiply VEColRef 0 3 VEIntegerConst 10 "
              "VEColRef -1 3 RSTable 8 'tccom006' 1 NoIndexHints RSFilter SCEquals 1 VEColRef 0 1 "
              "VEColRef -1 1 RSTable 8 'tccom005' 1 NoIndexHints RSTable 8 'tccom005' 1 "
              "NoIndexHints}");
}

// A join of two tables of one driver whose ON condition holds a subquery over another driver's
// table is not combined into one fetch: the library joins, the subquery a fetch of its own.
TEST_F(SubqueryPlacementsE2E, AJoinWhoseConditionReachesAnotherDriverStaysInTheLibrary) {
    const std::vector<std::string> texts = {
        "SELECT b.code, c.code FROM tccom006 b JOIN tccom006 c ON b.code = c.code AND c.qty IN "
        "(SELECT a.qty FROM tccom005 a)",
        "SELECT b.code, c.code FROM tccom006 b LEFT JOIN tccom006 c ON b.code = c.code AND "
        "EXISTS (SELECT a.code FROM tccom005 a WHERE a.qty = c.qty)"};
    const std::string rows[] = {
        "'X1    '|'X1    '\n'X2    '|'X2    '\n'X3    '|'X3    '\n'X4    '|'X4    '\n",
        "'X1    '|'X1    '\n'X2    '|'X2    '\n'X3    '|'X3    '\n'X4    '|'X4    '\n"
        "'X5    '|NULL\n'X6    '|NULL\n"};
    const std::vector<Placed> placed = PlaceGiving(texts, rows);
    for (size_t i = 0; i < texts.size(); ++i) {
        // Over two drivers the library joins; each fetch reads the tables of one driver: the
        // outer input, the inner input's subquery and the inner input, then the same two of the
        // build input the join looks partners up in.
        EXPECT_EQ(placed[i].two.note.rfind("SQLRSClearUnref SQLRSProject SQLRSJoin ", 0), 0u)
            << placed[i].two.note;
        EXPECT_EQ(FetchTables(placed[i].two.note),
                  (std::vector<std::string>{"tccom006", "tccom005", "tccom006", "tccom005",
                                            "tccom006"}))
            << placed[i].two.note;
    }
    // On one driver the join and its subquery are the one fetch.
    EXPECT_EQ(FetchTables(placed[0].one.note),
              (std::vector<std::string>{"tccom005 tccom006 tccom006"}));
    EXPECT_EQ(FetchTables(placed[1].one.note),
              (std::vector<std::string>{"tccom005 tccom006 tccom006"}));
}

// An IN in a join's ON condition whose subquery reads the outer input's row, while the library
// joins by nested loops (the row reaches the inner input as a parameter): each outer row meets
// the subquery's rows for its own qty. T1 (1 + 2 = 3) is a partner of the rows whose qty is
// below 3 (tccom006 holds a qty 3); T2 (4) of none.
TEST_F(SubqueryPlacementsE2E, AnInSubqueryFedByTheJoinsOuterRowReadsItsRowsPerOuterRow) {
    const std::vector<std::string> texts = {
        "SELECT t.code, v.code FROM tccom005 t JOIN tccom007 v ON v.qty + 2 IN (SELECT u.qty "
        "FROM tccom006 u WHERE u.qty > t.qty) ORDER BY t.code, v.code",
        "SELECT t.code, v.code FROM tccom005 t JOIN tccom007 v ON v.qty + 2 NOT IN (SELECT u.qty "
        "FROM tccom006 u WHERE u.qty > t.qty) ORDER BY t.code, v.code"};
    const std::string rows[] = {"'A2    '|'T1    '\n'C1    '|'T1    '\n",
                                "'A1    '|'T1    '\n'A1    '|'T2    '\n'A2    '|'T2    '\n"
                                "'B1    '|'T1    '\n'B1    '|'T2    '\n'B2    '|'T1    '\n"
                                "'B2    '|'T2    '\n'C1    '|'T2    '\n"};
    PlaceGiving(texts, rows);
}

// The session and the statement of the step hook of the test below.
int g_rerunSession = 0;
const char *g_rerunWrite = nullptr;

// A statement run again on its handle (after fetching to the end, or after a break) reads its IN
// subquery anew: the rows committed in between count, in every placement. X5 (qty 9) gets qty 5,
// which B2 has and T2 reaches (2 + 3); the rows are then put back.
TEST_F(SubqueryPlacementsE2E, AnInSubqueryReadsTheRowsCommittedBeforeTheStatementRunsAgain) {
    const char *texts[] = {
        "SELECT t.code FROM tccom005 t WHERE t.qty IN (SELECT u.qty FROM tccom006 u)",
        "SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT v.code FROM tccom007 v WHERE v.qty < "
        "t.qty AND v.qty + 3 IN (SELECT u.qty FROM tccom006 u))"};
    const char *scripts[] = {"* h e *", "f b h e *"};
    const std::string expected[2][2] = {
        {"'A1    '\n'B1    '\nend 110\nhook\nexec\n'A1    '\n'B1    '\n'B2    '\nend 110\n",
         "'A1    '\nbreak\nhook\nexec\n'A1    '\n'B1    '\n'B2    '\nend 110\n"},
        {"end 111\nhook\nexec\n'A1    '\n'B1    '\n'B2    '\nend 110\n",
         "end 111\nbreak\nhook\nexec\n'A1    '\n'B1    '\n'B2    '\nend 110\n"}};
    const size_t n = std::size(texts) * std::size(scripts);
    const auto run = [&](bool pushDown, bool store, bool partners) {
        return RunStatements(
            pushDown, "sql_host_e2e_subquery_rerun", store ? &HostRows() : nullptr, n,
            [&](size_t i, int session) {
                if (i == 0 && store) StoreTableRows(session, "tccom007", JoinThirdRows());
                if (i == 0 && partners) StoreTableRows(session, "tccom006", PartnerRows());
                g_rerunSession = session;
                g_rerunWrite = "UPDATE tccom006 SET qty = 5 WHERE code = 'X5'";
                he_set_step_hook([] {
                    SQLClassicHandle *h = sql_parse(g_rerunWrite, g_rerunSession, 0);
                    REQUIRE(h != nullptr);
                    REQUIRE(sql_exec(h, 1) == 0);
                    sql_close(h);
                    REQUIRE(zdb_exec_db(C_DB_COMMIT, g_rerunSession) == 0);
                });
                char out[4096] = "";
                he_steps(texts[i / 2], session, 1, scripts[i % 2], out, sizeof out);
                he_set_step_hook(nullptr);
                g_rerunWrite = "UPDATE tccom006 SET qty = 9 WHERE code = 'X5'";
                SQLClassicHandle *h = sql_parse(g_rerunWrite, session, 0);
                REQUIRE(h != nullptr);
                REQUIRE(sql_exec(h, 1) == 0);
                sql_close(h);
                REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
                return StatementOutcome{out, ""};
            });
    };
    const auto check = [&](const StatementsRun &r, const char *placement) {
        SCOPED_TRACE(placement);
        expect_ok(r.child);
        ASSERT_EQ(r.outcomes.size(), n) << r.child.out;
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(r.outcomes[i].rows, expected[i / 2][i % 2])
                << texts[i / 2] << " " << scripts[i % 2];
    };
    check(run(true, true, true), "one driver");
    check(run(false, false, false), "library");
    tabledef("tccom006:*:informix2\ntccom:*:informix1\n");
    check(run(true, false, true), "two drivers");
    tabledef("tccom:*:informix1\n");
}

// The customers (tccom001, whose descr is multi-language), stored with their codes and the
// texts of the one data language.
class SubqueryMultiLanguageE2E : public SubqueryE2E {
  protected:
    // In the program: creates tccom001 in company 1 and stores 000001 "a", 000002 "x" and
    // 000003 "ab".
    static void StoreTexts(int session) {
        char code[6], descr[10];
        zdb_column_desc d[2] = {};
        d[0].variable = code;
        d[0].size = sizeof code;
        std::strcpy(d[0].column, "tccom001.code");
        d[1].variable = descr;
        d[1].size = sizeof descr;
        std::strcpy(d[1].column, "tccom001.descr");
        for (zdb_column_desc &c : d) {
            c.depth = 1;
            c.type = 6;
        }
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 2, session) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        const char *const rows[][2] = {{"000001", "a"}, {"000002", "x"}, {"000003", "ab"}};
        for (const auto &r : rows) {
            std::memcpy(code, r[0], sizeof code);
            std::memset(descr, ' ', sizeof descr);
            std::memcpy(descr, r[1], std::strlen(r[1]));
            REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        REQUIRE(zdb_close(cursor) == 0);
    }
};

// A subquery that reads the outer row's multi-language text, and IN over a subquery whose values
// or tested value are multi-language texts: on one driver with the outer query, in the library
// when its table is on another driver (the text cannot travel as a parameter), and without
// push-down, the same rows.
TEST_F(SubqueryMultiLanguageE2E, SubqueriesOverMultiLanguageTextsGiveTheirRows) {
    const std::vector<std::pair<const char *, const char *>> statements = {
        {"SELECT t.code FROM tccom001 t WHERE EXISTS (SELECT u.code FROM tccom005 u WHERE u.name "
         "= t.descr)",
         "'000001'\n'000003'\n"},
        {"SELECT t.code FROM tccom001 t WHERE t.descr IN (SELECT u.name FROM tccom005 u) ORDER BY "
         "t.code",
         "'000001'\n'000003'\n"},
        {"SELECT t.code FROM tccom001 t WHERE t.descr NOT IN (SELECT u.name FROM tccom005 u)",
         "'000002'\n"},
        {"SELECT u.code FROM tccom005 u WHERE u.name IN (SELECT t.descr FROM tccom001 t) ORDER BY "
         "u.code",
         "'A2    '\n'B1    '\n'B2    '\n"},
    };
    int placement = 0;
    for (const char *place : {"tccom:*:informix1\n", "tccom005:*:informix2\ntccom:*:informix1\n"}) {
        tabledef(place);
        ++placement;
        for (bool pushDown : {true, false}) {
            SCOPED_TRACE(std::string(place) + (pushDown ? " pushed" : " local"));
            const StatementsRun run = RunStatements(
                pushDown, "sql_host_e2e_subquery_ml", pushDown ? &HostRows() : nullptr,
                statements.size(), [&](size_t i, int session) {
                    REQUIRE(set_data_language("eng") == 0);
                    if (i == 0 && pushDown && placement == 1) StoreTexts(session);
                    char out[4096];
                    he_query(statements[i].first, session, 1, nullptr, 0, out, sizeof out);
                    return StatementOutcome{out, ""};
                });
            const std::vector<StatementOutcome> o = CorpusOutcomes(run, statements.size());
            for (size_t i = 0; i < statements.size(); ++i)
                EXPECT_EQ(o[i].rows, statements[i].second) << statements[i].first;
        }
    }
}

}  // namespace
