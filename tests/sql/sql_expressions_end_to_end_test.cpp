// Value expressions and literals through the exported SQL functions against our driver: a program
// stores customers with texts, an array, a date and an amount, then runs queries whose select
// items and conditions use the functions, the element access forms and every kind of literal,
// and compares the rows fetched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "platform/al_user.h"
#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_date.h"
#include "zdb_sql.h"

using namespace zdbtest;

namespace {

// Each test makes one list of queries, has RunQueries run them in order, and compares the printed
// output as one text. Every query echoes itself in brackets before its rows, so a query added,
// moved or reworded in a list needs the same change at the same place in the expected text. Query
// errors are part of that output too, which lets a test expect a refused statement between working
// ones.
class SqlExpressionsEndToEnd : public DriverInstallationTest {
  protected:
    // GoogleTest builds a new fixture object for each test, so setting the inherited flag here
    // puts it in force before SetUp and the test body of every test in this class.
    SqlExpressionsEndToEnd() { check_leaks = true; }
    // Stores the customers of company 1 and runs `queries`, printing "[<query>]" and its rows;
    // the queries run in the base data language, or with none selected when `data_language` is
    // false (the rows are then those an earlier run stored).
    ChildResult RunQueries(std::vector<const char *> queries, bool data_language = true);
};

// With `data_language` true the run creates the table, stores two rows and then queries them; with
// false it skips straight to the queries, so an earlier run in the same test must have stored the
// rows. An empty `queries` is allowed and just leaves the stored data behind.
ChildResult SqlExpressionsEndToEnd::RunQueries(std::vector<const char *> queries,
                                               bool data_language) {
    // Both arguments are captured by value, so the body does not depend on this call's parameters.
    // Copying the vector copies just the pointers, though: the query texts themselves must outlive
    // the run, which holds because callers pass string literals.
    return program([queries, data_language] {
        init_and_logon("sql_expressions_end_to_end");
        const int id = zdb_start_session("s");
        // The user reads multi-language texts in the base language and stores the rows; a user
        // without a data language finds them stored by an earlier run.
        if (data_language) {
            // Comes before the table is created and filled, because `descr` holds text per
            // language: the rows are stored under "eng", and the expected results of ML_ONE_LANG
            // and ML_LANG_OF rest on that.
            REQUIRE(set_data_language("eng") == 0);
            // Fixed-width fields without room for a terminator: six characters of code fill `code`
            // exactly. They are filled with memcpy and must not be handed to functions that expect
            // a C string.
            char code[6], name[10], descr[10];
            int32_t nums[3], created;
            double amount;
            // Zeroed first, since the loop below sets five members of each descriptor and leaves
            // any others at zero.
            zdb_column_desc d[6] = {};
            // `size` is the size of one element and `depth` the number of elements: `nums` is 4
            // bytes times 3, the 12 bytes of the whole array. The scalar columns and the texts
            // have depth 1, a text counting as one element of its full width.
            const struct {
                void *variable;
                uint16_t size, depth;
                const char *column;
                uint8_t type;
            } bindings[] = {
                {code, 6, 1, "tccom001.code", 6},      {name, 10, 1, "tccom001.name", 6},
                {nums, 4, 3, "tccom001.nums", 3},      {&created, 4, 1, "tccom001.created", 3},
                {&amount, 8, 1, "tccom001.amount", 5}, {descr, 10, 1, "tccom001.descr", 6}};
            // The count 6 occurs here, in the size of `d` and in the zdb_open call; a further
            // column needs all three raised along with its entry in `bindings`.
            for (int i = 0; i < 6; ++i) {
                d[i].variable = bindings[i].variable;
                d[i].size = bindings[i].size;
                d[i].depth = bindings[i].depth;
                std::strcpy(d[i].column, bindings[i].column);
                d[i].type = bindings[i].type;
            }
            c_cursor *cursor = nullptr;
            // The descriptors tie the cursor to the local variables above, so those must stay in
            // scope for as long as rows are stored through it.
            REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 6, id) == 0);
            int32_t argument = 0;
            // The table has to exist before the first row is stored. This branch creates it on
            // each run, which is why a second run over the same data passes `data_language` as
            // false.
            REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
            // The texts are padded by hand to the full column width, as memcpy below reads exactly
            // 6 or 10 bytes from each literal. The values differ where the queries need it: the
            // second name has leading blanks and capitals for TRIM and LOWER, one amount is
            // negative, and the dates are a leap day and the last day of a year.
            const struct {
                const char *code;
                const char *name;
                const char *descr;
                int32_t nums[3];
                int year, month, day;
                double amount;
            } rows[] = {{"000001", "alpha     ", "first     ", {1, 2, 3}, 2024, 2, 29, 2.5},
                        {"000002", "  Beta x  ", "second    ", {4, 5, 6}, 2023, 12, 31, -1.25}};
            for (const auto &row : rows) {
                std::memcpy(code, row.code, 6);
                std::memcpy(name, row.name, 10);
                std::memcpy(descr, row.descr, 10);
                std::memcpy(nums, row.nums, sizeof nums);
                // The column is an integer holding a day number: 29 February 2024 becomes 738945
                // and 31 December 2023 becomes 738885, 60 days earlier. The expected rows below
                // contain these numbers.
                created = date_to_num(row.year, row.month, row.day);
                amount = row.amount;
                // The row's values come from the bound variables, so all six must be assigned
                // before this call; one left out would carry over the value of the previous row.
                REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
            }
            REQUIRE(zdb_exec_db(1, id) == 0);
        }
        // Confirms the state the queries are about to run in: 0 after "eng" was selected, -1 with
        // no language. Without it, a language left set by default would make the test without a
        // data language check the wrong thing.
        REQUIRE(get_data_language() == (data_language ? 0 : -1));
        zdbtest::sqle2e::InstallHost();
        // Words of the ansi mode (UPPER, SUBSTRING, EXTRACT, INTERVAL ...) need its parse mode.
        // A query that names :p gets the text "abcdef" for it.
        for (const char *query : queries) {
            std::vector<zdbtest::sqle2e::Input> parameters;
            // A plain substring search, so any query containing ":p", even inside a literal or as
            // the start of a longer name, is given this input. The times in the literals, such as
            // '12:00:00', do not match.
            if (std::strstr(query, ":p") != nullptr) parameters.push_back({"p", "abcdef"});
            // The result text brings its own line ends and holds either rows or an error such as
            // "parse 302: ...", so a failing query is printed like any other and the loop goes on
            // to the next.
            std::printf("[%s]\n%s", query,
                        zdbtest::sqle2e::Query(id, query, 1, parameters, SQL_PARSE_MODE_10).c_str());
        }
        zdb_logoff();
    });
}

