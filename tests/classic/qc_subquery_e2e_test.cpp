// Classic subqueries end to end through the exported SQL functions against our driver: a subquery
// whose tables live with its query's driver joins the query's database view; one on another
// driver (or one the view cannot take whole) gets a view of its own, whose value, set or
// existence flag the query's view receives as a run value.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "rowstore/qp_trace.h"
#include "support/build_tree.h"
#include "support/driver_database.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

class ClassicSubquery : public classice2e::PartnersBeside {
  public:
    ChildResult Program(const std::function<void()> &body) { return program(body); }
};

struct Case {
    const char *label;
    const char *text;
    const char *rows;
};

// Subqueries of every kind with the rows they give, whichever driver holds tccom006.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"in",
         "select code from tccom005 where qty in (select qty from tccom006 where cnt > 15) "
         "order by code",
         "'A1    '\n'B1    '\nend 110\n"},
        {"not in",
         "select code from tccom005 where qty not in (select qty from tccom006) "
         "order by code",
         "'A2    '\n'B2    '\n'C1    '\nend 110\n"},
        {"in none",
         "select code from tccom005 where qty in (select qty from tccom006 "
         "where qty > 100)",
         "end 111\n"},
        {"exists",
         "select code from tccom005 where exists (select * from tccom006 where qty = 9) "
         "and qty > 4 order by code",
         "'B1    '\n'B2    '\nend 110\n"},
        {"not exists",
         "select code from tccom005 where not exists (select * from tccom006 "
         "where qty > 100) and qty < 1 order by code",
         "'A2    '\n'C1    '\nend 110\n"},
        {"max",
         "select code from tccom005 where qty = (select max(qty) from tccom006 "
         "where qty < 9)",
         "'B1    '\nend 110\n"},
        {"count",
         "select code from tccom005 where qty > (select count(*) from tccom006 "
         "where qty = 3) order by code",
         "'B1    '\n'B2    '\nend 110\n"},
        {"text",
         "select code from tccom005 where name = (select name from tccom006 "
         "where code = 'X4')",
         "'B1    '\nend 110\n"},
        // No row: the null value, which no comparison meets.
        {"no row",
         "select code from tccom005 where code = 'A1' or qty = (select qty from "
         "tccom006 where code = 'none') order by code",
         "'A1    '\nend 110\n"},
        {"two rows",
         "select code from tccom005 where qty = (select qty from tccom006 "
         "where qty = 3)",
         "fetch 301: Subquery should return just 1 result\n"},
    };
    return cases;
}

// Runs every case in company 1; each case's text and rows, with `trace` set while it runs.
void RunCases(int session, int trace) {
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    for (const Case &c : Cases()) {
        std::fprintf(stderr, "<case %s>", c.label);
        qp_trace_flags = trace;
        const std::string rows = Query(session, c.text, 1);
        qp_trace_flags = 0;
        std::fprintf(stderr, "</case>");
        Show(c.label, rows);
    }
}

std::string Expected() {
    std::string out;
    for (const Case &c : Cases()) out += std::string("[") + c.label + "]\n" + c.rows;
    return out;
}

// The part of a trace between "<case label>" and its "</case>".
std::string CaseTrace(const std::string &err, const std::string &label) {
    const size_t from = err.find("<case " + label + ">");
    if (from == std::string::npos) return "";
    return err.substr(from, err.find("</case>", from) - from);
}

