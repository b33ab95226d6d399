// The dictionary's column types as our driver stores them: the one map from a dictionary type
// code to what the driver makes of it (its SQLite column type, the kind of its values and the
// bytes of one element of a number), which the store, the record reads and writes, the update
// entries and the SQL translation share.
#pragma once

#include <cstdint>

namespace driver {

// The column type codes of the dictionary the library sends.
enum DictType : uint8_t {
    kDictByte = 1,       // 1 byte unsigned
    kDictShort = 2,      // 2 bytes big-endian
    kDictLong = 3,       // 4 bytes big-endian
    kDictFloat = 4,      // IEEE single
    kDictDouble = 5,     // IEEE double
    kDictString = 6,     // single-byte text, blank-padded
    kDictDate = 7,       // day number, 4 bytes big-endian
    kDictUtc = 8,        // UTC time, 4 bytes big-endian
    kDictTextNum = 9,    // text number, 4 bytes big-endian
    kDictV = 10,         // 4 bytes big-endian
    kDictEnum = 11,      // 1 byte unsigned
    kDictSet = 12,       // 4 bytes big-endian, one bit per element
    kDictCombined = 13,  // no storage of its own: its parts are stored
    kDictMbString = 14,  // text in the internal multibyte form
    kDictRaw = 15,       // raw bytes
};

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
