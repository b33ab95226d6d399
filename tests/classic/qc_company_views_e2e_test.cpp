// Classic queries that read a table in other companies than the query's beside tables of other
// views, end to end through the exported SQL functions: tccom005's companies 1 and 3 live on
// informix1, company 2 on informix2; tccom006 (company 1) lives on informix1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "classic/plan/qc_plan.h"
#include "classic/model/qc_query.h"
#include "classic/qc_stmt.h"
#include "rowstore/qp_trace.h"
#include "classic_e2e_support.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/driver_database.h"

using namespace sqlhost;
using classice2e::Cells;
using classice2e::CreateRecord;
using classice2e::PlanOf;
using classice2e::PutCell;
using classice2e::PutCodeAndCompany;
using classice2e::Query;
using classice2e::RunToEnd;
using classice2e::WholeRows;

namespace {

// Two rows in company 1, one in 2 (informix2), one in 3; the names of company 1 come again in the
// others.
const std::vector<Row> &CompanyRows() {
    static const std::vector<Row> rows = classice2e::ThreeCompanyRows("a", "b");
    return rows;
}

class ClassicCompanyViews : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        tabledef(
            "tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n"
            "tccom:*:informix1\n");
    }
};

int StoreAll(const char *program) {
    const int s = StoreRows(program, CompanyRows());
    StoreTableRows(s, "tccom006", classice2e::CompanyPartnerRows());
    he_install(2);
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    return s;
}

