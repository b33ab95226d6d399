// The kind of value each column type of the data dictionary holds and the bytes one element of it
// takes: the one map from a type code (DD_TYPE_* in zdb_dd.h) to what its values are, which the
// client, the row store, both engines and our driver share. Header only, so that our driver's
// in-process library, which links none of the library's objects, uses it as well.
#pragma once

#include <cstdint>

#include "platform/al_bytes.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

// What the values of a column type are.
enum class DdValueKind : uint8_t {
    none,       // no storage of its own (combined), or a code that names no type
    integer,    // whole numbers: byte, short, long, text number, v, enumeration, set
    real,       // IEEE floating point, little-endian: float and double
    text,       // fixed-width blank-padded text, single-byte or in the internal multibyte form
    date,       // a day number
    timestamp,  // a UTC time
    raw,        // raw bytes
};

struct DdTypeInfo {
    DdValueKind kind;
    // The stored bytes of one element: 1, 2 or 4 for the whole numbers (integer, date and
    // timestamp), 4 or 8 for the reals; 0 for text and raw, whose element is the column's size
    // over its depth (a multi-language text's element ends in its language byte); -1 for none.
    int8_t width;

    // Whether a value is a big-endian whole number of `width` bytes (dd_whole_number_at reads it).
    constexpr bool whole_number() const {
        return kind == DdValueKind::integer || kind == DdValueKind::date ||
               kind == DdValueKind::timestamp;
    }
};

inline constexpr DdTypeInfo kDdNoValue = {DdValueKind::none, -1};

// Indexed by the type code.
inline constexpr DdTypeInfo kDdTypeInfos[] = {
    kDdNoValue,                   // DD_TYPE_UNKNOWN
    {DdValueKind::integer, 1},    // DD_TYPE_BYTE
    {DdValueKind::integer, 2},    // DD_TYPE_SHORT
    {DdValueKind::integer, 4},    // DD_TYPE_LONG
    {DdValueKind::real, 4},       // DD_TYPE_FLOAT
    {DdValueKind::real, 8},       // DD_TYPE_DOUBLE
    {DdValueKind::text, 0},       // DD_TYPE_STRING
    {DdValueKind::date, 4},       // DD_TYPE_DATE
    {DdValueKind::timestamp, 4},  // DD_TYPE_UTC
    {DdValueKind::integer, 4},    // DD_TYPE_TEXTNUM
    {DdValueKind::integer, 4},    // DD_TYPE_V
    {DdValueKind::integer, 1},    // DD_TYPE_ENUM
    {DdValueKind::integer, 4},    // DD_TYPE_SET
    kDdNoValue,                   // DD_TYPE_COMBINED
    {DdValueKind::text, 0},       // DD_TYPE_MBSTRING
    {DdValueKind::raw, 0},        // DD_TYPE_RAW
};
static_assert(sizeof kDdTypeInfos / sizeof kDdTypeInfos[0] == DD_TYPE_RAW + 1);

// The kind and element width of type code `type`; a code that names no stored type (0, the
// combined type, a negative code or one above DD_TYPE_RAW) gives kind none and width -1.
constexpr const DdTypeInfo &dd_type_info(int type) {
    return type >= 0 && type <= DD_TYPE_RAW ? kDdTypeInfos[type] : kDdNoValue;
}

// The whole number of `width` bytes (1, 2 or 4, as dd_type_info gives it) stored at `p`: one byte
// unsigned, two and four bytes big-endian signed. Reads exactly `width` bytes; any other width
// reads none and gives 0.
inline int32_t dd_whole_number_at(const unsigned char *p, int width) {
    switch (width) {
        case 1:
            return p[0];
        case 2:
            return al_get_be16_signed(p);
        case 4:
            return al_get_be32_signed(p);
        default:
            return 0;
    }
}

// Stores the low `width` bytes (1, 2 or 4, as dd_type_info gives it) of `v` at `p`: one byte, or
// two and four bytes big-endian. Writes exactly `width` bytes; any other width writes none.
inline void dd_put_whole_number(unsigned char *p, int width, uint32_t v) {
    switch (width) {
        case 1:
            p[0] = static_cast<unsigned char>(v);
            break;
        case 2:
            al_put_be16(p, static_cast<uint16_t>(v));
            break;
        case 4:
            al_put_be32(p, v);
            break;
        default:
            break;
    }
}

// The real of `width` bytes (4 or 8, as dd_type_info gives it) stored at `p`, IEEE little-endian:
// a float for 4, else a double.
inline double dd_real_at(const unsigned char *p, int width) {
    return width == 4 ? float_out(p) : double_out(p);
}
