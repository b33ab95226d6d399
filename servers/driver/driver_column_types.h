// The dictionary's column types as our driver stores them: what the driver makes of a type code
// (its SQLite column type, the kind of its values and the bytes of one element of a number), which
// the store, the record reads and writes, the update entries and the SQL translation share. The
// kinds and widths are the library's own map (dbclient/dd_value_kinds.h); the driver adds the
// SQLite column type of each kind.
#pragma once

#include <cstdint>

#include "dbclient/dd_value_kinds.h"

namespace driver {

// The type code of a UTC time, the type of every table's record-time column.
constexpr uint8_t kDictUtc = DD_TYPE_UTC;

// What the values of a dictionary type are.
enum class ValueKind : uint8_t {
    none,       // a type without storage of its own, or an unknown code
    integer,    // whole numbers (byte, short, long, text number, v, enumeration, set)
    real,       // floating-point numbers
    text,       // blank-padded text
    date,       // a day number
    timestamp,  // a UTC time
    bytes,      // raw bytes
};

struct DictTypeInfo {
    ValueKind kind;
    // The SQLite column type ("INTEGER", "REAL", "TEXT", "BLOB"); null for kind none.
    const char *sqlite_type;
    // The bytes of one element of a number (1, 2, 4 or 8); 0 for texts and bytes, whose elements
    // have any size; -1 for kind none.
    int width;
};

// What the driver makes of dictionary type `type`; an unknown code gives kind none.
const DictTypeInfo &dict_type_info(uint8_t type);

}  // namespace driver
