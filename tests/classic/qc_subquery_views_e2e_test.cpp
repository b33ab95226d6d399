// Classic subqueries inside queries whose tables live with several drivers, run end to end through
// the exported SQL functions in the classic mode: tccom005 and tccom006 live with informix1,
// tccom007 with informix2 and tccom008 (tccom007's twin) with informix1, so that each query over
// tccom007 can be compared with the same query over tccom008, whose tables share one driver;
// tccom009 lives with informix3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "rowstore/qp_trace.h"
#include "support/driver_database.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

class ClassicSubqueryViews : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        for (const char *t : {"tccom006", "tccom007", "tccom008", "tccom009"})
            dd.write(HostTable(t));
        tabledef("tccom007:*:informix2\ntccom009:*:informix3\ntccom:*:informix1\n");
    }
};

// In the program: the rows of the five tables (JoinPartnerRows in tccom006 to tccom009), the
// classic mode.
int StoreAll(const char *program) {
    const int s = StoreHostRows(program);
    for (const char *t : {"tccom006", "tccom007", "tccom008", "tccom009"})
        StoreTableRows(s, t, JoinPartnerRows());
    he_install(2);
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    return s;
}

// `text` with every "C" table written as " C " replaced by `table`.
std::string Place(const std::string &text, const char *table) {
    std::string out = text;
    for (size_t at = out.find(" C "); at != std::string::npos; at = out.find(" C ", at + 1))
        out.replace(at, 3, std::string(" ") + table + " ");
    return out;
}

// A query of the corpus: "C" stands for tccom007 (informix2: two drivers) or tccom008 (informix1:
// one driver).
struct Case {
    const char *label;
    const char *text;
    const char *rows;  // what the query gives (the same on one driver)
    int sections;      // subquery sections (48) in the statements sent over two drivers
    int own;           // subqueries with a view of their own over two drivers
};

// Runs each case over one driver and over two, the second under the plan and message traces
// between "<case label>" and "</case>" on the standard error stream; prints the rows of both.
void RunCases(int session, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const std::string one = Query(session, Place(c.text, "tccom008").c_str(), 1);
        std::fprintf(stderr, "<case %s>", c.label);
        qp_trace_flags = 0x4000 | 0x800 | 0x2;
        const std::string two = Query(session, Place(c.text, "tccom007").c_str(), 1);
        qp_trace_flags = 0;
        std::fprintf(stderr, "</case>");
        ShowAgainstOne(c.label, one, two);
    }
}

// The part of a trace between "<case label>" and its "</case>".
std::string CaseTrace(const std::string &err, const std::string &label) {
    const size_t from = err.find("<case " + label + ">");
    if (from == std::string::npos) return "";
    return err.substr(from, err.find("</case>", from) - from);
}

void ExpectCases(const ChildResult &r, const std::vector<Case> &cases) {
    expect_ok(r);
    std::string expected;
    for (const Case &c : cases) expected += std::string("[") + c.label + "]\n" + c.rows;
    EXPECT_EQ(r.out, expected);
    for (const Case &c : cases) {
        const std::string trace = CaseTrace(r.err, c.label);
        EXPECT_EQ(Count(trace, "(t48)"), static_cast<size_t>(c.sections)) << c.label << trace;
        EXPECT_EQ(Count(trace, ") of a subquery (mode "), static_cast<size_t>(c.own))
            << c.label << trace;
    }
}

