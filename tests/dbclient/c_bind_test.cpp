// Bind entries: descriptors become bind entries by the type rules, and values move between the
// program's variables and a row image by the conversion table (sign rules, string lengths, array
// depths, float rounding), never outside their column; cursors opened without a driver check
// their descriptors and keep the company number of their row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_bind.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_state.h"
#include "platform/al_log.h"
#include "support/dd_fixture.h"
#include "support/log_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

using namespace zdbtest;

namespace {

// A table of every kind of column, its numbers rounded to 2 decimals half away from zero.
const char *const kTable = "tbbnd001";

void write_bind_table() {
    static bool written = false;
    if (written) return;
    const DdFixture &dd = dd_sample_dictionary();
    DdDomainDump d("tb");
    d.domain("tbbyte", "b")
        .domain("tbshort", "i")
        .domain("tblong", "l")
        .domain("tbfloat", "f")
        .attr("DIGA", "2")
        .attr("RN", "1")
        .domain("tbdouble", "d")
        .attr("DIGA", "2")
        .attr("RN", "1")
        .domain("tbstr", "s", 6)
        .domain("tbtiny", "s", 4)
        .domain("tbraw", "r", 4)
        .domain("tbdate", "t");
    DdTableDump t(kTable);
    t.column("by", "tbbyte")
        .column("sh", "tbshort")
        .column("lg", "tblong")
        .column("fl", "tbfloat")
        .column("dbl", "tbdouble")
        .column("str", "tbstr")
        .column("after", "tbstr")
        .column("arr", "tbtiny")
        .depth(3)
        .column("nums", "tblong")
        .depth(2)
        .column("raw", "tbraw")
        .column("day", "tbdate")
        .column("last", "tbtiny")
        .key(1, {"lg"});
    dd.write(d);
    dd.write(t);
    written = true;
}

zdb_column_desc desc(void *variable, int type, int size, int depth, const std::string &column) {
    zdb_column_desc d{};
    d.variable = variable;
    d.type = static_cast<uint8_t>(type);
    d.size = static_cast<uint16_t>(size);
    d.depth = static_cast<uint16_t>(depth);
    std::memcpy(d.column, column.c_str(), std::min(column.size() + 1, sizeof d.column));
    return d;
}

std::string col(const char *name) {
    return std::string(kTable) + "." + name;
}

// A row image of the table filled with 0xAA, so that every byte a copy writes shows.
class BindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_bind_table();
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        table_ = ddtable(kTable);
        log_set_log_hook(nullptr);
        ASSERT_NE(table_, nullptr) << zdb_errno << captured_log();
        row_.assign(static_cast<size_t>(table_->internal_length) + 16, 0xAA);
    }
    int offset(const char *name) const { return ddcolumn(col(name).c_str())->offset; }
    std::string bytes(const char *name, int n) const {
        return std::string(reinterpret_cast<const char *>(row_.data()) + offset(name),
                           static_cast<size_t>(n));
    }
    // Makes the entry of a descriptor (which must be accepted).
    c_bind_entry entry(const zdb_column_desc &d) {
        c_bind_entry e{};
        EXPECT_EQ(make_bind_entry(&d, &e), 0) << d.column;
        return e;
    }

    // The variable of a descriptor into the row, and back.
    void put(const zdb_column_desc &d) {
        const c_bind_entry e = entry(d);
        bind_value_to_column(&e, row_.data());
    }
    void get(const zdb_column_desc &d) {
        const c_bind_entry e = entry(d);
        column_to_bind_value(&e, row_.data());
    }

    dd_table *table_ = nullptr;
    std::vector<unsigned char> row_;
};

