// Row texts of column values (the key texts of reference errors and the row traces) over
// hand-made columns: each type's form, arrays, combined columns, multi-language elements, and
// texts cut at the end of a small buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_reference_child.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_row_text.h"
#include "zdb_date.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

namespace {

// A column of one type with a domain of `length` bytes per element.
struct Column {
    dd_domain domain{};
    dd_column column{};
    Column(int type, int length, int depth = 1) {
        domain.length = static_cast<int16_t>(length);
        // The column points into its own struct, so a copied Column would still refer to the
        // source's domain; keep each object in place while its column is used.
        column.domain = &domain;
        column.type = static_cast<uint8_t>(type);
        column.depth = static_cast<uint8_t>(depth);
        // The size covers all elements: length 2 and depth 3 give 6 bytes.
        column.size = static_cast<uint16_t>(length * depth);
        std::strcpy(column.full_name, "tcref001.col");
    }
};

// Only size 4 takes the float path; any other size goes to double_in, so callers pass 4 or 8.
std::vector<unsigned char> portable(double v, int size) {
    std::vector<unsigned char> out(static_cast<size_t>(size));
    if (size == 4)
        float_in(v, out.data());
    else
        double_in(v, out.data());
    return out;
}
// Most significant byte first, so 256 becomes 0, 0, 1, 0. The unsigned cast keeps the shifts free
// of sign extension.
std::vector<unsigned char> be32(int v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
            static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
}

// Formats a single column as a null-terminated list. The size given is the whole buffer the
// formatter may use, and the returned string outlives that local buffer.
std::string text_of(const dd_column *c, const std::vector<unsigned char> &bytes,
                    size_t size = 256) {
    std::vector<char> buffer(size);
    dd_column *list[2] = {const_cast<dd_column *>(c), nullptr};
    return format_key_values(buffer.data(), buffer.size(), list, bytes.data());
}

}  // namespace

// Integers are read high byte first in two's complement: FF FE is -2. Text keeps its padding
// inside the quotes, and the hex form of type 15 is the one without a trailing blank.
TEST(RowText, EachTypeHasItsForm) {
    struct Case {
        int type, length;
        std::vector<unsigned char> bytes;
        const char *text;
    } cases[] = {
        {1, 1, {0xFF}, "255 "},
        {2, 2, {0xFF, 0xFE}, "-2 "},
        {3, 4, {0xFF, 0xFF, 0xFF, 0xFD}, "-3 "},
        {12, 4, {0, 0, 1, 0}, "256 "},
        {6, 6, {'a', 'b', 'c', ' ', ' ', ' '}, "'abc   ' "},
        {15, 3, {0x0A, 0xBC, 0xFF}, "0ABCFF"},
        {4, 4, portable(1.5, 4), "1.500000 "},
        {5, 8, portable(2.5, 8), "2.500000 "},
        {7, 4, be32(date_to_num(2024, 12, 31)), "12312024 "},
    };
    for (const Case &c : cases) {
        Column col(c.type, c.length);
        EXPECT_EQ(text_of(&col.column, c.bytes), c.text) << "type " << c.type;
    }
}

TEST(RowText, ArraysCombinedColumnsAndLanguages) {
    Column array(2, 2, 3);
    EXPECT_EQ(text_of(&array.column, {0, 1, 0, 2, 0xFF, 0xFF}), "1 2 -1 ");
    Column number(3, 4), code(6, 2);
    dd_column *children[3] = {&number.column, &code.column, nullptr};
    dd_column combined{};
    combined.children = children;
    combined.type = DD_TYPE_COMBINED;
    // The parts lie back to back: 4 bytes of number, then 2 of text.
    combined.size = 6;
    EXPECT_EQ(text_of(&combined, {0, 0, 0, 7, 'x', 'y'}), "7 'xy' ");
    // A multi-language element without a language shows three blanks.
    Column ml(6, 2);
    ml.column.flags = DD_COL_MULTILANG;
    // Two text bytes plus one language byte; the constructor had set only the domain's 2.
    ml.column.size = 3;
    EXPECT_EQ(text_of(&ml.column, {'h', 'i', 0x80}), "'hi'(   ) ");
}

TEST(RowText, LongValuesAreCutAtTheEndOfTheBuffer) {
    Column wide(6, 2000);
    std::vector<unsigned char> bytes(2000, 'w');
    const std::string t = text_of(&wide.column, bytes, 1024);
    // The full text would take 2003 characters; 1024 bytes hold 1023 and the terminating zero.
    EXPECT_EQ(t.size(), 1023u);
    EXPECT_EQ(t.substr(0, 2), "'w");
}

// Null keys and the check of filled keys, over the same kinds of columns.
TEST(RowText, NullKeysAreEmptyKeys) {
    Column number(3, 4), code(6, 3), raw(15, 2), small(1, 1);
    dd_column *list[5] = {&number.column, &code.column, &raw.column, &small.column, nullptr};
    // The 0x55 filling is no empty value of these types, so a byte left unwritten would show in
    // the comparison.
    std::vector<unsigned char> key(10, 0x55);
    unsigned char *end = nullify_key(list, key.data());
    ASSERT_EQ(end, key.data() + 10);
    EXPECT_EQ(key, (std::vector<unsigned char>{0, 0, 0, 0, ' ', ' ', ' ', 0, 0, 0}));
    EXPECT_EQ(dbc_chk_key_filled(list, key.data()), 0);
    // A part counts as filled although some of its bytes are blank or zero, as in 'a' with two
    // blanks or the raw bytes 0, 1.
    const std::vector<unsigned char> filled{0, 0, 0, 1, 'a', ' ', ' ', 0, 1, 2};
    EXPECT_EQ(dbc_chk_key_filled(list, filled.data()), 1);
    // One empty part is enough.
    for (size_t part : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
        std::vector<unsigned char> one = filled;
        dd_column *single[2] = {list[part], nullptr};
        // Running sums of the part sizes 4, 3, 2 and 1. The empty part is built at the start of
        // its own buffer, then copied to its offset.
        const size_t offsets[] = {0, 4, 7, 9};
        std::vector<unsigned char> empty(10);
        nullify_key(single, empty.data());
        std::memcpy(one.data() + offsets[part], empty.data(), list[part]->size);
        EXPECT_EQ(dbc_chk_key_filled(list, one.data()), 0) << part;
    }
    Column unknown(99, 4);
    dd_column *bad[2] = {&unknown.column, nullptr};
    EXPECT_EQ(nullify_key(bad, key.data()), nullptr);
    EXPECT_EQ(zdb_errno, 215);
    // Cleared so that the next 215 must come from the second call. That call answers -1, distinct
    // from 0 for an empty part.
    zdb_errno = 0;
    EXPECT_EQ(dbc_chk_key_filled(bad, key.data()), -1);
    EXPECT_EQ(zdb_errno, 215);
}
