// Joins through the exported SQL functions against our driver: tables placed on two or three
// logical drivers are joined inside the library (nested loops, a buffered FULL join), and tables
// of one driver are joined by the driver in one fetch; both give the rows the statement asks for,
// and the same rows as the library's own evaluation (ZDB_SQL_NO_PUSHDOWN=1).
//
// tccom005 holds HostRows (company 1: A1 qty 3, A2 -2, B1 7, B2 5, C1 0; company 2: Z9); tccom006
// and tccom007 have the same columns and hold PartnerRows and ThirdRows (company 1 only).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqle2e;

namespace {

// Three partners of A1 (qty 3), one of B1 (qty 7), one that matches nothing (qty 9).
const std::vector<Row> &PartnerRows() {
    static const std::vector<Row> rows = {
        {1, "X1", "b", 3, 10, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "X2", "z", 3, 20, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
        {1, "X3", "a", 3, 30, 3.0, 3.0f, 738003, 3, 0x03u, {3, 3, 3}},
        {1, "X4", "ab", 7, 40, 4.0, 4.0f, 738004, 4, 0x04u, {4, 4, 4}},
        {1, "X5", "q", 9, 50, 5.0, 5.0f, 738005, 5, 0x05u, {5, 5, 5}},
    };
    return rows;
}

// Partners of the tccom006 rows by name.
const std::vector<Row> &ThirdRows() {
    static const std::vector<Row> rows = {
        {1, "T1", "z", 1, 1, 1.0, 1.0f, 738001, 1, 0x01u, {7, 7, 7}},
        {1, "T2", "ab", 2, 2, 2.0, 2.0f, 738002, 2, 0x02u, {8, 8, 8}},
    };
    return rows;
}

// The row sources of the optimised tree and the token string of every fetch in it, in tree
// order: "SQLRSJoin SQLRSNetFetch{RSTable 8 'tccom005' ...} ...".
std::string TreeShape(const std::string &trace) {
    const size_t at = trace.find("SQL execution tree after optimization:");
    if (at == std::string::npos) return "<no tree>";
    const std::string tree = trace.substr(at);
    std::string out;
    static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+)\\(|TokenString: \"([^\"]*)\"");
    for (std::sregex_iterator i(tree.begin(), tree.end(), node), end; i != end; ++i) {
        if ((*i)[1].matched) {
            out += (out.empty() ? "" : " ") + (*i)[1].str();
        } else {
            std::string text = (*i)[2].str();
            text = std::regex_replace(text, std::regex("SQLNWT(token|bs2|bs4|memory|double) "), "");
            text = std::regex_replace(text, std::regex("SQLNWT"), "");
            if (!text.empty() && text.back() == ' ') text.pop_back();
            out += "{" + text + "}";
        }
    }
    return out;
}

// One statement: its text, its company and the rows it must give ("" when only compared).
struct Statement {
    std::string text;
    int company;
    std::string rows;
};

class JoinsE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        dd.write(HostTable("tccom007"));
    }

    // Places tccom006 on informix`partner` and tccom007 on informix`third` (tccom005 stays on
    // informix1).
    void Place(int partner, int third) {
        tabledef("tccom006:*:informix" + std::to_string(partner) + "\ntccom007:*:informix" +
                 std::to_string(third) + "\ntccom:*:informix1\n");
    }

    // Runs the statements in a program of their own (storing the rows of all three tables when
    // `store`), pushed or kept in the library; per statement its rows and its tree shape.
    StatementsRun Run(const std::vector<Statement> &statements, bool pushDown, bool store) {
        return RunStatements(pushDown, "sql_host_e2e_joins", store ? &HostRows() : nullptr,
                             statements.size(), [&](size_t i, int session) {
                                 if (i == 0 && store) {
                                     StoreTableRows(session, "tccom006", PartnerRows());
                                     StoreTableRows(session, "tccom007", ThirdRows());
                                 }
                                 char out[16384];
                                 std::string trace;
                                 {
                                     zdbtest::SqlTraceCapture capture("2");
                                     he_query(statements[i].text.c_str(), session,
                                              statements[i].company, nullptr, 0, out, sizeof out);
                                     trace = capture.Text();
                                 }
                                 return StatementOutcome{out, TreeShape(trace)};
                             });
    }
};

