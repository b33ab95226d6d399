// Values of classic conditions, set functions and subqueries at their edges, where our driver
// evaluates them (a query over tccom005 and tccom008, one driver) and where the library does (the
// same over tccom007, another driver: a condition or a grouping over both tables is the
// library's): modulo and division of integers and reals, the integer average of integer columns
// before HAVING reads it, the smallest and largest text, concatenation of texts at their whole
// width, scalar subqueries without a row or with two, and COUNT of a column without FROM.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::PinnedCase;

namespace {

// tccom005 (HostRows: A1 b 3/100 1.5, A2 a -2/200 -2.25, B1 ab 7/300 4.0, B2 a 5/400 0.5, C1
// blank 0/500 10.0: name qty/cnt amount) and tccom008 with informix1, tccom007 with informix2;
// both twins hold TwinRows (T1 z 1/1, T2 ab 2/2, T3 a 3/3, T4 a 9/4, T5 b 7/5).
class ClassicEdgeValues : public classice2e::TwinDrivers {
  protected:
    // In a program over the stored rows: runs `cases` with the placeholder "X" as tccom008 and as
    // tccom007 and checks that both give each case's rows.
    void ExpectRows(const std::vector<PinnedCase> &cases) {
        const ChildResult r = program([&] {
            const int s = StoreRows("qc_edge_values_e2e", HostRows());
            StoreTableRows(s, "tccom007", classice2e::TwinRows());
            StoreTableRows(s, "tccom008", classice2e::TwinRows());
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            classice2e::RunPinned(s, cases, "X", "tccom008", "tccom007");
            zdb_logoff();
        });
        expect_ok(r);
        classice2e::ExpectPinned(r.out, cases);
        if (HasFailure()) ADD_FAILURE() << "the program's standard error:\n" << r.err;
    }
};

// Each case's rows, where our driver evaluates it and where the library does: modulo of integers
// and of reals (their whole parts), the quotient of two integers a real, the average of integers
// an integer (truncated) that HAVING then compares, the average of reals, the smallest text a
// blank one.
TEST_F(ClassicEdgeValues, ArithmeticAndSetFunctionsGiveTheLibrarysValues) {
    ExpectRows({
        {"select code from tccom005 where qty \\ 2 = 1 order by code",
         "'A1    '\n'B1    '\n'B2    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and a.qty \\ (t.qty + 1) = 1 "
         "order by a.code",
         "'A1    '\n'B1    '\n'B2    '\nend 110\n"},
        {"select code from tccom005 where qty \\ 3 = -2", "'A2    '\nend 110\n"},
        {"select code from tccom005 where amount \\ 3 = 1 order by code",
         "'A1    '\n'B1    '\n'C1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T3' and a.amount \\ t.qty = 1 "
         "order by a.code",
         "'A1    '\n'B1    '\n'C1    '\nend 110\n"},
        {"select code from tccom005 where qty / 2 = 3.5", "'B1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and a.qty / (t.qty + 1) = 3.5",
         "'B1    '\nend 110\n"},
        {"select avg(qty) :a from tccom005 where code in ('B1', 'C1')", "3\nend 110\n"},
        {"select avg(a.qty) :a from tccom005 a, X t where t.code = 'T1' and a.code in ('B1', "
         "'C1')",
         "3\nend 110\n"},
        // The names' averages: '' 0, a (-2 + 5) / 2 = 1, ab 7, b 3.
        {"select name, avg(qty) :a from tccom005 group by name having avg(qty) > 1 order by name",
         "'ab        '|7\n'b         '|3\nend 110\n"},
        {"select a.name, avg(a.qty) :a from tccom005 a, X t where t.code = 'T1' group by a.name "
         "having avg(a.qty) > 1 order by a.name",
         "'ab        '|7\n'b         '|3\nend 110\n"},
        {"select avg(amount) :a from tccom005 where code in ('A2', 'B2')", "-0.875\nend 110\n"},
        {"select min(name) :m, max(name) :x from tccom005", "'          '|'b         '\nend 110\n"},
        {"select min(a.name) :m, max(a.name) :x from tccom005 a, X t where t.code = 'T1'",
         "'          '|'b         '\nend 110\n"},
    });
}

// A text column joins a concatenation at its whole width; a scalar subquery without a row
// matches nothing and one with two rows fails the fetch; COUNT of a table's column without a FROM
// clause counts that table's rows.
TEST_F(ClassicEdgeValues, ConcatenationScalarSubqueriesAndACountWithoutFrom) {
    ExpectRows({
        {"select code from tccom005 where name & code = 'b         A1'", "'A1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and a.name & t.code = "
         "'b         T1'",
         "'A1    '\nend 110\n"},
        {"select code from tccom005 where qty = (select qty from X where code = 'none')",
         "end 111\n"},
        {"select code from tccom005 where qty = (select qty from X where name = 'a')",
         "fetch 301: Subquery should return just 1 result\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and a.qty = (select qty from X "
         "where name = 'a' and qty > t.qty)",
         "fetch 301: Subquery should return just 1 result\n"},
        {"select count(tccom005.code) :n", "5\nend 110\n"},
    });
}

}  // namespace
