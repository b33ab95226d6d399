// A table's columns as SQL statements number them: the columns of its dictionary in offset
// order (as DD_INFO_TABLE lists them), leaving out the two reference-count columns ("Refcntu",
// "Refcntd"), "_compnr" and "_dlock" (key and combined columns are not in the list), with a
// record-time column "rcd_utc" appended when the table has none. A column reference of a token
// string, and the columns of a table scan's result rows, use these numbers.
//
// Each column has the library's value type of its dictionary type, its number of elements (an
// array column one per element; a multi-language column one per data language, each an ML
// STRING) and the SQLite columns that store its elements (driver_store.h). The appended
// "rcd_utc" is stored nowhere: a scan delivers it as NULL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/driver/driver_dictionary.h"

namespace driver {

// Value types of the library's values, on the wire as in its value stores.
enum SqlValueType : uint16_t {
    kValInteger = 1,
    kValString = 2,
    kValReal = 4,
    kValDate = 8,
    kValTimeStamp = 16,
    kValIntervalDays = 32,
    kValIntervalSeconds = 64,
    kValRaw = 256,
    kValMlString = 512
};

struct SqlColumn {
    std::string name;      // the column name of the dictionary
    uint16_t type = 0;     // SqlValueType
    uint16_t depth = 1;    // elements; 1 for a scalar
    uint16_t element = 0;  // bytes of one element in the row image (ML: with its status byte)
    int dictionary = -1;   // index among the dictionary's columns; -1 for the appended rcd_utc
    std::vector<std::string> stored;  // the SQLite columns of its elements; empty: not stored
};

// The SQL value type of a dictionary column type (0 for a type without one).
uint16_t sql_value_type(uint8_t dictionary_type);

// The columns of a table in SQL order. Empty with *problem when a column has a type without a
// value type.
std::vector<SqlColumn> sql_columns(const DdTable &table, std::string *problem);

}  // namespace driver
