// Result rows as a ResultSet packet carries them: a memory item of 2-bit column codes (four
// columns a byte, the first in the two highest bits; 1 NULL, 2 a value follows), then the value
// items of every column whose code is 2, by its value type: integers and dates bs4 (32-bit
// semantics), reals double, timestamps bs8 (64-bit seconds), strings memory with the text bytes
// without trailing blanks, raw memory with the element's bytes (the zero bytes the store drops
// put back), ML strings memory with the 3-letter language code then memory with the text. An
// array column has one value per element; its code is 1 only when every element is NULL (a NULL
// element of an array with values is written as 0 or an empty text).
#pragma once

#include <string>
#include <vector>

#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_writer.h"

struct sqlite3_stmt;

namespace driver {

// Appends the current row of `st` (stepped to SQLITE_ROW) as laid out by `columns`. `languages`
// are the data-language codes of the connection, in the order of an ML column's elements. Throws
// std::bad_alloc when memory runs out; `out` may then end with part of the row, which the caller
// cuts off (or throws away with its writer).
void write_result_row(sqlite3_stmt *st, const std::vector<ResultColumn> &columns,
                      const std::vector<std::string> &languages, TokenWriter *out);

}  // namespace driver
