// Queries over several tables through the exported SQL functions against our driver: joined by
// the driver in one fetch (the tables live with one driver) or inside the library, they give the
// same rows; the session goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"

using namespace zdbtest;
using namespace zdbtest::sqle2e;

namespace {

class SqlJoinsEndToEnd : public DriverInstallationTest {
  protected:
    // Runs the join statements and then a plain query in a program of its own (the optimiser switch
    // is read once per process), with the optimiser or without it (ZDB_SQL_NO_PUSHDOWN=1: the tree
    // goes to Prepare as built, every join a nested loop in the library).
    void ExpectTheJoinedRows(bool pushDown) {
        const ChildResult r = program([pushDown] {
            if (!pushDown) setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
            init_and_logon("sql_joins");
            const int id = zdb_start_session("s");
            StoreCodeNames(id, {{1, "000001", "a         "}, {1, "000002", "b         "}});
            InstallHost();
            const char *texts[] = {
                "SELECT a.code FROM tccom001 a JOIN tccom001 b ON a.code = b.code",
                // The driver's join (or the library's) gives the pairs in its own order.
                "SELECT a.code, b.name FROM tccom001 a, tccom001 b ORDER BY a.code, b.name",
                "SELECT a.code FROM tccom001 a LEFT JOIN tccom001 b ON a.code = b.code "
                "WHERE a._compnr = b._compnr",
                "SELECT d.code FROM (SELECT code FROM tccom001) d ORDER BY code",
            };
            for (const char *text : texts)
                std::printf("[%s]\n%s", text, Query(id, text, 1).c_str());
            std::printf("[after]\n%s",
                        Query(id, "SELECT code FROM tccom001 ORDER BY code", 1).c_str());
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out,
                  "[SELECT a.code FROM tccom001 a JOIN tccom001 b ON a.code = b.code]\n"
                  "000001\n000002\n"
                  "[SELECT a.code, b.name FROM tccom001 a, tccom001 b ORDER BY a.code, b.name]\n"
                  "000001|a         \n000001|b         \n000002|a         \n000002|b         \n"
                  "[SELECT a.code FROM tccom001 a LEFT JOIN tccom001 b ON a.code = b.code "
                  "WHERE a._compnr = b._compnr]\n"
                  "000001\n000002\n"
                  "[SELECT d.code FROM (SELECT code FROM tccom001) d ORDER BY code]\n"
                  "000001\n000002\n"
                  "[after]\n000001\n000002\n")
            << r.err;
    }
};

TEST_F(SqlJoinsEndToEnd, JoinsGiveTheirRowsAndTheProgramGoesOn) {
    ExpectTheJoinedRows(true);
}

TEST_F(SqlJoinsEndToEnd, WithoutTheOptimiserJoinsGiveTheSameRows) {
    ExpectTheJoinedRows(false);
}

}  // namespace
