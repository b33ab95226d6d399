// Joins through the exported SQL functions against our driver: tables placed on two or three
// logical drivers are joined inside the library (nested loops, a buffered FULL join), and tables
// of one driver are joined by the driver in one fetch; both give the rows the statement asks for,
// and the same rows as the library's own evaluation (ZDB_SQL_NO_PUSHDOWN=1).
//
// tccom005 holds HostRows (company 1: A1 qty 3, A2 -2, B1 7, B2 5, C1 0; company 2: Z9); tccom006
// and tccom007 have the same columns and hold JoinPartnerRows and JoinThirdRows (company 1 only).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SQLRSRowMemory.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

// One statement: its text, its company and the rows it must give ("" when only compared).
struct Statement {
    std::string text;
    int company;
    std::string rows;
};

class JoinsE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        // A program here runs a corpus of joins over three drivers, in the library one request per
        // outer row where nothing is pushed: minutes in a sanitized build on a busy machine.
        program_limit_s = 600;
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        dd.write(HostTable("tccom007"));
    }

    // Places tccom006 on informix`partner` and tccom007 on informix`third` (tccom005 stays on
    // informix1).
    void Place(int partner, int third) {
        tabledef("tccom006:*:informix" + std::to_string(partner) + "\ntccom007:*:informix" +
                 std::to_string(third) + "\ntccom:*:informix1\n");
    }

    enum Store { kNothing, kPartners, kAll };
    // Runs the statements in a program of their own, pushed or kept in the library, storing first
    // (kAll) `rows` in tccom005, and (kAll, kPartners) `partners` in tccom006 and JoinThirdRows in
    // tccom007; per statement its rows, then a line "forms <he_last_forms>", and its tree shape.
    // With `noNestedJoins` the driver instances lack the nested-joins capability (a setting of
    // test builds); `mode` is the parse mode of every statement (he_set_parse_mode).
    StatementsRun Run(const std::vector<Statement> &statements, bool pushDown, Store store,
                      const std::vector<Row> &rows = HostRows(),
                      const std::vector<Row> &partners = JoinPartnerRows(),
                      bool noNestedJoins = false, int mode = 0) {
        return RunStatements(pushDown, "sql_host_e2e_joins", store == kAll ? &rows : nullptr,
                             statements.size(), [&](size_t i, int session) {
                                 if (i == 0 && noNestedJoins)
                                     setenv("ZDB_SQL_TEST_NO_NESTED_JOINS", "1", 1);
                                 if (i == 0) he_set_parse_mode(mode);
                                 if (i == 0 && store != kNothing) {
                                     StoreTableRows(session, "tccom006", partners);
                                     StoreTableRows(session, "tccom007", JoinThirdRows());
                                 }
                                 char out[16384];
                                 std::string trace;
                                 {
                                     zdbtest::SqlTraceCapture capture("2");
                                     he_query(statements[i].text.c_str(), session,
                                              statements[i].company, nullptr, 0, out, sizeof out);
                                     trace = capture.Text();
                                 }
                                 return StatementOutcome{
                                     std::string(out) + "forms " + he_last_forms() + "\n",
                                     TreeShape(trace)};
                             });
    }

    // The runs of `corpus` (Run) with tccom006 and tccom007 on drivers of their own (`rows` and
    // `partners` stored first), with every table on informix1, and kept in the library. A program
    // that failed, or gave another number of outcomes, fails the test; the lists keep the
    // corpus's size.
    struct Placements {
        StatementsRun apart, together, local;
    };
    Placements RunPlaced(const std::vector<Statement> &corpus, const std::vector<Row> &rows,
                         const std::vector<Row> &partners) {
        Placements p;
        Place(2, 3);
        p.apart = Run(corpus, true, kAll, rows, partners);
        Place(1, 1);
        p.together = Run(corpus, true, kPartners, rows, partners);
        p.local = Run(corpus, false, kNothing);
        for (StatementsRun *run : {&p.apart, &p.together, &p.local}) {
            expect_ok(run->child);
            EXPECT_EQ(run->outcomes.size(), corpus.size()) << run->child.out << run->child.err;
            run->outcomes.resize(corpus.size());
        }
        return p;
    }
};

