// SQL text through the exported functions against our driver, for test programs that run one
// installation per test (DriverInstallationTest): a host whose callbacks keep one variable per
// name the engine asks for and record the images each fetched row writes, a runner of one query
// that answers its rows or its error, and the rows of tccom001 stored with zdb_exec_row.
// Everything here runs inside the test's program (a child process).
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/driver_installation.h"
#include "zdb_api.h"
#include "zdb_sql.h"

namespace zdbtest::sqlhost {

// The host's variables by name and the images of the row being fetched, by variable.
struct HostState {
    std::map<std::string, sql_extvar> vars;
    std::map<sql_extvar, std::string> row;
    std::string errors;
};

inline HostState &Host() {
    static HostState state;
    return state;
}

inline sql_extvar CreateVar(const char *name, unsigned char *, void **, int, int) {
    auto found = Host().vars.find(name);
    if (found != Host().vars.end()) return found->second;
    const sql_extvar v = static_cast<sql_extvar>(Host().vars.size() + 1);
    Host().vars[name] = v;
    return v;
}
inline int GetVar(sql_extvar, void *, unsigned char *, int32_t *) {
    return -1;
}
// Keeps the image as text; a byte outside printable ASCII is written \xHH.
inline int PutVar(sql_extvar var, const void *image, int, int length, int32_t *) {
    std::string text;
    const auto *bytes = static_cast<const unsigned char *>(image);
    for (int i = 0; i < length; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            text += static_cast<char>(bytes[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
            text += hex;
        }
    }
    Host().row[var] = text;
    return 0;
}
inline int ErrorText(int, const char *text) {
    Host().errors += std::string(text) + "\n";
    return 0;
}

// Installs the host's callbacks.
inline void InstallHost() {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateVar));
    sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(GetVar));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutVar));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(ErrorText));
}

// The name of host variable `var`, or "?".
inline std::string VarName(sql_extvar var) {
    for (const auto &v : Host().vars)
        if (v.second == var) return v.first;
    return "?";
}

// Runs `text` for `company` with the text parameters given (name, value) and answers its rows,
// one line each, the columns' images joined by "|" in the order their variables were made, each
// written "name=image" when `named`; or the failing step with zdb_errno and the error texts.
inline std::string Query(int session, const char *text, int company,
                         std::vector<std::pair<const char *, const char *>> parameters = {},
                         bool named = false) {
    HostState &h = Host();
    h.row.clear();
    h.errors.clear();
    SQLClassicHandle *handle = sql_parse(text, session, 0);
    if (handle == nullptr) return "parse " + std::to_string(zdb_errno) + ": " + h.errors;
    for (auto &p : parameters)
        if (sql_bind_input(handle, p.first, 6, 20, &p.second) != 0) {
            sql_close(handle);
            return "bind " + std::to_string(zdb_errno) + ": " + h.errors;
        }
    std::string out;
    if (sql_exec(handle, company) != 0) out = "exec " + std::to_string(zdb_errno) + ": " + h.errors;
    for (bool more = out.empty(); more;) {
        h.row.clear();
        if (sql_fetch(handle) != 0) {
            if (zdb_errno != 110) out += "fetch " + std::to_string(zdb_errno) + ": " + h.errors;
            break;
        }
        std::string line;
        for (auto &column : h.row) {
            if (!line.empty()) line += "|";
            if (named) line += VarName(column.first) + "=";
            line += column.second;
        }
        out += line + "\n";
    }
    sql_close(handle);
    return out;
}

// One stored row of tccom001: company, code (6 characters) and name (10 characters).
struct CustomerRow {
    int company;
    const char *code;
    const char *name;
};

// Creates tccom001 in the companies of `rows` and stores the rows (code and name; the other
// columns keep their defaults), then commits. Stops the program on a failure. Returns the
// session.
inline int StoreCustomers(const std::vector<CustomerRow> &rows) {
    const int session = zdb_start_session("s");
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
    REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 2, session) == 0);
    std::vector<int> created;
    for (const CustomerRow &row : rows) {
        bool known = false;
        for (int c : created) known = known || c == row.company;
        if (!known) {
            int32_t argument = 0;
            REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, row.company) == 0);
            created.push_back(row.company);
        }
        std::memcpy(code, row.code, 6);
        std::memcpy(name, row.name, 10);
        REQUIRE(zdb_exec_row(cursor, 22, 0, row.company) == 0);
    }
    REQUIRE(zdb_exec_db(1, session) == 0);
    return session;
}

}  // namespace zdbtest::sqlhost
