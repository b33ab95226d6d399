// Parts of the driver's decoded statement trees, built by hand for tests of its translation, and a
// table to translate them over.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"
#include "servers/driver/driver_sql_writer.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace zdbtest {

// A reference to column `column` of the row source below.
inline std::unique_ptr<driver::SqlNode> ColumnRef(int column) {
    auto n = std::make_unique<driver::SqlNode>();
    n->token = driver::kTokVeColRef;
    n->number = column;
    return n;
}

// Operator `token` over `a` and `b`.
inline std::unique_ptr<driver::SqlNode> Binary(uint16_t token, std::unique_ptr<driver::SqlNode> a,
                                               std::unique_ptr<driver::SqlNode> b) {
    auto n = std::make_unique<driver::SqlNode>();
    n->token = token;
    n->args.push_back(std::move(a));
    n->args.push_back(std::move(b));
    return n;
}

// The integer constant `v`.
inline std::unique_ptr<driver::SqlNode> IntegerConst(int64_t v) {
    auto n = std::make_unique<driver::SqlNode>();
    n->token = driver::kTokVeIntegerConst;
    n->number = v;
    return n;
}

// The scan of table "t".
inline std::unique_ptr<driver::RsNode> TableScan() {
    auto s = std::make_unique<driver::RsNode>();
    s->token = driver::kTokRsTable;
    s->table = "t";
    return s;
}

// A table "t" of an INTEGER "n" and a STRING "s" (rows 3 'c', -7 'a', 5 'b'), in an in-memory
// database with the driver's functions and collation; Translate gives a tree's SQL over it.
class DriverSqlTableTest : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(driver::register_sql_functions(db_));
        ASSERT_EQ(sqlite3_exec(db_,
                               "CREATE TABLE t (n INTEGER, s TEXT);"
                               "INSERT INTO t VALUES (3, 'c'), (-7, 'a'), (5, 'b')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        table_.sqlite_name = "t";
        table_.columns = {{"n", driver::kValInteger, 1, 4, 0, {"n"}},
                          {"s", driver::kValString, 1, 8, 1, {"s"}}};
    }
    void TearDown() override { sqlite3_close(db_); }

    // The translation of `root` over the table; a failed translation fails the test.
    driver::Translation Translate(const driver::RsNode &root) {
        driver::Translation t;
        std::string why;
        const auto resolve = [&](const driver::RsNode &) { return &table_; };
        EXPECT_EQ(driver::translate_query(root, resolve, {}, &t, &why), driver::TreeError::kNone)
            << why;
        return t;
    }

    // The rows of `sql` over the table's database, sorted, each "v|v|..." ("NULL" for a NULL).
    std::vector<std::string> SortedRows(const std::string &sql) {
        std::vector<std::string> out = SqliteRowTexts(db_, sql);
        std::sort(out.begin(), out.end());
        return out;
    }

    sqlite3 *db_ = nullptr;
    driver::ScanTable table_;
};

}  // namespace zdbtest
