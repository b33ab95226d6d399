// SQL text through the exported functions against our driver, for tests that run in a child
// program of a DriverInstallationTest (support/driver_installation.h): a host whose callbacks keep
// one external variable per name the engine asks for and record the images of the row being
// fetched, the rows of tccom001 (code, name) stored in companies with zdb_exec_row, and a runner
// of one query that answers its rows or the step that failed. Everything here runs inside the
// test's program (a child process); a failed set-up step ends that program (REQUIRE).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "zdb_sql.h"

namespace zdbtest::sqle2e {

// One value as the engine handed it to the put-value callback: its host type, the number of
// images (a column's depth) and their bytes, one image after the other.
struct Image {
    int hostType = 0;
    int count = 1;
    std::string bytes;
};

// The host: its variables by name, the images of the row being fetched by variable, and the
// error texts of the statement, one line each.
struct HostState {
    std::map<std::string, sql_extvar> vars;
    std::map<sql_extvar, Image> row;
    std::string errors;
};

inline HostState &Host() {
    static HostState state;
    return state;
}

// The create-variable callback: the variable already made for `name`, or a new one.
inline sql_extvar Create(const char *name, unsigned char *, void **, int, int) {
    HostState &h = Host();
    auto found = h.vars.find(name);
    if (found != h.vars.end()) return found->second;
    const sql_extvar v = static_cast<sql_extvar>(h.vars.size() + 1);
    h.vars[name] = v;
    return v;
}

// The get-value callback: the host has no values to give.
inline int Get(sql_extvar, void *, unsigned char *, int32_t *) {
    return -1;
}

// The put-value callback: keeps the `length` bytes at `image` for `var`, with their type and
// count (depth[0] when it is above 1).
inline int Put(sql_extvar var, const void *image, int hostType, int length, int32_t *depth) {
    Image &kept = Host().row[var];
    kept.hostType = hostType;
    kept.count = depth != nullptr && depth[0] > 1 ? depth[0] : 1;
    kept.bytes.assign(static_cast<const char *>(image), static_cast<size_t>(length));
    return 0;
}

// The error callback: adds `text` as a line to the statement's error texts.
inline int Error(int, const char *text) {
    Host().errors += std::string(text) + "\n";
    return 0;
}

// Installs the callbacks above.
inline void InstallHost() {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(Create));
    sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(Get));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(Put));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(Error));
}

// The name of host variable `var`, or "?".
inline std::string VarName(sql_extvar var) {
    for (const auto &v : Host().vars)
        if (v.second == var) return v.first;
    return "?";
}

// `size` bytes at `at` as text: a printable ASCII byte as itself, any other as "\xNN".
inline std::string EscapedBytes(const unsigned char *at, size_t size) {
    std::string text;
    for (size_t b = 0; b < size; ++b) {
        if (at[b] >= 0x20 && at[b] < 0x7F) {
            text += static_cast<char>(at[b]);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", at[b]);
            text += buffer;
        }
    }
    return text;
}

// Every byte of `image` as EscapedBytes writes it, whatever its type.
inline std::string Escaped(const Image &image) {
    return EscapedBytes(reinterpret_cast<const unsigned char *>(image.bytes.data()),
                        image.bytes.size());
}

// `image` by its type: a 32-bit big-endian integer (host types 3, 7 and 8) and a little-endian
// double (5) in decimal, a text (6) as EscapedBytes writes it, anything else as hexadecimal bytes
// after its type ("t15:0AFF"). Several images are joined by ",".
inline std::string Typed(const Image &image) {
    const int count = image.count > 1 ? image.count : 1;
    const size_t size = image.bytes.size() / static_cast<size_t>(count);
    const auto *bytes = reinterpret_cast<const unsigned char *>(image.bytes.data());
    std::string text;
    for (int i = 0; i < count; ++i) {
        const unsigned char *at = bytes + static_cast<size_t>(i) * size;
        if (i > 0) text += ",";
        char buffer[64];
        const int type = image.hostType;
        if ((type == 3 || type == 7 || type == 8) && size == 4) {
            const uint32_t v = static_cast<uint32_t>(at[0]) << 24 |
                               static_cast<uint32_t>(at[1]) << 16 |
                               static_cast<uint32_t>(at[2]) << 8 | at[3];
            text += std::to_string(static_cast<int32_t>(v));
        } else if (type == 5 && size == 8) {
            double v;
            std::memcpy(&v, at, 8);
            std::snprintf(buffer, sizeof buffer, "%g", v);
            text += buffer;
        } else if (type == 6) {
            text += EscapedBytes(at, size);
        } else {
            text += "t" + std::to_string(type) + ":";
            for (size_t b = 0; b < size; ++b) {
                std::snprintf(buffer, sizeof buffer, "%02X", at[b]);
                text += buffer;
            }
        }
    }
    return text;
}

