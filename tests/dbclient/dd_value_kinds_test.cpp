// The kinds and element widths of the dictionary's column types, and the reading of a stored whole
// number: the one map every reader of row images sorts its columns by.
#include <gtest/gtest.h>

#include <cstring>

#include "dbclient/dd_value_kinds.h"

namespace {

const char *kind_name(DdValueKind kind) {
    switch (kind) {
        case DdValueKind::none:
            return "none";
        case DdValueKind::integer:
            return "integer";
        case DdValueKind::real:
            return "real";
        case DdValueKind::text:
            return "text";
        case DdValueKind::date:
            return "date";
        case DdValueKind::timestamp:
            return "timestamp";
        case DdValueKind::raw:
            return "raw";
    }
    return "?";
}

TEST(DdValueKinds, EveryTypeCodeHasItsKindAndWidth) {
    struct Case {
        int type;
        const char *kind;
        int width;
        bool whole_number;
    };
    // The codes are written as numbers on purpose: they are what the dictionary dumps, the wire
    // and our driver's stores carry, so a renumbered constant must fail here.
    const Case cases[] = {
        {-1, "none", -1, false},   {0, "none", -1, false},   {1, "integer", 1, true},
        {2, "integer", 2, true},   {3, "integer", 4, true},  {4, "real", 4, false},
        {5, "real", 8, false},     {6, "text", 0, false},    {7, "date", 4, true},
        {8, "timestamp", 4, true}, {9, "integer", 4, true},  {10, "integer", 4, true},
        {11, "integer", 1, true},  {12, "integer", 4, true}, {13, "none", -1, false},
        {14, "text", 0, false},    {15, "raw", 0, false},    {16, "none", -1, false},
        {17, "none", -1, false},   {255, "none", -1, false}, {-128, "none", -1, false},
    };
    for (const Case &c : cases) {
        const DdTypeInfo &info = dd_type_info(c.type);
        EXPECT_STREQ(kind_name(info.kind), c.kind) << "type " << c.type;
        EXPECT_EQ(info.width, c.width) << "type " << c.type;
        EXPECT_EQ(info.whole_number(), c.whole_number) << "type " << c.type;
    }
}

TEST(DdValueKinds, NamedCodesAreTheDumpCodes) {
    const int named[] = {DD_TYPE_UNKNOWN, DD_TYPE_BYTE,     DD_TYPE_SHORT,    DD_TYPE_LONG,
                         DD_TYPE_FLOAT,   DD_TYPE_DOUBLE,   DD_TYPE_STRING,   DD_TYPE_DATE,
                         DD_TYPE_UTC,     DD_TYPE_TEXTNUM,  DD_TYPE_V,        DD_TYPE_ENUM,
                         DD_TYPE_SET,     DD_TYPE_COMBINED, DD_TYPE_MBSTRING, DD_TYPE_RAW};
    for (int i = 0; i < static_cast<int>(sizeof named / sizeof named[0]); ++i)
        EXPECT_EQ(named[i], i);
}

TEST(DdValueKinds, WholeNumbersReadByTheirWidth) {
    struct Case {
        unsigned char bytes[4];
        int width;
        int32_t value;
    };
    const Case cases[] = {
        {{0x00, 0xAA, 0xAA, 0xAA}, 1, 0},
        {{0x7F, 0xAA, 0xAA, 0xAA}, 1, 127},
        {{0xFF, 0xAA, 0xAA, 0xAA}, 1, 255},  // one byte is unsigned
        {{0x01, 0x02, 0xAA, 0xAA}, 2, 258},
        {{0x7F, 0xFF, 0xAA, 0xAA}, 2, 32767},
        {{0x80, 0x00, 0xAA, 0xAA}, 2, -32768},
        {{0xFF, 0xFF, 0xAA, 0xAA}, 2, -1},
        {{0x01, 0x02, 0x03, 0x04}, 4, 16909060},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 4, 2147483647},
        {{0x80, 0x00, 0x00, 0x00}, 4, -2147483647 - 1},
        {{0xFF, 0xFF, 0xFF, 0xFE}, 4, -2},
        {{0x12, 0x34, 0x56, 0x78}, 0, 0},
        {{0x12, 0x34, 0x56, 0x78}, 3, 0},
        {{0x12, 0x34, 0x56, 0x78}, 8, 0},
        {{0x12, 0x34, 0x56, 0x78}, -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dd_whole_number_at(c.bytes, c.width), c.value) << "width " << c.width;
}

// A whole number is stored in exactly its width: its low bytes, big-endian.
TEST(DdValueKinds, WholeNumbersStoreTheirLowBytesBigEndian) {
    struct Case {
        int width;
        uint32_t value;
        unsigned char bytes[5];  // the buffer after the store; it starts as 0xAA
    };
    const Case cases[] = {
        {1, 200, {0xC8, 0xAA, 0xAA, 0xAA, 0xAA}},
        {1, 0x1234, {0x34, 0xAA, 0xAA, 0xAA, 0xAA}},
        {2, 0xFFFFFFFE, {0xFF, 0xFE, 0xAA, 0xAA, 0xAA}},
        {2, 0x0102, {0x01, 0x02, 0xAA, 0xAA, 0xAA}},
        {4, 0x01020304, {0x01, 0x02, 0x03, 0x04, 0xAA}},
        {4, 0x80000000, {0x80, 0x00, 0x00, 0x00, 0xAA}},
        {0, 7, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {3, 7, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {-1, 7, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const Case &c : cases) {
        unsigned char buffer[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        dd_put_whole_number(buffer, c.width, c.value);
        EXPECT_EQ(std::memcmp(buffer, c.bytes, sizeof buffer), 0) << "width " << c.width;
    }
}

// Reals are IEEE values stored least significant byte first: 4 bytes a float, 8 a double.
TEST(DdValueKinds, RealsReadByTheirWidth) {
    const unsigned char float_bytes[] = {0x00, 0x00, 0xC0, 0xBF};                           // -1.5f
    const unsigned char double_bytes[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40};  // 2.5
    EXPECT_EQ(dd_real_at(float_bytes, dd_type_info(DD_TYPE_FLOAT).width), -1.5);
    EXPECT_EQ(dd_real_at(double_bytes, dd_type_info(DD_TYPE_DOUBLE).width), 2.5);
}

}  // namespace