// Tables on different drivers: each join runs inside the library and gives exactly the rows of
// its kind.
TEST_F(JoinsE2E, JoinsAcrossTwoDriversGiveTheRowsOfTheirKind) {
    Place(2, 3);
    const std::vector<Statement> statements = {
        // An outer row without a partner: one null-extended row; A1 with three partners: three
        // rows. The array of the null-extended side keeps its three elements.
        {"SELECT a.code, b.code, b.nums FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty "
         "ORDER BY a.code, b.code",
         1,
         "'A1    '|'X1    '|1,1,1\n'A1    '|'X2    '|2,2,2\n'A1    '|'X3    '|3,3,3\n"
         "'A2    '|NULL|0,0,0\n'B1    '|'X4    '|4,4,4\n'B2    '|NULL|0,0,0\n"
         "'C1    '|NULL|0,0,0\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom005 a RIGHT JOIN tccom006 b ON a.qty = b.qty "
         "ORDER BY b.code",
         1,
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\n"
         "NULL|'X5    '\nend 110\n"},
        // FULL: every left row in the left input's order, each unmatched right row once at the
        // end.
        {"SELECT a.code, b.code FROM tccom005 a FULL JOIN tccom006 b ON a.qty = b.qty", 1,
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'A2    '|NULL\n"
         "'B1    '|'X4    '\n'B2    '|NULL\n'C1    '|NULL\nNULL|'X5    '\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty AND b.cnt > 15 "
         "ORDER BY b.code",
         1, "'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"},
        // Company 2: tccom006 is empty there.
        {"SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty", 2,
         "'Z9    '|NULL\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom006 b RIGHT JOIN tccom005 a ON a.qty = b.qty", 2,
         "'Z9    '|NULL\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom006 b JOIN tccom005 a ON a.qty = b.qty", 2, "end 111\n"},
        {"SELECT a.code, b.code FROM tccom006 b FULL JOIN tccom005 a ON a.qty = b.qty", 2,
         "'Z9    '|NULL\nend 110\n"},
        // Three tables on three drivers.
        {"SELECT a.code, b.code, c.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty "
         "LEFT JOIN tccom007 c ON b.name = c.name ORDER BY b.code",
         1,
         "'A1    '|'X1    '|NULL\n'A1    '|'X2    '|'T1    '\n'A1    '|'X3    '|NULL\n"
         "'B1    '|'X4    '|'T2    '\nend 110\n"},
    };
    const StatementsRun run = Run(statements, true, kAll);
    expect_ok(run.child);
    ASSERT_EQ(run.outcomes.size(), statements.size()) << run.child.out << run.child.err;
    for (size_t i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(statements[i].text);
        const std::string &rows = run.outcomes[i].rows;
        EXPECT_EQ(rows.substr(0, rows.find("forms ")), statements[i].rows);
        EXPECT_NE(run.outcomes[i].note.find("SQLRSJoin"), std::string::npos)
            << run.outcomes[i].note;
    }
    // The inner join's condition went into the right fetch: a.qty is a parameter bound per row of
    // tccom005.
    EXPECT_TRUE(std::regex_search(
        run.outcomes[3].note,
        std::regex(
            "SQLRSJoin SQLRSNetFetch\\{[^}]*'tccom005'[^}]*\\} SQLRSNetFetch\\{[^}]*RSFilter "
            "SCAnd 2 SCEquals 1 VEParameterRef [0-9]+ TypeInteger 2 1 VEColRef 0 2 "
            "SCGreaterThan 1 VEColRef 0 3 VEIntegerConst 15 RSTable 8 'tccom006'")))
        << run.outcomes[3].note;
}

