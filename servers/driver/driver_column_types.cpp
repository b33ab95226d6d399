// The map from the dictionary's column types to what our driver stores: the library's kinds and
// widths, each kind with its SQLite column type.
#include "servers/driver/driver_column_types.h"

namespace driver {

namespace {

constexpr DictTypeInfo driver_info(const DdTypeInfo &info) {
    switch (info.kind) {
        case DdValueKind::integer:
            return {ValueKind::integer, "INTEGER", info.width};
        case DdValueKind::real:
            return {ValueKind::real, "REAL", info.width};
        case DdValueKind::text:
            return {ValueKind::text, "TEXT", info.width};
        case DdValueKind::date:
            return {ValueKind::date, "INTEGER", info.width};
        case DdValueKind::timestamp:
            return {ValueKind::timestamp, "INTEGER", info.width};
        case DdValueKind::raw:
            return {ValueKind::bytes, "BLOB", info.width};
        case DdValueKind::none:
            break;
    }
    return {ValueKind::none, nullptr, -1};
}

constexpr int kCodes = DD_TYPE_RAW + 1;

// Indexed by the type code.
struct Table {
    DictTypeInfo types[kCodes + 1];  // the last entry: every other code
    constexpr Table() : types{} {
        for (int code = 0; code < kCodes; ++code) types[code] = driver_info(dd_type_info(code));
        types[kCodes] = driver_info(kDdNoValue);
    }
};

constexpr Table kTable;

}  // namespace

const DictTypeInfo &dict_type_info(uint8_t type) {
    return kTable.types[type < kCodes ? type : kCodes];
}

}  // namespace driver
