// The host callbacks through which a scan's rows reach the row buffer, over the customers' table
// of the sample dictionary and a row image filled with 0xAA, so that every byte a store writes
// shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_scan.h"
#include "support/dd_fixture.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

using namespace zdbtest;

namespace {

class ScanCallbacksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dd_sample_dictionary();
        table_ = ddtable("tccom001");
        ASSERT_NE(table_, nullptr);
        row_.assign(static_cast<size_t>(table_->internal_length) + 2, 0xAA);
        scan_callback_target(table_, row_.data());
    }
    void TearDown() override { scan_callback_target(nullptr, nullptr); }
    sql_extvar var(const char *name, unsigned char kind = SQL_EXTVAR_VARIABLE) {
        return scan_create_var(name, &kind, nullptr, 0, 0);
    }
    const dd_column *column(const char *name) const {
        return ddcolumn((std::string("tccom001.") + name).c_str());
    }
    // The column's bytes and the byte after them.
    std::string bytes(const char *name) const {
        const dd_column *c = column(name);
        return std::string(reinterpret_cast<const char *>(row_.data()) + c->offset,
                           static_cast<size_t>(c->size) + 1);
    }
    const dd_table *table_ = nullptr;
    std::vector<unsigned char> row_;
};

TEST_F(ScanCallbacksTest, VariablesNameTheColumnsOfTheTable) {
    const sql_extvar name = var("tccom001.name");
    ASSERT_NE(name, 0u);
    EXPECT_EQ(&table_->columns[name - 1], column("name"));
    EXPECT_EQ(var("tccom001.nosuch"), 0u);
    EXPECT_EQ(var("short"), 0u);
    // A record or any other kind gets a variable that stores nothing.
    const sql_extvar record = var("tccom001", SQL_EXTVAR_RECORD);
    EXPECT_NE(record, 0u);
    const std::vector<unsigned char> before = row_;
    scan_put_var(record, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 6, 30, nullptr);
    EXPECT_EQ(row_, before);
}

TEST_F(ScanCallbacksTest, TextsStoreAtMostTheColumnsBytes) {
    const char image[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    scan_put_var(var("tccom001.code"), image, 6, 26, nullptr);
    EXPECT_EQ(bytes("code"), std::string("ABCDEF\xAA", 7));
    scan_put_var(var("tccom001.name"), "abc", 6, 3, nullptr);
    EXPECT_EQ(bytes("name"), std::string("abc\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA", 11));
}

TEST_F(ScanCallbacksTest, NumbersStoreInTheColumnsOwnType) {
    // Three elements of a long array, big-endian; then an image of two elements.
    const unsigned char three[] = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F, 0, 0, 0};
    scan_put_var(var("tccom001.nums"), three, 3, 12, nullptr);
    EXPECT_EQ(bytes("nums"), std::string(reinterpret_cast<const char *>(three), 12) + "\xAA");
    const unsigned char two[] = {0, 0, 0, 5, 0, 0, 0, 6};
    scan_put_var(var("tccom001.nums"), two, 3, 8, nullptr);
    EXPECT_EQ(bytes("nums").substr(0, 13), std::string("\0\0\0\5\0\0\0\6\x7F\0\0\0\xAA", 13));
    // A double image into a double column; an integer into an enumeration's byte.
    unsigned char image[8];
    double_in(1234.5, image);
    scan_put_var(var("tccom001.amount"), image, 5, 8, nullptr);
    EXPECT_EQ(double_out(row_.data() + column("amount")->offset), 1234.5);
    const unsigned char status[] = {0, 0, 0, 3};
    scan_put_var(var("tccom001.status"), status, 3, 4, nullptr);
    EXPECT_EQ(bytes("status"), std::string("\x03\xAA", 2));
    // A double into an integer column and host type 0 store nothing.
    const std::vector<unsigned char> before = row_;
    scan_put_var(var("tccom001.nums"), image, 5, 8, nullptr);
    scan_put_var(var("tccom001.code"), "zzzzzz", 0, 6, nullptr);
    EXPECT_EQ(row_, before);
}

// A narrower whole number widens by its host type into a long column: the image of a byte (and
// of an enumeration's byte) is a signed byte, a short is signed.
TEST_F(ScanCallbacksTest, NarrowWholeNumbersWidenByTheirHostType) {
    struct Case {
        int host_type;
        std::vector<unsigned char> image;
        std::string stored;
    };
    const Case cases[] = {
        {DD_TYPE_BYTE, {200}, std::string("\xFF\xFF\xFF\xC8", 4)},
        {DD_TYPE_ENUM, {0x80}, std::string("\xFF\xFF\xFF\x80", 4)},
        {DD_TYPE_ENUM, {0x7F}, std::string("\0\0\0\x7F", 4)},
        {DD_TYPE_SHORT, {0xFF, 0xFE}, std::string("\xFF\xFF\xFF\xFE", 4)},
        {DD_TYPE_SHORT, {0x7F, 0xFF}, std::string("\0\0\x7F\xFF", 4)},
    };
    for (const Case &c : cases) {
        scan_put_var(var("tccom001.nums"), c.image.data(), c.host_type,
                     static_cast<int>(c.image.size()), nullptr);
        EXPECT_EQ(bytes("nums").substr(0, 5), c.stored + "\xAA") << "host type " << c.host_type;
    }
}

// The classic engine hands a row over whole (the variable of a record, host type 0, length 0):
// every stored column comes from it; the reference counter, an inactive column and the bytes
// after the record keep their own.
TEST_F(ScanCallbacksTest, AWholeRowStoresItsStoredColumns) {
    struct Case {
        const char *table;
        std::vector<const char *> stored, kept;
    };
    const Case cases[] = {
        {"tccom001",
         {"code", "name", "nums", "descr", "created", "rcd_utc", "amount", "status"},
         {"Refcntd"}},
        {"tccom002", {"order", "line", "cust", "raw", "memo", "opts", "qty"}, {"inact"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        const dd_table *table = ddtable(c.table);
        ASSERT_NE(table, nullptr);
        std::vector<unsigned char> row(static_cast<size_t>(table->internal_length) + 2, 0xAA);
        const std::vector<unsigned char> image(row.size(), 0x11);
        scan_callback_target(table, row.data());
        scan_put_var(var(c.table, SQL_EXTVAR_RECORD), image.data(), 0, 0, nullptr);
        const auto filled = [&](const char *name, unsigned char fill) {
            const dd_column *col = ddcolumn((std::string(c.table) + "." + name).c_str());
            if (col == nullptr) return false;
            return std::string(reinterpret_cast<const char *>(row.data()) + col->offset,
                               col->size) == std::string(col->size, static_cast<char>(fill));
        };
        for (const char *name : c.stored) EXPECT_TRUE(filled(name, 0x11)) << name;
        for (const char *name : c.kept) EXPECT_TRUE(filled(name, 0xAA)) << name;
        const auto after = static_cast<size_t>(table->real_length);
        EXPECT_EQ(std::vector<unsigned char>(row.begin() + static_cast<long>(after), row.end()),
                  std::vector<unsigned char>(row.size() - after, 0xAA));
    }
}

}  // namespace
