// Our driver keeps SQLite's statistics of its tables for SQLite's query planner: a session whose
// statements made the planner estimate the rows of an index leaves the table analysed when its
// connection closes (the session ends), and no statement gathers statistics as it runs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/driver_database.h"

using namespace sqlhost;

namespace {

class StatisticsE2E : public HostE2E {
  protected:
    // The tables of the driver's database file that have statistics, one line each ("" when
    // there are none).
    static std::string AnalysedTables(const std::string &file) {
        sqlite3 *db = nullptr;
        std::string out;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            for (const std::string &row :
                 zdbtest::SqliteRowTexts(db, "SELECT DISTINCT tbl FROM sqlite_stat1 ORDER BY tbl"))
                if (row.rfind("<error", 0) != 0) out += row + "\n";
        }
        sqlite3_close(db);
        return out;
    }
};

TEST_F(StatisticsE2E, TablesASessionSearchedAreAnalysedWhenItEnds) {
    const std::string file = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        const int session = StoreHostRows("sql_host_e2e_statistics");
        he_install(0);
        char out[4096];
        // Key 2 (name, code) serves; how many rows a name has, only statistics tell.
        he_query("SELECT code FROM tccom005 WHERE name = 'a'", session, 1, nullptr, 0, out,
                 sizeof out);
        std::printf("rows %s", out);
        std::printf("while running [%s]\n", AnalysedTables(file).c_str());
        zdb_logoff();
        // The driver ends when its client logs off: the program waits for it.
        while (wait(nullptr) > 0) {
        }
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "rows 'A2    '\n'B2    '\nend 110\nwhile running []\n") << r.err;
    EXPECT_EQ(AnalysedTables(file), "tccom005_001\n");
}

}  // namespace
