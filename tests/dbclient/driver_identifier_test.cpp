// Our driver's SQLite identifiers: a table and a column of any name, a double quote inside
// included, are made, written and read back under that very name.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "servers/driver/driver_identifier.h"
#include "support/driver_database.h"

namespace {

using driver::sql_identifier;
using zdbtest::SqliteRowTexts;

TEST(DriverIdentifier, AnyNameReadsBackAsItself) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const std::vector<std::string> names = {
        "plain", "a\"b", "\"", "\"\"", "x\" ; DROP TABLE plain; --", "with blank", "select", "",
    };
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        SCOPED_TRACE("name [" + name + "]");
        // The table and its one column carry the name (the column with a suffix, so that the
        // empty name is tried as a table name and a column name alike).
        const std::string table = sql_identifier(name);
        const std::string column = sql_identifier(name + "c");
        char *error = nullptr;
        const std::string make = "CREATE TABLE " + table + "(" + column +
                                 " INTEGER); INSERT INTO " + table + "(" + column + ") VALUES (" +
                                 std::to_string(i) + ")";
        ASSERT_EQ(sqlite3_exec(db, make.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error != nullptr ? error : "") << " in " << make;
        sqlite3_free(error);
        EXPECT_EQ(SqliteRowTexts(db, "SELECT " + column + " FROM " + table),
                  std::vector<std::string>{std::to_string(i)});
        char *literal = sqlite3_mprintf("%Q", name.c_str());
        EXPECT_EQ(
            SqliteRowTexts(db, std::string("SELECT name FROM pragma_table_info(") + literal + ")"),
            std::vector<std::string>{name + "c"});
        sqlite3_free(literal);
    }
    // Every table is there under its own name, the first untouched by the names that followed.
    EXPECT_EQ(
        SqliteRowTexts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
        names);
    EXPECT_EQ(SqliteRowTexts(db, "SELECT plainc FROM plain"), std::vector<std::string>{"0"});
    sqlite3_close(db);
}

}  // namespace