// Subqueries beside a join of tccom005 (informix1) with C: one whose tables and condition lie with
// one view's driver joins that view, its statement carrying it; one on another driver has a view
// of its own, sent as a run value when uncorrelated; a correlated one, or a condition over both
// views, is decided by the library after the last view it reads. Each gives the rows of the same
// query on one driver. The join alone: A1 with X1, X2 and X3 (qty 3), B1 with X4 (qty 7).
TEST_F(ClassicSubqueryViews, SubqueriesBesideAJoinAcrossDriversGiveTheRowsOfOneDriver) {
    static const std::string join =
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty and ";
    static const std::string order = " order by a.code, c.code";
    static const std::vector<std::string> texts = {
        join + "a.qty in (select qty from tccom006 where cnt > 35)" + order,
        join + "c.cnt in (select cnt from C where qty = 3 and cnt < 30)" + order,
        join + "a.qty not in (select qty from C where qty > 5)" + order,
        join + "exists (select * from C where qty = 9)" + order,
        join + "not exists (select * from tccom006 where qty > 8)" + order,
        join + "exists (select * from C b where b.qty = c.qty and b.name <> c.name)" + order,
        join + "exists (select * from C b where b.qty = a.qty and b.cnt > 35)" + order,
        "select a.code, c.code from tccom005 a, C c where a.qty = (select max(b.qty) from "
        "tccom006 b where b.name = c.name)" +
            order,
        join + "(a.code = 'B1' or c.cnt in (select cnt from C where cnt < 25))" + order,
        join + "(a.code = 'B1' or c.qty = (select qty from C where code = 'none'))" + order,
        join +
            "(c.code = 'X3' or c.qty = (select max(b.qty) from tccom006 b where b.qty < "
            "a.qty + 1 and b.cnt < 15))" +
            order,
        join + "c.qty = (select qty from tccom006 where qty = 3)" + order,
        join +
            "a.qty in (select qty from tccom006 where cnt in (select cnt from tccom006 "
            "where code = 'X4'))" +
            order,
        join + "exists (select * from tccom009 where qty = 9)" + order,
        "select a.name, count(*):n from tccom005 a, C c where a.qty = c.qty and c.cnt > (select "
        "min(cnt) from tccom006) group by a.name order by a.name",
        "select a.name, count(*):n from tccom005 a, C c where a.qty = c.qty and exists (select * "
        "from tccom006 b where b.name = c.name and b.cnt < 25) group by a.name order by a.name",
        // An aggregate subquery joining a view: its aggregate is the subquery's, not a column
        // the outer rows are grouped by.
        "select a.name, count(*):n from tccom005 a, C c where a.qty = c.qty and a.qty = (select "
        "max(qty) from tccom006 where qty < 5) group by a.name order by a.name",
        "select a.name, count(*):n from tccom005 a, C c where a.qty = c.qty and a.qty > (select "
        "count(*) from tccom006 where qty < 8) group by a.name order by a.name",
        "select count(*):n from tccom005 a, C c where a.qty = c.qty and c.cnt <= (select max(cnt) "
        "from C where qty = 3)",
        "select a.name, max(c.cnt):n from tccom005 a, C c where a.qty = c.qty and c.cnt < (select "
        "max(cnt) from C where qty > 0) group by a.name order by a.name",
    };
    static const std::vector<Case> cases = {
        // On the driver of the view of its condition: in that view's statement.
        {"in, a's view", texts[0].c_str(), "'B1    '|'X4    '\nend 110\n", 1, 0},
        {"in, c's view", texts[1].c_str(), "'A1    '|'X1    '\n'A1    '|'X2    '\nend 110\n", 1, 0},
        // On another driver than the view of its condition: a run value.
        {"run value", texts[2].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\nend 110\n", 0, 1},
        // Without a table of the query: the first view whose driver takes it.
        {"no table, C's driver", texts[3].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n", 1,
         0},
        {"no table, a's driver", texts[4].c_str(), "end 111\n", 1, 0},
        // Correlated with c, on c's driver: in the statement of c's view.
        {"correlated, joined", texts[5].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\nend 110\n", 1, 0},
        // Correlated on another driver: the library decides it after the last view it reads.
        {"correlated with a", texts[6].c_str(), "'B1    '|'X4    '\nend 110\n", 0, 1},
        {"correlated with both", texts[7].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n", 0,
         1},
        // An OR over both views: the library tries its members per row.
        {"or", texts[8].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'B1    '|'X4    '\nend 110\n", 0, 1},
        {"or, no row", texts[9].c_str(), "'B1    '|'X4    '\nend 110\n", 0, 1},
        {"or, correlated", texts[10].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\nend 110\n", 0, 1},
        {"two rows", texts[11].c_str(), "fetch 301: Subquery should return just 1 result\n", 0, 1},
        // A subquery inside one that joins a view joins it too.
        {"nested", texts[12].c_str(), "'B1    '|'X4    '\nend 110\n", 2, 0},
        // Without a table of the query, on a driver of no view: a run value of the first view.
        {"no table, another driver", texts[13].c_str(),
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n", 0,
         1},
        // Grouped in the store after the views and the library's conditions.
        {"grouped", texts[14].c_str(), "'ab        '|1\n'b         '|2\nend 110\n", 0, 1},
        {"grouped, correlated", texts[15].c_str(), "'b         '|2\nend 110\n", 0, 1},
        {"grouped, max joined", texts[16].c_str(), "'b         '|3\nend 110\n", 1, 0},
        {"grouped, count joined", texts[17].c_str(), "'ab        '|1\nend 110\n", 1, 0},
        {"count, max joined to C", texts[18].c_str(), "3\nend 110\n", 1, 0},
        {"grouped max, max joined to C", texts[19].c_str(),
         "'ab        '|40\n'b         '|30\nend 110\n", 1, 0},
    };
    const ChildResult r = program([] {
        RunCases(StoreAll("qc_subquery_views_e2e"), cases);
        zdb_logoff();
    });
    ExpectCases(r, cases);
    // An uncorrelated subquery that the library evaluates is materialised once, by a step before
    // the views; a correlated one runs per row from the library's condition.
    EXPECT_EQ(Count(CaseTrace(r.err, "or"), "Operator: QpcSubQueryExpr"), 1u);
    EXPECT_EQ(Count(CaseTrace(r.err, "correlated with a"), "Operator: QpcSubQueryExpr"), 0u);
    // A run value travels with the view's messages (a later view's, once per outer row).
    for (const char *label : {"run value", "no table, another driver"})
        EXPECT_GE(Count(CaseTrace(r.err, label), "(t210)DBV_SEND_SUBQ_RESULT (bu1)1 (bu1)0 "), 1u)
            << label;
}

// A query of tccom005 alone whose correlated subquery on another driver sits inside an OR, or
// whose rows are grouped or made unique, runs as a plan of views with its one view: the library
// decides the condition per row, then groups or keeps unique rows in the store. The rows are those
// of the subquery on the query's driver (joined to its view).
TEST_F(ClassicSubqueryViews, AOneTableQueryThatTheLibraryMustFilterGivesTheRowsOfOneDriver) {
    static const std::vector<Case> cases = {
        {"or",
         "select a.code from tccom005 a where a.code = 'C1' or exists (select * from C b where "
         "b.qty = a.qty and b.cnt > 35) order by a.code",
         "'B1    '\n'C1    '\nend 110\n", 0, 1},
        {"and within or",
         "select a.code from tccom005 a where a.qty < 0 or (a.qty > 0 and not exists (select * "
         "from C b where b.qty = a.qty)) order by a.code",
         "'A2    '\n'B2    '\nend 110\n", 0, 1},
        {"grouped",
         "select a.name, count(*):n from tccom005 a where exists (select * from C b where b.qty "
         "= a.qty) group by a.name order by a.name",
         "'ab        '|1\n'b         '|1\nend 110\n", 0, 1},
        {"count",
         "select count(*):n from tccom005 a where exists (select * from C b where b.qty = "
         "a.qty)",
         "2\nend 110\n", 0, 1},
        // With retry points, and read in two companies.
        {"or, retry",
         "select a.code, a.qty from tccom005 a where a.code = 'C1' or exists (select * from C b "
         "where b.qty = a.qty) order by a.qty with retry",
         "'C1    '|0\n'A1    '|3\n'B1    '|7\nend 110\n", 0, 1},
        {"or, companies",
         "select a._compnr, a.code from tccom005 a where a._compnr in (1, 2) and (a.code = 'C1' "
         "or exists (select * from C b where b.qty = a.qty)) order by a.code",
         "1|'A1    '\n1|'B1    '\n1|'C1    '\nend 110\n", 0, 1},
        // Beside an aggregate subquery that joins the view.
        {"grouped, max joined",
         "select a.name, count(*):n from tccom005 a where exists (select * from C b where b.qty "
         "= a.qty) and a.qty < (select max(qty) from tccom006) group by a.name order by a.name",
         "'ab        '|1\n'b         '|1\nend 110\n", 1, 1},
        {"unique",
         "select a.name from tccom005 a where exists (select * from C b where b.qty >= a.qty) "
         "order by a.name as prepared set",
         "'          '\n'a         '\n'ab        '\n'b         '\nend 110\n", 0, 1},
    };
    const ChildResult r = program([] {
        RunCases(StoreAll("qc_subquery_views_e2e"), cases);
        zdb_logoff();
    });
    ExpectCases(r, cases);
}

// "As prepared set" asks for unique rows wherever the rows are made: by our driver when one view
// delivers them all (the statement is the whole query: DBV_SEND_PREPARED), in the store over
// several views. A row limit counts the unique rows.
TEST_F(ClassicSubqueryViews, UniqueRowsAreTheSameOnOneDriverAndOnTwo) {
    static const std::vector<Case> cases = {
        {"join",
         "select a.name from tccom005 a, C c where a.qty = c.qty order by a.name as prepared set",
         "'ab        '\n'b         '\nend 110\n", 0, 0},
        {"join, two columns",
         "select a.code, a.qty from tccom005 a, C c where a.qty <= c.qty and c.qty < 5 "
         "order by a.code as prepared set",
         "'A1    '|3\n'A2    '|-2\n'C1    '|0\nend 110\n", 0, 0},
        {"join, limit",
         "select a.name from tccom005 a, C c where a.qty <= c.qty order by a.name "
         "as prepared set with 2 rows",
         "'          '\n'a         '\nend 110\n", 0, 0},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_subquery_views_e2e");
        RunCases(s, cases);
        // One table: its driver makes the rows unique, told by the statement's mark.
        qp_trace_flags = 0x4000;
        std::fprintf(stderr, "<case one table>");
        Show("one table", Query(s, "select name from tccom005 order by name as prepared set", 1));
        std::fprintf(stderr, "</case>");
        Show("without", Query(s, "select name from tccom005 order by name", 1));
        qp_trace_flags = 0;
        zdb_logoff();
    });
    std::string expected;
    for (const Case &c : cases) expected += std::string("[") + c.label + "]\n" + c.rows;
    EXPECT_EQ(r.out, expected +
                         "[one table]\n'          '\n'a         '\n'ab        '\n'b         '\n"
                         "end 110\n[without]\n'          '\n'a         '\n'a         '\n"
                         "'ab        '\n'b         '\nend 110\n");
    EXPECT_EQ(Count(CaseTrace(r.err, "one table"), "(t209)DBV_SEND_PREPARED"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "(t209)"), 1u);
}

// One handle run again with another value gives the rows of that value: the subquery steps
// materialise afresh, the views send the new run values, and the library's subqueries run with
// the value bound now.
TEST_F(ClassicSubqueryViews, ARunAgainWithAnotherValueGivesTheRowsOfThatValue) {
    static const char *const texts[] = {
        // A run value of a's view.
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty and a.qty in (select qty "
        "from C where cnt > :p) order by a.code, c.code",
        // Correlated with a, on another driver.
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty and exists (select * from "
        "C b where b.qty = a.qty and b.cnt > :p) order by a.code, c.code",
        // Materialised before the views, taken by the library.
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty and (a.code = 'B1' or "
        "c.cnt in (select cnt from C where cnt > :p)) order by a.code, c.code",
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_subquery_views_e2e");
        const std::vector<int32_t> values = {35, 15, 100};
        for (const char *text : texts)
            CompareRuns("", Place(text, "tccom008"), Place(text, "tccom007"),
                        [&](const char *placed) { return Rerun(s, placed, "p", values); });
        zdb_logoff();
    });
    expect_ok(r);
    // Every row of the join, and those whose partner's cnt is above 15.
    const std::string all =
        "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n";
    const std::string above = "'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n";
    const std::string b1 = "'B1    '|'X4    '\nend 110\n";
    EXPECT_EQ(r.out, "run 1\n" + b1 + "run 2\n" + all + "run 3\nend 111\n" +      // run values
                         "run 1\n" + b1 + "run 2\n" + all + "run 3\nend 111\n" +  // correlated
                         "run 1\n" + b1 + "run 2\n" + above + "run 3\n" + b1);    // library
}

// Subqueries inside AND/OR chains over both views, the library trying the chain's members per
// row: two subqueries on other drivers in the alternatives of one OR, one correlated with both
// views in an AND inside an OR, one correlated with c in a top-level OR, one on a's driver in an
// OR, an OR of two correlated ones, a single value beside a join in a top-level OR.
TEST_F(ClassicSubqueryViews, SubqueriesInsideChainsOverBothViewsGiveTheRowsOfOneDriver) {
    static const std::string both = "select a.code, c.code from tccom005 a, C c where ";
    static const std::string join = both + "a.qty = c.qty and ";
    static const std::string order = " order by a.code, c.code";
    static const std::vector<std::string> texts = {
        both +
            "(a.qty < c.qty and c.cnt in (select cnt from C where cnt < 25)) or (a.code = 'B1' "
            "and not exists (select * from tccom009 where qty = 1))" +
            order,
        join +
            "(c.cnt > 35 or (a.code = 'A1' and exists (select * from C b where b.qty = a.qty "
            "and b.cnt = c.cnt)))" +
            order,
        both +
            "a.code = 'B1' or a.qty in (select qty from C b where b.qty = c.qty and b.cnt < 15)" +
            order,
        join + "(c.code = 'X1' or a.qty not in (select qty from tccom006 where cnt > 35))" + order,
        join +
            "(exists (select * from tccom009 b where b.qty = c.qty and b.cnt > 35) or not exists "
            "(select * from C b where b.name = a.name))" +
            order,
        both + "a.qty = c.qty or c.cnt = (select max(cnt) from tccom006 where qty = 3)" + order,
    };
    static const std::string a1 = "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n";
    static const std::string b1 =
        "'B1    '|'X1    '\n'B1    '|'X2    '\n'B1    '|'X3    '\n'B1    '|'X4    '\n"
        "'B1    '|'X5    '\n";
    static const std::vector<std::string> rows = {
        "'A2    '|'X1    '\n'A2    '|'X2    '\n" + b1 +
            "'C1    '|'X1    '\n'C1    '|'X2    '\nend 110\n",
        a1 + "'B1    '|'X4    '\nend 110\n",
        a1 + b1 + "end 110\n",
        a1 + "end 110\n",
        "'B1    '|'X4    '\nend 110\n",
        a1 + "'A2    '|'X3    '\n'B1    '|'X3    '\n'B1    '|'X4    '\n'B2    '|'X3    '\n"
             "'C1    '|'X3    '\nend 110\n",
    };
    static const std::vector<Case> cases = {
        {"two others in an or", texts[0].c_str(), rows[0].c_str(), 0, 2},
        {"correlated with both in an or", texts[1].c_str(), rows[1].c_str(), 0, 1},
        {"correlated with c in a top or", texts[2].c_str(), rows[2].c_str(), 0, 1},
        {"a's driver in an or", texts[3].c_str(), rows[3].c_str(), 0, 1},
        {"or of two correlated", texts[4].c_str(), rows[4].c_str(), 0, 2},
        {"single value in a top or", texts[5].c_str(), rows[5].c_str(), 0, 1},
    };
    const ChildResult r = program([] {
        RunCases(StoreAll("qc_subquery_views_e2e"), cases);
        zdb_logoff();
    });
    ExpectCases(r, cases);
}

// A run step by step (he_steps): the query ("C" the third table), its steps, what it writes.
struct Steps {
    const char *text;
    const char *steps;
    const char *out;
};

// Retry points of joins across the drivers whose conditions hold subqueries: each subquery is
// placed as without the retry point (joined to a view, a run value, the library's per row), and
// the rows resume after the saved one as on one driver.
TEST_F(ClassicSubqueryViews, RetriedQueriesWithSubqueriesResumeAsOnOneDriver) {
    static const std::string join =
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty and ";
    static const std::string order = " order by a.code, c.code with retry";
    static const std::vector<std::string> texts = {
        join + "c.cnt in (select cnt from C where cnt > 15)" + order,
        join + "a.qty in (select qty from C where cnt > 15)" + order,
        join + "exists (select * from C b where b.qty = a.qty and b.cnt > 15)" + order,
        join + "(a.code = 'B1' or c.cnt in (select cnt from C where cnt < 25))" + order,
        join +
            "(c.code = 'X3' or exists (select * from tccom006 b where b.qty = a.qty and b.cnt < "
            "15))" +
            order,
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty and c.cnt in (select cnt "
        "from C where cnt > 15) order by c.code desc, a.code with retry repeat last row",
    };
    static const std::vector<Steps> scripts = {
        // Joined to c's view, which completes the keys.
        {texts[0].c_str(), "f s f r e *",
         "'A1    '|'X2    '\nsave\n'A1    '|'X3    '\nretry\nexec\n'A1    '|'X3    '\n"
         "'B1    '|'X4    '\nend 110\n"},
        // A run value of a's view, which takes the prefix of the keys.
        {texts[1].c_str(), "f s f r e *",
         "'A1    '|'X1    '\nsave\n'A1    '|'X2    '\nretry\nexec\n'A1    '|'X2    '\n"
         "'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"},
        // Correlated with a on another driver: the library's, per row.
        {texts[2].c_str(), "f s f r e *",
         "'A1    '|'X1    '\nsave\n'A1    '|'X2    '\nretry\nexec\n'A1    '|'X2    '\n"
         "'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"},
        // Inside an OR over both views, materialised before them.
        {texts[3].c_str(), "f s f r e *",
         "'A1    '|'X1    '\nsave\n'A1    '|'X2    '\nretry\nexec\n'A1    '|'X2    '\n"
         "'B1    '|'X4    '\nend 110\n"},
        // Inside an OR over both views, correlated.
        {texts[4].c_str(), "f s f r e *",
         "'A1    '|'X1    '\nsave\n'A1    '|'X2    '\nretry\nexec\n'A1    '|'X2    '\n"
         "'A1    '|'X3    '\nend 110\n"},
        // c's key first, descending; the saved row comes again.
        {texts[5].c_str(), "f s f r e *",
         "'B1    '|'X4    '\nsave\n'A1    '|'X3    '\nretry\nexec\n'B1    '|'X4    '\n"
         "'A1    '|'X3    '\n'A1    '|'X2    '\nend 110\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_subquery_views_e2e");
        for (size_t i = 0; i < scripts.size(); ++i)
            CompareRuns(std::to_string(i), Place(scripts[i].text, "tccom008"),
                        Place(scripts[i].text, "tccom007"), [&](const char *placed) {
                            return classice2e::Steps(s, placed, scripts[i].steps);
                        });
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("one driver gives"), std::string::npos) << r.out;
    std::string expected;
    for (size_t i = 0; i < scripts.size(); ++i)
        expected += "[" + std::to_string(i) + "]\n" + scripts[i].out;
    EXPECT_EQ(r.out, expected);
}

}  // namespace

namespace {

// Unique rows of one table read through company passes, and of a reference that keeps the rows
// whose referenced row is missing: the store makes them unique from the select items (the hidden
// marks of a missing referenced row do not make two equal rows differ). C holds A2 beside its join
// partners: tccom005's A2 finds its referenced row, B2 (also named 'a') does not.
TEST_F(ClassicSubqueryViews, UniqueRowsOverCompanyPassesAndMissingReferences) {
    static const std::vector<Case> cases = {
        {"two companies", "select name from tccom005 where _compnr in (1, 2) as prepared set",
         "'          '\n'a         '\n'ab        '\n'b         '\n'z         '\nend 110\n", 0, 0},
        {"unref clear",
         "select a.name from tccom005 a, C b where a.code refers to b.code unref clear and a.name "
         "= 'a' as prepared set",
         "'a         '\nend 110\n", 0, 0},
        {"unref setunref",
         "select a.name from tccom005 a, C b where a.code refers to b.code unref setunref and "
         "a.name = 'a' as prepared set",
         "'a         '\nend 110\n", 0, 0},
    };
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_subquery_views_e2e");
        std::vector<Row> partners = JoinPartnerRows();
        partners.push_back(HostRows()[1]);
        for (const char *t : {"tccom006", "tccom009"}) StoreTableRows(s, t, JoinPartnerRows());
        for (const char *t : {"tccom007", "tccom008"}) StoreTableRows(s, t, partners);
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        RunCases(s, cases);
        // One pass of a company other than the query's.
        Show("one other company",
             Query(s, "select name from tccom005 where _compnr = 1 as prepared set", 2));
        zdb_logoff();
    });
    std::string expected;
    for (const Case &c : cases) expected += std::string("[") + c.label + "]\n" + c.rows;
    expected +=
        "[one other company]\n'          '\n'a         '\n'ab        '\n'b         '\nend 110\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

}  // namespace
namespace {

// Subqueries of HAVING beside a join of tccom005 with C, grouped by a.name: 'b' (A1 with X1, X2
// and X3: sum of cnt 60) and 'ab' (B1 with X4: 40). Over two drivers the store groups the rows and
// takes the result of each subquery, which has a plan of its own; one driver's statement carries
// it. A HAVING goes on after its subquery: a later member is a HAVING member again, and every
// member counts.
TEST_F(ClassicSubqueryViews, SubqueriesOfHavingGiveTheRowsOfOneDriver) {
    static const std::string join =
        "select a.name, sum(c.cnt):n from tccom005 a, C c where a.qty "
        "= c.qty group by a.name having ";
    static const std::string order = " order by a.name";
    static const std::vector<std::string> texts = {
        join + "a.name in (select name from C where qty = 7)" + order,
        join + "sum(c.cnt) in (select sum(cnt) from tccom009 where qty = 3)" + order,
        join + "exists (select * from C where qty = 9)" + order,
        join + "not exists (select * from tccom006 where qty = 9)" + order,
        join + "a.name in (select name from C where qty > 0) and sum(c.cnt) > 50" + order,
        join + "count(*) > 100 and sum(c.cnt) > 50" + order,
        join + "sum(c.cnt) < 50 or a.name in (select name from tccom006 where qty = 3)" + order,
    };
    static const std::vector<Case> cases = {
        {"in, C", texts[0].c_str(), "'ab        '|40\nend 110\n", 0, 1},
        {"in, aggregate, third driver", texts[1].c_str(), "'b         '|60\nend 110\n", 0, 1},
        {"exists", texts[2].c_str(), "'ab        '|40\n'b         '|60\nend 110\n", 0, 1},
        {"not exists", texts[3].c_str(), "end 111\n", 0, 1},
        {"in, then an aggregate", texts[4].c_str(), "'b         '|60\nend 110\n", 0, 1},
        {"two members", texts[5].c_str(), "end 111\n", 0, 0},
        {"or", texts[6].c_str(), "'ab        '|40\n'b         '|60\nend 110\n", 0, 1},
    };
    const ChildResult r = program([] {
        RunCases(StoreAll("qc_subquery_views_e2e"), cases);
        zdb_logoff();
    });
    ExpectCases(r, cases);
}

// A correlated subquery of HAVING reads the group's row, which the store has only as it finishes
// the groups: over two drivers (the store groups) it reads the group's grouping columns, and the
// group's aggregate on the other side of its predicate; on one driver its statement takes it.
TEST_F(ClassicSubqueryViews, CorrelatedSubqueriesOfHavingReadTheGroupWhereverItIsMade) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_subquery_views_e2e");
        for (const char *text : {
                 "select a.name, sum(c.cnt):n from tccom005 a, C c where a.qty = c.qty group by "
                 "a.name having exists (select * from tccom006 b where b.name = a.name and b.cnt "
                 "> 35) order by a.name",
                 "select a.name, sum(a.cnt):n from tccom005 a where exists (select * from C b "
                 "where b.qty = a.qty) group by a.name having exists (select * from tccom006 d "
                 "where d.name = a.name and d.cnt > 35) order by a.name",
                 "select a.name, sum(c.cnt):n from tccom005 a, C c where a.qty = c.qty group by "
                 "a.name having sum(c.cnt) in (select b.cnt from tccom006 b where b.name = a.name "
                 "or b.cnt = 40) order by a.name",
                 "select a.name, sum(c.cnt):n from tccom005 a, C c where a.qty = c.qty group by "
                 "a.name having exists (select * from tccom009 b where b.name = a.name and b.cnt > "
                 "35) order by a.name",
             }) {
            Show("one driver", Query(s, Place(text, "tccom008").c_str(), 1));
            Show("two drivers", Query(s, Place(text, "tccom007").c_str(), 1));
        }
        zdb_logoff();
    });
    expect_ok(r);
    const std::string ab40 = "'ab        '|40\nend 110\n";
    const std::string ab300 = "'ab        '|300\nend 110\n";
    EXPECT_EQ(r.out, "[one driver]\n" + ab40 + "[two drivers]\n" + ab40 + "[one driver]\n" + ab300 +
                         "[two drivers]\n" + ab300 + "[one driver]\n" + ab40 + "[two drivers]\n" +
                         ab40 + "[one driver]\n" + ab40 + "[two drivers]\n" + ab40);
}

}  // namespace
namespace {

// ClassicSubqueryViews with the combined column cn (code, name) in tccom007 and tccom008.
class ClassicSubqueryPlans : public ClassicSubqueryViews {
  protected:
    void SetUp() override {
        ClassicSubqueryViews::SetUp();
        DdFixture dd(khu);
        for (const char *t : {"tccom007", "tccom008"})
            dd.write(HostTable(t).combined("cn", {"code", "name"}));
    }
};

// Subqueries that one view of their driver cannot answer are planned as queries of their own:
// over tables of several drivers and correlated; holding a subquery of another driver, which
// reads the rows of its enclosing subquery or of the main query; reading a table in a company of
// their own; or held by a condition the library evaluates beside a company number or a combined
// column of the query. Each gives the rows of the same query where C is tccom008 (informix1,
// beside tccom005 and tccom006) and where it is tccom007 (informix2); tccom009 lives with
// informix3 either way. The partners (X1 b 3 10, X2 z 3 20, X3 a 3 30, X4 ab 7 40, X5 q 9 50)
// are the rows of tccom006, C and tccom009.
TEST_F(ClassicSubqueryPlans, SubqueriesPlannedAsQueriesOfTheirOwnGiveTheRowsOfOneDriver) {
    static const std::vector<PinnedCase> cases = {
        // Correlated over tables of two drivers: a partner of a's qty whose name C has with a
        // cnt above 25 (X3 a 30 for A1, X4 ab 40 for B1).
        {"select a.code from tccom005 a where exists (select * from tccom006 b, C c where b.qty = "
         "a.qty and c.name = b.name and c.cnt > 25) order by a.code",
         "'A1    '\n'B1    '\nend 110\n"},
        // Correlated, holding an uncorrelated subquery of a third driver (names ab and q).
        {"select a.code from tccom005 a where exists (select * from C b where b.qty = a.qty and "
         "b.name in (select d.name from tccom009 d where d.cnt > 35)) order by a.code",
         "'B1    '\nend 110\n"},
        // Its subquery on a third driver reads its own row (of qty 3 only X1 and X2 have a
        // greater cnt beside them).
        {"select a.code from tccom005 a where a.qty in (select b.qty from C b where exists "
         "(select * from tccom009 d where d.qty = b.qty and d.cnt > b.cnt)) order by a.code",
         "'A1    '\nend 110\n"},
        // ... or the main query's (a's name b has cnt 10, ab 40).
        {"select a.code from tccom005 a where exists (select * from C b where b.qty = a.qty and "
         "exists (select * from tccom009 d where d.name = a.name and d.cnt > 15)) order by "
         "a.code",
         "'B1    '\nend 110\n"},
        // Company numbers of the subquery's tables: the query's, and others (Z9 qty 1 in 2).
        {"select a.code from tccom005 a where a.qty in (select b.qty from C b where b._compnr = 1 "
         "and b.cnt > 35) order by a.code",
         "'B1    '\nend 110\n"},
        {"select a.code from tccom005 a where a.code not in (select b.code from tccom005 b where "
         "b._compnr in (1, 2) and b.qty < 2) order by a.code",
         "'A1    '\n'B1    '\n'B2    '\nend 110\n"},
        {"select a.code from tccom005 a where exists (select * from tccom005 b where b._compnr = "
         "2 and b.qty < a.qty) order by a.code",
         "'A1    '\n'B1    '\n'B2    '\nend 110\n"},
        // A condition of the library over both views with a correlated subquery reads a company
        // number (1 * 10 is X1's cnt; 1 + 3 for every partner of A1) or a combined column.
        {"select a.code, c.code from tccom005 a, C c where a.qty = c.qty and (a._compnr * 10 = "
         "c.cnt or exists (select * from tccom006 b where b.name = c.name and b.cnt > 25)) "
         "order by a.code, c.code",
         "'A1    '|'X1    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.qty = c.qty and (c._compnr + a.qty = "
         "4 or exists (select * from tccom006 b where b.name = c.name and b.cnt > 25)) order by "
         "a.code, c.code",
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.qty = c.qty and (c.cn = {'X1', 'b'} "
         "or exists (select * from tccom006 b where b.name = a.name and b.cnt > 25)) order by "
         "a.code, c.code",
         "'A1    '|'X1    '\n'B1    '|'X4    '\nend 110\n"},
    };
    const ChildResult r = program([] {
        RunPinned(StoreAll("qc_subquery_views_e2e"), cases, "C", "tccom008", "tccom007");
        zdb_logoff();
    });
    expect_ok(r);
    ExpectPinned(r.out, cases);
}

}  // namespace
