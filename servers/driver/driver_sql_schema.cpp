/*
 * Builds the column list that SQL statements number a table by. sql_columns walks the dictionary's
 * columns in order, skips the names left_out matches and takes each type from sql_value_type. A
 * column's number is its position in the returned vector, so skipping or moving an entry renumbers
 * those after it.
 */
#include "servers/driver/driver_sql_schema.h"

#include "servers/driver/driver_column_types.h"
#include "servers/driver/driver_store.h"

namespace driver {

namespace {

constexpr uint16_t kColumnMultiLanguage = 0x200;
constexpr uint16_t kUtcSize = 4;

bool left_out(const DdColumn &c) {
    return c.name == "Refcntu" || c.name == "Refcntd" || c.name == "_compnr" || c.name == "_dlock";
}

}  // namespace

uint16_t sql_value_type(uint8_t type) {
    switch (dict_type_info(type).kind) {
        case ValueKind::integer:
            return kValInteger;
        case ValueKind::real:
            return kValReal;
        case ValueKind::text:
            return kValString;
        case ValueKind::date:
            return kValDate;
        case ValueKind::timestamp:
            return kValTimeStamp;
        case ValueKind::bytes:
            return kValRaw;
        case ValueKind::none:
            break;
    }
    return 0;
}

std::vector<SqlColumn> sql_columns(const DdTable &table, std::string *problem) {
    std::vector<SqlColumn> out;
    bool has_utc = false;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const DdColumn &c = table.columns[i];
        if (left_out(c)) continue;
        SqlColumn s;
        s.name = c.name;
        s.type = sql_value_type(c.type);
        // One unusable type empties the whole list, since dropping just that column would shift
        // the later numbers.
        if (s.type == 0) {
            *problem = "column " + c.name + " has type " + std::to_string(c.type) +
                       ", which has no SQL value type";
            return {};
        }
        // A depth of 0 counts as 1, which also keeps the division below valid: size 12 with depth
        // 3 gives elements of 4 bytes.
        s.depth = c.depth >= 1 ? c.depth : 1;
        s.element = static_cast<uint16_t>(c.size / s.depth);
        if (c.flags & kColumnMultiLanguage) s.type = kValMlString;
        // Counts the left-out columns too, so it can exceed the SQL number.
        s.dictionary = static_cast<int>(i);
        s.stored = Store::column_names(c);
        if (c.name == "rcd_utc") has_utc = true;
        out.push_back(std::move(s));
    }
    if (!has_utc) {
        SqlColumn utc;
        utc.name = "rcd_utc";
        utc.type = sql_value_type(kDictUtc);
        utc.element = kUtcSize;
        out.push_back(std::move(utc));
    }
    return out;
}

}  // namespace driver
