// Classic queries that read a table in other companies than the query's beside tables of other
// views, end to end through the exported SQL functions: tccom005's companies 1 and 3 live on
// informix1, company 2 on informix2; tccom006 (company 1) lives on informix1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "classic/qc_stmt.h"
#include "classic/qp_trace.h"
#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/driver_database.h"

using namespace sqle2e;
using classice2e::Query;

namespace {

// Two rows in company 1, one in 2 (informix2), one in 3.
const std::vector<Row> &CompanyRows() {
    static const std::vector<Row> rows = {
        {1, "A1", "a", 1, 100, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "A2", "b", 2, 200, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
        {2, "B1", "c", 3, 300, 3.0, 3.0f, 738003, 3, 0x03u, {3, 3, 3}},
        {3, "C1", "d", 4, 400, 4.0, 4.0f, 738004, 4, 0x04u, {4, 4, 4}},
    };
    return rows;
}

// tccom006 in company 1: partners by qty; cnt names a company of tccom005.
const std::vector<Row> &PartnerRows() {
    static const std::vector<Row> rows = {
        {1, "P1", "x", 1, 2, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "P2", "y", 3, 1, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
        {1, "P3", "z", 4, 3, 3.0, 3.0f, 738003, 3, 0x03u, {3, 3, 3}},
        {1, "P4", "w", 3, 2, 4.0, 4.0f, 738004, 4, 0x04u, {4, 4, 4}},
    };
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
    StoreTableRows(s, "tccom006", PartnerRows());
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
    };
    static const std::vector<Case> corpus = {
        {"select a._compnr, a.code, b.code from tccom005 a, tccom006 b where %s and b.qty = a.qty",
         "a._compnr in (1, 2, 3)",
         {"a._compnr = 1", "a._compnr = 2", "a._compnr = 3"},
         "1|'A1    '|'P1    '\n3|'C1    '|'P3    '\n2|'B1    '|'P2    '\n2|'B1    '|'P4    '\n"},
        // The table of other companies is read for each row of the other table (its set in
        // order: the passes of informix1, then informix2's).
        {"select b.code, a._compnr, a.code from tccom006 b, tccom005 a "
         "where b.code = 'P2' and %s and a.qty <= b.qty",
         "a._compnr in (2, 3, 1)",
         {"a._compnr = 2", "a._compnr = 3", "a._compnr = 1"},
         "'P2    '|1|'A1    '\n'P2    '|1|'A2    '\n'P2    '|2|'B1    '\n"},
        // One other company of the other table's driver, and one of the other driver.
        {"select a.code, b.code from tccom005 a, tccom006 b where %s and b.qty = a.qty",
         "a._compnr = 3",
         {},
         "'C1    '|'P3    '\n"},
        {"select a.code, b.code from tccom005 a, tccom006 b where %s and b.qty = a.qty",
         "a._compnr = 2",
         {},
         "'B1    '|'P2    '\n'B1    '|'P4    '\n"},
        // The query's own company among others, and ORDER BY over several companies.
        {"select a.code, b.code from tccom005 a, tccom006 b where %s and b.qty >= a.qty "
         "order by a.code desc, b.code",
         "(a._compnr = 1 or a._compnr = 2)",
         {"a._compnr = 1", "a._compnr = 2"},
         "'B1    '|'P2    '\n'B1    '|'P3    '\n'B1    '|'P4    '\n'A2    '|'P2    '\n"
         "'A2    '|'P3    '\n'A2    '|'P4    '\n'A1    '|'P1    '\n'A1    '|'P2    '\n"
         "'A1    '|'P3    '\n'A1    '|'P4    '\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_company_views_e2e");
        char text[512];
        for (size_t i = 0; i < corpus.size(); ++i) {
            const Case &c = corpus[i];
            std::snprintf(text, sizeof text, c.text, c.companies);
            const std::string rows = Query(s, text, 1);
            std::printf("[%zu]\n%s", i, rows.c_str());
            if (c.each.empty()) continue;
            std::string each;
            for (const char *one : c.each) {
                std::snprintf(text, sizeof text, c.text, one);
                each += Query(s, text, 1);
            }
            if (SortedRows(rows) != SortedRows(each))
                std::printf("each company on its own gives:\n%s", each.c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("each company on its own"), std::string::npos) << r.out;
    std::string expected;
    for (size_t i = 0; i < corpus.size(); ++i)
        expected += "[" + std::to_string(i) + "]\n" + corpus[i].rows + "end 110\n";
    std::string got;
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        const std::string line = r.out.substr(at, nl - at + 1);
        at = nl + 1;
        if (line[0] == '[' || line.find('|') != std::string::npos ||
            line.compare(0, 4, "end ") == 0)
            got += line;
    }
    EXPECT_EQ(got.substr(0, expected.size()), expected) << r.out;
}

}  // namespace
