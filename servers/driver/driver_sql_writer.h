// The SQL writer: a row-source tree (driver_sql_tree.h) translated into one SQLite SELECT per
// query block, with the layout of the result columns the statement delivers (each a value type,
// a number of elements and the SELECT columns that hold them).
//
// A table scan selects every column of the table in SQL order (driver_sql_schema.h) from the
// table's SQLite table of its physical company; index hints with an order (50 ascending, 51
// descending) order the rows by the parts of the first hinted key. The row sources above it are
// written into the same SELECT by substitution (driver_sql_expr.h): a filter adds its condition
// to the WHERE clause, a sort replaces the ORDER BY terms (texts in the collation TSS, an array
// by the element of the key's language, a multi-language one by that element's text; NULLs
// after data, that is last ascending and first descending, as the library's ORDER BY places
// them), a
// projection replaces the result values (DISTINCT comparing texts in TSS), hints change nothing;
// below a DISTINCT projection the input becomes a subquery. A tree this writer cannot translate
// is refused, never guessed at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "servers/driver/driver_dictionary.h"
#include "servers/driver/driver_sql_expr.h"
#include "servers/driver/driver_sql_schema.h"
#include "servers/driver/driver_sql_tree.h"

namespace driver {

// A table as the translation sees it: its dictionary (borrowed), its SQLite table and its
// columns in SQL order.
struct ScanTable {
    const DdTable *dictionary = nullptr;
    std::string sqlite_name;
    std::vector<SqlColumn> columns;
};

// A result column: its value type, its elements (1 for a scalar), the row-image bytes of one
// element, and the SELECT columns of its elements (`count` from `first`; 0: the value is NULL).
struct ResultColumn {
    uint16_t type = 0;
    uint16_t depth = 1;
    uint16_t element = 0;
    int first = 0;
    int count = 0;
};

// One SELECT: its result values, the FROM clause, the WHERE conditions and the ORDER BY terms.
struct QueryBlock {
    std::vector<SqlValue> values;
    std::string from;
    std::vector<std::string> where;
    std::vector<std::string> order_by;
    bool distinct = false;
};

// A translated statement. `failure`: the failure ("SSSSS:NNN text", driver_sql_functions.h)
// that every execution of the statement gives before any row, whatever the rows: a constant
// LIKE pattern that does not compile (driver_sql_like.h); empty for none.
struct Translation {
    std::string sql;
    std::vector<ResultColumn> columns;
    std::string failure;
};

// Finds the table of a scan node; null when it has none (the caller has made sure it has).
using TableResolver = std::function<const ScanTable *(const RsNode &scan)>;

// The SELECT text of a block; with `aliases` its result columns are named c0, c1, ...
std::string write_select(const QueryBlock &block, bool aliases = false);

// The result columns of a block's values.
std::vector<ResultColumn> result_columns(const QueryBlock &block);

// An SQL identifier in double quotes (inner quotes doubled).
std::string sql_identifier(const std::string &name);

// Translates a tree into *out (out->failure set as its comment says): kNone, or kNotServed /
// kMalformed with *why. `languages` are the
// data-language codes of the connection, in the order of a multi-language column's elements.
TreeError translate_query(const RsNode &root, const TableResolver &tables,
                          const std::vector<std::string> &languages, Translation *out,
                          std::string *why);

}  // namespace driver