TEST_F(ClassicSubquery, OnTheQuerysDriverTheSubqueryJoinsItsView) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        RunCases(s, 0x10000 | 0x4000 | 0x800 | 0x2);
        zdb_logoff();
    });
    expect_ok(r);
    // The driver finds the two rows of a single-value subquery it evaluates itself, and fails as
    // the library does.
    EXPECT_EQ(r.out, Expected());
    for (const char *label : {"in", "not in", "exists", "max", "count", "text", "no row"}) {
        const std::string trace = CaseTrace(r.err, label);
        // One database view over both tables, the subquery a section of its condition.
        EXPECT_NE(trace.find("Check if subquery operates on same driver .. .. ok\n"),
                  std::string::npos)
            << label << trace;
        EXPECT_NE(trace.find("   Tables:\n      tccom005 (DD: tccom005)\n      tccom006 (DD: "
                             "tccom006)\n"),
                  std::string::npos)
            << label << trace;
        EXPECT_EQ(Count(trace, "   Driver: "), 1u) << label << trace;
        EXPECT_EQ(Count(trace, "(t48)"), 1u) << label << trace;
        EXPECT_EQ(Count(trace, "(t210)"), 0u) << label << trace;
    }
    // The whole message of the IN case: the subquery's table among the view's, its section in
    // the view's condition.
    const std::string in = CaseTrace(r.err, "in");
    const size_t from = in.find("(t200)");
    ASSERT_NE(from, std::string::npos) << in;
    EXPECT_EQ(in.substr(from, in.find("(t206)", from) - from),
              "(t200)DBV_SEND_SEL_STATEMENT \n"
              "(t170)DBV_TABLES (bu2)1 (bu1)2 (s)tccom005 (bu1)1 (s)tccom006 (bu1)2 \n"
              "(t171)DBV_OUTCOLS (bu2)1 (bu1)0 (bu1)0 (s)code (bu2)0 (bu1)6 (bu2)6 (bu2)1 \n"
              "(t183)DBV_QID (bu4)1001 \n(t173)DBV_WHERE \n(t13)IN \n(t40)QpcCol (bu1)0 (s)qty \n"
              "(t48)QpcSubquery (bu1)0 (bu1)1 (s)qty \n(t179)DBV_QUERY_TBL (bu1)1 (bu1)1 \n"
              "(t173)DBV_WHERE \n(t3)> \n(t40)QpcCol (bu1)1 (s)cnt \n(t34)QpLong (bu4)15 \n"
              "(t164)EndExpr \n(t178)DBV_END_QUERY \n(t164)EndExpr \n"
              "(t176)DBV_ORDERBY (bu1)1 (bu2)0 (bu1)0 \n(t178)DBV_END_QUERY \n"
              "(t207)DBV_SEND_COMPNR (bu2)1 \n(t203)DBV_SEND_FETCH \n");
    // COUNT and EXISTS sections carry no table position or column name: the query tables follow.
    for (const char *label : {"count", "exists"}) {
        const std::string trace = CaseTrace(r.err, label);
        const size_t at = trace.find("(t48)");
        ASSERT_NE(at, std::string::npos) << label << trace;
        const std::string code = std::string(label) == "count" ? "7" : "10";
        const std::string section = trace.substr(at, trace.find("(t179)", at) - at);
        EXPECT_EQ(section.substr(section.find(' ')), " (bu1)" + code + " \n") << label << trace;
    }
}

TEST_F(ClassicSubquery, OnAnotherDriverTheSubqueryHasAViewOfItsOwnAndSendsItsResult) {
    SecondDriver();
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        RunCases(s, 0x10000 | 0x4000 | 0x800 | 0x2);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, Expected());
    for (const Case &c : Cases()) {
        const std::string trace = CaseTrace(r.err, c.label);
        EXPECT_NE(trace.find(" .. not ok\n"), std::string::npos) << c.label << trace;
        EXPECT_NE(trace.find("   Driver: dr_type 'informix2'"), std::string::npos)
            << c.label << trace;
        EXPECT_EQ(Count(trace, "(t48)"), 0u) << c.label << trace;
        if (std::string(c.label) == "two rows") continue;
        EXPECT_NE(trace.find("(t210)DBV_SEND_SUBQ_RESULT (bu1)1 (bu1)0 "), std::string::npos)
            << c.label << trace;
    }
    // The subquery's own view: one output column; for EXISTS and COUNT without table or column.
    const std::string exists = CaseTrace(r.err, "exists");
    EXPECT_NE(exists.find("(t171)DBV_OUTCOLS (bu2)1 (bu1)10 (bu1)0 (s) "), std::string::npos)
        << exists;
    EXPECT_NE(exists.find("(t210)DBV_SEND_SUBQ_RESULT (bu1)1 (bu1)0 \n(t34)"), std::string::npos)
        << exists;
    const std::string count = CaseTrace(r.err, "count");
    EXPECT_NE(count.find("(t171)DBV_OUTCOLS (bu2)1 (bu1)7 (bu1)0 (s) "), std::string::npos)
        << count;
    // A set travels as a set; no row as a set without rows.
    EXPECT_NE(CaseTrace(r.err, "in").find("(t210)DBV_SEND_SUBQ_RESULT (bu1)1 (bu1)0 \n(t36)"),
              std::string::npos);
    const std::string none = CaseTrace(r.err, "no row");
    const size_t sent = none.find("(t210)DBV_SEND_SUBQ_RESULT (bu1)1 (bu1)0 \n(t36)");
    ASSERT_NE(sent, std::string::npos) << none;
    EXPECT_NE(none.find(" (bu4)0 ", sent), std::string::npos) << none.substr(sent, 80);
    // Each driver answered its own views.
    EXPECT_FALSE(requests(2, "SQL_VIEW").empty());
    EXPECT_FALSE(requests(1, "SQL_VIEW").empty());
}

