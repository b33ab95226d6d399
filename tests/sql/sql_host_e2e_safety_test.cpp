// Statements a caller may write that once corrupted memory, ended the host program, stored wrong
// values or failed without a message, run through the exported SQL functions against our driver,
// with the work pushed to the driver and kept in the library (ZDB_SQL_NO_PUSHDOWN=1), on one
// driver and on two: each gives its rows or a clean error, and the program goes on.
//
// tccom005 holds HostRows (company 1: A1 qty 3, A2 -2, B1 7, B2 5, C1 0; company 2: Z9 qty 1);
// tccom006 JoinPartnerRows (X1, X2, X3 qty 3, X4 7, X5 9); tccom001 and tccom010 JoinThirdRows
// (T1 qty 1, T2 qty 2) in company 1 and the rows of company 2 below.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

// Company 2's rows of tccom001 and tccom010: one of qty 1 each, so that a join of the two on
// qty meets.
const std::vector<Row> &CompanyTwoRows() {
    static const std::vector<Row> rows = {
        {2, "K1", "k", 1, 1, 6.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
    };
    return rows;
}

// One statement: its text, the company it runs for, and what it must give: he_query's lines
// without the end line and with the step of a failure left out (the driver fails a pushed query
// at its first fetch, the library at sql_exec); for a DELETE or UPDATE "<sql_exec's result>
// <zdb_errno>: <message>", or he_query's "parse ..." line when it does not parse.
struct Statement {
    const char *text;
    int company;
    const char *want;
};

// What a DELETE or UPDATE gave: "0" when sql_exec succeeded, else "-1 <zdb_errno>: <message>"
// (an empty message as "<no text>"); when it does not parse, what he_query wrote.
std::string Modified(const char *text, int session, int company) {
    SQLClassicHandle *h = sql_parse(text, session, 0);
    if (h == nullptr) {
        // he_query parses again and writes the error callback's text.
        std::vector<char> out(4096);
        he_query(text, session, company, nullptr, 0, out.data(), out.size());
        return out.data();
    }
    const int rc = sql_exec(h, company);
    std::string result = std::to_string(rc);
    if (rc != 0) {
        int native = 0;
        const char *message = nullptr;
        sql_get_error(h, &native, &message);
        result += " " + std::to_string(zdb_errno) + ": " +
                  (message != nullptr && *message != '\0' ? message : "<no text>");
    }
    sql_close(h);
    return result + "\n";
}

class SafetyE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        dd.write(HostTable("tccom007"));
        // tccom001 (customers: no qty) and tccom010 (parts: qty) of the sample dictionary.
        dd.write_sample();
    }

    // Runs `statements` in one program, storing the rows of the four tables first; queries
    // through he_query, DELETE and UPDATE through Modified (each committed after). Gives each
    // statement's lines without the end line.
    std::vector<StatementOutcome> Run(const std::vector<Statement> &statements, bool pushDown,
                                      bool store) {
        const StatementsRun run = RunStatements(
            pushDown, "sql_host_e2e_safety", store ? &HostRows() : nullptr, statements.size(),
            [&](size_t i, int session) {
                if (i == 0 && store) {
                    std::vector<Row> rows = JoinPartnerRows();
                    rows.insert(rows.end(), CompanyTwoRows().begin(), CompanyTwoRows().end());
                    StoreTableRows(session, "tccom006", rows);
                    for (int company : {1, 2}) {
                        StoreFields(session, "tccom001", company,
                                    {{{"code", "K1", 0}, {"status", nullptr, 1}}});
                        StoreFields(session, "tccom010", company,
                                    {{{"part", "P1", 0}, {"qty", nullptr, 1}}});
                    }
                }
                const Statement &s = statements[i];
                const std::string text = s.text;
                if (text.rfind("SELECT", 0) != 0) {
                    const std::string result = Modified(s.text, session, s.company);
                    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
                    return StatementOutcome{result, ""};
                }
                std::vector<char> out(1 << 16);
                he_query(s.text, session, s.company, nullptr, 0, out.data(), out.size());
                std::string rows = out.data();
                for (const char *step : {"exec ", "fetch "})
                    if (rows.rfind(step, 0) == 0) rows = rows.substr(std::strlen(step));
                return StatementOutcome{rows, ""};
            });
        return CorpusOutcomes(run, statements.size());
    }

    // Runs `statements` pushed and kept in the library (or only in the library, `pushed`
    // false), and compares each with its want.
    void Check(const std::vector<Statement> &statements, bool pushed = true) {
        for (bool pushDown : {true, false}) {
            if (pushDown && !pushed) continue;
            const std::vector<StatementOutcome> o = Run(statements, pushDown, pushDown || !pushed);
            for (size_t i = 0; i < statements.size(); ++i)
                EXPECT_EQ(o[i].rows, statements[i].want)
                    << statements[i].text << (pushDown ? " (pushed)" : " (in the library)");
        }
    }
};

const char kAllOfCompanyOne[] = "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\n";

