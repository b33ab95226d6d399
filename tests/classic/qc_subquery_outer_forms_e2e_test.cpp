// Subqueries that read their query's row through a combined column, and COUNT over a table named
// only in its argument (no FROM clause), against our driver: over a twin table of the query's
// driver (tccom008: the driver evaluates the subquery in the query's view) and over one of
// another driver (tccom007: the library runs the subquery's view once per row of the query, with
// the row's values, or once per execution). Both ways give the rows worked out by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::PinnedCase;
using classice2e::Query;

namespace {

// `text` with every word "X" (an upper-case X between characters that are no part of a name)
// written as `table`.
std::string Twin(const std::string &text, const char *table) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool alone = text[i] == 'X' &&
                           (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                        text[i - 1] == '_')) &&
                           (i + 1 == text.size() || text[i + 1] == '.' || text[i + 1] == ' ');
        out += alone ? std::string(table) : std::string(1, text[i]);
    }
    return out;
}

// In the program: stores the rows and runs each case with X as tccom008 and as tccom007, printing
// "[i]", the rows over tccom007, "one:" and the rows over tccom008.
std::string RunCases(const std::vector<PinnedCase> &cases) {
    const int s = StoreRows("qc_subquery_outer_forms_e2e", HostRows());
    StoreTableRows(s, "tccom007", classice2e::TwinRows());
    StoreTableRows(s, "tccom008", classice2e::TwinRows());
    he_install(2);
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    std::string out;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string two = Query(s, Twin(cases[i].text, "tccom007").c_str());
        const std::string one = Query(s, Twin(cases[i].text, "tccom008").c_str());
        out += "[" + std::to_string(i) + "]\n" + two + "one:\n" + one;
    }
    zdb_logoff();
    return out;
}

// tccom005 (HostRows: code name qty A1 b 3, A2 a -2, B1 ab 7, B2 a 5, C1 blank 0 in company 1)
// and tccom008 with informix1, tccom007 with informix2; both twins hold TwinRows (T1 z 1, T2 ab
// 2, T3 a 3, T4 a 9, T5 b 7). Key 2 of every table is {name, code}.
class ClassicSubqueryOuterForms : public classice2e::TwinDrivers {
  protected:
    // Runs the cases in a program (RunCases) and checks that both ways give each case's rows.
    void ExpectBothWays(const std::vector<PinnedCase> &cases) {
        const ChildResult r = program([&] { std::printf("%s", RunCases(cases).c_str()); });
        expect_ok(r);
        classice2e::ExpectPinned(r.out, cases);
    }
};

// The query's combined column, by its elements or by its key column's name, compared with the
// subquery's (element by element for INRANGE, in order for the others).
TEST_F(ClassicSubqueryOuterForms, ACombinedColumnOfTheQuerysRow) {
    static const std::vector<PinnedCase> cases = {
        // Partners by quantity whose {name, code} lies above the row's: B1 (ab) has T5 (b).
        {"select a.code from tccom005 a where exists (select * from X b where {b.name, b.code} > "
         "{a.name, a.code} and b.qty = a.qty) order by a.code",
         "'B1    '\nend 110\n"},
        {"select a.code from tccom005 a where exists (select * from X b where b._index2 > "
         "a._index2 and b.qty = a.qty) order by a.code",
         "'B1    '\nend 110\n"},
        // ... below it: A1 (b) has T3 (a).
        {"select a.code from tccom005 a where exists (select * from X b where b._index2 < "
         "{a.name, a.code} and b.qty = a.qty) order by a.code",
         "'A1    '\nend 110\n"},
        // No partner at or below the row's {name, code}: A2 and B2 (a before T3), C1 (blank).
        {"select a.code from tccom005 a where not exists (select * from X b where "
         "{b.name, b.code} <= a._index2) order by a.code",
         "'A2    '\n'B2    '\n'C1    '\nend 110\n"},
        // INRANGE asks every element: the partners of the row's name, by quantity + 4.
        {"select a.code from tccom005 a where a.qty + 4 in (select b.qty from X b where b._index2 "
         "inrange {a.name, 'A'} and {a.name, 'Z'}) order by a.code",
         "'A1    '\n'B2    '\nend 110\n"},
        // The subquery joins the twin with tccom008 (across both drivers over tccom007).
        {"select a.code from tccom005 a where exists (select * from X b, tccom008 c where b.code "
         "= c.code and c._index2 > a._index2 and b.qty = a.qty) order by a.code",
         "'B1    '\nend 110\n"},
    };
    ExpectBothWays(cases);
}

// COUNT(t.*) or COUNT(t.col) without a FROM clause counts the rows of t, in a query and in a
// subquery, with a condition on t or without.
TEST_F(ClassicSubqueryOuterForms, CountOfATableNamedOnlyInItsArgument) {
    static const std::vector<PinnedCase> cases = {
        {"select count(X.*) :c1", "5\nend 110\n"},
        {"select count(X.qty) :c1 where X.qty > 2", "3\nend 110\n"},
        // Only B1's quantity (7) lies above the twin's five rows.
        {"select a.code from tccom005 a where a.qty > (select count(X.*)) order by a.code",
         "'B1    '\nend 110\n"},
        // The partners of the row's name (b 1, a 2, ab 1, blank 0): only A2 lies below.
        {"select a.code from tccom005 a where a.qty < (select count(X.*) where X.name = a.name) "
         "order by a.code",
         "'A2    '\nend 110\n"},
    };
    ExpectBothWays(cases);
}

}  // namespace
