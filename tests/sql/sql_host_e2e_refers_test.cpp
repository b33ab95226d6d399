// REFERS TO through the exported SQL functions against our driver, pushed to the driver and kept
// in the library (ZDB_SQL_NO_PUSHDOWN=1), and with the referred table on a second driver (the
// joins stay in the library): referring rows whose referred row is missing get the referred
// columns filled by the unreferenced-row mode (Unref: the fill character, Clear: blanks,
// ClearUnref: blanks for an empty foreign key, the fill otherwise; numbers and dates 0), and a
// reference from a constant gives one filled row when nothing matches.
//
// tccom010 (parts: part CHAR(5) = _index1, line, pname CHAR(5), qty, day) holds P1 alpha, P2 beta
// and P3 beta; tccom011 (uses: code, p1, p2, p3 CHAR(5), num) holds U1 referring to P1, U2 to the
// missing XX, U3 with blank references. The dictionary flags p1 "0rr" (SetUnref), p2 "1cr"
// (ClearUnref) and p3 "2rr" (Clear).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/al_resource_general.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

using Values = std::map<std::string, std::string>;

// In the program: creates `table` in company 1 and stores `rows` (column name to value: texts
// blank-padded, integers and day numbers big-endian by the column's width), then commits.
void StoreRecords(int session, const char *table, const std::vector<Values> &rows) {
    const std::string prefix = std::string(table) + ".";
    dd_table *t = ddtable(table);
    REQUIRE(t != nullptr);
    std::vector<unsigned char> row(t->default_row, t->default_row + t->internal_length);
    row.resize(static_cast<size_t>(t->internal_length) + 2, 0);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, table, 1, row.data(), 0, session) == 0);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
    for (const Values &values : rows) {
        for (const auto &[name, value] : values) {
            const dd_column *c = ddcolumn((prefix + name).c_str());
            REQUIRE(c != nullptr);
            unsigned char *p = row.data() + c->offset;
            if (c->type == DD_TYPE_STRING) {
                std::memset(p, ' ', c->size);
                std::memcpy(p, value.data(), value.size());
            } else {
                const uint32_t v = static_cast<uint32_t>(std::stol(value));
                for (int i = 0; i < c->size; ++i)
                    p[i] = static_cast<unsigned char>(v >> (8 * (c->size - 1 - i)));
            }
        }
        REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
    }
    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    REQUIRE(zdb_close(cursor) == 0);
}

const std::vector<Values> &Parts() {
    static const std::vector<Values> rows = {
        {{"part", "P1"}, {"line", "1"}, {"pname", "alpha"}, {"qty", "7"}, {"day", "738001"}},
        {{"part", "P2"}, {"line", "1"}, {"pname", "beta"}, {"qty", "8"}, {"day", "738002"}},
        {{"part", "P3"}, {"line", "2"}, {"pname", "beta"}, {"qty", "9"}, {"day", "738003"}},
    };
    return rows;
}

const std::vector<Values> &Uses() {
    static const std::vector<Values> rows = {
        {{"code", "U1"}, {"p1", "P1"}, {"p2", "P1"}, {"p3", "P1"}, {"num", "1"}},
        {{"code", "U2"}, {"p1", "XX"}, {"p2", "XX"}, {"p3", "XX"}, {"num", "2"}},
        {{"code", "U3"}, {"p1", ""}, {"p2", ""}, {"p3", ""}, {"num", "3"}},
    };
    return rows;
}

struct Statement {
    std::string text;
    std::string rows;
};

// The fill character of the statements: '*' by default, '#' and NUL (which reads as '*').
const std::vector<Statement> &Statements() {
    static const std::vector<Statement> statements = {
        // Unref (the dictionary's "0rr"): texts of the fill, numbers and dates 0.
        {"SELECT u.code, p.pname, p.qty, p.day FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO "
         "p ORDER BY u.code",
         "'U1    '|'alpha'|7|738001\n'U2    '|'*****'|0|0\n'U3    '|'*****'|0|0\n"},
        // Clear (the dictionary's "2rr"): blanks.
        {"SELECT u.code, p.pname, p.qty FROM tccom011 u, tccom010 p WHERE u.p3 REFERS TO p "
         "ORDER BY u.code",
         "'U1    '|'alpha'|7\n'U2    '|'     '|0\n'U3    '|'     '|0\n"},
        // ClearUnref (the dictionary's "1cr"): blanks for the blank foreign key, the fill for XX.
        {"SELECT u.code, p.pname, p.qty FROM tccom010 p, tccom011 u WHERE u.p2 REFERS TO p "
         "ORDER BY u.code",
         "'U1    '|'alpha'|7\n'U2    '|'*****'|0\n'U3    '|'     '|0\n"},
        // Written modes override the dictionary; SKIP drops the unreferenced rows.
        {"SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p UNREF "
         "CLEARUNREF ORDER BY u.code",
         "'U1    '|'alpha'\n'U2    '|'*****'\n'U3    '|'     '\n"},
        {"SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p UNREF SKIP "
         "ORDER BY u.code",
         "'U1    '|'alpha'\n"},
        // Two references of one row to two copies of the table.
        {"SELECT u.code, p.pname, q.qty FROM tccom011 u, tccom010 p, tccom010 q WHERE u.p1 "
         "REFERS TO p AND u.p3 REFERS TO q ORDER BY u.code",
         "'U1    '|'alpha'|7\n'U2    '|'*****'|0\n'U3    '|'*****'|0\n"},
        // From constants: one filled row when nothing matches, every matching row otherwise.
        {"SELECT p.pname, p.qty FROM tccom010 p WHERE 'ZZ' REFERS TO p", "'*****'|0\n"},
        {"SELECT p.pname, p.qty FROM tccom010 p WHERE 'P2' REFERS TO p", "'beta '|8\n"},
        {"SELECT p.part, p.qty FROM tccom010 p WHERE 'beta' REFERS TO p.pname ORDER BY p.part",
         "'P2   '|8\n'P3   '|9\n"},
        // A constant reference joined with the referring table's rows.
        {"SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE 'ZZ' REFERS TO p ORDER BY "
         "u.code",
         "'U1    '|'*****'\n'U2    '|'*****'\n'U3    '|'*****'\n"},
        {"SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE 'P1' REFERS TO p UNREF CLEAR "
         "ORDER BY u.code",
         "'U1    '|'alpha'\n'U2    '|'alpha'\n'U3    '|'alpha'\n"},
        // A PATH of two hidden parts: each step refers from the previous part by the element's
        // column. By part twice U1 reaches P1; through pname ("alpha" is no part) nobody does.
        {"SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p PATH "
         "tccom010.part, tccom010.part ORDER BY u.code",
         "'U1    '|'alpha'\n'U2    '|'*****'\n'U3    '|'*****'\n"},
        {"SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p PATH "
         "tccom010.pname, tccom010.part ORDER BY u.code",
         "'U1    '|'*****'\n'U2    '|'*****'\n'U3    '|'*****'\n"},
    };
    return statements;
}

