// Subqueries whose table is read in the company that a column of the enclosing row names
// ("a._compnr = b.cnt"), against our driver: the subquery's plan runs for each row of the query
// and reads its table in that row's company, on that company's driver. The companies of tccom005
// on one driver, on two (company 2 apart) and on a driver other than the query's; the rows
// expected are worked out from the stored rows.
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

// tccom005's rows (ThreeCompanyRows: A1 and A2 in company 1, B1 in 2, C1 in 3) and tccom006's
// (CompanyPartnerRows, each cnt naming a company of tccom005).
const std::vector<Row> &Companies() {
    static const std::vector<Row> rows = classice2e::ThreeCompanyRows("a", "b");
    return rows;
}
const std::vector<Row> &Partners() {
    return classice2e::CompanyPartnerRows();
}

// The rows of tccom005 in company `company`.
std::vector<Row> InCompany(int company) {
    std::vector<Row> out;
    for (const Row &r : Companies())
        if (r.company == company) out.push_back(r);
    return out;
}

// The lines "'<code>    '" of the partners `holds` lets through (in code order), then "end 110",
// or "end 111" when none.
std::string PartnerRows(const std::function<bool(const Row &partner)> &holds) {
    std::string out;
    for (const Row &p : Partners())
        if (holds(p)) out += std::string("'") + p.code + "    '\n";
    return out + (out.empty() ? "end 111\n" : "end 110\n");
}

// Whether some row of tccom005 in the company `partner` names has the partner's quantity.
bool SameQtyInItsCompany(const Row &partner) {
    for (const Row &r : InCompany(partner.cnt))
        if (r.qty == partner.qty) return true;
    return false;
}

struct Case {
    const char *text;
    std::function<std::string()> rows;
};

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"select b.code from tccom006 b where exists (select a.code from tccom005 a where "
         "a._compnr = b.cnt and a.qty = b.qty) order by b.code",
         [] { return PartnerRows(SameQtyInItsCompany); }},
        {"select b.code from tccom006 b where b.qty in (select a.qty from tccom005 a where "
         "a._compnr = b.cnt) order by b.code",
         [] { return PartnerRows(SameQtyInItsCompany); }},
        // The company from an expression over the row, the condition written first.
        {"select b.code from tccom006 b where not exists (select a.code from tccom005 a where "
         "a.qty = b.qty and a._compnr = b.cnt * 1) order by b.code",
         [] { return PartnerRows([](const Row &p) { return !SameQtyInItsCompany(p); }); }},
        // The number of rows in the row's company.
        {"select b.code from tccom006 b where b.qty = (select count(*) from tccom005 a where "
         "a._compnr = b.cnt) order by b.code",
         [] {
             return PartnerRows([](const Row &p) {
                 return static_cast<size_t>(p.qty) == InCompany(p.cnt).size();
             });
         }},
    };
    return cases;
}

// The table definitions of a placement of tccom005's companies.
struct Placement {
    const char *label;
    const char *tabledef;
};

class SubqueryCompanyFromTheRow : public HostE2E, public ::testing::WithParamInterface<Placement> {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        tabledef(GetParam().tabledef);
    }
};

// Each query gives the rows of the row's company, however the companies are placed.
TEST_P(SubqueryCompanyFromTheRow, ReadsTheTableInTheCompanyTheRowNames) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_subquery_company_e2e", Companies());
        StoreTableRows(s, "tccom006", Partners());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (size_t i = 0; i < Cases().size(); ++i)
            std::printf("[%zu]\n%s", i, Query(s, Cases()[i].text).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (size_t i = 0; i < Cases().size(); ++i)
        expected += "[" + std::to_string(i) + "]\n" + Cases()[i].rows();
    EXPECT_EQ(r.out, expected) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, SubqueryCompanyFromTheRow,
    ::testing::Values(
        Placement{"OneDriver", "tccom:*:informix1\n"},
        Placement{"CompanyTwoApart",
                  "tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n"
                  "tccom:*:informix1\n"},
        Placement{"AnotherDriverThanTheQuerys", "tccom005:*:informix2\ntccom:*:informix1\n"}),
    [](const ::testing::TestParamInfo<Placement> &info) { return std::string(info.param.label); });

}  // namespace
