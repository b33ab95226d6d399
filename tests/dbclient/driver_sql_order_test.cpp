// The order in which the driver's translated sorts deliver rows, run on an SQLite database of its
// own: NULLs come after the data in an ascending key and before it in a descending one, as the
// library's ORDER BY places them, and texts follow the library's comparison.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_schema.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"
#include "servers/driver/driver_sql_writer.h"
#include "support/khu_root.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

using driver::RsNode;
using driver::SortKey;

// A table "t" of an INTEGER "n" and a STRING "s", in an in-memory database with the driver's
// functions and collation.
class DriverSqlOrder : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        // The text layer in its code-set mode with ISO 8859-1 current, as a driver starts
        // without a mode file.
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(driver::register_sql_functions(db_));
        ASSERT_EQ(
            sqlite3_exec(db_, "CREATE TABLE t (n INTEGER, s TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        table_.sqlite_name = "t";
        table_.columns = {{"n", driver::kValInteger, 1, 4, 0, {"n"}},
                          {"s", driver::kValString, 1, 8, 1, {"s"}}};
    }
    void TearDown() override { sqlite3_close(db_); }

    void insert(const char *values) {
        const std::string sql = std::string("INSERT INTO t VALUES ") + values;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    // The rows of a sort of the table's scan by `keys`, each as "n|s" ("NULL" for a NULL).
    std::vector<std::string> sorted(std::vector<SortKey> keys) {
        auto scan = std::make_unique<RsNode>();
        scan->token = driver::kTokRsTable;
        scan->table = "t";
        RsNode sort;
        sort.token = driver::kTokRsSort;
        sort.keys = std::move(keys);
        sort.inputs.push_back(std::move(scan));
        driver::Translation t;
        std::string why;
        const auto resolve = [&](const RsNode &) { return &table_; };
        EXPECT_EQ(driver::translate_query(sort, resolve, {}, &t, &why), driver::TreeError::kNone)
            << why;
        std::vector<std::string> rows;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, t.sql.c_str(), -1, &st, nullptr), SQLITE_OK) << t.sql;
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *text = sqlite3_column_text(st, i);
                row += (i > 0 ? "|" : "") +
                       (text == nullptr ? std::string("NULL")
                                        : std::string(reinterpret_cast<const char *>(text)));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

    sqlite3 *db_ = nullptr;
    driver::ScanTable table_;
};

TEST_F(DriverSqlOrder, NullsComeAfterDataAscendingAndBeforeItDescending) {
    insert("(2, 'b'), (NULL, 'n'), (1, NULL), (NULL, 'a')");
    const std::vector<std::string> want_ascending = {"1|NULL", "2|b", "NULL|a", "NULL|n"};
    EXPECT_EQ(sorted({{0, -1, false}, {1, -1, false}}), want_ascending);
    const std::vector<std::string> want_descending = {"NULL|n", "NULL|a", "2|b", "1|NULL"};
    EXPECT_EQ(sorted({{0, -1, true}, {1, -1, true}}), want_descending);
    // A text key: its NULL after the texts ascending, before them descending.
    const std::vector<std::string> texts_ascending = {"NULL|a", "2|b", "NULL|n", "1|NULL"};
    EXPECT_EQ(sorted({{1, -1, false}}), texts_ascending);
    const std::vector<std::string> texts_descending = {"1|NULL", "NULL|n", "2|b", "NULL|a"};
    EXPECT_EQ(sorted({{1, -1, true}}), texts_descending);
}

TEST_F(DriverSqlOrder, TextsOrderByTheTextLayersWeightsAndEqualByTheirBytes) {
    // With ISO 8859-1 current, a four-byte character outside it weighs as a blank: "a" followed
    // by one sorts with "a" and before "a!", although its first byte 0x9B is above "!". Texts of
    // equal weights but different bytes are not equal: they are ordered by their bytes.
    insert("(1, 'a!'), (2, CAST(X'619B9C9D42' AS TEXT)), (3, 'a'), (4, 'a' || char(9))");
    const std::vector<std::string> ids = [&] {
        std::vector<std::string> out;
        for (const std::string &row : sorted({{1, -1, false}}))
            out.push_back(row.substr(0, row.find('|')));
        return out;
    }();
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "2", "1"}));
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "SELECT n FROM t WHERE s COLLATE TSS = 'a' OR s COLLATE TSS < "
                                 "'a!' AND s COLLATE TSS > 'a' ORDER BY n",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::vector<int> found;
    while (sqlite3_step(st) == SQLITE_ROW) found.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    EXPECT_EQ(found, (std::vector<int>{2, 3}));
}

}  // namespace