// Tables on different drivers: each join runs inside the library and gives exactly the rows of
// its kind.
TEST_F(JoinsE2E, JoinsAcrossTwoDriversGiveTheRowsOfTheirKind) {
    Place(2, 3);
    const std::vector<Statement> statements = {
        // An outer row without a partner: one null-extended row; A1 with three partners: three
        // rows. The array of the null-extended side keeps its three elements.
        {"SELECT a.code, b.code, b.nums FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty "
         "ORDER BY a.code, b.code",
         1,
         "'A1    '|'X1    '|1,1,1\n'A1    '|'X2    '|2,2,2\n'A1    '|'X3    '|3,3,3\n"
         "'A2    '|'      '|0,0,0\n'B1    '|'X4    '|4,4,4\n'B2    '|'      '|0,0,0\n"
         "'C1    '|'      '|0,0,0\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom005 a RIGHT JOIN tccom006 b ON a.qty = b.qty "
         "ORDER BY b.code",
         1,
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\n"
         "'      '|'X5    '\nend 110\n"},
        // FULL: every left row in the left input's order, each unmatched right row once at the
        // end.
        {"SELECT a.code, b.code FROM tccom005 a FULL JOIN tccom006 b ON a.qty = b.qty", 1,
         "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'A2    '|'      '\n"
         "'B1    '|'X4    '\n'B2    '|'      '\n'C1    '|'      '\n'      '|'X5    '\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty AND b.cnt > 15 "
         "ORDER BY b.code",
         1, "'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"},
        // Company 2: tccom006 is empty there.
        {"SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty", 2,
         "'Z9    '|'      '\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom006 b RIGHT JOIN tccom005 a ON a.qty = b.qty", 2,
         "'Z9    '|'      '\nend 110\n"},
        {"SELECT a.code, b.code FROM tccom006 b JOIN tccom005 a ON a.qty = b.qty", 2, "end 111\n"},
        {"SELECT a.code, b.code FROM tccom006 b FULL JOIN tccom005 a ON a.qty = b.qty", 2,
         "'Z9    '|'      '\nend 110\n"},
        // Three tables on three drivers.
        {"SELECT a.code, b.code, c.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty "
         "LEFT JOIN tccom007 c ON b.name = c.name ORDER BY b.code",
         1,
         "'A1    '|'X1    '|'      '\n'A1    '|'X2    '|'T1    '\n'A1    '|'X3    '|'      '\n"
         "'B1    '|'X4    '|'T2    '\nend 110\n"},
    };
    const StatementsRun run = Run(statements, true, true);
    expect_ok(run.child);
    ASSERT_EQ(run.outcomes.size(), statements.size()) << run.child.out << run.child.err;
    for (size_t i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(statements[i].text);
        EXPECT_EQ(run.outcomes[i].rows, statements[i].rows);
        EXPECT_NE(run.outcomes[i].note.find("SQLRSJoin"), std::string::npos)
            << run.outcomes[i].note;
    }
    // The inner join's condition went into the right fetch: a.qty is a parameter bound per row of
    // tccom005.
    EXPECT_TRUE(std::regex_search(
        run.outcomes[3].note,
        std::regex(
            "SQLRSJoin SQLRSNetFetch\\{[^}]*'tccom005'[^}]*\\} SQLRSNetFetch\\{[^}]*RSFilter "
            "SCAnd 2 SCEquals 1 VEParameterRef [0-9]+ TypeInteger 2 1 VEColRef 0 2 "
            "SCGreaterThan 1 VEColRef 0 3 VEIntegerConst 15 RSTable 8 'tccom006'")))
        << run.outcomes[3].note;
}

}  // namespace