class RefersE2E : public HostE2E {
  protected:
    // Runs the statements pushed or not, storing the rows first when `store`; the fill setting of
    // the program is `fill`. Per statement its rows and the tree shape.
    // With `noNestedJoins` the driver instances lack the nested-joins capability (a setting of
    // test builds).
    StatementsRun Run(bool pushDown, bool store, char fill,
                      const std::vector<Statement> &statements = Statements(),
                      bool noNestedJoins = false) {
        return RunStatements(pushDown, "sql_host_e2e_refers", nullptr, statements.size(),
                             [&](size_t i, int session) {
                                 if (i == 0) {
                                     if (noNestedJoins)
                                         setenv("ZDB_SQL_TEST_NO_NESTED_JOINS", "1", 1);
                                     al_res_noref_ch = fill;
                                     if (store) {
                                         StoreRecords(session, "tccom010", Parts());
                                         StoreRecords(session, "tccom011", Uses());
                                     }
                                 }
                                 char out[16384];
                                 std::string trace;
                                 {
                                     zdbtest::SqlTraceCapture capture("2");
                                     he_query(statements[i].text.c_str(), session, 1, nullptr, 0,
                                              out, sizeof out);
                                     trace = capture.Text();
                                 }
                                 return StatementOutcome{out, RunningTokenString(trace)};
                             });
    }

    // Each outcome's rows are the statement's, with '*' replaced by `fill`.
    void ExpectRows(const StatementsRun &run, char fill,
                    const std::vector<Statement> &statements = Statements()) {
        const std::vector<StatementOutcome> outcomes = CorpusOutcomes(run, statements.size());
        for (size_t i = 0; i < statements.size(); ++i) {
            SCOPED_TRACE(statements[i].text);
            std::string want = statements[i].rows;
            for (char &c : want)
                if (c == '*') c = fill;
            EXPECT_EQ(outcomes[i].rows, want);
        }
    }
};

TEST_F(RefersE2E, UnreferencedRowsAreFilledPushedAndInTheLibrary) {
    const StatementsRun pushed = Run(true, true, '*');
    ExpectRows(pushed, '*');
    // Pushed, the referring table and the referred table are one fetch: the outer join, and the
    // constant outer join (305), go to the driver.
    const std::vector<StatementOutcome> outcomes = CorpusOutcomes(pushed, Statements().size());
    EXPECT_NE(outcomes[0].note.find("SQLNWTRSJoin SQLNWTtoken SQLNWTJoinTypeLeft"),
              std::string::npos)
        << outcomes[0].note;
    EXPECT_NE(outcomes[6].note.find("SQLNWTRSConstLeftOuterJoin"), std::string::npos)
        << outcomes[6].note;
    EXPECT_NE(outcomes[9].note.find("SQLNWTRSConstLeftOuterJoin"), std::string::npos)
        << outcomes[9].note;

    const StatementsRun local = Run(false, false, '*');
    ExpectRows(local, '*');
    for (const StatementOutcome &o : CorpusOutcomes(local, Statements().size()))
        EXPECT_EQ(o.note.find("Join"), std::string::npos) << o.note;
}

// A driver without nested joins still takes the outer joins and the constant outer join.
TEST_F(RefersE2E, ADriverWithoutNestedJoinsGivesTheSameRows) {
    ExpectRows(Run(true, true, '*', Statements(), true), '*');
}

// The fill character follows the setting; a NUL setting reads as "*".
TEST_F(RefersE2E, TheFillCharacterFollowsTheSetting) {
    const std::vector<Statement> statements(Statements().begin(), Statements().begin() + 3);
    ExpectRows(Run(true, true, '#', statements), '#', statements);
    ExpectRows(Run(false, false, '\0', statements), '*', statements);
}

// With the parts on a second driver the joins stay in the library and give the same rows.
TEST_F(RefersE2E, TheReferredTableOnASecondDriverGivesTheSameRows) {
    tabledef("tccom010:*:informix2\ntccom:*:informix1\n");
    const StatementsRun run = Run(true, true, '*');
    ExpectRows(run, '*');
    for (const StatementOutcome &o : CorpusOutcomes(run, Statements().size()))
        EXPECT_EQ(o.note.find("SQLNWTRSJoin"), std::string::npos) << o.note;
}

}  // namespace