// Each statement of a caller, pushed to our driver and kept in the library, gives its rows or a
// clean error, and the program goes on to the next.
TEST_F(SafetyE2E, EveryStatementGivesItsRowsOrACleanError) {
    Check({
        // Rows of unequal length are compared on the shorter length: the cut value holds a
        // subquery, whose table leaves the statement's table list with it (no value of company
        // 1 is 1).
        {"SELECT code FROM tccom005 WHERE qty <> {1, (SELECT qty FROM tccom006 WHERE code = "
         "'X1')} ORDER BY code",
         1, kAllOfCompanyOne},
        {"SELECT code FROM tccom005 WHERE {qty, (SELECT MAX(qty) FROM tccom006)} = {7} ORDER BY "
         "code",
         1, "'B1    '\n"},
        // A join inside the right side of a join cannot read the enclosing query's row: refused
        // at prepare, before and after a FOR UPDATE query of the session.
        {"SELECT a.code FROM tccom006 a INNER JOIN tccom006 b ON a.amount IN (SELECT b.status FROM "
         "tccom005 a JOIN (tccom001 b JOIN tccom010 c ON b.qty = c.qty) ON a._compnr = b._compnr)",
         2,
         "parse 302: SQLState 42I89: Outer column reference 'b.qty' in the ON condition of a join "
         "inside the right side of a join (error 302)\n"},
        // (A FOR UPDATE query delivers the table's record beside its select list.)
        {"SELECT code FROM tccom005 FOR UPDATE WHERE code = 'Z9'", 2,
         "'Z9    '|'Z9    '|'z         '|1|600|6|6|738009|9000000|x99999999|9,9,9|2\n"},
        {"SELECT a.code FROM tccom006 a INNER JOIN tccom006 b ON a.amount IN (SELECT b.status FROM "
         "tccom005 a JOIN (tccom001 b JOIN tccom010 c ON b.qty = c.qty) ON a._compnr = b._compnr)",
         2,
         "parse 302: SQLState 42I89: Outer column reference 'b.qty' in the ON condition of a join "
         "inside the right side of a join (error 302)\n"},
        // The enclosing row is read where it is delivered: by the ON of a subquery's join, and of
        // the left side of its join (A1 and B1 have partners of their qty).
        {"SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM tccom006 u JOIN tccom006 "
         "v ON v.code = u.code AND u.qty = t.qty) ORDER BY code",
         1, "'A1    '\n'B1    '\n"},
        // A regular expression that does not compile: a data exception with the compiler's
        // message, in a query and in a DELETE.
        {"SELECT code FROM tccom005 WHERE name LIKE '%(((1'", 1,
         "215: SQLState 22000: Regular expression error nr 42 (non-matching ')') in "
         "'^%(((1$' (error 215)\n"},
        {"SELECT code FROM tccom005 WHERE name REGEXP_LIKE '{{{{A{{A1'", 1,
         "215: SQLState 22000: Regular expression error nr 16 (Non-digit in {n,m}) in "
         "'^{{{{A{{A1$' (error 215)\n"},
        {"SELECT code FROM tccom005 WHERE name NOT REGEXP_LIKE 'a\\'", 1,
         "215: SQLState 22000: Regular expression error nr 61 (Invalid escape sequence) in "
         "'a\\' (error 215)\n"},
        {"DELETE FROM tccom005 WHERE name REGEXP_LIKE '(('", 1,
         "-1 215: SQLState 22000: Regular expression error nr 42 (non-matching ')') in '^(($' "
         "(error 215)\n"},
        // A SET value whose type the column cannot take fails at prepare; nothing is changed.
        {"UPDATE tccom005 SET name = CURRENT_DATE", 1,
         "parse 302: SQLState 42T13: Type conflict on parameter. Parameter type is DATE, type "
         "STRING expected (error 302)\n"},
        {"UPDATE tccom005 SET bytes = DATE.NUM()", 1,
         "parse 302: SQLState 42T13: Type conflict on parameter. Parameter type is DATE, type RAW "
         "expected (error 302)\n"},
        {"UPDATE tccom005 SET stamp = CURRENT_DATE", 1,
         "parse 302: SQLState 42T13: Type conflict on parameter. Parameter type is DATE, type "
         "TIMESTAMP expected (error 302)\n"},
        {"UPDATE tccom005 SET day = CURRENT_TIMESTAMP", 1,
         "parse 302: SQLState 42T13: Type conflict on parameter. Parameter type is TIMESTAMP, "
         "type DATE expected (error 302)\n"},
        {"UPDATE tccom005 SET amount = CURRENT_TIMESTAMP", 1,
         "parse 302: SQLState 42T13: Type conflict on parameter. Parameter type is TIMESTAMP, "
         "type REAL expected (error 302)\n"},
        {"SELECT code FROM tccom005 WHERE (day = CURRENT_DATE OR stamp > 1000000000) AND code "
         "<> 'A1'",
         1, ""},
        // Of the column's own type they are stored.
        {"UPDATE tccom005 SET day = DATE.NUM(), stamp = CURRENT_TIMESTAMP WHERE code = 'A1'", 1,
         "0\n"},
        {"SELECT code FROM tccom005 WHERE day = CURRENT_DATE AND stamp > 1000000000", 1,
         "'A1    '\n"},
        // A DELETE or UPDATE that finds no row says so.
        {"DELETE FROM tccom005 WHERE qty > 100", 1,
         "-1 111: SQLState 02000: No record found (error 111)\n"},
        {"UPDATE tccom005 SET amount = 6 WHERE qty > 100", 1,
         "-1 111: SQLState 02000: No record found (error 111)\n"},
    });
}

// The left side of a subquery's join reads the enclosing row too. (Our driver does not take a
// correlated reference inside a join of a subquery; the library runs it.)
TEST_F(SafetyE2E, TheLeftSideOfASubquerysJoinReadsTheEnclosingRow) {
    Check({{"SELECT t.code FROM tccom005 t WHERE EXISTS (SELECT u.code FROM (tccom006 u JOIN "
            "tccom006 v ON v.code = u.code AND u.qty = t.qty) JOIN tccom006 w ON w.code = v.code) "
            "ORDER BY code",
            1, "'A1    '\n'B1    '\n"}},
          false);
}

}  // namespace