// Positions count from 1. SUBSTRING(name FROM 3 FOR 4) on "alpha" gives "pha", as three characters
// are left, and on "  Beta x" gives "Beta"; name(2; 3) means start 2, length 3, hence "lph" and "
// Be". TRIM(BOTH 'a' ...) strips 'a' from the ends alone, so "  Beta x", which begins with a
// blank, is unchanged.
TEST_F(SqlExpressionsEndToEnd, TextFunctionsAndElementAccess) {
    // The '|' appended to some items makes trailing blanks visible: "alpha|" shows that none were
    // kept. The conditions use the same forms on literals: 'xalphay'(2; 5) and C'\x61lph\a' both
    // yield "alpha" and so find the first row.
    const ChildResult r = RunQueries({
        "SELECT code, UPPER(name) u FROM tccom001 ORDER BY code",
        "SELECT code, LOWER(name) || '|' u FROM tccom001 ORDER BY code",
        "SELECT code, SUBSTRING(name FROM 3 FOR 4) u FROM tccom001 ORDER BY code",
        "SELECT code, SUBSTRING(code FROM 5) u FROM tccom001 ORDER BY code",
        "SELECT code, name(2; 3) u FROM tccom001 ORDER BY code",
        "SELECT code, TRIM(name) || '|' u FROM tccom001 ORDER BY code",
        "SELECT code, TRIM(LEADING FROM name) u FROM tccom001 ORDER BY code",
        "SELECT code, TRIM(BOTH 'a' FROM name) u FROM tccom001 ORDER BY code",
        "SELECT code, nums[2] u FROM tccom001 ORDER BY code",
        "SELECT code, nums(3) u FROM tccom001 ORDER BY code",
        "SELECT code FROM tccom001 WHERE 'xalphay'(2; 5) = name",
        "SELECT code FROM tccom001 WHERE name = C'\\x61lph\\a'",
        "SELECT code, :p(2; 3) u FROM tccom001 WHERE code = '000001'",
        "SELECT code FROM tccom001 WHERE SUBSTRING(:p FROM 1 FOR 1) || 'lpha' = name",
    });
    // Holds although one query is refused while parsing: its error is ordinary output of the run,
    // checked in the text below.
    expect_ok(r);
    // Stored texts keep no trailing blanks; a text a function makes is not padded.
    EXPECT_EQ(r.out,
              "[SELECT code, UPPER(name) u FROM tccom001 ORDER BY code]\n"
              "000001|ALPHA\n000002|  BETA X\n"
              "[SELECT code, LOWER(name) || '|' u FROM tccom001 ORDER BY code]\n"
              "000001|alpha|\n000002|  beta x|\n"
              "[SELECT code, SUBSTRING(name FROM 3 FOR 4) u FROM tccom001 ORDER BY code]\n"
              "000001|pha\n000002|Beta\n"
              "[SELECT code, SUBSTRING(code FROM 5) u FROM tccom001 ORDER BY code]\n"
              "000001|01\n000002|02\n"
              "[SELECT code, name(2; 3) u FROM tccom001 ORDER BY code]\n"
              "000001|lph\n000002| Be\n"
              "[SELECT code, TRIM(name) || '|' u FROM tccom001 ORDER BY code]\n"
              "000001|alpha|\n000002|Beta x|\n"
              "[SELECT code, TRIM(LEADING FROM name) u FROM tccom001 ORDER BY code]\n"
              "000001|alpha\n000002|Beta x\n"
              "[SELECT code, TRIM(BOTH 'a' FROM name) u FROM tccom001 ORDER BY code]\n"
              "000001|lph\n000002|  Beta x\n"
              "[SELECT code, nums[2] u FROM tccom001 ORDER BY code]\n"
              "000001|2\n000002|5\n"
              "[SELECT code, nums(3) u FROM tccom001 ORDER BY code]\n"
              "000001|3\n000002|6\n"
              "[SELECT code FROM tccom001 WHERE 'xalphay'(2; 5) = name]\n"
              "000001\n"
              "[SELECT code FROM tccom001 WHERE name = C'\\x61lph\\a']\n"
              "000001\n"
              // A parameter's substring may be a text or raw bytes: the item's type is open.
              "[SELECT code, :p(2; 3) u FROM tccom001 WHERE code = '000001']\n"
              "parse 302: SQLState 42T26: Value expression in SELECT clause has ambiguous type "
              "(error 302)\n"
              "[SELECT code FROM tccom001 WHERE SUBSTRING(:p FROM 1 FOR 1) || 'lpha' = name]\n"
              "000001\n")
        << r.err;
}

