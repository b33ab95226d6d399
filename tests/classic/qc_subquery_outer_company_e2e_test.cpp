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
using classice2e::MeantCase;

namespace {

// tccom005's rows (A1 and A2 in company 1, B1 in 2, C1 in 3; qty 1, 2, 3, 4) and tccom006's in
// company 1 (P1 cnt 2 qty 1, P2 cnt 1 qty 3, P3 cnt 3 qty 4, P4 cnt 2 qty 3).
constexpr auto &Companies = classice2e::ThreeCompanies;
constexpr auto &Partners = classice2e::CompanyPartnerRows;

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

// The lines of the rows of tccom005 that `holds` lets through (CodeLines).
std::string CompanyRows(const std::function<bool(const Row &row)> &holds) {
    return classice2e::CodeLines(Companies(), holds);
}

const std::vector<MeantCase> &Cases() {
    static const std::vector<MeantCase> cases = {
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
         },
         2},
    };
    return cases;
}

class SubqueryOuterCompany : public classice2e::OverPlacements {};

// Each query compares the partners with the company of the outer row, however the tables are
// placed.
TEST_P(SubqueryOuterCompany, ComparesWithTheCompanyOfTheOuterRow) {
    ExpectMeant("qc_subquery_outer_company_e2e", Companies(), Partners(), Cases());
}

// An UPDATE whose subquery compares with the company of the row to change, run for each of the
// three companies: the rows whose company's partners hold their quantity get cnt 77.
TEST_P(SubqueryOuterCompany, AnUpdateComparesWithTheCompanyOfItsRow) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_subquery_outer_company_e2e", Companies());
        StoreTableRows(s, "tccom006", Partners());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (int company : {1, 2, 3}) {
            SQLClassicHandle *h = sql_parse(
                "update tccom005 set cnt = 77 where exists (select * from tccom006 p where "
                "p._compnr = 1 and p.cnt = tccom005._compnr and p.qty = tccom005.qty)",
                s, SQL_PARSE_CLASSIC);
            std::printf("%d ", h != nullptr ? sql_exec(h, company) : -1);
            if (h != nullptr) sql_close(h);
        }
        std::printf("\n%s",
                    classice2e::Query(s,
                                      "select code, cnt from tccom005 where _compnr in (1, 2, "
                                      "3) order by code")
                        .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string rows;
    for (const Row &row : Companies())
        rows += std::string("'") + row.code + "    '|" +
                std::to_string(PartnerWithItsQty(row) ? 77 : row.cnt) + "\n";
    EXPECT_EQ(r.out, "0 0 0 \n" + rows + "end 110\n") << r.err;
}

INSTANTIATE_TEST_SUITE_P(Placements, SubqueryOuterCompany,
                         ::testing::Values(classice2e::AllOnOneDriver(),
                                           classice2e::Placement{
                                               "SubqueryOnAnotherDriver",
                                               "tccom006:*:informix2\ntccom:*:informix1\n"},
                                           classice2e::CompanyTwoApart()),
                         classice2e::PlacementName);

}  // namespace