// Rows of a seeded generator over small domains, so that joins find several partners, none, or
// partners by more than one condition.
std::vector<Row> RandomRows(const char *prefix, int count, unsigned seed) {
    static std::deque<std::string> codes;  // the texts outlive the rows and never move
    std::mt19937 random(seed);
    static const char *names[] = {"a", "b", "ab", ""};
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        codes.push_back(prefix + std::string(i < 10 ? "0" : "") + std::to_string(i));
        const int32_t qty = static_cast<int32_t>(random() % 5);
        const int32_t cnt = static_cast<int32_t>(random() % 50);
        rows.push_back(GeneratedRow(codes.back().c_str(), names[random() % 4], qty, cnt, i));
    }
    return rows;
}

// Joins of every kind, ON conditions with AND and OR, filters above on either side, ORDER BY,
// DISTINCT and GROUP BY over the join; each statement orders its rows completely.
std::vector<Statement> JoinCorpus() {
    static const char *kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
    static const char *ons[] = {
        "a.qty = b.qty", "a.qty = b.qty AND b.cnt > 20", "a.qty = b.qty OR a.name = b.name",
        "a.name = b.name AND a.qty < b.qty", "a.qty = b.qty AND a.cnt > 25"};
    static const char *wheres[] = {"", " WHERE a.qty > 1", " WHERE b.cnt < 30",
                                   " WHERE b.code IS NULL", " WHERE a.name <> 'a'"};
    static const char *selects[][2] = {
        {"SELECT a.code, b.code, b.qty, b.nums", " ORDER BY 1, 2"},
        {"SELECT DISTINCT a.name, b.name", " ORDER BY 1, 2"},
        {"SELECT b.code, a.qty + b.qty s", " ORDER BY 1, 2"},
    };
    std::vector<Statement> corpus;
    std::set<std::string> texts;  // each text once (a repeated text reuses its cached tree)
    std::mt19937 random(91);
    for (const char *kind : kinds)
        for (int n = 0; n < 12; ++n) {
            const auto &select = selects[random() % 3];
            const std::string text = std::string(select[0]) + " FROM tccom005 a " + kind +
                                     " tccom006 b ON " + ons[random() % 5] + wheres[random() % 5] +
                                     select[1];
            if (texts.insert(text).second) corpus.push_back({text, 1, ""});
        }
    for (const char *kind : kinds)
        corpus.push_back({std::string("SELECT a.name, COUNT(*) n, SUM(b.qty) q FROM tccom005 a ") +
                              kind + " tccom006 b ON a.qty = b.qty GROUP BY a.name ORDER BY 1",
                          1, ""});
    // Nested: NULLs of an inner outer join meet the next join's condition.
    corpus.push_back(
        {"SELECT a.code, b.code, c.code FROM tccom005 a LEFT JOIN tccom006 b ON "
         "a.qty = b.qty LEFT JOIN tccom007 c ON b.name = c.name ORDER BY 1, 2, 3",
         1, ""});
    corpus.push_back(
        {"SELECT a.code, b.code, c.code FROM tccom005 a JOIN tccom006 b ON "
         "a.qty = b.qty FULL JOIN tccom007 c ON b.name = c.name ORDER BY 1, 2, 3",
         1, ""});
    return corpus;
}

