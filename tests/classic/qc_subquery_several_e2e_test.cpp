// An uncorrelated subquery whose tables live with two drivers against our driver: its views, one
// per driver, are walked and materialised by the library into the value, set or existence flag
// that the query's view receives; the rows must be those of the same tables on one driver, where
// the driver evaluates the subquery itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "support/build_tree.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

class ClassicSubquerySeveral : public classice2e::PartnersBeside {};

// Subqueries over tccom006 joined with tccom005: each kind, grouped and not, with no row, one and
// several.
const std::vector<const char *> &Statements() {
    static const std::vector<const char *> statements = {
        "select a.code from tccom005 a where a.qty in (select b.qty from tccom006 b, tccom005 c "
        "where b.qty = c.qty and c.qty < 9) order by a.code",
        "select a.code from tccom005 a where a.qty not in (select b.qty from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 3) order by a.code",
        "select a.code from tccom005 a where a.qty in (select b.qty from tccom006 b, tccom005 c "
        "where b.qty = c.qty and c.qty > 100)",
        "select a.code from tccom005 a where exists (select * from tccom006 b, tccom005 c where "
        "b.qty = c.qty and c.qty = 9) and a.qty > 4 order by a.code",
        "select a.code from tccom005 a where not exists (select * from tccom006 b, tccom005 c "
        "where b.qty = c.qty and c.qty > 100) and a.qty < 1 order by a.code",
        "select a.code from tccom005 a where a.qty = (select max(b.qty) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty < 9) order by a.code",
        "select a.code from tccom005 a where a.qty > (select count(*) from tccom006 b, tccom005 c "
        "where b.qty = c.qty and c.qty = 3) order by a.code",
        // COUNT over no rows is 0, MAX over none null.
        "select a.code from tccom005 a where a.qty >= (select count(*) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
        "select a.code from tccom005 a where a.code = 'A1' or a.qty = (select max(b.qty) from "
        "tccom006 b, tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
        "select a.code from tccom005 a where a.qty = (select b.qty from tccom006 b, tccom005 c "
        "where b.qty = c.qty and c.code = 'none') order by a.code",
        // A condition over both tables that neither view takes: the library's, between the views.
        "select a.code from tccom005 a where a.qty in (select b.qty from tccom006 b, tccom005 c "
        "where b.qty + c.qty = 6) order by a.code",
        // Two rows for a single value.
        "select a.code from tccom005 a where a.qty = (select b.qty from tccom006 b, tccom005 c "
        "where b.qty = c.qty)",
        // Inside a query over two drivers too.
        "select a.code, d.code from tccom005 a, tccom006 d where d.qty = a.qty and a.qty in "
        "(select max(b.qty) from tccom006 b, tccom005 c where b.qty = c.qty) order by d.code",
    };
    return statements;
}

// Every statement's rows in company 1, each after a line with its number.
std::string RunAll() {
    const int s = StoreHostRows("qc_subquery_several_e2e");
    StoreTableRows(s, "tccom006", JoinPartnerRows());
    he_install(2);
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    std::string out;
    for (size_t i = 0; i < Statements().size(); ++i)
        out += "[" + std::to_string(i) + "]\n" + Query(s, Statements()[i], 1);
    zdb_logoff();
    return out;
}

// The rows of the statements, as the driver gives them when it evaluates the subqueries itself.
const char *const kRows =
    "[0]\n'A1    '\n'B1    '\nend 110\n"
    "[1]\n'A1    '\n'A2    '\n'B2    '\n'C1    '\nend 110\n"
    "[2]\nend 111\n"
    "[3]\nend 111\n"
    "[4]\n'A2    '\n'C1    '\nend 110\n"
    "[5]\n'B1    '\nend 110\n"
    "[6]\n'B1    '\n'B2    '\nend 110\n"
    "[7]\n'A1    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"
    "[8]\n'A1    '\nend 110\n"
    "[9]\nend 111\n"
    "[10]\n'A1    '\nend 110\n"
    "[11]\nfetch 301: Subquery should return just 1 result\n"
    "[12]\n'B1    '|'X4    '\nend 110\n";

TEST_F(ClassicSubquerySeveral, OnOneDriverTheDriverEvaluatesTheSubqueries) {
    const ChildResult r = program([] { std::printf("%s", RunAll().c_str()); });
    expect_ok(r);
    EXPECT_EQ(r.out, kRows);
}

TEST_F(ClassicSubquerySeveral, OnTwoDriversTheLibraryGivesTheSameRows) {
    SecondDriver();
    const ChildResult r = program([] { std::printf("%s", RunAll().c_str()); });
    expect_ok(r);
    EXPECT_EQ(r.out, kRows);
    // The subqueries' tables were read where they live.
    EXPECT_FALSE(requests(2, "SQL_VIEW").empty());
    EXPECT_FALSE(requests(1, "SQL_VIEW").empty());
}

}  // namespace

namespace {

// A set holds values only: an aggregate over no rows that is NULL (MAX, SUM, AVG) gives a set
// without members, so NOT IN holds for every row and IN for none, on one driver and on two; a
// COUNT over no rows is the member 0.
std::string RunNullAggregates() {
    static const char *const kStatements[] = {
        "select a.code from tccom005 a where a.qty not in (select max(b.qty) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
        "select a.code from tccom005 a where a.qty not in (select sum(b.qty) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
        "select a.code from tccom005 a where a.qty not in (select avg(b.qty) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
        "select a.code from tccom005 a where a.qty in (select max(b.qty) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
        "select a.code from tccom005 a where a.qty not in (select count(*) from tccom006 b, "
        "tccom005 c where b.qty = c.qty and c.qty > 100) order by a.code",
    };
    const int s = StoreHostRows("qc_subquery_several_e2e");
    StoreTableRows(s, "tccom006", JoinPartnerRows());
    he_install(2);
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    std::string out;
    for (const char *text : kStatements) out += Query(s, text, 1);
    zdb_logoff();
    return out;
}

std::string NullAggregateRows() {
    const std::string all = "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n";
    return all + all + all + "end 111\n" + "'A1    '\n'A2    '\n'B1    '\n'B2    '\nend 110\n";
}

TEST_F(ClassicSubquerySeveral, ANullAggregateMakesNoMemberOfASetOnOneDriver) {
    const ChildResult r = program([] { std::printf("%s", RunNullAggregates().c_str()); });
    expect_ok(r);
    EXPECT_EQ(r.out, NullAggregateRows());
}

TEST_F(ClassicSubquerySeveral, ANullAggregateMakesNoMemberOfASetOnTwoDrivers) {
    SecondDriver();
    const ChildResult r = program([] { std::printf("%s", RunNullAggregates().c_str()); });
    expect_ok(r);
    EXPECT_EQ(r.out, NullAggregateRows());
}

}  // namespace
