// Subqueries that compare a column of their own table with the company of the enclosing row
// ("p.cnt = a._compnr", either side): the enclosing table's "_compnr" is a value of the outer row
// there, as any of its columns, not a company specification of the subquery's table. The query
// reads tccom005 in three companies; tccom006 (read in company 1) on the same driver, where the
// driver evaluates the subquery, on another driver, where the library evaluates it per outer row,
// and with tccom005's company 2 on a second driver. The rows expected are worked out from the
// stored rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::Query;

namespace {

// tccom005's rows (A1 and A2 in company 1, B1 in 2, C1 in 3; qty 1, 2, 3, 4) and tccom006's in
// company 1 (P1 cnt 2 qty 1, P2 cnt 1 qty 3, P3 cnt 3 qty 4, P4 cnt 2 qty 3).
const std::vector<Row> &Companies() {
    static const std::vector<Row> rows = classice2e::ThreeCompanyRows("a", "b");
    return rows;
}
const std::vector<Row> &Partners() {
    return classice2e::CompanyPartnerRows();
}

// The partners whose cnt names the company of `row`.
std::vector<Row> PartnersOf(const Row &row) {
    std::vector<Row> out;
    for (const Row &p : Partners())
        if (p.cnt == row.company) out.push_back(p);
    return out;
}

// Whether a partner of `row`'s company has `row`'s quantity.
bool PartnerWithItsQty(const Row &row) {
    for (const Row &p : PartnersOf(row))
        if (p.qty == row.qty) return true;
    return false;
}

// The lines "'<code>    '" of the rows of tccom005 `holds` lets through (in code order), then
// "end 110", or "end 111" when none.
std::string CompanyRows(const std::function<bool(const Row &row)> &holds) {
    std::string out;
    for (const Row &r : Companies())
        if (holds(r)) out += std::string("'") + r.code + "    '\n";
    return out + (out.empty() ? "end 111\n" : "end 110\n");
}

struct Case {
    const char *text;
    std::function<std::string()> rows;
};

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"select a.code from tccom005 a where a._compnr in (1, 2, 3) and exists (select p.code "
         "from tccom006 p where p.cnt = a._compnr and p.qty = a.qty) order by a.code",
         [] { return CompanyRows(PartnerWithItsQty); }},
        // The enclosing "_compnr" written on the left.
        {"select a.code from tccom005 a where a._compnr in (1, 2, 3) and not exists (select "
         "p.code from tccom006 p where a._compnr = p.cnt and p.qty = a.qty) order by a.code",
         [] { return CompanyRows([](const Row &r) { return !PartnerWithItsQty(r); }); }},
        {"select a.code from tccom005 a where a._compnr in (1, 2, 3) and a.qty in (select p.qty "
         "from tccom006 p where p.cnt = a._compnr) order by a.code",
         [] { return CompanyRows(PartnerWithItsQty); }},
        // The number of partners of the row's company.
        {"select a.code from tccom005 a where a._compnr in (1, 2, 3) and a.qty > (select "
         "count(*) from tccom006 p where p.cnt = a._compnr) order by a.code",
         [] {
             return CompanyRows(
                 [](const Row &r) { return static_cast<size_t>(r.qty) > PartnersOf(r).size(); });
         }},
        // Two levels out.
        {"select a.code from tccom005 a where a._compnr in (1, 2, 3) and exists (select p.code "
         "from tccom006 p where p.qty = a.qty and exists (select q.code from tccom006 q where "
         "q.code = p.code and q.cnt = a._compnr)) order by a.code",
         [] { return CompanyRows(PartnerWithItsQty); }},
        // The subquery's table read in the company of the outer row.
        {"select a.code from tccom005 a where a._compnr in (1, 2, 3) and exists (select c.code "
         "from tccom005 c where c._compnr = a._compnr and c.qty = a.qty + 1) order by a.code",
         [] {
             return CompanyRows([](const Row &r) {
                 for (const Row &c : Companies())
                     if (c.company == r.company && c.qty == r.qty + 1) return true;
                 return false;
             });
         }},
        // In the statement's company only (2): B1, whose company two partners name.
        {"select a.code from tccom005 a where exists (select p.code from tccom006 p where "
         "p._compnr = 1 and p.cnt = a._compnr and p.qty = a.qty) order by a.code",
         [] {
             return CompanyRows(
                 [](const Row &r) { return r.company == 2 && PartnerWithItsQty(r); });
         }},
    };
    return cases;
}

// The table definitions of a placement of the tables.
struct Placement {
    const char *label;
    const char *tabledef;
};

class SubqueryOuterCompany : public HostE2E, public ::testing::WithParamInterface<Placement> {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        tabledef(GetParam().tabledef);
    }
};

// Each query compares the partners with the company of the outer row, however the tables are
// placed.
TEST_P(SubqueryOuterCompany, ComparesWithTheCompanyOfTheOuterRow) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_subquery_outer_company_e2e", Companies());
        StoreTableRows(s, "tccom006", Partners());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (size_t i = 0; i < Cases().size(); ++i)
            std::printf("[%zu]\n%s", i,
                        Query(s, Cases()[i].text, i + 1 == Cases().size() ? 2 : 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (size_t i = 0; i < Cases().size(); ++i)
        expected += "[" + std::to_string(i) + "]\n" + Cases()[i].rows();
    EXPECT_EQ(r.out, expected) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, SubqueryOuterCompany,
    ::testing::Values(
        Placement{"OneDriver", "tccom:*:informix1\n"},
        Placement{"SubqueryOnAnotherDriver", "tccom006:*:informix2\ntccom:*:informix1\n"},
        Placement{"CompanyTwoApart",
                  "tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n"
                  "tccom:*:informix1\n"}),
    [](const ::testing::TestParamInfo<Placement> &info) { return std::string(info.param.label); });

}  // namespace