// A correlated subquery on another driver runs once per row of its query's view, with that row's
// values; the library decides the condition and counts the rows a row limit lets through. Each
// query is followed by the runs of the subquery's view it made (one request each): one per row of
// tccom005 the query's view delivered.
TEST_F(ClassicSubquery, ACorrelatedSubqueryOnAnotherDriverRunsPerRowOfItsQuery) {
    SecondDriver();
    const ChildResult r = program([this] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        size_t seen = requests(2, "SQL_VIEW").size();
        auto run = [&](const char *label, const char *text) {
            Show(label, Query(s, text, 1));
            const size_t now = requests(2, "SQL_VIEW").size();
            std::printf("runs %zu\n", now - seen);
            seen = now;
        };
        run("exists",
            "select a.code from tccom005 a where exists (select * from tccom006 b where b.qty = "
            "a.qty and b.name = a.name) order by a.code");
        run("not exists",
            "select a.code from tccom005 a where not exists (select * from tccom006 b where "
            "b.qty = a.qty) order by a.code");
        run("value",
            "select a.code from tccom005 a where a.qty = (select max(b.qty) from tccom006 b "
            "where b.name = a.name) order by a.code");
        // The view's own condition leaves out C1 before the subquery runs.
        run("in",
            "select a.code from tccom005 a where a.qty in (select b.qty from tccom006 b where "
            "b.cnt > a.qty * 5) and a.code <> 'C1' order by a.code");
        // The limit stops the rows at the second that passes: A1, A2, B1 and B2 were read.
        run("limit",
            "select a.code from tccom005 a where not exists (select * from tccom006 b where "
            "b.qty = a.qty) order by a.code as set with 2 rows");
        // Inside an OR the library evaluates the whole condition after the view's row, trying
        // its members in the order the compiler left them (the subquery first: a run per row).
        run("or",
            "select a.code from tccom005 a where a.code = 'A1' or exists (select * from "
            "tccom006 b where b.qty = a.qty)");
        // The outer row's company is an input of the view like its other columns: every row of
        // company 1 has a partner of qty 1 + 2.
        run("outer company",
            "select a.code from tccom005 a where exists (select * from tccom006 b where b.qty = "
            "a._compnr + 2) order by a.code");
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[exists]\n'A1    '\n'B1    '\nend 110\nruns 5\n"
              "[not exists]\n'A2    '\n'B2    '\n'C1    '\nend 110\nruns 5\n"
              "[value]\n'A1    '\n'B1    '\nend 110\nruns 5\n"
              "[in]\n'A1    '\n'B1    '\nend 110\nruns 4\n"
              "[limit]\n'A2    '\n'B2    '\nend 110\nruns 4\n"
              "[or]\n'A1    '\n'B1    '\nend 110\nruns 5\n"
              "[outer company]\n'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"
              "runs 5\n");
}

// After a retry the library still counts a row limit after its own test of a correlated subquery
// on another driver: the query's view must not stop at the limit before that test.
TEST_F(ClassicSubquery, ARetriedQueryWithACorrelatedSubqueryKeepsItsRowLimitInTheLibrary) {
    SecondDriver();
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        // Rows without a partner by qty: A2, B2, C1 (A1 and B1 have one).
        std::printf("%s", Steps(s,
                                "select a.code from tccom005 a where not exists (select * from "
                                "tccom006 b where b.qty = a.qty) order by a.code with retry "
                                "as set with 2 rows",
                                "f s f r e * e *")
                              .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "'A2    '\nsave\n'B2    '\nretry\nexec\n'B2    '\n'C1    '\nend 110\n"
              "exec\n'A2    '\n'B2    '\nend 110\n");
}

