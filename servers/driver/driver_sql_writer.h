// The SQL writer: a row-source tree (driver_sql_tree.h) translated into one SQLite SELECT per
// query block, with the layout of the result columns the statement delivers (each a value type,
// a number of elements and the SELECT columns that hold them).
//
// A table scan selects every column of the table in SQL order (driver_sql_schema.h) from the
// table's SQLite table of its physical company; index hints with an order (50 ascending, 51
// descending) order the rows by the parts of the first hinted key. A tree this writer cannot
// translate is refused, never guessed at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "servers/driver/driver_dictionary.h"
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

// One SELECT: its result expressions, the result columns they make up, the FROM clause and the
// ORDER BY terms.
struct QueryBlock {
    std::vector<std::string> select;
    std::vector<ResultColumn> columns;
    std::string from;
    std::vector<std::string> order_by;
};

// A translated statement.
struct Translation {
    std::string sql;
    std::vector<ResultColumn> columns;
};

// Finds the table of a scan node; null when it has none (the caller has made sure it has).
using TableResolver = std::function<const ScanTable *(const RsNode &scan)>;

// The SELECT text of a block.
std::string write_select(const QueryBlock &block);

// An SQL identifier in double quotes (inner quotes doubled).
std::string sql_identifier(const std::string &name);

// Translates a tree into *out: kNone, or kNotServed / kMalformed with *why.
TreeError translate_query(const RsNode &root, const TableResolver &tables, Translation *out,
                          std::string *why);

}  // namespace driver
