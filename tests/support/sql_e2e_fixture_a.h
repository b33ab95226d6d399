// A host program for SQL text run through the exported functions against our driver: callbacks
// that hand out one external variable per name and write each fetched row as text, and Query,
// which parses, binds, executes and fetches one statement and answers its rows or its error.
// For tests that run in a child process of DriverInstallationTest (support/driver_installation.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zdb_api.h"
#include "zdb_sql.h"

namespace sqle2e {

// One variable per name the engine asks for; the images of the row being fetched, as text, per
// variable; the error texts of the statement.
inline std::map<std::string, sql_extvar> &Vars() {
    static std::map<std::string, sql_extvar> vars;
    return vars;
}
inline std::map<sql_extvar, std::string> &Row() {
    static std::map<sql_extvar, std::string> row;
    return row;
}
inline std::string &Errors() {
    static std::string errors;
    return errors;
}

inline sql_extvar Create(const char *name, unsigned char *, void **, int, int) {
    auto found = Vars().find(name);
    if (found != Vars().end()) return found->second;
    const sql_extvar v = static_cast<sql_extvar>(Vars().size() + 1);
    Vars()[name] = v;
    return v;
}

inline int Get(sql_extvar, void *, unsigned char *, int32_t *) {
    return -1;
}

// An image as text: a 32-bit big-endian integer (host types 3, 7 and 8) and a little-endian
// double (5) in decimal, a text (6) as its bytes (a byte that is not printable ASCII as "\xNN"),
// anything else as hexadecimal bytes after its type ("t15:0AFF"). Several images are joined by
// ",".
inline int Put(sql_extvar var, const void *image, int hostType, int length, int32_t *depth) {
    const int count = depth != nullptr && depth[0] > 1 ? depth[0] : 1;
    const int size = length / count;
    const auto *bytes = static_cast<const unsigned char *>(image);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const unsigned char *at = bytes + static_cast<size_t>(i) * static_cast<size_t>(size);
        if (i > 0) text += ",";
        char buffer[64];
        if ((hostType == 3 || hostType == 7 || hostType == 8) && size == 4) {
            const uint32_t v = static_cast<uint32_t>(at[0]) << 24 |
                               static_cast<uint32_t>(at[1]) << 16 |
                               static_cast<uint32_t>(at[2]) << 8 | at[3];
            text += std::to_string(static_cast<int32_t>(v));
        } else if (hostType == 5 && size == 8) {
            double v;
            std::memcpy(&v, at, 8);
            std::snprintf(buffer, sizeof buffer, "%g", v);
            text += buffer;
        } else if (hostType == 6) {
            for (int b = 0; b < size; ++b) {
                if (at[b] >= 0x20 && at[b] < 0x7F) {
                    text += static_cast<char>(at[b]);
                } else {
                    std::snprintf(buffer, sizeof buffer, "\\x%02X", at[b]);
                    text += buffer;
                }
            }
        } else {
            text += "t" + std::to_string(hostType) + ":";
            for (int b = 0; b < size; ++b) {
                std::snprintf(buffer, sizeof buffer, "%02X", at[b]);
                text += buffer;
            }
        }
    }
    Row()[var] = text;
    return 0;
}

inline int Error(int, const char *text) {
    Errors() += std::string(text) + "\n";
    return 0;
}

// Installs the callbacks above.
inline void InstallHost() {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(Create));
    sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(Get));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(Put));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(Error));
}

// Runs a query for a company with the text parameters given (name, value) and answers its rows,
// one line each with "|" between the columns (in the order their variables were made), or the
// failing step with zdb_errno and the error texts. `flags` are sql_parse's (SQL_PARSE_MODE_10:
// the ansi parse mode).
inline std::string Query(int session, const char *text, int company,
                         std::vector<std::pair<const char *, const char *>> parameters = {},
                         int flags = 0) {
    Row().clear();
    Errors().clear();
    SQLClassicHandle *h = sql_parse(text, session, flags);
    if (h == nullptr) return "parse " + std::to_string(zdb_errno) + ": " + Errors();
    for (auto &p : parameters)
        if (sql_bind_input(h, p.first, 6, 20, &p.second) != 0) {
            sql_close(h);
            return "bind " + std::to_string(zdb_errno) + ": " + Errors();
        }
    std::string out;
    if (sql_exec(h, company) != 0) out = "exec " + std::to_string(zdb_errno) + ": " + Errors();
    for (bool more = out.empty(); more;) {
        Row().clear();
        if (sql_fetch(h) != 0) {
            if (zdb_errno != 110) out += "fetch " + std::to_string(zdb_errno) + ": " + Errors();
            break;
        }
        std::string line;
        for (auto &column : Row()) line += (line.empty() ? "" : "|") + column.second;
        out += line + "\n";
    }
    sql_close(h);
    return out;
}

}  // namespace sqle2e
