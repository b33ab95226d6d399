// SQLite identifiers as our driver writes them into its SQL: the one quoting that the store, the
// record reads and writes, the views and the SQL translation share.
#pragma once

#include <string>

namespace driver {

// `name` as an SQLite identifier: in double quotes, every '"' inside doubled, so that any name
// (an empty one included) reads back as itself.
std::string sql_identifier(const std::string &name);

}  // namespace driver
