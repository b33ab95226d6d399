// Subqueries whose table is read in the company that a column of the enclosing row names
// ("a._compnr = b.cnt"), against our driver: the subquery's plan runs for each row of the query
// and reads its table in that row's company, on that company's driver. The companies of tccom005
// on one driver, on two (company 2 apart) and on a driver other than the query's; the rows
// expected are worked out from the stored rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::CodeLines;
using classice2e::MeantCase;

namespace {

// tccom005's rows (ThreeCompanyRows: A1 and A2 in company 1, B1 in 2, C1 in 3) and tccom006's
// (CompanyPartnerRows, each cnt naming a company of tccom005).
constexpr auto &Companies = classice2e::ThreeCompanies;
constexpr auto &Partners = classice2e::CompanyPartnerRows;

// The rows of tccom005 in company `company`.
std::vector<Row> InCompany(int company) {
    std::vector<Row> out;
    for (const Row &r : Companies())
        if (r.company == company) out.push_back(r);
    return out;
}

// Whether some row of tccom005 in the company `partner` names has the partner's quantity.
bool SameQtyInItsCompany(const Row &partner) {
    for (const Row &r : InCompany(partner.cnt))
        if (r.qty == partner.qty) return true;
    return false;
}

const std::vector<MeantCase> &Cases() {
    static const std::vector<MeantCase> cases = {
        {"select b.code from tccom006 b where exists (select a.code from tccom005 a where "
         "a._compnr = b.cnt and a.qty = b.qty) order by b.code",
         [] { return CodeLines(Partners(), SameQtyInItsCompany); }},
        {"select b.code from tccom006 b where b.qty in (select a.qty from tccom005 a where "
         "a._compnr = b.cnt) order by b.code",
         [] { return CodeLines(Partners(), SameQtyInItsCompany); }},
        // The company from an expression over the row, the condition written first.
        {"select b.code from tccom006 b where not exists (select a.code from tccom005 a where "
         "a.qty = b.qty and a._compnr = b.cnt * 1) order by b.code",
         [] {
             return CodeLines(Partners(), [](const Row &p) { return !SameQtyInItsCompany(p); });
         }},
        // The number of rows in the row's company.
        {"select b.code from tccom006 b where b.qty = (select count(*) from tccom005 a where "
         "a._compnr = b.cnt) order by b.code",
         [] {
             return CodeLines(Partners(), [](const Row &p) {
                 return static_cast<size_t>(p.qty) == InCompany(p.cnt).size();
             });
         }},
    };
    return cases;
}

class SubqueryCompanyFromTheRow : public classice2e::OverPlacements {};

// Each query gives the rows of the row's company, however the companies are placed.
TEST_P(SubqueryCompanyFromTheRow, ReadsTheTableInTheCompanyTheRowNames) {
    ExpectMeant("qc_subquery_company_e2e", Companies(), Partners(), Cases());
}

INSTANTIATE_TEST_SUITE_P(
    Placements, SubqueryCompanyFromTheRow,
    ::testing::Values(classice2e::AllOnOneDriver(), classice2e::CompanyTwoApart(),
                      classice2e::Placement{"AnotherDriverThanTheQuerys",
                                            "tccom005:*:informix2\ntccom:*:informix1\n"}),
    classice2e::PlacementName);

}  // namespace