// The same rows (and the same output forms) from one driver joining in one fetch, from the
// library joining tables of two drivers, and from the library evaluating everything itself.
TEST_F(JoinsE2E, OneFetchTwoDriversAndNoPushDownGiveTheSameRows) {
    const std::vector<Statement> corpus = JoinCorpus();
    const std::vector<Row> rows = RandomRows("P", 12, 7), partners = RandomRows("Q", 10, 8);
    const Placements placed = RunPlaced(corpus, rows, partners);
    const StatementsRun &nested = placed.apart, &combined = placed.together, &local = placed.local;
    const StatementsRun flat = Run(corpus, true, kNothing, rows, partners, true);
    expect_ok(flat.child);
    ASSERT_EQ(flat.outcomes.size(), corpus.size()) << flat.child.out << flat.child.err;
    int withRows = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + corpus[i].text);
        const std::string &rowsHere = combined.outcomes[i].rows;
        EXPECT_EQ(rowsHere.find("end 110"), rowsHere.rfind("end 110"));
        if (rowsHere.find("end 110") != std::string::npos) ++withRows;
        EXPECT_EQ(rowsHere, local.outcomes[i].rows);
        EXPECT_EQ(rowsHere, nested.outcomes[i].rows);
        EXPECT_EQ(rowsHere, flat.outcomes[i].rows);
        // One driver: no join left in the library, the driver's token string carries it.
        EXPECT_EQ(combined.outcomes[i].note.find("SQLRSJoin"), std::string::npos)
            << combined.outcomes[i].note;
        EXPECT_NE(combined.outcomes[i].note.find("RSJoin JoinType"), std::string::npos)
            << combined.outcomes[i].note;
        EXPECT_NE(nested.outcomes[i].note.find("SQLRSJoin"), std::string::npos)
            << nested.outcomes[i].note;
        // Without nested joins the driver still joins the tables (no filter inside them), but
        // for a FULL join, which stays in the library.
        const bool full = corpus[i].text.find("FULL JOIN") != std::string::npos;
        EXPECT_EQ(flat.outcomes[i].note.find("SQLRSJoin") != std::string::npos, full)
            << flat.outcomes[i].note;
    }
    // The corpus is not vacuous.
    EXPECT_GT(withRows, static_cast<int>(corpus.size()) * 3 / 4);
}

// Derived tables: a grouped one filtered by its count, one joined with a base table (the joined
// rows the same whether the tables share a driver or not, pushed or not), and one on the
// null-extended side of a LEFT JOIN in the ansi mode.
TEST_F(JoinsE2E, DerivedTablesGiveTheirRows) {
    const std::vector<Statement> statements = {
        {"SELECT d.k, d.n n FROM (SELECT name k, COUNT(*) n FROM tccom005 GROUP BY name) d "
         "WHERE d.n > 1",
         1, "'a         '|2\nend 110\n"},
        {"SELECT d.k, d.n n, b.code FROM (SELECT qty k, COUNT(*) n FROM tccom005 GROUP BY qty) d "
         "JOIN tccom006 b ON d.k = b.qty ORDER BY b.code",
         1, "3|1|'X1    '\n3|1|'X2    '\n3|1|'X3    '\n7|1|'X4    '\nend 110\n"},
        {"SELECT a.code, d.code FROM tccom005 a LEFT JOIN (SELECT code, qty FROM tccom006 WHERE "
         "cnt > 15) d ON a.qty = d.qty ORDER BY a.code, d.code",
         1,
         "'A1    '|'X2    '\n'A1    '|'X3    '\n'A2    '|NULL\n'B1    '|'X4    '\n"
         "'B2    '|NULL\n'C1    '|NULL\nend 110\n"},
    };
    for (int mode : {0, SQL_PARSE_MODE_10}) {
        SCOPED_TRACE(mode);
        Place(2, 3);
        const StatementsRun apart = Run(statements, true, mode == 0 ? kAll : kNothing, HostRows(),
                                        JoinPartnerRows(), false, mode);
        const StatementsRun apartLocal =
            Run(statements, false, kNothing, HostRows(), JoinPartnerRows(), false, mode);
        Place(1, 1);
        const StatementsRun together = Run(statements, true, mode == 0 ? kPartners : kNothing,
                                           HostRows(), JoinPartnerRows(), false, mode);
        const StatementsRun togetherLocal =
            Run(statements, false, kNothing, HostRows(), JoinPartnerRows(), false, mode);
        for (const StatementsRun *run : {&apart, &apartLocal, &together, &togetherLocal}) {
            expect_ok(run->child);
            ASSERT_EQ(run->outcomes.size(), statements.size()) << run->child.out << run->child.err;
            for (size_t i = 0; i < statements.size(); ++i) {
                SCOPED_TRACE(statements[i].text);
                const std::string &rows = run->outcomes[i].rows;
                EXPECT_EQ(rows.substr(0, rows.find("forms ")), statements[i].rows);
            }
        }
    }
}

}  // namespace

