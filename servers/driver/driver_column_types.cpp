// The map from the dictionary's column types to what our driver stores.
#include "servers/driver/driver_column_types.h"

namespace driver {

namespace {

constexpr DictTypeInfo kNone = {ValueKind::none, nullptr, -1};

// Indexed by the type code.
constexpr DictTypeInfo kTypes[] = {
    kNone,                                 // 0
    {ValueKind::integer, "INTEGER", 1},    // kDictByte
    {ValueKind::integer, "INTEGER", 2},    // kDictShort
    {ValueKind::integer, "INTEGER", 4},    // kDictLong
    {ValueKind::real, "REAL", 4},          // kDictFloat
    {ValueKind::real, "REAL", 8},          // kDictDouble
    {ValueKind::text, "TEXT", 0},          // kDictString
    {ValueKind::date, "INTEGER", 4},       // kDictDate
    {ValueKind::timestamp, "INTEGER", 4},  // kDictUtc
    {ValueKind::integer, "INTEGER", 4},    // kDictTextNum
    {ValueKind::integer, "INTEGER", 4},    // kDictV
    {ValueKind::integer, "INTEGER", 1},    // kDictEnum
    {ValueKind::integer, "INTEGER", 4},    // kDictSet
    kNone,                                 // kDictCombined
    {ValueKind::text, "TEXT", 0},          // kDictMbString
    {ValueKind::bytes, "BLOB", 0},         // kDictRaw
};

}  // namespace

const DictTypeInfo &dict_type_info(uint8_t type) {
    return type < sizeof kTypes / sizeof kTypes[0] ? kTypes[type] : kNone;
}

}  // namespace driver
