// Aggregates without GROUP BY over the companies of a company-number condition ("_compnr in (1,
// 2, 3)"), against our driver, however the companies are placed: one driver (a view for all
// companies), company 2 on a second driver, the whole table on another driver than the query's.
// Over rows they are the aggregates of every company's rows together; over no row a view of
// COUNTs only gives one row of zeros, and any other aggregate (SUM, MAX, or a COUNT beside one)
// gives no row, one company or several. The rows expected are worked out from the stored rows.
#include <gtest/gtest.h>

#include <algorithm>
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

// tccom005's rows: A1 and A2 in company 1, B1 in 2, C1 in 3 (qty 1, 2, 3, 4).
const std::vector<Row> &Companies() {
    static const std::vector<Row> rows = classice2e::ThreeCompanyRows("a", "b");
    return rows;
}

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

struct Case {
    const char *text;
    int company;  // the statement's company
    std::function<std::string()> rows;
};

bool InCompanies(const Row &r) {
    return r.company >= 1 && r.company <= 3;
}

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"select sum(qty) :s from tccom005 where _compnr in (1, 2, 3) and qty > 100", 1,
         [] {
             return Aggregates({false, true, false}, [](const Row &) { return false; });
         }},
        {"select max(qty) :m from tccom005 where _compnr in (1, 2, 3) and qty > 100", 1,
         [] {
             return Aggregates({false, false, true}, [](const Row &) { return false; });
         }},
        {"select count(*) :n, sum(qty) :s from tccom005 where _compnr in (1, 2, 3) and qty < 0", 1,
         [] {
             return Aggregates({true, true, false}, [](const Row &) { return false; });
         }},
        {"select count(*) :n from tccom005 where _compnr in (1, 2, 3) and qty > 100", 1,
         [] {
             return Aggregates({true, false, false}, [](const Row &) { return false; });
         }},
        // Another company than the statement's, alone.
        {"select sum(qty) :s from tccom005 where _compnr = 3 and qty > 100", 1,
         [] {
             return Aggregates({false, true, false}, [](const Row &) { return false; });
         }},
        {"select sum(qty) :s from tccom005 where qty > 100", 2,
         [] {
             return Aggregates({false, true, false}, [](const Row &) { return false; });
         }},
        // AVG, with the COUNT the plan adds to it.
        {"select avg(qty) :a from tccom005 where qty > 100", 2,
         [] { return std::string("end 111\n"); }},
        {"select avg(qty) :a from tccom005 where _compnr in (1, 2, 3) and qty > 100", 1,
         [] { return std::string("end 111\n"); }},
        // Over rows: the companies' rows together.
        {"select count(*) :n, sum(qty) :s, max(qty) :m from tccom005 where _compnr in (1, 2, 3)", 1,
         [] {
             return Aggregates({true, true, true}, InCompanies);
         }},
        {"select sum(qty) :s, max(qty) :m from tccom005 where _compnr in (2, 3) and qty > 3", 1,
         [] {
             return Aggregates({false, true, true},
                               [](const Row &r) { return r.company >= 2 && r.qty > 3; });
         }},
    };
    return cases;
}

// The table definitions of a placement of tccom005's companies.
struct Placement {
    const char *label;
    const char *tabledef;
};

class CompanyAggregates : public HostE2E, public ::testing::WithParamInterface<Placement> {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        tabledef(GetParam().tabledef);
    }
};

TEST_P(CompanyAggregates, GiveTheAggregatesOfAllTheCompaniesRows) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_aggregate_e2e", Companies());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (size_t i = 0; i < Cases().size(); ++i)
            std::printf("[%zu]\n%s", i, Query(s, Cases()[i].text, Cases()[i].company).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (size_t i = 0; i < Cases().size(); ++i)
        expected += "[" + std::to_string(i) + "]\n" + Cases()[i].rows();
    EXPECT_EQ(r.out, expected) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, CompanyAggregates,
    ::testing::Values(
        Placement{"OneDriver", "tccom:*:informix1\n"},
        Placement{"CompanyTwoApart",
                  "tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n"
                  "tccom:*:informix1\n"},
        Placement{"AnotherDriverThanTheQuerys", "tccom005:*:informix2\ntccom:*:informix1\n"}),
    [](const ::testing::TestParamInfo<Placement> &info) { return std::string(info.param.label); });

}  // namespace