// Joins of many outer rows, whose partners the library looks up by hash (SQLRSJoin's build
// input): inner, left and right joins by ON conditions and by WHERE
// conditions over a cross join, keys of texts with trailing blanks, of an INTEGER met by a REAL
// and of a column that an outer join below made NULL, beside conditions that read one side or
// both; each statement orders its rows completely.
std::vector<Statement> LookupCorpus() {
    const char *texts[] = {
        "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty AND b.cnt > 20 "
        "ORDER BY 1, 2",
        "SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.cnt = b.cnt AND a.qty < "
        "b.qty ORDER BY 1, 2",
        "SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.cnt = b.cnt AND a.qty > 2 "
        "ORDER BY 1, 2",
        "SELECT a.code, b.code FROM tccom005 a RIGHT JOIN tccom006 b ON a.name = b.name AND a.cnt "
        "= b.qty * 10 ORDER BY 1, 2",
        "SELECT a.code, b.code FROM tccom005 a, tccom006 b WHERE a.cnt = b.cnt AND a.name = b.name "
        "ORDER BY 1, 2",
        "SELECT a.code, b.code FROM tccom006 b, tccom005 a WHERE a.cnt = b.cnt AND b.qty > 1 ORDER "
        "BY 1, 2",
        "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.amount ORDER BY 1, 2",
        "SELECT a.code, COUNT(*) n FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty GROUP BY "
        "a.code ORDER BY 1",
        "SELECT a.code, b.code, c.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty AND "
        "b.cnt > 40 LEFT JOIN tccom007 c ON b.cnt = c.cnt ORDER BY 1, 2, 3",
        "SELECT a.code, b.code, c.code FROM tccom005 a, tccom006 b, tccom007 c WHERE a.qty = b.qty "
        "AND b.name = c.name ORDER BY 1, 2, 3",
    };
    std::vector<Statement> corpus;
    for (const char *text : texts) corpus.push_back({text, 1, ""});
    return corpus;
}

// The rows of joins that look partners up across two (and three) drivers are those of one driver
// joining in one fetch and of the library's own nested loops; across drivers each join reads its
// inner table a second time for the lookup (a third fetch for two tables, five fetches for
// three).
TEST_F(JoinsE2E, JoinsThatLookPartnersUpGiveTheRowsOfTheNestedLoop) {
    const std::vector<Statement> corpus = LookupCorpus();
    const std::vector<Row> rows = RandomRows("P", 90, 17), partners = RandomRows("Q", 70, 18);
    const Placements placed = RunPlaced(corpus, rows, partners);
    const StatementsRun &apart = placed.apart, &together = placed.together, &local = placed.local;
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + corpus[i].text);
        const std::string &rowsHere = local.outcomes[i].rows;
        EXPECT_NE(rowsHere.find("end 110"), std::string::npos) << rowsHere;
        EXPECT_EQ(apart.outcomes[i].rows, rowsHere);
        EXPECT_EQ(together.outcomes[i].rows, rowsHere);
        const std::string &shape = apart.outcomes[i].note;
        size_t fetches = 0;
        for (size_t at = shape.find("SQLRSNetFetch"); at != std::string::npos;
             at = shape.find("SQLRSNetFetch", at + 1))
            ++fetches;
        EXPECT_EQ(fetches, i >= 8 ? 5u : 3u) << shape;
    }
}