// The comparisons with CURRENT_DATE and CURRENT_TIMESTAMP expect a clock later than the stored
// dates and the literal, so they need a machine set after 29 February 2024. The other results
// depend on the stored rows and literals alone.
TEST_F(SqlExpressionsEndToEnd, NumbersDatesAndLiterals) {
    // EMPTY counts as 0 in arithmetic, so EMPTY + 4 finds the row whose first element is 4. Adding
    // one day to 738885 gives 738886, 1 January 2024, which is also the limit DATE.TO.NUM(2024, 1,
    // 1) sets: the second row lies just below it.
    const ChildResult r = RunQueries({
        "SELECT code, EXTRACT(YEAR FROM created) u FROM tccom001 ORDER BY code",
        "SELECT code, EXTRACT(DAY FROM created) u FROM tccom001 ORDER BY code",
        "SELECT code, amount * 2 u FROM tccom001 ORDER BY code",
        "SELECT code FROM tccom001 WHERE amount > - 1.5 AND amount < 10.0 ORDER BY code",
        "SELECT code FROM tccom001 WHERE amount = 2.5E0",
        "SELECT code FROM tccom001 WHERE created = DATE '2024-02-29'",
        "SELECT code FROM tccom001 WHERE created < DATE.TO.NUM(2024, 1, 1)",
        "SELECT code FROM tccom001 WHERE created < CURRENT_DATE ORDER BY code",
        "SELECT code, created + INTERVAL '1' DAY u FROM tccom001 ORDER BY code",
        "SELECT code FROM tccom001 WHERE nums[1] = EMPTY + 4",
        "SELECT code, X'0AFF' u FROM tccom001 WHERE code = '000001'",
        "SELECT code, 2.5 u FROM tccom001 WHERE code = '000001'",
        "SELECT code, DATE '2024-02-29' u FROM tccom001 WHERE code = '000001'",
        "SELECT code, EXTRACT(YEAR FROM TIMESTAMP '2024-06-15 12:00:00') u FROM tccom001 "
        "WHERE code = '000001'",
        "SELECT code FROM tccom001 WHERE CURRENT_TIMESTAMP > TIMESTAMP '2024-01-02 03:04:05' "
        "ORDER BY code",
    });
    expect_ok(r);
    // Dates come back as day numbers (1 is 1 January of year 1).
    EXPECT_EQ(r.out,
              "[SELECT code, EXTRACT(YEAR FROM created) u FROM tccom001 ORDER BY code]\n"
              "000001|2024\n000002|2023\n"
              "[SELECT code, EXTRACT(DAY FROM created) u FROM tccom001 ORDER BY code]\n"
              "000001|29\n000002|31\n"
              "[SELECT code, amount * 2 u FROM tccom001 ORDER BY code]\n"
              "000001|5\n000002|-2.5\n"
              "[SELECT code FROM tccom001 WHERE amount > - 1.5 AND amount < 10.0 ORDER BY code]\n"
              "000001\n000002\n"
              "[SELECT code FROM tccom001 WHERE amount = 2.5E0]\n"
              "000001\n"
              "[SELECT code FROM tccom001 WHERE created = DATE '2024-02-29']\n"
              "000001\n"
              "[SELECT code FROM tccom001 WHERE created < DATE.TO.NUM(2024, 1, 1)]\n"
              "000002\n"
              "[SELECT code FROM tccom001 WHERE created < CURRENT_DATE ORDER BY code]\n"
              "000001\n000002\n"
              "[SELECT code, created + INTERVAL '1' DAY u FROM tccom001 ORDER BY code]\n"
              "000001|738946\n000002|738886\n"
              "[SELECT code FROM tccom001 WHERE nums[1] = EMPTY + 4]\n"
              "000002\n"
              "[SELECT code, X'0AFF' u FROM tccom001 WHERE code = '000001']\n"
              "000001|t15:0AFF\n"
              "[SELECT code, 2.5 u FROM tccom001 WHERE code = '000001']\n"
              "000001|2.5\n"
              "[SELECT code, DATE '2024-02-29' u FROM tccom001 WHERE code = '000001']\n"
              "000001|738945\n"
              "[SELECT code, EXTRACT(YEAR FROM TIMESTAMP '2024-06-15 12:00:00') u FROM tccom001 "
              "WHERE code = '000001']\n"
              "000001|2024\n"
              "[SELECT code FROM tccom001 WHERE CURRENT_TIMESTAMP > TIMESTAMP '2024-01-02 "
              "03:04:05' ORDER BY code]\n"
              "000001\n000002\n")
        << r.err;
}

