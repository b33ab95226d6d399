// Value expressions and literals through the exported SQL functions against our driver: a program
// stores customers with texts, an array, a date and an amount, then runs queries whose select
// items and conditions use the functions, the element access forms and every kind of literal,
// and compares the rows fetched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

class SqlExpressionsEndToEnd : public DriverInstallationTest {
  protected:
    // Stores the customers of company 1 and runs `queries`, printing "[<query>]" and its rows.
    ChildResult RunQueries(std::vector<const char *> queries);
};

ChildResult SqlExpressionsEndToEnd::RunQueries(std::vector<const char *> queries) {
    return program([queries] {
        init_and_logon("sql_expressions_end_to_end");
        // The user reads multi-language texts in the base language.
        REQUIRE(set_data_language("eng") == 0);
        const int id = zdb_start_session("s");
        char code[6], name[10], descr[10];
        int32_t nums[3], created;
        double amount;
        zdb_column_desc d[6] = {};
        const struct {
            void *variable;
            uint16_t size, depth;
            const char *column;
            uint8_t type;
        } bindings[] = {
            {code, 6, 1, "tccom001.code", 6},      {name, 10, 1, "tccom001.name", 6},
            {nums, 4, 3, "tccom001.nums", 3},      {&created, 4, 1, "tccom001.created", 3},
            {&amount, 8, 1, "tccom001.amount", 5}, {descr, 10, 1, "tccom001.descr", 6}};
        for (int i = 0; i < 6; ++i) {
            d[i].variable = bindings[i].variable;
            d[i].size = bindings[i].size;
            d[i].depth = bindings[i].depth;
            std::strcpy(d[i].column, bindings[i].column);
            d[i].type = bindings[i].type;
        }
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 6, id) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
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
            created = date_to_num(row.year, row.month, row.day);
            amount = row.amount;
            REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        sqle2e::InstallHost();
        // Words of the ansi mode (UPPER, SUBSTRING, EXTRACT, INTERVAL ...) need its parse mode.
        // A query that names :p gets the text "abcdef" for it.
        for (const char *query : queries) {
            std::vector<sqle2e::Input> parameters;
            if (std::strstr(query, ":p") != nullptr) parameters.push_back({"p", "abcdef"});
            std::printf("[%s]\n%s", query,
                        sqle2e::Query(id, query, 1, parameters, SQL_PARSE_MODE_10).c_str());
        }
        zdb_logoff();
    });
}

TEST_F(SqlExpressionsEndToEnd, TextFunctionsAndElementAccess) {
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

TEST_F(SqlExpressionsEndToEnd, NumbersDatesAndLiterals) {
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

TEST_F(SqlExpressionsEndToEnd, MultiLanguageFunctions) {
    const ChildResult r = RunQueries({
        "SELECT code, ML_ONE_LANG(descr) u FROM tccom001 ORDER BY code",
        "SELECT code, ML_ONE_LANG(descr, 'eng') u FROM tccom001 WHERE code = '000001'",
        "SELECT code, ML_LANG_OF(descr) u FROM tccom001 WHERE code = '000001'",
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[SELECT code, ML_ONE_LANG(descr) u FROM tccom001 ORDER BY code]\n"
              "000001|first\n000002|second\n"
              "[SELECT code, ML_ONE_LANG(descr, 'eng') u FROM tccom001 WHERE code = '000001']\n"
              "000001|first\n"
              "[SELECT code, ML_LANG_OF(descr) u FROM tccom001 WHERE code = '000001']\n"
              "000001|eng\n")
        << r.err;
}

// CAST and CONVERT_TZ give their rows where the driver computes them; a driver that does not
// refuses the function's token with a diagnostic record, never with other rows.
TEST_F(SqlExpressionsEndToEnd, CastsAndTimeZonesGiveRowsOrTheDriversRefusal) {
    struct Case {
        const char *query;
        const char *rows;
        const char *token;
    } cases[] = {
        {"SELECT code FROM tccom001 WHERE CAST(code AS INTEGER) = 2", "000002\n", "571"},
        {"SELECT code, CAST(code AS INTEGER) + 1 u FROM tccom001 ORDER BY code",
         "000001|2\n000002|3\n", "571"},
        {"SELECT code, EXTRACT(YEAR FROM CAST(created AS TIMESTAMP)) u FROM tccom001 ORDER BY "
         "code",
         "000001|2024\n000002|2023\n", "571"},
        {"SELECT code, EXTRACT(HOUR FROM CONVERT_TZ(TIMESTAMP '2024-01-02 03:04:05', 'UTC0', "
         "'CET-1')) u FROM tccom001 WHERE code = '000001'",
         "000001|4\n", "570"},
    };
    std::vector<const char *> queries;
    for (const Case &c : cases) queries.push_back(c.query);
    const ChildResult r = RunQueries(queries);
    expect_ok(r);
    size_t at = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const std::string head = std::string("[") + c.query + "]\n";
        ASSERT_EQ(r.out.compare(at, head.size(), head), 0) << r.out.substr(at);
        at += head.size();
        const size_t end = r.out.find("\n[", at);
        const std::string got =
            r.out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at += got.size();
        if (got != c.rows)
            EXPECT_EQ(got, std::string("fetch 1002: SQLState HYC00: token ") + c.token +
                               " is not served by this driver (error 1002)\n");
    }
}

}  // namespace
