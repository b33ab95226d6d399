// Queries over the key columns of a table ("_index" and the key's number) and over whole
// arrays, given as SQL text to the library and run by our driver: the library writes a key
// column as the row of the key's columns, cut to the shorter row when it is compared with a row
// of another length, and orders by a key as by its columns; the driver must give the rows the
// library's comparisons give (texts equal without their trailing blanks, a shorter text padded
// with blanks when ordered, arrays equal element by element).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/driver_installation.h"
#include "zdb_api.h"
#include "zdb_sql.h"

using namespace zdbtest;

namespace {

// The host: one variable per name the engine asks for; a fetched row is noted by the image of
// its first column.
std::map<std::string, sql_extvar> g_vars;
std::map<sql_extvar, std::string> g_row;
std::string g_errors;

sql_extvar Create(const char *name, unsigned char *, void **, int, int) {
    auto found = g_vars.find(name);
    if (found != g_vars.end()) return found->second;
    const sql_extvar v = static_cast<sql_extvar>(g_vars.size() + 1);
    g_vars[name] = v;
    return v;
}
int Get(sql_extvar, void *, unsigned char *, int32_t *) {
    return -1;
}
int Put(sql_extvar var, const void *image, int, int length, int32_t *) {
    g_row[var] = std::string(static_cast<const char *>(image), static_cast<size_t>(length));
    return 0;
}
int Error(int, const char *text) {
    g_errors += std::string(text) + "\n";
    return 0;
}

// The rows of a query of company 1, one line each, or its error; `code` binds :code when the
// query has it.
std::string Query(int session, const std::string &text, const char *code) {
    g_errors.clear();
    SQLClassicHandle *h = sql_parse(text.c_str(), session, 0);
    if (h == nullptr) return "parse " + std::to_string(zdb_errno) + ": " + g_errors;
    if (text.find(":code") != std::string::npos && sql_bind_input(h, "code", 6, 6, &code) != 0) {
        sql_close(h);
        return "bind " + std::to_string(zdb_errno) + ": " + g_errors;
    }
    std::string out;
    if (sql_exec(h, 1) != 0) out = "exec " + std::to_string(zdb_errno) + ": " + g_errors;
    // The end of the rows is 110, or 111 when there were none.
    for (bool more = out.empty(); more;) {
        g_row.clear();
        if (sql_fetch(h) != 0) {
            if (zdb_errno != 110 && zdb_errno != 111)
                out += "fetch " + std::to_string(zdb_errno) + ": " + g_errors;
            break;
        }
        out += (g_row.empty() ? std::string() : g_row.begin()->second) + "\n";
    }
    sql_close(h);
    return out;
}

// The query with which a scan by key 2 goes on after the row ("ab", "000002"), with its values
// as parameters :1 to :3: its next three rows.
std::string Scan(int session) {
    g_errors.clear();
    SQLClassicHandle *h = sql_parse(
        "SELECT code, name FROM tccom001 WHERE tccom001._index2 > { :1, :2 } OR "
        "( tccom001._index2 = { :1, :2 } AND tccom001._index1 > {:3 } ) "
        "ORDER BY  tccom001.name ASC,  tccom001.code ASC AS SET WITH 3 ROWS",
        session, 0);
    if (h == nullptr) return "parse " + std::to_string(zdb_errno) + ": " + g_errors;
    const char *values[] = {"ab", "000002", "000002"};
    const char *names[] = {"1", "2", "3"};
    for (int i = 0; i < 3; ++i)
        if (sql_bind_input(h, names[i], 6, 10, &values[i]) != 0) {
            sql_close(h);
            return "bind " + std::to_string(zdb_errno) + ": " + g_errors;
        }
    std::string out;
    if (sql_exec(h, 1) != 0) out = "exec " + std::to_string(zdb_errno) + ": " + g_errors;
    for (bool more = out.empty(); more;) {
        g_row.clear();
        if (sql_fetch(h) != 0) {
            if (zdb_errno != 110 && zdb_errno != 111)
                out += "fetch " + std::to_string(zdb_errno) + ": " + g_errors;
            break;
        }
        out += (g_row.empty() ? std::string() : g_row.begin()->second) + "\n";
    }
    sql_close(h);
    return out;
}

class DriverSqlKeys : public DriverInstallationTest {};

}  // namespace