// ML_ONE_LANG with one argument and with 'eng' must agree on the first row, because RunQueries
// selected "eng" for the user; ML_LANG_OF names that same language.
TEST_F(SqlExpressionsEndToEnd, MultiLanguageFunctions) {
    const ChildResult r = RunQueries({
        "SELECT code, ML_ONE_LANG(descr) u FROM tccom001 ORDER BY code",
        "SELECT code, ML_ONE_LANG(descr, 'eng') u FROM tccom001 WHERE code = '000001'",
        "SELECT code, ML_LANG_OF(descr) u FROM tccom001 WHERE code = '000001'",
        "SELECT code, ML_ONE_LANG(descr) || '|' u FROM tccom001 ORDER BY code",
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[SELECT code, ML_ONE_LANG(descr) u FROM tccom001 ORDER BY code]\n"
              "000001|first\n000002|second\n"
              "[SELECT code, ML_ONE_LANG(descr, 'eng') u FROM tccom001 WHERE code = '000001']\n"
              "000001|first\n"
              "[SELECT code, ML_LANG_OF(descr) u FROM tccom001 WHERE code = '000001']\n"
              "000001|eng\n"
              // A stored text is read without its trailing blanks.
              "[SELECT code, ML_ONE_LANG(descr) || '|' u FROM tccom001 ORDER BY code]\n"
              "000001|first|\n000002|second|\n")
        << r.err;
}

// CAST and CONVERT_TZ, computed by our driver, give their rows; a text that is no number fails
// the fetch with the conversion's error.
TEST_F(SqlExpressionsEndToEnd, CastsAndTimeZonesGiveTheirRows) {
    // CHAR(3) pads and VARCHAR does not: 1 * 7 gives "7  |", while 3 as VARCHAR(8) gives "3|". In
    // the zone 'CET-1' the sign follows the POSIX form, where negative lies east of UTC, so hour 3
    // becomes 4. 1 * 1000 needs four characters and does not fit CHAR(3), which is an error rather
    // than a cut text.
    const ChildResult r = RunQueries({
        "SELECT code FROM tccom001 WHERE CAST(code AS INTEGER) = 2",
        "SELECT code, CAST(code AS INTEGER) + 1 u FROM tccom001 ORDER BY code",
        "SELECT code, EXTRACT(YEAR FROM CAST(created AS TIMESTAMP)) u FROM tccom001 ORDER BY code",
        "SELECT code FROM tccom001 WHERE CAST(CAST(created AS TIMESTAMP) AS DATE) = created "
        "ORDER BY code",
        "SELECT code, CAST(nums[1] * 7 AS CHAR(3)) || '|' u FROM tccom001 ORDER BY code",
        "SELECT code, CAST(nums[3] AS VARCHAR(8)) || '|' u FROM tccom001 ORDER BY code",
        "SELECT code, EXTRACT(HOUR FROM CONVERT_TZ(TIMESTAMP '2024-01-02 03:04:05', 'UTC0', "
        "'CET-1')) u FROM tccom001 WHERE code = '000001'",
        "SELECT code FROM tccom001 WHERE CAST(name AS INTEGER) = 1",
        "SELECT code, CAST(nums[1] * 1000 AS CHAR(3)) u FROM tccom001 ORDER BY code",
    });
    expect_ok(r);
    // The two failing casts report "fetch 318", not "parse" or "exec": the statements are accepted
    // and fail on reading the first row, so no row line comes before the error.
    EXPECT_EQ(r.out,
              "[SELECT code FROM tccom001 WHERE CAST(code AS INTEGER) = 2]\n000002\n"
              "[SELECT code, CAST(code AS INTEGER) + 1 u FROM tccom001 ORDER BY code]\n"
              "000001|2\n000002|3\n"
              "[SELECT code, EXTRACT(YEAR FROM CAST(created AS TIMESTAMP)) u FROM tccom001 ORDER "
              "BY code]\n000001|2024\n000002|2023\n"
              "[SELECT code FROM tccom001 WHERE CAST(CAST(created AS TIMESTAMP) AS DATE) = created "
              "ORDER BY code]\n000001\n000002\n"
              "[SELECT code, CAST(nums[1] * 7 AS CHAR(3)) || '|' u FROM tccom001 ORDER BY code]\n"
              "000001|7  |\n000002|28 |\n"
              "[SELECT code, CAST(nums[3] AS VARCHAR(8)) || '|' u FROM tccom001 ORDER BY code]\n"
              "000001|3|\n000002|6|\n"
              "[SELECT code, EXTRACT(HOUR FROM CONVERT_TZ(TIMESTAMP '2024-01-02 03:04:05', "
              "'UTC0', 'CET-1')) u FROM tccom001 WHERE code = '000001']\n000001|4\n"
              "[SELECT code FROM tccom001 WHERE CAST(name AS INTEGER) = 1]\n"
              "fetch 318: SQLState 42I91: cast() as integer: Invalid string or value out of "
              "range (error 318)\n"
              "[SELECT code, CAST(nums[1] * 1000 AS CHAR(3)) u FROM tccom001 ORDER BY code]\n"
              "fetch 318: SQLState 42I91: cast(): Cast as CHAR(3) : target string too short "
              "(error 318)\n");
}

// A multi-language column is read in the user's data language; a user without one gets the
// library's error naming the cause before anything is sent, and a statement without such a
// column still runs.
const std::vector<const char *> kLanguageQueries = {
    "SELECT * FROM tccom001 WHERE code = '000002'",
    "SELECT code FROM tccom001 WHERE descr = 'second'",
    "SELECT code FROM tccom001 ORDER BY code",
};

// SELECT * shows stored forms the function tests do not: the array as "4,5,6" and the texts padded
// to full width, as in "  Beta x  ". A regular expression is used for the time stamp, which
// changes with each run; regex_match still has to cover the whole output.
TEST_F(SqlExpressionsEndToEnd, MultiLanguageColumnsReadInTheUsersDataLanguage) {
    // The list is shared with the next test, so the same three statements are seen once with a
    // data language and once without.
    const ChildResult r = RunQueries(kLanguageQueries);
    expect_ok(r);
    // Every column, the record's time stamp (set when it was stored) as any number.
    EXPECT_TRUE(std::regex_match(
        r.out,
        std::regex("\\[SELECT \\* FROM tccom001 WHERE code = '000002'\\]\n"
                   "000002\\|  Beta x  \\|4,5,6\\|second    \\|738885\\|[0-9]+\\|-1.25\\|0\\|"
                   "1\\|t0:\n"
                   "\\[SELECT code FROM tccom001 WHERE descr = 'second'\\]\n000002\n"
                   "\\[SELECT code FROM tccom001 ORDER BY code\\]\n000001\n000002\n")))
        << r.out;
}

TEST_F(SqlExpressionsEndToEnd, MultiLanguageColumnsWithoutADataLanguageFailClearly) {
    // Runs no queries; it is there to create the table and store the rows, which needs a data
    // language. They must still be there for the second run, so the two calls cannot be swapped.
    expect_ok(RunQueries({}));
    const ChildResult r = RunQueries(kLanguageQueries, false);
    expect_ok(r);
    // The part both failing statements share; "exec 318: " is put in front below, as the error
    // comes on executing, after parsing has succeeded.
    const std::string error =
        "SQLState 42I91: No data language is set for the user: "
        "multi-language columns cannot be read (error 318)\n";
    // SELECT * fails without naming `descr`, because the star includes that column, and the second
    // query fails for using it in the condition alone. The third touches just `code` and returns
    // both rows, which also proves that the first run stored them.
    EXPECT_EQ(r.out, "[SELECT * FROM tccom001 WHERE code = '000002']\nexec 318: " + error +
                         "[SELECT code FROM tccom001 WHERE descr = 'second']\nexec 318: " + error +
                         "[SELECT code FROM tccom001 ORDER BY code]\n000001\n000002\n");
}

}  // namespace