// The number of parameters one statement of the SQLite the driver links may take.
int ParameterLimit() {
    sqlite3 *db = nullptr;
    int limit = -1;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK)
        limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    sqlite3_close(db);
    return limit;
}

// A set of more distinct values than the driver's SQL engine takes parameters in one statement
// still gives its rows: tccom006's cnt holds multiples of 3 (written beside the driver, largest
// first, so that the set's values arrive in descending order) and 10 .. 50, among tccom005's
// counts (100 .. 500) only 300 (B1). The library keeps each set in well under a program's time,
// whatever the order of its values.
TEST_F(ClassicSubquery, ASetLargerThanTheDriversParameterLimitGivesItsRows) {
    const int limit = ParameterLimit();
    ASSERT_GT(limit, 0);
    ASSERT_LT(limit, 999999);  // the codes below have six digits
    SecondDriver();
    const std::string database = khu.at("db/informix2.sqlite");
    const struct {
        const char *text, *rows;
    } cases[] = {
        {"select code from tccom005 where cnt in (select cnt from tccom006) order by code",
         "'B1    '\nend 110\n"},
        {"select code from tccom005 where cnt not in (select cnt from tccom006) order by code",
         "'A1    '\n'A2    '\n'B2    '\n'C1    '\nend 110\n"},
        {"select code from tccom005 where code not in (select code from tccom006) order by code",
         "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"},
    };
    // A program for each query: one reads the set in well under the time a program is given. The
    // first stores the rows.
    bool first = true;
    for (const auto &c : cases) {
        const ChildResult r = program([limit, database, &c, first] {
            if (!first) {
                init_and_logon("qc_subquery_e2e");
                const int s = zdb_start_session("s");
                he_install(2);
                he_set_parse_mode(SQL_PARSE_CLASSIC);
                std::printf("%s", Query(s, c.text, 1).c_str());
                zdb_logoff();
                return;
            }
            const int s = StoreHostRows("qc_subquery_e2e");
            StoreTableRows(s, "tccom006", JoinPartnerRows());
            {
                zdbtest::Database db(database);
                REQUIRE(db.open());
                // Copies of X1 with codes 000000, 000001 ... and cnt 3 * limit, ... 6, 3, 0.
                db.query(
                    "INSERT INTO tccom006_001 WITH RECURSIVE n(i) AS (VALUES(0) UNION ALL SELECT "
                    "i + 1 FROM n WHERE i < " +
                    std::to_string(limit) + ") SELECT printf('%06d', i), name, i % 7, 3 * (" +
                    std::to_string(limit) +
                    " - i), amount, rate, day, stamp, bytes, \"nums#1\", \"nums#2\", "
                    "\"nums#3\" FROM tccom006_001, n WHERE code = 'X1'");
                REQUIRE(db.query("SELECT count(DISTINCT cnt) FROM tccom006_001 WHERE cnt % 3 = "
                                 "0") == std::to_string(limit + 1));
            }
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            std::printf("%s", Query(s, c.text, 1).c_str());
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, c.rows) << c.text;
        first = false;
    }
}

// NOT IN over a correlated subquery without rows holds before its left side is looked at, even
// when that side is null (A2's qty, made NULL in the driver's database beside the driver: the
// classic road stores none); IN over it does not hold.
void RunEmptyCorrelatedSetWithANullLeftSide(ClassicSubquery *t, const std::string &database) {
    const ChildResult r = t->Program([database] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        {
            zdbtest::Database db(database);
            REQUIRE(db.open());
            db.query("UPDATE tccom005_001 SET qty = NULL WHERE code = 'A2'");
            REQUIRE(db.query("SELECT count(*) FROM tccom005_001 WHERE qty IS NULL") == "1");
        }
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *op : {"not in", "in"})
            Show(op, Query(s,
                           (std::string("select a.code from tccom005 a where a.qty ") + op +
                            " (select b.qty from tccom006 b where b.qty = a.qty and b.cnt > "
                            "1000) order by a.code")
                               .c_str(),
                           1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[not in]\n'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"
              "[in]\nend 111\n");
}

TEST_F(ClassicSubquery, OnTheQuerysDriverNotInOverNoRowsHoldsForANullLeftSide) {
    RunEmptyCorrelatedSetWithANullLeftSide(this, khu.at("db/informix1.sqlite"));
}

TEST_F(ClassicSubquery, OnAnotherDriverNotInOverNoRowsHoldsForANullLeftSide) {
    SecondDriver();
    RunEmptyCorrelatedSetWithANullLeftSide(this, khu.at("db/informix1.sqlite"));
}

// A single-value subquery inside the condition of an IN subquery still fails on a second row.
void RunSingleValueInsideASet(ClassicSubquery *t) {
    const ChildResult r = t->Program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *inner : {"qty = 3", "qty = 7"})
            Show(inner, Query(s,
                              (std::string("select code from tccom005 where qty in (select qty "
                                           "from tccom006 where cnt = (select cnt from tccom006 "
                                           "where ") +
                               inner + ")) order by code")
                                  .c_str(),
                              1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[qty = 3]\nfetch 301: Subquery should return just 1 result\n"
              "[qty = 7]\n'B1    '\nend 110\n");
}

TEST_F(ClassicSubquery, OnTheQuerysDriverASingleValueInsideASetFailsOnASecondRow) {
    RunSingleValueInsideASet(this);
}

TEST_F(ClassicSubquery, OnAnotherDriverASingleValueInsideASetFailsOnASecondRow) {
    SecondDriver();
    RunSingleValueInsideASet(this);
}

// A subquery's hints travel with it: in its section of the query's view on the query's driver,
// in its own view on another.
void RunSubqueryHints(ClassicSubquery *t, bool section) {
    const ChildResult r = t->Program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = 0x10000 | 0x4000 | 0x800 | 0x2;
        Show("hints", Query(s,
                            "select code from tccom005 where qty in (select qty from tccom006 "
                            "where cnt > 15 hint first rows and buffer 10 rows) order by code",
                            1));
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[hints]\n'A1    '\n'B1    '\nend 110\n");
    // Kinds 1 (buffer rows) and 4 (row mode).
    const std::string hints = "(t186)DBV_HINTS (bu1)2 (bu1)1 (bu4)10 (bu1)4 (bu1)1 \n";
    const size_t at = r.err.find(section ? "(t48)" : "(t200)");
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t end = r.err.find("(t178)", at);
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_NE(r.err.substr(at, end - at).find(hints), std::string::npos)
        << r.err.substr(at, end - at);
}

TEST_F(ClassicSubquery, OnTheQuerysDriverTheSubquerysSectionCarriesItsHints) {
    RunSubqueryHints(this, true);
}

TEST_F(ClassicSubquery, OnAnotherDriverTheSubquerysViewCarriesItsHints) {
    SecondDriver();
    RunSubqueryHints(this, false);
}

// A subquery's set holds the rows with a value only: a NULL qty in tccom006 (written beside the
// driver: the classic road stores none) leaves NOT IN over the others true, whichever driver
// evaluates it.
void RunNullInTheSet(ClassicSubquery *t, const std::string &database) {
    const ChildResult r = t->Program([database] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        {
            zdbtest::Database db(database);
            REQUIRE(db.open());
            db.query("UPDATE tccom006_001 SET qty = NULL WHERE code = 'X5'");
            REQUIRE(db.query("SELECT count(*) FROM tccom006_001 WHERE qty IS NULL") == "1");
        }
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *op : {"not in", "in"})
            Show(op, Query(s,
                           (std::string("select code from tccom005 where qty ") + op +
                            " (select qty from tccom006) order by code")
                               .c_str(),
                           1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[not in]\n'A2    '\n'B2    '\n'C1    '\nend 110\n"
              "[in]\n'A1    '\n'B1    '\nend 110\n");
}

TEST_F(ClassicSubquery, OnTheQuerysDriverANullInTheSetIsNotAMember) {
    RunNullInTheSet(this, khu.at("db/informix1.sqlite"));
}

TEST_F(ClassicSubquery, OnAnotherDriverANullInTheSetIsNotAMember) {
    SecondDriver();
    RunNullInTheSet(this, khu.at("db/informix2.sqlite"));
}

// A subquery correlated with its query on the query's driver is evaluated there per row.
TEST_F(ClassicSubquery, ACorrelatedSubqueryOnTheQuerysDriverGivesItsRows) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("exists", Query(s,
                             "select a.code from tccom005 a where exists (select * from "
                             "tccom006 b where b.qty = a.qty and b.name = a.name) order by a.code",
                             1));
        Show("value", Query(s,
                            "select a.code from tccom005 a where a.qty = (select max(b.qty) "
                            "from tccom006 b where b.name = a.name) order by a.code",
                            1));
        // Nested: the inner subquery's table is the middle one's, not the outer view's.
        Show("nested", Query(s,
                             "select code from tccom005 where qty in (select qty from tccom006 "
                             "where cnt in (select cnt from tccom006 where code = 'X4'))",
                             1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[exists]\n'A1    '\n'B1    '\nend 110\n"
              "[value]\n'A1    '\n'B1    '\nend 110\n"
              "[nested]\n'B1    '\nend 110\n");
}

// Runs the corpus in both dialects; the rows must agree.
void RunCorpus(ClassicSubquery *t) {
    static const std::vector<Twin> corpus = {
        {"SELECT code FROM tccom005 WHERE qty IN (SELECT qty FROM tccom006 WHERE cnt > 15) "
         "ORDER BY code",
         "select code from tccom005 where qty in (select qty from tccom006 where cnt > 15) "
         "order by code"},
        {"SELECT code FROM tccom005 WHERE qty NOT IN (SELECT qty FROM tccom006) ORDER BY code",
         "select code from tccom005 where qty not in (select qty from tccom006) order by code"},
        {"SELECT code FROM tccom005 WHERE EXISTS (SELECT * FROM tccom006 WHERE qty = 9) "
         "ORDER BY code",
         "select code from tccom005 where exists (select * from tccom006 where qty = 9) "
         "order by code"},
        {"SELECT code FROM tccom005 WHERE NOT EXISTS (SELECT * FROM tccom006 WHERE qty > 9) "
         "ORDER BY code",
         "select code from tccom005 where not exists (select * from tccom006 where qty > 9) "
         "order by code"},
        {"SELECT code, qty FROM tccom005 WHERE qty < (SELECT MAX(qty) FROM tccom006 WHERE "
         "qty < 9) ORDER BY code",
         "select code, qty from tccom005 where qty < (select max(qty) from tccom006 where "
         "qty < 9) order by code"},
        {"SELECT code FROM tccom005 WHERE qty >= (SELECT COUNT(*) FROM tccom006 WHERE qty = 3) "
         "ORDER BY code",
         "select code from tccom005 where qty >= (select count(*) from tccom006 where qty = 3) "
         "order by code"},
        {"SELECT code FROM tccom005 WHERE name IN (SELECT name FROM tccom006 WHERE qty > 3) "
         "ORDER BY code",
         "select code from tccom005 where name in (select name from tccom006 where qty > 3) "
         "order by code"},
        {"SELECT code FROM tccom005 WHERE amount > (SELECT MIN(amount) FROM tccom006) "
         "ORDER BY code",
         "select code from tccom005 where amount > (select min(amount) from tccom006) "
         "order by code"},
        {"SELECT a.code FROM tccom005 a WHERE EXISTS (SELECT * FROM tccom006 b WHERE b.qty = "
         "a.qty AND b.name = a.name) ORDER BY a.code",
         "select a.code from tccom005 a where exists (select * from tccom006 b where b.qty = "
         "a.qty and b.name = a.name) order by a.code"},
        {"SELECT a.code, a.qty FROM tccom005 a WHERE a.qty >= (SELECT MIN(b.qty) FROM tccom006 b "
         "WHERE b.name = a.name) ORDER BY a.code",
         "select a.code, a.qty from tccom005 a where a.qty >= (select min(b.qty) from tccom006 b "
         "where b.name = a.name) order by a.code"},
        {"SELECT code FROM tccom005 WHERE code = 'A1' OR qty = (SELECT qty FROM tccom006 "
         "WHERE code = 'none') ORDER BY code",
         "select code from tccom005 where code = 'A1' or qty = (select qty from tccom006 "
         "where code = 'none') order by code"},
    };
    const ChildResult r = t->Program([] {
        const int s = StoreHostRows("qc_subquery_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        RunTwins(s, corpus);
        zdb_logoff();
    });
    expect_ok(r);
    ExpectTwinsAgree(r.out, corpus.size());
}

TEST_F(ClassicSubquery, OnTheQuerysDriverSubqueriesGiveTheRowsOfTheSqlEngine) {
    RunCorpus(this);
}

TEST_F(ClassicSubquery, OnAnotherDriverSubqueriesGiveTheRowsOfTheSqlEngine) {
    SecondDriver();
    RunCorpus(this);
}

}  // namespace