TEST_F(BindTest, DescriptorsBecomeEntriesByTheTypeRules) {
    long var = 0;
    struct Case {
        const char *what;
        zdb_column_desc d;
        int result;
        int size = 0, depth = 0, column_type = 0, variable_type = 0;
    } cases[] = {
        {"no variable", desc(nullptr, 3, 4, 1, col("lg")), -1},
        {"unknown column", desc(&var, 3, 4, 1, col("nosuch")), -2},
        {"short into long", desc(&var, 2, 2, 1, col("lg")), 0, 2, 1, 3, 2},
        {"long into byte", desc(&var, 3, 4, 1, col("by")), 0, 4, 1, 1, 3},
        {"float into long", desc(&var, 4, 4, 1, col("lg")), -2},
        {"long into double", desc(&var, 3, 4, 1, col("dbl")), -2},
        {"double into float", desc(&var, 5, 8, 1, col("fl")), 0, 8, 1, 4, 5},
        {"10-byte string into 6", desc(&var, 6, 10, 1, col("str")), 0, 6, 1, 6, 6},
        {"4-byte string into 6", desc(&var, 6, 4, 1, col("str")), 0, 4, 1, 6, 6},
        {"long into string", desc(&var, 3, 4, 1, col("str")), -2},
        {"string into raw", desc(&var, 6, 4, 1, col("raw")), -2},
        {"date as long", desc(&var, 3, 4, 1, col("day")), 0, 4, 1, 3, 3},
        {"date as date", desc(&var, 7, 4, 1, col("day")), 0, 4, 1, 3, 3},
        {"enumeration as byte", desc(&var, 1, 1, 1, "tccom001.status"), 0, 1, 1, 1, 1},
        {"combined column", desc(&var, 3, 4, 1, "tccom002.ordln"), -2},
        {"depth clamped to the column's", desc(&var, 3, 4, 5, col("nums")), 0, 4, 2, 3, 3},
        {"depth of the variable", desc(&var, 3, 4, 1, col("nums")), 0, 4, 1, 3, 3},
        {"short in 1 byte", desc(&var, 2, 1, 1, col("sh")), -2},
        {"string of 0 bytes", desc(&var, 6, 0, 1, col("str")), -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c_bind_entry e{};
        ASSERT_EQ(make_bind_entry(&c.d, &e), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.depth, c.depth);
        EXPECT_EQ(e.column_type, c.column_type);
        EXPECT_EQ(e.variable_type, c.variable_type);
    }
    // The unknown column is logged.
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    c_bind_entry e{};
    zdb_column_desc unknown = desc(&var, 3, 4, 1, col("nosuch"));
    EXPECT_EQ(make_bind_entry(&unknown, &e), -2);
    log_set_log_hook(nullptr);
    EXPECT_NE(captured_log().find("Invalid column 'tbbnd001.nosuch'"), std::string::npos)
        << captured_log();
}

TEST_F(BindTest, IntegersFollowTheSignRulesBothWays) {
    struct Case {
        const char *what;
        const char *column;
        int var_type;
        int32_t value;       // put into the variable (its low bytes for byte and short)
        std::string stored;  // the column's bytes
        int back_type;       // the column read back into a variable of this type
        int32_t back_value;  // gives this value
    } cases[] = {
        {"short -2 into long: sign-extended", "lg", 2, -2, "\xff\xff\xff\xfe", 3, -2},
        {"long into short: low 16 bits", "sh", 3, 0x18001, "\x80\x01", 3, -32767},
        {"byte 0xF0 into long: zero-extended", "lg", 1, 0xF0, std::string("\0\0\0\xf0", 4), 3, 240},
        {"byte into short: zero-extended", "sh", 1, 0x80, std::string("\0\x80", 2), 2, 128},
        {"long -1 into byte: low byte", "by", 3, -1, "\xff", 1, 255},
        {"short into byte: low byte", "by", 2, 0x1234, "\x34", 3, 0x34},
        {"long column into a short variable: low 16 bits", "lg", 3, 0x00012345,
         std::string("\0\x01\x23\x45", 4), 2, 0x2345},
        {"long column into a byte variable: low byte", "lg", 3, -3, "\xff\xff\xff\xfd", 1, 0xfd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char var[4] = {};
        if (c.var_type == 1) var[0] = static_cast<unsigned char>(c.value);
        if (c.var_type == 2) {
            const auto v = static_cast<int16_t>(c.value);
            std::memcpy(var, &v, 2);
        }
        if (c.var_type == 3) std::memcpy(var, &c.value, 4);
        const int width = c.var_type == 1 ? 1 : c.var_type == 2 ? 2 : 4;
        const c_bind_entry in = entry(desc(var, c.var_type, width, 1, col(c.column)));
        bind_value_to_column(&in, row_.data());
        EXPECT_EQ(bytes(c.column, static_cast<int>(c.stored.size())), c.stored);

        unsigned char back[4] = {0x55, 0x55, 0x55, 0x55};
        const int back_width = c.back_type == 1 ? 1 : c.back_type == 2 ? 2 : 4;
        const c_bind_entry out = entry(desc(back, c.back_type, back_width, 1, col(c.column)));
        column_to_bind_value(&out, row_.data());
        int32_t got = 0;
        if (c.back_type == 1) got = back[0];
        if (c.back_type == 2) {
            int16_t v;
            std::memcpy(&v, back, 2);
            got = v;
        }
        if (c.back_type == 3) std::memcpy(&got, back, 4);
        EXPECT_EQ(got, c.back_value);
        // A narrower variable keeps its other bytes.
        if (back_width < 4) {
            EXPECT_EQ(back[3], 0x55);
        }
    }
}

TEST_F(BindTest, RealsAreRoundedToTheDomainsDecimalsWhenTheyChangeWidth) {
    // float variable into the double column: rounded to 2 decimals before it is stored.
    float f = 1.23456f;
    put(desc(&f, 4, 4, 1, col("dbl")));
    EXPECT_DOUBLE_EQ(double_out(row_.data() + offset("dbl")), 1.23);
    // double variable into the float column: rounded half away from zero.
    double d = 2.345;
    put(desc(&d, 5, 8, 1, col("fl")));
    EXPECT_FLOAT_EQ(static_cast<float>(float_out(row_.data() + offset("fl"))), 2.35f);
    // Same widths move the value as it is: no rounding.
    d = 1.23456;
    put(desc(&d, 5, 8, 1, col("dbl")));
    EXPECT_EQ(double_out(row_.data() + offset("dbl")), 1.23456);
    unsigned char little_endian[8];
    double_in(1.23456, little_endian);
    EXPECT_EQ(bytes("dbl", 8), std::string(reinterpret_cast<char *>(little_endian), 8));

    // Back: the double column into a float variable, the float column into a double one.
    double_in(7.891, row_.data() + offset("dbl"));
    float_in(3.14159, row_.data() + offset("fl"));
    float fv = 0;
    double dv = 0;
    get(desc(&fv, 4, 4, 1, col("dbl")));
    get(desc(&dv, 5, 8, 1, col("fl")));
    EXPECT_FLOAT_EQ(fv, 7.89f);
    EXPECT_DOUBLE_EQ(dv, 3.14);
}

TEST_F(BindTest, CopiesStayInsideTheirColumn) {
    // A 10-byte string into a 6-byte column: 6 bytes each way, the next column untouched.
    char text[10];
    std::memcpy(text, "ABCDEFGHIJ", 10);
    put(desc(text, 6, 10, 1, col("str")));
    EXPECT_EQ(bytes("str", 6), "ABCDEF");
    EXPECT_EQ(bytes("after", 1), "\xaa");
    char back[10];
    std::memset(back, '.', sizeof back);
    get(desc(back, 6, 10, 1, col("str")));
    EXPECT_EQ(std::string(back, 10), "ABCDEF....");

    // An array of 10-byte strings into a column of three 4-byte elements: each element takes 4
    // bytes of its own variable element, and nothing spills into the next column.
    char words[3][10];
    std::memcpy(words[0], "one-------", 10);
    std::memcpy(words[1], "two-------", 10);
    std::memcpy(words[2], "three-----", 10);
    put(desc(words, 6, 10, 3, col("arr")));
    EXPECT_EQ(bytes("arr", 12), "one-two-thre");
    EXPECT_EQ(bytes("nums", 1), "\xaa");

    // A variable deeper than the column: only the column's two elements move.
    int32_t numbers[5] = {1, 2, 3, 4, 5};
    put(desc(numbers, 3, 4, 5, col("nums")));
    EXPECT_EQ(bytes("nums", 8), std::string("\0\0\0\1\0\0\0\2", 8));
    EXPECT_EQ(bytes("raw", 1), "\xaa");
    int32_t read[5] = {9, 9, 9, 9, 9};
    get(desc(read, 3, 4, 5, col("nums")));
    EXPECT_EQ(std::vector<int32_t>(read, read + 5), (std::vector<int32_t>{1, 2, 9, 9, 9}));
}

// ---- cursors without a driver ----

class CursorOpen : public BindTest {
  protected:
    void SetUp() override {
        BindTest::SetUp();
        c_state_reset();
        session_ = zdb_start_session("bind");
        ASSERT_EQ(session_, 1);
    }
    void TearDown() override { c_state_reset(); }
    int session_ = 0;
};

TEST_F(CursorOpen, OpenChecksTheTableTheSessionAndTheDescriptors) {
    int32_t l = 0;
    char s[6];
    zdb_column_desc ok[] = {desc(&l, 3, 4, 1, col("lg")), desc(s, 6, 6, 1, col("str"))};
    zdb_column_desc no_variable[] = {desc(&l, 3, 4, 1, col("lg")),
                                     desc(nullptr, 6, 6, 1, col("str"))};
    zdb_column_desc unknown[] = {desc(&l, 3, 4, 1, col("nosuch"))};
    zdb_column_desc other_table[] = {desc(&l, 3, 4, 1, "tccom002.order")};
    struct Case {
        const char *what;
        const char *table;
        zdb_column_desc *descriptors;
        int count, session, code;
    } cases[] = {
        {"no table name", "", ok, 2, session_, 215},
        {"unknown table", "tbnone01", ok, 2, session_, 513},
        {"session not started", kTable, ok, 2, 7, 518},
        {"descriptor without a variable", kTable, no_variable, 2, session_, 503},
        {"unknown column", kTable, unknown, 1, session_, 504},
        {"column of another table", kTable, other_table, 1, session_, 504},
        {"negative count", kTable, ok, -1, session_, 102},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c_cursor *cursor = nullptr;
        zdb_errno = 0;
        EXPECT_EQ(zdb_open(&cursor, c.table, 1, c.descriptors, c.count, c.session), -1);
        EXPECT_EQ(zdb_errno, c.code);
        EXPECT_EQ(cursor, nullptr);
    }
    c_session *session = lookup_session(session_);
    EXPECT_EQ(session->cursors, nullptr);

    c_cursor *cursor = nullptr;
    ASSERT_EQ(zdb_open(&cursor, kTable, 5, ok, 2, session_), 0);
    EXPECT_EQ(session->cursors, cursor);
    EXPECT_EQ(cursor->binding_count, 2);
    EXPECT_EQ(cursor->default_company, 5);
    EXPECT_EQ(cursor->company_cursors, nullptr);  // nothing is made before the first operation
    EXPECT_EQ(zdb_close(cursor), 0);
    EXPECT_EQ(session->cursors, nullptr);
    EXPECT_EQ(zdb_close(cursor), -1);
    EXPECT_EQ(zdb_errno, 509);
}

TEST_F(CursorOpen, RowsMoveThroughTheCursorsBindingsWithTheirCompanyNumber) {
    int32_t l = -5;
    char s[6] = {'x', 'y', 'z', 'z', 'y', 'x'};
    int16_t company = 42;
    zdb_column_desc d[] = {desc(&l, 3, 4, 1, col("lg")), desc(s, 6, 6, 1, col("str")),
                           desc(&company, 2, 2, 1, col("_compnr"))};
    c_cursor *cursor = nullptr;
    ASSERT_EQ(zdb_open(&cursor, kTable, -1, d, 3, session_), 0);
    ASSERT_NE(cursor->company_binding, nullptr);
    EXPECT_EQ(zdb_bind_to_buf(cursor, row_.data()), row_.data());
    EXPECT_EQ(bytes("lg", 4), "\xff\xff\xff\xfb");
    EXPECT_EQ(bytes("str", 6), "xyzzyx");
    EXPECT_EQ(row_[static_cast<size_t>(table_->real_length) + 4], 0);
    EXPECT_EQ(row_[static_cast<size_t>(table_->real_length) + 5], 42);
    EXPECT_EQ(row_company_number(cursor), 42);
    set_row_company_number(cursor, 300);
    EXPECT_EQ(company, 300);

    l = 0;
    row_[static_cast<size_t>(offset("lg")) + 3] = 7;
    EXPECT_EQ(zdb_buf_to_bind(cursor, row_.data()), 0);
    EXPECT_EQ(l, -249);  // FF FF FF 07

    // The default company: 0 to 999.
    EXPECT_EQ(zdb_set_default_compnr(cursor, 999), 0);
    EXPECT_EQ(cursor->default_company, 999);
    EXPECT_EQ(zdb_set_default_compnr(cursor, 1000), -1);
    EXPECT_EQ(zdb_set_default_compnr(cursor, -1), -1);
    EXPECT_EQ(cursor->default_company, 999);
    EXPECT_EQ(zdb_close(cursor), 0);
    EXPECT_EQ(zdb_set_default_compnr(cursor, 1), -1);
    EXPECT_EQ(zdb_errno, 509);
    EXPECT_EQ(zdb_buf_to_bind(cursor, row_.data()), -1);

    // Without bindings the cursor's row buffer is the program's row: FF FF is no company.
    std::vector<unsigned char> own(static_cast<size_t>(table_->internal_length), 0);
    own[static_cast<size_t>(table_->real_length) + 4] = 0xff;
    own[static_cast<size_t>(table_->real_length) + 5] = 0xff;
    ASSERT_EQ(zdb_open(&cursor, kTable, -1, own.data(), 0, session_), 0);
    EXPECT_EQ(row_company_number(cursor), C_NO_COMPANY);
    set_row_company_number(cursor, 17);
    EXPECT_EQ(row_company_number(cursor), 17);
    EXPECT_EQ(own[static_cast<size_t>(table_->real_length) + 5], 17);
}

}  // namespace