// tccom001 has key 1 (code) and key 2 (name, code, duplicates allowed). The names "a", "a<tab>",
// "ab" twice and "b": "a<tab>" orders before "a" (a shorter text is padded with blanks).
TEST_F(DriverSqlKeys, KeyColumnsAndArraysGiveTheLibrarysRows) {
    struct Case {
        const char *query;
        const char *rows;
    };
    const std::string select = "SELECT code, name FROM tccom001 WHERE ";
    const std::vector<Case> cases = {
        {"tccom001._index1 > {'000002'} ORDER BY _index1", "000003\n000004\n000006\n"},
        {"_index1 > {:code} ORDER BY _index1 DESC", "000006\n000004\n000003\n"},
        {"_index2 > {'ab', '000002'} ORDER BY _index2", "000004\n000003\n"},
        // A shorter row compares the key's first columns only.
        {"_index2 > {'ab'} ORDER BY _index2", "000003\n"},
        {"_index2 <= {'ab'} ORDER BY _index2 DESC", "000004\n000002\n000001\n000006\n"},
        // ... and a longer one is cut to the key's columns.
        {"_index2 < {'a', '000009', 'more'} ORDER BY _index2", "000006\n000001\n"},
        // Trailing blanks do not count; a tab sorts before the end of a text.
        {"_index2 >= {'ab   '} ORDER BY _index2", "000002\n000004\n000003\n"},
        {"_index2 < {'a'} ORDER BY _index2", "000006\n"},
        {"_index2 = {'ab ', '000004'}", "000004\n"},
        // The continuation of a scan after a row of key 2.
        {"_index2 > {'ab', '000002'} OR (_index2 = {'ab', '000002'} AND _index1 > {'000001'}) "
         "ORDER BY _index2, _index1",
         "000002\n000004\n000003\n"},
        {"_index2 > {'a'} ORDER BY _index2 DESC AS SET WITH 2 ROWS", "000003\n000004\n"},
        // Whole arrays are equal element by element.
        {"nums = nums ORDER BY code", "000001\n000002\n000003\n000004\n000006\n"},
        {"nums <> nums", ""},
    };
    const ChildResult r = program([&] {
        init_and_logon("driver_sql_keys");
        const int id = zdb_start_session("s");
        char code[6], name[10];
        zdb_column_desc d[2] = {};
        d[0].variable = code;
        d[0].size = 6;
        d[0].depth = 1;
        d[0].type = 6;
        std::strcpy(d[0].column, "tccom001.code");
        d[1].variable = name;
        d[1].size = 10;
        d[1].depth = 1;
        d[1].type = 6;
        std::strcpy(d[1].column, "tccom001.name");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 2, id) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        const char *const rows[][2] = {{"000003", "b         "},
                                       {"000001", "a         "},
                                       {"000004", "ab        "},
                                       {"000002", "ab        "},
                                       {"000006", "a\t        "}};
        for (const auto &row : rows) {
            std::memcpy(code, row[0], 6);
            std::memcpy(name, row[1], 10);
            REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(Create));
        sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(Get));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(Put));
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(Error));
        for (const Case &c : cases)
            std::printf("[%s]\n%s", c.query, Query(id, select + c.query, "000002").c_str());
        std::printf("[scan]\n%s", Scan(id).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string want;
    for (const Case &c : cases) want += std::string("[") + c.query + "]\n" + c.rows;
    want += "[scan]\n000004\n000003\n";
    EXPECT_EQ(r.out, want) << r.err;
}
