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

}  // namespace classice2e
