// Aggregates without GROUP BY over the companies of a company-number condition ("_compnr in (1,
// 2, 3)"), against our driver, however the companies are placed: one driver (a view for all
// companies), company 2 on a second driver, the whole table on another driver than the query's.
// Over rows they are the aggregates of every company's rows together; over no row a view of
// COUNTs only gives one row of zeros, and any other aggregate (SUM, MAX, or a COUNT beside one)
// gives no row, one company or several. The rows expected are worked out from the stored rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::MeantCase;

namespace {

// tccom005's rows: A1 and A2 in company 1, B1 in 2, C1 in 3 (qty 1, 2, 3, 4).
constexpr auto &Companies = classice2e::ThreeCompanies;

// The aggregates of the rows `holds` lets through, as the query prints them: for `count` the
// COUNT, for `sum` the SUM of qty, for `max` the MAX of qty, '|' between them; "end 110" after
// the row, or only "end 111" when a non-COUNT aggregate sees no row.
struct Wanted {
    bool count = false, sum = false, max = false;
};
std::string Aggregates(Wanted w, const std::function<bool(const Row &)> &holds) {
    long n = 0, total = 0, most = 0;
    for (const Row &r : Companies())
        if (holds(r)) {
            most = n == 0 ? r.qty : std::max<long>(most, r.qty);
            ++n;
            total += r.qty;
        }
    if (n == 0 && (w.sum || w.max)) return "end 111\n";
    std::string row;
    auto add = [&](long v) { row += (row.empty() ? "" : "|") + std::to_string(v); };
    if (w.count) add(n);
    if (w.sum) add(total);
    if (w.max) add(most);
    return row + "\nend 110\n";
}

bool NoRow(const Row &) {
    return false;
}
bool InCompanies(const Row &r) {
    return r.company >= 1 && r.company <= 3;
}

// Over no row: only a COUNT gives its row (of zeros).
MeantCase OverNoRow(const char *text, Wanted wanted, int company = 1) {
    return {text, [wanted] { return Aggregates(wanted, NoRow); }, company};
}

const std::vector<MeantCase> &Cases() {
    static const std::vector<MeantCase> cases = {
        OverNoRow("select sum(qty) :s from tccom005 where _compnr in (1, 2, 3) and qty > 100",
                  {false, true, false}),
        OverNoRow("select max(qty) :m from tccom005 where _compnr in (1, 2, 3) and qty > 100",
                  {false, false, true}),
        OverNoRow("select count(*) :n, sum(qty) :s from tccom005 where _compnr in (1, 2, 3) and "
                  "qty < 0",
                  {true, true, false}),
        OverNoRow("select count(*) :n from tccom005 where _compnr in (1, 2, 3) and qty > 100",
                  {true, false, false}),
        // Another company than the statement's, alone; the statement's company.
        OverNoRow("select sum(qty) :s from tccom005 where _compnr = 3 and qty > 100",
                  {false, true, false}),
        OverNoRow("select sum(qty) :s from tccom005 where qty > 100", {false, true, false}, 2),
        // AVG, with the COUNT the plan adds to it.
        {"select avg(qty) :a from tccom005 where qty > 100",
         [] { return std::string("end 111\n"); }, 2},
        {"select avg(qty) :a from tccom005 where _compnr in (1, 2, 3) and qty > 100",
         [] { return std::string("end 111\n"); }},
        // Over rows: the companies' rows together.
        {"select count(*) :n, sum(qty) :s, max(qty) :m from tccom005 where _compnr in (1, 2, 3)",
         [] {
             return Aggregates({true, true, true}, InCompanies);
         }},
        {"select sum(qty) :s, max(qty) :m from tccom005 where _compnr in (2, 3) and qty > 3",
         [] {
             return Aggregates({false, true, true},
                               [](const Row &r) { return r.company >= 2 && r.qty > 3; });
         }},
    };
    return cases;
}

class CompanyAggregates : public classice2e::OverPlacements {};

TEST_P(CompanyAggregates, GiveTheAggregatesOfAllTheCompaniesRows) {
    ExpectMeant("qc_company_aggregate_e2e", Companies(), {}, Cases());
}

INSTANTIATE_TEST_SUITE_P(
    Placements, CompanyAggregates,
    ::testing::Values(classice2e::AllOnOneDriver(), classice2e::CompanyTwoApart(),
                      classice2e::Placement{"AnotherDriverThanTheQuerys",
                                            "tccom005:*:informix2\ntccom:*:informix1\n"}),
    classice2e::PlacementName);

}  // namespace
