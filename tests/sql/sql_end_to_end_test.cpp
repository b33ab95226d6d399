// SQL text through the exported functions against our driver: a program stores rows with
// zdb_exec_row in two companies, then parses, binds, executes and fetches queries over one table
// with sql_parse, sql_bind_input, sql_exec and sql_fetch; the rows reach its host variables
// through its callbacks.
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

// The host: one variable per name the engine asks for; each fetched row is written as the
// images it received, "|" between columns.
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

// Runs a query for a company with the text parameters given (name, value) and answers its rows,
// one line each, or the error.
std::string Query(int session, const char *text, int company,
                  std::vector<std::pair<const char *, const char *>> parameters = {}) {
    g_row.clear();
    g_errors.clear();
    SQLClassicHandle *h = sql_parse(text, session, 0);
    if (h == nullptr) return "parse " + std::to_string(zdb_errno) + ": " + g_errors;
    for (auto &p : parameters)
        if (sql_bind_input(h, p.first, 6, 20, &p.second) != 0)
            return "bind " + std::to_string(zdb_errno) + ": " + g_errors;
    std::string out;
    if (sql_exec(h, company) != 0) out = "exec " + std::to_string(zdb_errno) + ": " + g_errors;
    for (bool more = out.empty(); more;) {
        g_row.clear();
        if (sql_fetch(h) != 0) {
            if (zdb_errno != 110) out += "fetch " + std::to_string(zdb_errno) + ": " + g_errors;
            break;
        }
        std::string line;
        for (auto &column : g_row) line += (line.empty() ? "" : "|") + column.second;
        out += line + "\n";
    }
    sql_close(h);
    return out;
}

class SqlEndToEnd : public DriverInstallationTest {};

TEST_F(SqlEndToEnd, QueriesOverOneTableReturnTheStoredRows) {
    const ChildResult r = program([] {
        init_and_logon("sql_end_to_end");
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
        const struct {
            int company;
            const char *code;
            const char *name;
        } rows[] = {{1, "000003", "b         "},
                    {1, "000001", "a         "},
                    {1, "000002", "ab        "},
                    {2, "000007", "z         "}};
        for (int company : {1, 2}) {
            int32_t argument = 0;
            REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, company) == 0);
        }
        for (const auto &row : rows) {
            std::memcpy(code, row.code, 6);
            std::memcpy(name, row.name, 10);
            REQUIRE(zdb_exec_row(cursor, 22, 0, row.company) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(Create));
        sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(Get));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(Put));
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(Error));

        std::printf("[scan]\n%s", Query(id, "SELECT code FROM tccom001 ORDER BY code", 1).c_str());
        std::printf("[where]\n%s",
                    Query(id, "SELECT code FROM tccom001 WHERE code > :lo ORDER BY code DESC", 1,
                          {{"lo", "000001"}})
                        .c_str());
        std::printf("[names]\n%s",
                    Query(id, "SELECT name, code FROM tccom001 ORDER BY name", 1).c_str());
        std::printf(
            "[limit]\n%s",
            Query(id, "SELECT code FROM tccom001 ORDER BY code AS SET WITH 2 ROWS", 1).c_str());
        std::printf("[company 2]\n%s", Query(id, "SELECT code FROM tccom001", 2).c_str());
        std::printf("[row value]\n%s",
                    Query(id, "SELECT code FROM tccom001 WHERE {code, name} = {'000002', 'ab'}", 1)
                        .c_str());
        std::printf("[unknown column]\n%s", Query(id, "SELECT nosuch FROM tccom001", 1).c_str());
        std::printf("[unknown table]\n%s", Query(id, "SELECT code FROM nosuch", 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    // Texts order with their trailing blanks ignored; a host image of a text is padded to the
    // column.
    EXPECT_EQ(r.out,
              "[scan]\n000001\n000002\n000003\n"
              "[where]\n000003\n000002\n"
              "[names]\n000001|a         \n000002|ab        \n000003|b         \n"
              "[limit]\n000001\n000002\n"
              "[company 2]\n000007\n"
              "[row value]\n000002\n"
              "[unknown column]\n"
              "parse 302: SQLState 42I03: Unknown column 'nosuch' (error 302)\n"
              "[unknown table]\n"
              "parse 302: SQLState 42I04: Unknown table 'nosuch' (error 302)\n")
        << r.err;
}

}  // namespace
