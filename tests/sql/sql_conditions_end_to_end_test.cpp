// Company-number restrictions, hints, row limits and the INRANGE and LIKE predicates through the
// exported SQL functions against our driver: a program stores rows of tccom001 in two companies
// and queries them with sql_parse, sql_bind_input, sql_exec and sql_fetch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "support/sql_trace_capture.h"

using namespace zdbtest;
using zdbtest::sqle2e::Integer;
using zdbtest::sqle2e::Query;
using zdbtest::sqle2e::Text;

namespace {

class SqlConditionsEndToEnd : public DriverInstallationTest {
  protected:
    SqlConditionsEndToEnd() { check_leaks = true; }
};

// Logs on, stores three rows in company 1 and one in company 2, installs the host and runs
// `body` with the session.
template <typename Body>
void WithRows(Body body) {
    init_and_logon("sql_conditions");
    const int session = zdb_start_session("s");
    // The rows go in out of code order (3, 1, 2), so a result sorted by code shows the effect of
    // ORDER BY rather than the order of storing. Code 000007 exists in company 2 alone, which lets
    // a single printed code tell which company was read.
    zdbtest::sqle2e::StoreCodeNames(session, {{1, "000003", "b         "},
                                              {1, "000001", "a         "},
                                              {1, "000002", "ab        "},
                                              {2, "000007", "z         "}});
    zdbtest::sqle2e::InstallHost();
    body(session);
    zdb_logoff();
}

TEST_F(SqlConditionsEndToEnd, CompanyNumberRestrictionsChooseTheCompanyRead) {
    // The queries run inside program() and print under bracketed labels; the checks afterwards
    // compare the collected output as one string. A new query therefore needs its label and rows
    // added at the same position in the expected text.
    const ChildResult r = program([] {
        WithRows([](int id) {
            // One text serves three runs below, so the bound value alone decides between company
            // 2, company 1 and the rejected 1000.
            const char *byParameter = "SELECT code FROM tccom001 WHERE _compnr = :c ORDER BY code";
            std::printf("[literal]\n%s",
                        Query(id, "SELECT code FROM tccom001 WHERE _compnr = 2", 1).c_str());
            // The company restriction is written through the alias t and stands second, behind an
            // ordinary condition. Both must apply: company 1 holds three rows and code > '000001'
            // drops the first, leaving 000002 and 000003.
            std::printf("[qualified]\n%s",
                        Query(id,
                              "SELECT code FROM tccom001 t WHERE code > '000001' AND "
                              "t._compnr = 1 ORDER BY code",
                              2)
                            .c_str());
            std::printf("[parameter 2]\n%s", Query(id, byParameter, 1, {Integer("c", 2)}).c_str());
            std::printf("[parameter 1]\n%s", Query(id, byParameter, 2, {Integer("c", 1)}).c_str());
            // The number is known only once the parameter is bound, so the expected error comes
            // from the execution (exec 301) and not from the parse, unlike the conflicts further
            // down.
            std::printf("[invalid company]\n%s",
                        Query(id, byParameter, 1, {Integer("c", 1000)}).c_str());
            // This text has no ORDER BY, so the expected rows keep the order in which they were
            // read. Sorting them would hide that company 1 is finished before company 2 starts.
            std::printf("[in list]\n%s",
                        Query(id, "SELECT code FROM tccom001 WHERE company_nr IN (1, 2)", 1, {},
                              SQL_PARSE_MODE_10)
                            .c_str());
            // The IN list is tried again without the parse mode argument; here the parse itself
            // must fail, with 302, and no row may be printed.
            std::printf("[in list outside ansi]\n%s",
                        Query(id, "SELECT code FROM tccom001 WHERE _compnr IN (1, 2)", 1).c_str());
            std::printf("[conflict]\n%s",
                        Query(id, "SELECT code FROM tccom001 WHERE _compnr = 1 AND _compnr = 2", 1)
                            .c_str());
            // Without a FROM clause the table comes from the select list; its restrictions are
            // checked as a named table's are.
            std::printf("[conflict without FROM]\n%s",
                        Query(id, "SELECT tccom001.code WHERE _compnr = 1 AND\n_compnr = 2", 1, {},
                              SQL_PARSE_MODE_2)
                            .c_str());
            // This is the counterpart of the conflict above: a single restriction without a FROM
            // clause is accepted and does choose company 2, so the error there comes from the two
            // restrictions and not from the absent clause.
            std::printf("[restriction without FROM]\n%s",
                        Query(id, "SELECT tccom001.code WHERE _compnr = 2", 1, {}, SQL_PARSE_MODE_2)
                            .c_str());
        });
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[literal]\n000007\n"
              "[qualified]\n000002\n000003\n"
              "[parameter 2]\n000007\n"
              "[parameter 1]\n000001\n000002\n000003\n"
              "[invalid company]\n"
              "exec 301: SQLState HYS00: Invalid company number 1000\n"
              // Company 1's rows as the driver returns them, then company 2's; the user has no
              // data language, and the multi-language column nobody selects needs none.
              "[in list]\n000003\n000001\n000002\n000007\n"
              "[in list outside ansi]\n"
              "parse 302: SQLState 42I82: _compnr IN predicate is only allowed in parse mode "
              "'ansi' (error 302)\n"
              "[conflict]\n"
              "parse 302: SQLState 42I89: Conflict or unsupported combination in compnr "
              "restrictions on table 'tccom001' (error 302)\n"
              "[conflict without FROM]\n"
              "parse 302: SQLState 42I89: Conflict or unsupported combination in compnr "
              "restrictions on table 'tccom001' (error 302)\n"
              "[restriction without FROM]\n000007\n")
        << r.err;
}

// With DELETE_VTREE=1 the logical tree goes once an execution tree is built from it, and an
// execution for another company parses the text again into the same parsed form: the restriction
// of the new tree chooses the company.
TEST_F(SqlConditionsEndToEnd, RestrictionHoldsWhenTheTreeIsParsedAgain) {
    const ChildResult r = program([] {
        // The variable is set before WithRows, so it is in place before the logon and the first
        // parse.
        setenv("DELETE_VTREE", "1", 1);
        WithRows([](int id) {
            // A single handle serves all the executions. Parsing anew for each company would never
            // reach the case where the handle's own tree has to be rebuilt.
            SQLClassicHandle *h =
                sql_parse("SELECT code FROM tccom001 WHERE _compnr = :c ORDER BY code", id, 0);
            REQUIRE(h != nullptr);
            // Neighbouring values differ, so each execution after the first is for another company
            // than the one before. Coming back to 2 shows that nothing of company 1 sticks to the
            // handle.
            for (int32_t company : {2, 1, 2}) {
                // The address handed over is that of the loop variable, which lives for one pass
                // only. Binding, executing and fetching therefore all happen within the same pass,
                // and the next pass binds again.
                REQUIRE(sql_bind_input(h, "c", 3, 4, &company) == 0);
                std::printf("[%d]", company);
                // A failed execution is printed instead of ending the program, so it shows up as a
                // difference in the expected line for that company.
                if (sql_exec(h, 1) != 0) std::printf(" exec %d", zdb_errno);
                // sql_fetch returns 0 for each row delivered; the values are then taken from
                // Host().row, which is why WithRows installs the host before it calls the body.
                while (sql_fetch(h) == 0)
                    for (auto &column : zdbtest::sqle2e::Host().row)
                        std::printf(" %s", zdbtest::sqle2e::Typed(column.second).c_str());
                std::printf("\n");
            }
            sql_close(h);
        });
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[2] 000007\n[1] 000001 000002 000003\n[2] 000007\n") << r.err;
}

// The commands sent to the driver in each message, with the rows asked per block: "Fetch(500)".
std::string Fetches(const std::string &trace) {
    std::string out;
    // The optional "Packet" lets both spellings of the command match, and the group catches the
    // number behind it, with a sign if there is one. "SQLNWTPacketFetch SQLNWTbs4 500" gives "
    // Fetch(500)".
    static const std::regex kFetch("SQLNWT(?:Packet)?Fetch SQLNWTbs4 (-?\\d+)");
    for (std::sregex_iterator m(trace.begin(), trace.end(), kFetch), end; m != end; ++m)
        out += " Fetch(" + (*m)[1].str() + ")";
    return out;
}

// Each hint must leave the rows as they are; what may differ is the traffic to the driver, which
// is read from the trace and printed beside the label.
TEST_F(SqlConditionsEndToEnd, HintsShapeTheFetch) {
    const ChildResult r = program([] {
        WithRows([](int id) {
            struct Case {
                const char *name;
                const char *text;
            } cases[] = {
                {"no hint", "SELECT code FROM tccom001 ORDER BY code"},
                {"buffer", "SELECT code FROM tccom001 ORDER BY code HINT BUFFER 500 ROWS"},
                {"array size",
                 "SELECT code FROM tccom001 ORDER BY code HINT ARRAY SIZE 20 AND ARRAY FETCHING"},
                {"index", "SELECT code FROM tccom001 x ORDER BY code HINT USE INDEX 2 ON x DESC"},
            };
            for (const Case &c : cases) {
                // A capture is made for each case, and its text is read after the query has run to
                // its end, so the fetches printed belong to that query.
                SqlTraceCapture trace("200");
                const std::string rows = Query(id, c.text, 1);
                const std::string text = trace.Text();
                // BUFFER changes the count in the fetch itself, from 5 to 500. ARRAY SIZE leaves
                // that at 5 and travels as a hint of its own, so it is searched for separately.
                // The index hint adds nothing to the printed line; its case shows that ORDER BY
                // code still gives ascending rows although the hint says DESC.
                std::printf(
                    "[%s]%s%s\n%s", c.name, Fetches(text).c_str(),
                    text.find("SQLNWTHintsArrayFetchingSize SQLNWTbs4 20") != std::string::npos
                        ? " size 20"
                        : "",
                    rows.c_str());
            }
        });
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[no hint] Fetch(5)\n000001\n000002\n000003\n"
              "[buffer] Fetch(500)\n000001\n000002\n000003\n"
              "[array size] Fetch(5) size 20\n000001\n000002\n000003\n"
              "[index] Fetch(5)\n000001\n000002\n000003\n")
        << r.err;
}

TEST_F(SqlConditionsEndToEnd, RowLimitFromANamedParameter) {
    const ChildResult r = program([] {
        WithRows([](int id) {
            const char *text = "SELECT code FROM tccom001 ORDER BY code AS SET WITH :n ROWS";
            // Three rows match. Limits 2 and 1 cut the sorted result, 5 exceeds it and returns all
            // three, and 0 is refused at execution instead of giving an empty result.
            for (int n : {2, 1, 5, 0})
                std::printf("[%d]\n%s", n, Query(id, text, 1, {Integer("n", n)}).c_str());
        });
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[2]\n000001\n000002\n"
              "[1]\n000001\n"
              "[5]\n000001\n000002\n000003\n"
              "[0]\nexec 301: SQLState QP050: Invalid maximum rows value 0\n")
        << r.err;
}

TEST_F(SqlConditionsEndToEnd, InRangeAndLikeRun) {
    const ChildResult r = program([] {
        WithRows([](int id) {
            // Both bounds belong to the range: 000002 and 000003 are the bounds themselves and
            // both are returned.
            std::printf("[inrange]\n%s",
                        Query(id,
                              "SELECT code FROM tccom001 WHERE code INRANGE '000002' AND '000003' "
                              "ORDER BY code",
                              1)
                            .c_str());
            // The negated form takes its bounds from parameters and leaves 000001. Company 2's
            // 000007 also lies outside the range but is not expected, because a query without a
            // company restriction reads company 1 here.
            std::printf("[not inrange]\n%s",
                        Query(id,
                              "SELECT code FROM tccom001 WHERE code NOT INRANGE :lo AND :hi "
                              "ORDER BY code",
                              1, {Text("lo", "000002"), Text("hi", "000003")})
                            .c_str());
            // The pattern is a regular expression, not the % form of standard SQL. 'a.*' matches
            // the names "a" and "ab", with ".*" taking in the padding blanks, and leaves out "b".
            std::printf(
                "[like]\n%s",
                Query(id, "SELECT code FROM tccom001 WHERE name LIKE 'a.*' ORDER BY code", 1)
                    .c_str());
        });
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[inrange]\n000002\n000003\n"
              "[not inrange]\n000001\n"
              "[like]\n000001\n000002\n")
        << r.err;
}

}  // namespace
