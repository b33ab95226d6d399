// Host helpers of the classic end-to-end tests: a classic (or SQL-engine) statement run through
// the host program of the SQL end-to-end tests, its rows printed under a label, and the counting
// of a part in a trace.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

namespace classice2e {

// In the program: runs `text` in `session` for `company` with `values` bound, in the parse mode
// set by he_set_parse_mode: its rows, one a line ('|' between columns), then "end <zdb_errno>",
// or the step that failed with its error.
inline std::string Query(int session, const char *text, int company,
                         std::vector<he_value> values = {}) {
    char out[8192];
    he_query(text, session, company, values.data(), static_cast<int>(values.size()), out,
             sizeof out);
    return out;
}

// In the program: prints "[label]" and the text.
inline void Show(const char *label, const std::string &text) {
    std::printf("[%s]\n%s", label, text.c_str());
}

// How often `part` occurs in `text`.
inline size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The same query in the SQL engine's dialect and in the classic one.
struct Twin {
    const char *sql;
    const char *classic;
};

// The third table of the tests over two drivers (tccom007 with one driver, its twin tccom008
// with the other): the partners of tccom006's rows by name (two of "a"), one of no partner; six
// rows, more than the driver's batch of five.
inline const std::vector<sqle2e::Row> &ThirdRows() {
    static const std::vector<sqle2e::Row> rows = {
        {1, "T1", "z", 1, 1, 1.0, 1.0f, 738001, 1, 0x01u, {7, 7, 7}},
        {1, "T2", "ab", 2, 2, 2.0, 2.0f, 738002, 2, 0x02u, {8, 8, 8}},
        {1, "T3", "a", 3, 3, 3.0, 3.0f, 738003, 3, 0x03u, {9, 9, 9}},
        {1, "T4", "a", 9, 4, 4.0, 4.0f, 738004, 4, 0x04u, {1, 1, 1}},
        {1, "T5", "none", 7, 5, 5.0, 5.0f, 738005, 5, 0x05u, {2, 2, 2}},
        {1, "T6", "b", 6, 6, 6.0, 6.0f, 738006, 6, 0x06u, {3, 3, 3}},
    };
    return rows;
}

}  // namespace classice2e