// Across two drivers an inner join asks the second driver for partners row by row for its first
// outer rows only: once it reads the inner table whole, more outer rows cost no more requests
// (about 60 outer rows, then 150). Before, every outer row cost one.
TEST_F(JoinsE2E, MoreOuterRowsCostTheSecondDriverNoMoreRequests) {
    Place(2, 3);
    const std::vector<Row> rows = RandomRows("P", 150, 27), partners = RandomRows("Q", 40, 28);
    const StatementsRun stored =
        Run({{"SELECT code FROM tccom005 WHERE code = 'P00'", 1, ""}}, true, kAll, rows, partners);
    expect_ok(stored.child);
    std::vector<std::string> outcomes;
    std::vector<size_t> requested;
    for (const char *text :
         {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.cnt = b.cnt WHERE a.qty < 2 "
          "ORDER BY 1, 2",
          "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.cnt = b.cnt ORDER BY 1, 2"}) {
        forget_requests();
        const StatementsRun run = Run({{text, 1, ""}}, true, kNothing);
        expect_ok(run.child);
        ASSERT_EQ(run.outcomes.size(), 1u);
        outcomes.push_back(run.outcomes[0].rows);
        requested.push_back(requests(2, "SQL_MESSAGE").size());
    }
    EXPECT_NE(outcomes[0], outcomes[1]);
    EXPECT_LE(requested[1], requested[0] + 2) << requested[0] << " " << requested[1];
}

// Inner rows beyond the row-memory budget give the lookup up for the execution: the nested loop
// goes on (a request per outer row again) and the rows are the same.
TEST_F(JoinsE2E, ALookupOverTheMemoryBudgetLeavesTheJoinToTheNestedLoop) {
    const std::vector<Statement> corpus = LookupCorpus();
    const std::vector<Row> rows = RandomRows("P", 60, 37), partners = RandomRows("Q", 50, 38);
    Place(2, 3);
    expect_ok(Run({corpus[0]}, true, kAll, rows, partners).child);
    forget_requests();
    const StatementsRun apart = Run(corpus, true, kNothing);
    expect_ok(apart.child);
    const size_t looked = requests(2, "SQL_MESSAGE").size();
    forget_requests();
    const StatementsRun small = RunStatements(
        true, "sql_host_e2e_joins_budget", nullptr, corpus.size(), [&](size_t i, int session) {
            if (i == 0) SQLRSRowMemory::SetBudget(64);
            char out[65536];
            he_query(corpus[i].text.c_str(), session, 1, nullptr, 0, out, sizeof out);
            return StatementOutcome{std::string(out) + "forms " + he_last_forms() + "\n", ""};
        });
    expect_ok(small.child);
    EXPECT_GT(requests(2, "SQL_MESSAGE").size(), looked + 100);
    ASSERT_EQ(small.outcomes.size(), corpus.size()) << small.child.out << small.child.err;
    ASSERT_EQ(apart.outcomes.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].text);
        EXPECT_EQ(small.outcomes[i].rows, apart.outcomes[i].rows);
    }
}

// An inner input of several blocks is read beside the nested loop's lookups, a larger block per
// outer row (500 rows, then 1,000, ...): with forty outer rows the lookup takes over once it has
// ended, with two it is broken off half read; the rows are those of the library's own nested loop
// either way, and a second execution of the statement reads it anew.
TEST_F(JoinsE2E, ALargeInnerInputIsReadBesideTheNestedLoop) {
    const std::vector<Statement> corpus = {
        {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.cnt = b.cnt ORDER BY 1, 2", 1,
         ""},
        {"SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.cnt = b.cnt AND b.qty > "
         "2 WHERE a.code IN ('P00', 'P01') ORDER BY 1, 2",
         1, ""},
        {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.cnt = b.cnt ORDER BY 1, 2", 1,
         ""},
    };
    const std::vector<Row> rows = RandomRows("P", 40, 47), partners = RandomRows("Q", 1600, 48);
    Place(2, 3);
    const StatementsRun apart = Run(corpus, true, kAll, rows, partners);
    expect_ok(apart.child);
    const StatementsRun local = Run(corpus, false, kNothing);
    expect_ok(local.child);
    ASSERT_EQ(apart.outcomes.size(), corpus.size()) << apart.child.out << apart.child.err;
    ASSERT_EQ(local.outcomes.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].text);
        EXPECT_GT(local.outcomes[i].rows.size(), 100u);
        EXPECT_EQ(apart.outcomes[i].rows, local.outcomes[i].rows);
    }
}
