// SQL text through the exported functions against our driver, for tests that run in a child
// program of a DriverInstallationTest: the host callbacks that keep each fetched row as the images
// the engine delivered, the rows of tccom001 (code, name) stored in companies with zdb_exec_row,
// and a query runner that answers a query's rows or its error as text.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "zdb_sql.h"

namespace sqle2e {

// The host: one variable per name the engine asks for; each fetched row is kept as the images it
// received, "|" between columns; error texts are collected.
struct Host {
    std::map<std::string, sql_extvar> vars;
    std::map<sql_extvar, std::string> row;
    std::string errors;
};

inline Host &TheHost() {
    static Host host;
    return host;
}

inline sql_extvar HostCreate(const char *name, unsigned char *, void **, int, int) {
    Host &h = TheHost();
    auto found = h.vars.find(name);
    if (found != h.vars.end()) return found->second;
    const sql_extvar v = static_cast<sql_extvar>(h.vars.size() + 1);
    h.vars[name] = v;
    return v;
}
inline int HostGet(sql_extvar, void *, unsigned char *, int32_t *) {
    return -1;
}
inline int HostPut(sql_extvar var, const void *image, int, int length, int32_t *) {
    TheHost().row[var] = std::string(static_cast<const char *>(image), static_cast<size_t>(length));
    return 0;
}
inline int HostError(int, const char *text) {
    TheHost().errors += std::string(text) + "\n";
    return 0;
}

// Installs the host callbacks.
inline void InstallHost() {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(HostCreate));
    sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(HostGet));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(HostPut));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(HostError));
}

// One row of tccom001 as the tests store it.
struct CodeName {
    int company;
    const char *code;  // 6 bytes
    const char *name;  // 10 bytes
};

// Creates tccom001 in every company of `rows` and stores the rows (code and name) in session
// `session`, committed. Fails the child program on any error.
inline void StoreCodeNames(int session, const std::vector<CodeName> &rows) {
    static char code[6], name[10];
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
    REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 2, session) == 0);
    std::vector<int> created;
    for (const CodeName &row : rows) {
        bool known = false;
        for (int c : created) known = known || c == row.company;
        if (known) continue;
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, row.company) == 0);
        created.push_back(row.company);
    }
    for (const CodeName &row : rows) {
        std::memcpy(code, row.code, 6);
        std::memcpy(name, row.name, 10);
        REQUIRE(zdb_exec_row(cursor, 22, 0, row.company) == 0);
    }
    REQUIRE(zdb_exec_db(1, session) == 0);
}

// An input value: a text (host type 6) or a 32-bit integer (host type 3).
struct Input {
    const char *name;
    const char *text;  // null: the integer
    int32_t integer;
};

inline Input Text(const char *name, const char *text) {
    return Input{name, text, 0};
}
inline Input Integer(const char *name, int32_t value) {
    return Input{name, nullptr, value};
}

// Parses `text` with the sql_parse flags, binds the inputs, executes for `company` and answers
// the rows, one line each, or the step that failed with zdb_errno and the error texts.
inline std::string Query(int session, const char *text, int company, std::vector<Input> inputs = {},
                         int parseFlags = 0) {
    Host &host = TheHost();
    host.row.clear();
    host.errors.clear();
    SQLClassicHandle *h = sql_parse(text, session, parseFlags);
    if (h == nullptr) return "parse " + std::to_string(zdb_errno) + ": " + host.errors;
    for (Input &input : inputs) {
        const int failed =
            input.text != nullptr
                ? sql_bind_input(h, input.name, 6, 20, const_cast<const char **>(&input.text))
                : sql_bind_input(h, input.name, 3, 4, &input.integer);
        if (failed != 0) {
            sql_close(h);
            return "bind " + std::to_string(zdb_errno) + ": " + host.errors;
        }
    }
    std::string out;
    if (sql_exec(h, company) != 0) out = "exec " + std::to_string(zdb_errno) + ": " + host.errors;
    for (bool more = out.empty(); more;) {
        host.row.clear();
        if (sql_fetch(h) != 0) {
            if (zdb_errno != 110) out += "fetch " + std::to_string(zdb_errno) + ": " + host.errors;
            break;
        }
        std::string line;
        for (auto &column : host.row) line += (line.empty() ? "" : "|") + column.second;
        out += line + "\n";
    }
    sql_close(h);
    return out;
}

}  // namespace sqle2e