// An input value: a text of `length` bytes (host type 6) or a 32-bit integer (host type 3).
struct Input {
    const char *name;
    const char *text;  // null: the integer
    int32_t integer = 0;
    int length = 20;
};

inline Input Text(const char *name, const char *text, int length = 20) {
    return Input{name, text, 0, length};
}
inline Input Integer(const char *name, int32_t value) {
    return Input{name, nullptr, value, 4};
}

// One column of a fetched row: the name of its host variable and its value.
struct Column {
    std::string name;
    Image image;
};

// What a query gave: its rows, each with its columns in the order their variables were made, and
// after them, where a step failed, "<step> <zdb_errno>: <error texts>".
struct Outcome {
    std::vector<std::vector<Column>> rows;
    std::string failure;
};

// Parses `text` with the sql_parse flags, binds the inputs, executes for `company` and fetches
// every row. The rows end at zdb_errno 110, or 111 before the first row; any other failure of a
// step ends the run and is kept in the outcome. The handle is closed in every case.
inline Outcome Run(int session, const char *text, int company, std::vector<Input> inputs = {},
                   int parseFlags = 0) {
    HostState &host = Host();
    host.row.clear();
    host.errors.clear();
    Outcome outcome;
    SQLClassicHandle *h = sql_parse(text, session, parseFlags);
    if (h == nullptr) {
        outcome.failure = "parse " + std::to_string(zdb_errno) + ": " + host.errors;
        return outcome;
    }
    for (Input &input : inputs) {
        const int failed = input.text != nullptr
                               ? sql_bind_input(h, input.name, 6, input.length,
                                                const_cast<const char **>(&input.text))
                               : sql_bind_input(h, input.name, 3, 4, &input.integer);
        if (failed != 0) {
            sql_close(h);
            outcome.failure = "bind " + std::to_string(zdb_errno) + ": " + host.errors;
            return outcome;
        }
    }
    if (sql_exec(h, company) != 0)
        outcome.failure = "exec " + std::to_string(zdb_errno) + ": " + host.errors;
    for (bool more = outcome.failure.empty(); more;) {
        host.row.clear();
        if (sql_fetch(h) != 0) {
            const bool end = zdb_errno == 110 || (zdb_errno == 111 && outcome.rows.empty());
            if (!end) outcome.failure = "fetch " + std::to_string(zdb_errno) + ": " + host.errors;
            break;
        }
        std::vector<Column> columns;
        for (auto &column : host.row)
            columns.push_back(Column{VarName(column.first), column.second});
        outcome.rows.push_back(std::move(columns));
    }
    sql_close(h);
    return outcome;
}

// The rows of `outcome`, one line each, each column as `show` writes it with "|" between them,
// then its failure.
template <typename Show>
std::string Lines(const Outcome &outcome, Show show) {
    std::string out;
    for (const auto &columns : outcome.rows) {
        std::string line;
        for (const Column &column : columns) line += (line.empty() ? "" : "|") + show(column);
        out += line + "\n";
    }
    return out + outcome.failure;
}

// Runs a query as Run does and answers its rows as Lines writes them, each value Typed.
inline std::string Query(int session, const char *text, int company, std::vector<Input> inputs = {},
                         int parseFlags = 0) {
    return Lines(Run(session, text, company, std::move(inputs), parseFlags),
                 [](const Column &c) { return Typed(c.image); });
}

// Runs a query as Run does and answers its rows as Lines writes them, each column as
// "<variable>=<bytes>", the bytes Escaped.
inline std::string NamedQuery(int session, const char *text, int company) {
    return Lines(Run(session, text, company),
                 [](const Column &c) { return c.name + "=" + Escaped(c.image); });
}

// The binding of a single text column (type 6, depth 1) of `size` bytes to `buffer`, which must
// outlive the cursor opened with it.
inline zdb_column_desc TextColumn(char *buffer, uint16_t size, const char *column) {
    zdb_column_desc d = {};
    d.variable = buffer;
    d.size = size;
    d.depth = 1;
    d.type = 6;
    std::snprintf(d.column, sizeof d.column, "%s", column);
    return d;
}

// One row of tccom001 as the tests store it.
struct CodeName {
    int company;
    const char *code;  // 6 bytes
    const char *name;  // 10 bytes
};

// Creates tccom001 in every company of `rows` and stores the rows (code and name; the other
// columns keep their defaults) in session `session`, committed. Ends the program on any error.
inline void StoreCodeNames(int session, const std::vector<CodeName> &rows) {
    // The cursor stays open after the call: its buffers must outlive it.
    static char code[6], name[10];
    zdb_column_desc d[2] = {TextColumn(code, 6, "tccom001.code"),
                            TextColumn(name, 10, "tccom001.name")};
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

}  // namespace zdbtest::sqle2e