// The lines of `rows` without its "end" line, sorted.
std::vector<std::string> SortedRows(const std::string &rows) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl = rows.find('\n'); nl != std::string::npos; nl = rows.find('\n', at)) {
        const std::string line = rows.substr(at, nl - at);
        if (line.compare(0, 4, "end ") != 0) out.push_back(line);
        at = nl + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The AllowedCompnrs lists (b1 211) that a driver's log shows, in order.
std::vector<std::string> Allowed(const std::vector<std::string> &log) {
    std::vector<std::string> out;
    for (const std::string &line : log)
        for (size_t at = line.find(" allowed="); at != std::string::npos;
             at = line.find(" allowed=", at + 1))
            out.push_back(line.substr(at + 1, line.find(' ', at + 1) - at - 1));
    return out;
}

// A table read in several companies beside a table of company 1: its view of its own joins the
// other through input groups, on either side of it, and gives the rows of each company read on its
// own (the same query with one company at a time).
TEST_F(ClassicCompanyViews, ATableOfOtherCompaniesJoinsTheViewsOfOtherTables) {
    struct Case {
        const char *text;  // "%s": the companies' condition on a
        const char *companies;
        std::vector<const char *> each;  // the same condition per company
        const char *rows;
        const char *allowed;  // the distinct lists the passes sent to informix1; to informix2
    };
    static const std::vector<Case> corpus = {
        {"select a._compnr, a.code, b.code from tccom005 a, tccom006 b where %s and b.qty = a.qty",
         "a._compnr in (1, 2, 3)",
         {"a._compnr = 1", "a._compnr = 2", "a._compnr = 3"},
         "1|'A1    '|'P1    '\n3|'C1    '|'P3    '\n2|'B1    '|'P2    '\n2|'B1    '|'P4    '\n",
         "allowed=1,3; allowed=2"},
        // Its set in order: the passes of informix1, then informix2's.
        {"select b.code, a._compnr, a.code from tccom006 b, tccom005 a "
         "where b.code = 'P2' and %s and a.qty <= b.qty",
         "a._compnr in (2, 3, 1)",
         {"a._compnr = 2", "a._compnr = 3", "a._compnr = 1"},
         "'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n'P2    '|2|'B1    '\n",
         "allowed=1,3; allowed=2"},
        // Two tables of other companies: the inner one's passes run whole for each outer row.
        {"select a.code, c._compnr, c.code from tccom005 a, tccom005 c "
         "where %s and c._compnr in (2, 3) and c.qty > a.qty order by a.code, c.code",
         "a._compnr in (1, 2)",
         {"a._compnr = 1", "a._compnr = 2"},
         "'A1    '|2|'B1    '\n'A1    '|3|'C1    '\n'A2    '|2|'B1    '\n'A2    '|3|'C1    '\n"
         "'B1    '|3|'C1    '\n",
         "allowed=1 allowed=3; allowed=2"},
        // Between two views of tccom006: the third takes its input from the passes' rows.
        {"select b.code, c.code, d.code from tccom006 b, tccom005 c, tccom006 d "
         "where %s and c.qty = b.qty and d.qty = c.qty order by b.code, d.code",
         "c._compnr in (1, 2, 3)",
         {"c._compnr = 1", "c._compnr = 2", "c._compnr = 3"},
         "'P1    '|'A1    '|'P1    '\n'P2    '|'B1    '|'P2    '\n'P2    '|'B1    '|'P4    '\n"
         "'P3    '|'C1    '|'P3    '\n'P4    '|'B1    '|'P2    '\n'P4    '|'B1    '|'P4    '\n",
         "allowed=1,3; allowed=2"},
        // One other company of the other table's driver, and one of the other driver.
        {"select a.code, b.code from tccom005 a, tccom006 b where %s and b.qty = a.qty",
         "a._compnr = 3",
         {},
         "'C1    '|'P3    '\n",
         "allowed=3; "},
        {"select a.code, b.code from tccom005 a, tccom006 b where %s and b.qty = a.qty",
         "a._compnr = 2",
         {},
         "'B1    '|'P2    '\n'B1    '|'P4    '\n",
         "; allowed=2"},
        // The query's own company among others, and ORDER BY over several companies.
        {"select a.code, b.code from tccom005 a, tccom006 b where %s and b.qty >= a.qty "
         "order by a.code desc, b.code",
         "(a._compnr = 1 or a._compnr = 2)",
         {"a._compnr = 1", "a._compnr = 2"},
         "'B1    '|'P2    '\n'B1    '|'P3    '\n'B1    '|'P4    '\n'A2    '|'P2    '\n"
         "'A2    '|'P3    '\n'A2    '|'P4    '\n'A1    '|'P1    '\n'A1    '|'P2    '\n"
         "'A1    '|'P3    '\n'A1    '|'P4    '\n",
         "allowed=1; allowed=2"},
    };
    const ChildResult r = program([this] {
        const int s = StoreAll("qc_company_views_e2e");
        // The distinct lists each driver was sent since the last call, sorted.
        size_t seen[2] = {0, 0};
        const auto sent = [this, &seen] {
            std::string out;
            for (int server = 1; server <= 2; ++server) {
                const std::vector<std::string> all = Allowed(requests(server));
                std::vector<std::string> lists(all.begin() + static_cast<long>(seen[server - 1]),
                                               all.end());
                seen[server - 1] = all.size();
                std::sort(lists.begin(), lists.end());
                lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
                std::string line;
                for (const std::string &l : lists) line += (line.empty() ? "" : " ") + l;
                out += server == 1 ? line + "; " : line;
            }
            return out;
        };
        char text[512];
        for (size_t i = 0; i < corpus.size(); ++i) {
            const Case &c = corpus[i];
            std::snprintf(text, sizeof text, c.text, c.companies);
            const std::string rows = Query(s, text, 1);
            std::printf("[%zu]\n%s%s\n", i, rows.c_str(), sent().c_str());
            if (c.each.empty()) continue;
            std::string each;
            for (const char *one : c.each) {
                std::snprintf(text, sizeof text, c.text, one);
                each += Query(s, text, 1);
            }
            (void)sent();
            if (SortedRows(rows) != SortedRows(each))
                std::printf("each company on its own gives:\n%s", each.c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("each company on its own"), std::string::npos) << r.out;
    // The whole output: each case's rows, then the companies each driver's passes were sent (only
    // that driver's companies of the set, one list per pass of a driver).
    std::string expected;
    for (size_t i = 0; i < corpus.size(); ++i)
        expected += "[" + std::to_string(i) + "]\n" + corpus[i].rows + "end 110\n" +
                    corpus[i].allowed + "\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

// tccom005's company comes from the cnt of each tccom006 row: its view comes after tccom006's,
// runs again for each of its rows in the company that row names, on that company's driver, and
// each pass sends that one company.
TEST_F(ClassicCompanyViews, ACompanyFromAColumnOfAnotherTableIsReadPerRowOfThatTable) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        qp_trace_flags = QC_TRACE_PLAN | 0x800;
        std::fprintf(stderr, "<plan>");
        const std::string rows = Query(s,
                                       "select b.code, a._compnr, a.code from tccom005 a, "
                                       "tccom006 b where a._compnr = b.cnt order by b.code",
                                       1);
        std::fprintf(stderr, "</plan>");
        qp_trace_flags = 0;
        std::printf("[rows]\n%s", rows.c_str());
        for (const char *text : {
                 "select b.code, a.code from tccom006 b, tccom005 a "
                 "where a._compnr = b.cnt and a.qty = b.qty",
                 // An expression over the column.
                 "select b.code, a.code from tccom006 b, tccom005 a "
                 "where a._compnr = b.cnt * 2 and b.code = 'P2'",
                 // A company out of range, from the row.
                 "select b.code, a.code from tccom006 b, tccom005 a "
                 "where a._compnr = b.cnt - 5 and b.code = 'P2'",
                 // A company from the table's own row, from a table read after it, or from
                 // each other's rows.
                 "select a.code from tccom005 a where a._compnr = a.cnt",
                 "select a.code, b.code from tccom005 a, tccom006 b where b._compnr = b.cnt",
                 "select a.code, b.code from tccom005 a, tccom006 b "
                 "where b._compnr = a.cnt and a._compnr = b.qty",
             })
            std::printf("[%s]\n%s", text, Query(s, text, 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    const auto refused = [](const std::string &table) {
        return "exec 215: A company number can only come from tables read before its own; table: "
               "'" +
               table + "'\n";
    };
    EXPECT_EQ(r.out,
              "[rows]\n'P1    '|2|'B1    '\n'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n"
              "'P3    '|3|'C1    '\n'P4    '|2|'B1    '\nend 110\n"
              "[select b.code, a.code from tccom006 b, tccom005 a "
              "where a._compnr = b.cnt and a.qty = b.qty]\n"
              "'P3    '|'C1    '\n'P4    '|'B1    '\nend 110\n"
              "[select b.code, a.code from tccom006 b, tccom005 a "
              "where a._compnr = b.cnt * 2 and b.code = 'P2']\n'P2    '|'B1    '\nend 110\n"
              "[select b.code, a.code from tccom006 b, tccom005 a "
              "where a._compnr = b.cnt - 5 and b.code = 'P2']\n"
              "fetch 301: Company number -4 out of range\n"
              "[select a.code from tccom005 a where a._compnr = a.cnt]\n" +
                  refused("a") +
                  "[select a.code, b.code from tccom005 a, tccom006 b where b._compnr = b.cnt]\n" +
                  refused("b") +
                  "[select a.code, b.code from tccom005 a, tccom006 b "
                  "where b._compnr = a.cnt and a._compnr = b.qty]\n"
                  "exec 301: Unsupported cross dependency detected in query\n")
        << r.err;
    const std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    // b's view first, delivering cnt for the library; a's view after it, with company passes
    // (0x200) and an input group from b's view, so that it runs again for each row of b.
    const size_t tree = plan.find("Expression Tree (QID : ");
    ASSERT_NE(tree, std::string::npos) << plan;
    const size_t b = plan.find("         b (dd: tccom006) flag ", tree);
    const size_t a = plan.find(
        "Database View Id 0 Flag 03110 - Drivers:\n"
        "      Database View - Tables:\n"
        "         a (dd: tccom005) flag ",
        tree);
    ASSERT_TRUE(b != std::string::npos && a != std::string::npos && b < a) << plan.substr(tree);
    EXPECT_NE(
        plan.find("      Database View - Output Columns:\n         b.code\n         b.cnt\n", b),
        std::string::npos)
        << plan.substr(tree);
    EXPECT_NE(plan.find("      Database View - Input Columns:\n"
                        "         View Id 0 RdsIn 0 RdsOut 2\n"
                        "            Flag 0 RdsIdx 1 b.code\n",
                        a),
              std::string::npos)
        << plan.substr(tree);
    EXPECT_NE(plan.find("   Driver: Driver unknown (depends on compnr)\n   Tables:\n"
                        "      a (DD: tccom005)\n"),
              std::string::npos)
        << plan;
    // One pass per row of b, each with that row's one company, on that company's driver: P1's 2,
    // P2's 1, P3's 3, P4's 2 (twice), then P2's 2 (its cnt doubled); the failed row sent nothing.
    EXPECT_EQ(Allowed(requests(1)),
              (std::vector<std::string>{"allowed=1", "allowed=3", "allowed=1", "allowed=3"}));
    EXPECT_EQ(Allowed(requests(2)), (std::vector<std::string>{"allowed=2", "allowed=2", "allowed=2",
                                                              "allowed=2", "allowed=2"}));
}

// Two tables whose companies come from other tables' rows, one from the other's: each is read
// after the table it names, whatever the order of the FROM list.
TEST_F(ClassicCompanyViews, CompaniesFromAChainOfRowsAreReadInAnyFromOrder) {
    static const char *const froms[] = {
        "tccom006 b, tccom005 a, tccom005 c",
        "tccom006 b, tccom005 c, tccom005 a",
        "tccom005 c, tccom005 a, tccom006 b",
        "tccom005 a, tccom005 c, tccom006 b",
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        char text[512];
        for (const char *from : froms) {
            std::snprintf(text, sizeof text,
                          "select b.code, a.code, c._compnr, c.code from %s "
                          "where a._compnr = b.cnt and c._compnr = a.qty and a.qty < 4 "
                          "order by b.code, a.code, c.code",
                          from);
            std::printf("[%s]\n%s", from, Query(s, text, 1).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    // P1 names company 2 (B1, qty 3: C1 of company 3), P2 company 1 (A1, qty 1: A1 and A2 of
    // company 1; A2, qty 2: B1 of company 2), P3 company 3 (C1's qty 4 is too high), P4 company 2.
    const std::string rows =
        "'P1    '|'B1    '|3|'C1    '\n'P2    '|'A1    '|1|'A1    '\n"
        "'P2    '|'A1    '|1|'A2    '\n'P2    '|'A2    '|2|'B1    '\n"
        "'P4    '|'B1    '|3|'C1    '\nend 110\n";
    std::string expected;
    for (const char *from : froms) expected += "[" + std::string(from) + "]\n" + rows;
    EXPECT_EQ(r.out, expected) << r.err;
}

// Executions of one handle reuse the plan: each run reads tccom005 anew per row of tccom006 in
// the companies of that run's rows, beside a set of companies that changes between runs.
TEST_F(ClassicCompanyViews, ExecutionsOfOneHandleReuseThePlanAndReadEachRunsCompanies) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        char out[4096];
        const int32_t qty[] = {3, 4, 0};
        qp_trace_flags = 0x800;
        he_rerun(
            "select b.code, a._compnr, a.code from tccom006 b, tccom005 a "
            "where a._compnr = b.cnt and b.qty >= :q order by b.code",
            s, 1, "q", qty, 3, out, sizeof out);
        qp_trace_flags = 0;
        std::printf("%s", out);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "run 1\n'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n'P3    '|3|'C1    '\n"
              "'P4    '|2|'B1    '\nend 110\n"
              "run 2\n'P3    '|3|'C1    '\nend 110\n"
              "run 3\n'P1    '|2|'B1    '\n'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n"
              "'P3    '|3|'C1    '\n'P4    '|2|'B1    '\nend 110\n")
        << r.err;
    EXPECT_EQ(classice2e::Count(r.err, "Expression Tree (QID : "), 1u) << r.err;
}

// A host variable that names the company of a table beside another: each execution of one handle
// reads the company of its value, the query's own or another on either driver, and only that one.
TEST_F(ClassicCompanyViews, AHostVariableCompanyMovesBetweenTheQuerysOwnAndOthers) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        char out[4096];
        const int32_t companies[] = {1, 3, 2, 1, 2, 3};
        he_rerun(
            "select a._compnr, a.code, b.code from tccom005 a, tccom006 b "
            "where a._compnr = :c and b.qty = a.qty",
            s, 1, "c", companies, 6, out, sizeof out);
        std::printf("%s", out);
        zdb_logoff();
    });
    expect_ok(r);
    const std::string one = "1|'A1    '|'P1    '\nend 110\n";
    const std::string two = "2|'B1    '|'P2    '\n2|'B1    '|'P4    '\nend 110\n";
    const std::string three = "3|'C1    '|'P3    '\nend 110\n";
    EXPECT_EQ(r.out, "run 1\n" + one + "run 2\n" + three + "run 3\n" + two + "run 4\n" + one +
                         "run 5\n" + two + "run 6\n" + three)
        << r.err;
}

// Batches of one or two rows: a pass of the inner view whose rows need several batches, run again
// for each outer row (or batch of them), gives the rows of larger batches.
TEST_F(ClassicCompanyViews, SeveralBatchesInOnePassOfAnInnerView) {
    struct Case {
        const char *text;
        const char *rows;  // sorted
    };
    static const std::vector<Case> corpus = {
        // Companies 1 and 3 in one pass of informix1: three rows for P3.
        {"select b.code, a._compnr, a.code from tccom006 b, tccom005 a "
         "where a._compnr in (1, 2, 3) and a.qty <= b.qty",
         "'P1    '|1|'A1    '\n'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n'P2    '|2|'B1    '\n"
         "'P3    '|1|'A1    '\n'P3    '|1|'A2    '\n'P3    '|2|'B1    '\n'P3    '|3|'C1    '\n"
         "'P4    '|1|'A1    '\n'P4    '|1|'A2    '\n'P4    '|2|'B1    '\n"},
        {"select b.code, a._compnr, a.code from tccom006 b, tccom005 a where a._compnr = b.cnt",
         "'P1    '|2|'B1    '\n'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n'P3    '|3|'C1    '\n"
         "'P4    '|2|'B1    '\n"},
        {"select a.code, c._compnr, c.code from tccom005 a, tccom005 c "
         "where a._compnr in (1, 2) and c._compnr in (1, 2, 3) and c.qty > a.qty",
         "'A1    '|1|'A2    '\n'A1    '|2|'B1    '\n'A1    '|3|'C1    '\n'A2    '|2|'B1    '\n"
         "'A2    '|3|'C1    '\n'B1    '|3|'C1    '\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCell));
        for (int batch : {1, 2, 500})
            for (const Case &c : corpus) {
                SQLClassicHandle *h = sql_parse(c.text, s, SQL_PARSE_CLASSIC);
                REQUIRE(h != nullptr && sql_set_rds_full(h, batch) == 0);
                Cells().clear();
                const int exec = sql_exec(h, 1);
                while (exec == 0 && sql_fetch(h) == 0) Cells() += "\n";
                std::string rows;
                for (const std::string &row : SortedRows(Cells())) rows += row + "\n";
                std::printf("[%d %s]\n%send %d\n", batch, c.text, rows.c_str(), zdb_errno);
                sql_close(h);
            }
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (int batch : {1, 2, 500})
        for (const Case &c : corpus)
            expected += "[" + std::to_string(batch) + " " + c.text + "]\n" + c.rows + "end 110\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

// A subquery beside a table read in several companies reads its own tables in the query's company
// (a view of its own beside the passes' view, never joined to it, whose driver reads each pass in
// its companies): an uncorrelated one is read apart and holds for the rows of every company; a
// correlated one runs per row of every company (A1 qty 1 of company 1 and C1 qty 4 of company 3
// have partners in tccom006 of company 1, A2 qty 2 has none).
TEST_F(ClassicCompanyViews, ASubqueryBesideATableOfOtherCompaniesReadsTheQuerysCompany) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        for (const char *text : {
                 "select a.code from tccom005 a where a._compnr in (1, 2) and a.qty in "
                 "(select b.qty from tccom006 b)",
                 "select a.code from tccom005 a where a._compnr in (1, 3) and exists "
                 "(select * from tccom006 b where b.qty = a.qty)",
             })
            std::printf("%s", Query(s, text, 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "'A1    '\n'B1    '\nend 110\n'A1    '\n'C1    '\nend 110\n") << r.err;
}

// A NULL company in the row (P2's cnt, set in the driver's database: the library stores no NULLs)
// names no company: that row has no partner and sends no pass; the other rows read theirs.
TEST_F(ClassicCompanyViews, ANullCompanyInTheRowReadsNothingForThatRow) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&database] {
        const int s = StoreAll("qc_company_views_e2e");
        Database db(database);
        REQUIRE(db.open());
        const std::string update =
            db.query("UPDATE tccom006_001 SET cnt = NULL WHERE code LIKE 'P2%'");
        std::printf("update '%s' %s\n", update.c_str(),
                    db.query("SELECT count(*) FROM tccom006_001 WHERE cnt IS NULL").c_str());
        std::printf("%s", Query(s,
                                "select b.code, a._compnr, a.code from tccom006 b, tccom005 a "
                                "where a._compnr = b.cnt order by b.code",
                                1)
                              .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "update '' 1\n'P1    '|2|'B1    '\n'P3    '|3|'C1    '\n'P4    '|2|'B1    '\n"
              "end 110\n")
        << r.err;
    EXPECT_EQ(Allowed(requests(1)), (std::vector<std::string>{"allowed=3"}));
    EXPECT_EQ(Allowed(requests(2)), (std::vector<std::string>{"allowed=2", "allowed=2"}));
}

// A table read in several companies: its rows are ordered, grouped and made unique in the result
// store over all passes, as the driver does each pass apart.
TEST_F(ClassicCompanyViews, RowsOfSeveralCompaniesAreOrderedGroupedAndMadeUniqueInTheStore) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        qp_trace_flags = 0x2;
        for (const char *text : {
                 "select _compnr, qty, code from tccom005 where _compnr in (1, 2, 3) "
                 "order by qty desc",
                 "select count(*):n, sum(qty):s, max(code):m from tccom005 "
                 "where _compnr in (1, 2, 3)",
                 "select _compnr, count(*):n from tccom005 where _compnr in (1, 2) "
                 "group by _compnr order by _compnr desc",
                 "select a.code, count(*):n from tccom005 a, tccom006 b "
                 "where a._compnr in (1, 2, 3) and b.qty >= a.qty group by a.code",
                 "select code from tccom005 where _compnr = 2 order by code",
                 // Unique rows over the passes of two drivers, and over one pass of two
                 // companies; beside a table of another view.
                 "select name from tccom005 where _compnr in (1, 2, 3) as prepared set",
                 "select name from tccom005 where _compnr in (1, 3) as prepared set",
                 "select a.name from tccom005 a, tccom006 b where a._compnr in (1, 2, 3) "
                 "and b.qty < 2 as prepared set",
             })
            std::printf("[%s]\n%s", text, Query(s, text, 1).c_str());
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(
        r.out,
        "[select _compnr, qty, code from tccom005 where _compnr in (1, 2, 3) "
        "order by qty desc]\n3|4|'C1    '\n2|3|'B1    '\n1|2|'A2    '\n1|1|'A1    '\nend 110\n"
        "[select count(*):n, sum(qty):s, max(code):m from tccom005 "
        "where _compnr in (1, 2, 3)]\n4|10|'C1    '\nend 110\n"
        "[select _compnr, count(*):n from tccom005 where _compnr in (1, 2) "
        "group by _compnr order by _compnr desc]\n2|1\n1|2\nend 110\n"
        "[select a.code, count(*):n from tccom005 a, tccom006 b "
        "where a._compnr in (1, 2, 3) and b.qty >= a.qty group by a.code]\n"
        "'A1    '|4\n'A2    '|3\n'B1    '|3\n'C1    '|1\nend 110\n"
        // One company: its driver orders.
        "[select code from tccom005 where _compnr = 2 order by code]\n'B1    '\nend 110\n"
        "[select name from tccom005 where _compnr in (1, 2, 3) as prepared set]\n"
        "'a         '\n'b         '\nend 110\n"
        "[select name from tccom005 where _compnr in (1, 3) as prepared set]\n"
        "'a         '\n'b         '\nend 110\n"
        "[select a.name from tccom005 a, tccom006 b where a._compnr in (1, 2, 3) "
        "and b.qty < 2 as prepared set]\n'a         '\n'b         '\nend 110\n")
        << r.err;
    std::vector<std::string> decisions;
    for (size_t at = r.err.find("-> "); at != std::string::npos; at = r.err.find("-> ", at + 1))
        decisions.push_back(r.err.substr(at, r.err.find('\n', at) - at));
    EXPECT_EQ(decisions, (std::vector<std::string>{
                             "-> OrderBy at client level", "-> GroupBy done at client level",
                             "-> GroupBy done at client level", "-> GroupBy done at client level",
                             "-> OrderBy done by db_view"}))
        << r.err;
}

// Subqueries, unique rows and retry points beside a table read in other companies than the
// query's, on one driver or two: the rows of each company read on its own, unique where asked; a
// retry reads the rows after the retry point again.
TEST_F(ClassicCompanyViews, SubqueriesAndRetryPointsBesideOtherCompanies) {
    struct Case {
        const char *text;
        const char *steps;  // null: executed and fetched to the end
        const char *rows;
    };
    static const std::vector<Case> corpus = {
        // Companies 1 and 2 on two drivers: A1 (qty 1) and B1 (qty 3) have partners.
        {"select name from tccom005 where _compnr in (1, 2) and qty in "
         "(select qty from tccom006) as prepared set",
         nullptr, "'a         '\nend 110\n"},
        {"select name from tccom005 where _compnr in (1, 2) and qty in (select qty from tccom006)",
         nullptr, "'a         '\n'a         '\nend 110\n"},
        // Company 3 beside a table of company 1, all on one driver.
        {"select a.code, b.code from tccom005 a, tccom006 b where a._compnr = 3 and "
         "b.qty = a.qty and b.qty in (select c.qty from tccom006 c)",
         nullptr, "'C1    '|'P3    '\nend 110\n"},
        // The subquery's quantities are 1 and 3.
        {"select a.code, b.code from tccom005 a, tccom006 b where a._compnr in (1, 2, 3) and "
         "b.qty = a.qty and b.qty in (select c.qty from tccom006 c where c.cnt < 3)",
         nullptr, "'A1    '|'P1    '\n'B1    '|'P2    '\n'B1    '|'P4    '\nend 110\n"},
        // A retry without a saved point reads from the first row again.
        {"select a.code, b.code from tccom005 a, tccom006 b where a._compnr = 3 and "
         "b.qty = a.qty order by a.code with retry",
         "f f r *", "'C1    '|'P3    '\nend 110\nretry\n'C1    '|'P3    '\nend 110\n"},
        {"select a.code, b.code from tccom005 a, tccom006 b where a._compnr in (1, 2, 3) and "
         "b.qty = a.qty order by a.code, b.code with retry",
         "f f r *",
         "'A1    '|'P1    '\n'B1    '|'P2    '\nretry\n'A1    '|'P1    '\n'B1    '|'P2    '\n"
         "'B1    '|'P4    '\n'C1    '|'P3    '\nend 110\n"},
        {"select code from tccom005 where _compnr in (1, 3) order by code with retry", "f f r *",
         "'A1    '\n'A2    '\nretry\n'A1    '\n'A2    '\n'C1    '\nend 110\n"},
        {"select code from tccom005 where _compnr in (1, 2, 3) order by code with retry", "f f r *",
         "'A1    '\n'A2    '\nretry\n'A1    '\n'A2    '\n'B1    '\n'C1    '\nend 110\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        for (const Case &c : corpus)
            std::printf(
                "[%s]\n%s", c.text,
                (c.steps != nullptr ? classice2e::Steps(s, c.text, c.steps) : Query(s, c.text, 1))
                    .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (const Case &c : corpus) expected += "[" + std::string(c.text) + "]\n" + c.rows;
    EXPECT_EQ(r.out, expected) << r.err;
}

// Ends the driver sessions of every view of the queries in place, as a driver session that ends
// under a live query does.
void EndDriverSessions() {
    for (QpcQuery *q = qc_query_list; q != nullptr; q = q->next)
        for (QpcDbView *v = q->database_views; v != nullptr; v = v->next)
            if (v->connection != nullptr) (void)qc_end_session(v->connection->session);
}

// A driver session that ends between two fetches fails the next fetch with a message that says
// so, in a plan of one view and in plans of several beside company passes; the next execution
// reads all rows again.
TEST_F(ClassicCompanyViews, ADriverSessionEndingBetweenFetchesFailsWithAMessage) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        for (const char *text : {
                 "select b.code from tccom006 b",
                 "select a.code, b.code from tccom005 a, tccom006 b "
                 "where a._compnr in (1, 2, 3) and b.qty = a.qty",
                 "select b.code, a.code from tccom006 b, tccom005 a "
                 "where a._compnr in (1, 2, 3) and a.qty = b.qty",
             }) {
            SQLClassicHandle *h = sql_parse(text, s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
            EndDriverSessions();
            const int fetched = sql_fetch(h);
            std::printf("[%s]\nfetch %d %d: %s\n", text, fetched, zdb_errno,
                        classice2e::ErrorText(h).c_str());
            int rows = 0;
            if (sql_exec(h, 1) == 0)
                while (sql_fetch(h) == 0) ++rows;
            std::printf("again %d rows, end %d\n", rows, zdb_errno);
            sql_close(h);
        }
        zdb_logoff();
    });
    expect_ok(r);
    const std::string ended =
        "fetch -1 215: The driver session of the table's database view ended; execute the query "
        "again: 'b'\nagain 4 rows, end 110\n";
    EXPECT_EQ(r.out, "[select b.code from tccom006 b]\n" + ended +
                         "[select a.code, b.code from tccom005 a, tccom006 b "
                         "where a._compnr in (1, 2, 3) and b.qty = a.qty]\n" +
                         ended +
                         "[select b.code, a.code from tccom006 b, tccom005 a "
                         "where a._compnr in (1, 2, 3) and a.qty = b.qty]\n" +
                         ended)
        << r.err;
}

// A whole row of a table read in other companies beside another table carries the company it was
// read in, streamed and after the result store ordered the rows or made them unique.
TEST_F(ClassicCompanyViews, AWholeRowBesideAnotherTableCarriesTheCompanyItWasReadIn) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCodeAndCompany));
        for (const char *text : {
                 "select a.*, b.code from tccom005 a, tccom006 b "
                 "where a._compnr in (1, 2, 3) and b.qty = a.qty",
                 "select b.code, a.* from tccom006 b, tccom005 a "
                 "where a._compnr in (1, 2, 3) and b.qty = a.qty order by b.code desc",
                 "select b.code, a.* from tccom006 b, tccom005 a where a._compnr = b.cnt",
                 // Unique whole rows: each keeps the company it was read in.
                 "select a.* from tccom005 a, tccom006 b "
                 "where a._compnr in (1, 2, 3) and b.qty >= a.qty as prepared set",
             }) {
            std::printf("%s", RunToEnd(s, text, 1, WholeRows()).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[select a.*, b.code from tccom005 a, tccom006 b "
              "where a._compnr in (1, 2, 3) and b.qty = a.qty]\n"
              "A1     c1\nC1     c3\nB1     c2\nB1     c2\nend 110\n"
              "[select b.code, a.* from tccom006 b, tccom005 a "
              "where a._compnr in (1, 2, 3) and b.qty = a.qty order by b.code desc]\n"
              "B1     c2\nC1     c3\nB1     c2\nA1     c1\nend 110\n"
              "[select b.code, a.* from tccom006 b, tccom005 a where a._compnr = b.cnt]\n"
              "B1     c2\nA1     c1\nA2     c1\nC1     c3\nB1     c2\nend 110\n"
              "[select a.* from tccom005 a, tccom006 b "
              "where a._compnr in (1, 2, 3) and b.qty >= a.qty as prepared set]\n"
              "A1     c1\nA2     c1\nB1     c2\nC1     c3\nend 110\n")
        << r.err;
}

}  // namespace
