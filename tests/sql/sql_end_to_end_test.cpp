// SQL text through the exported functions against our driver: a program stores rows with
// zdb_exec_row in two companies, then parses, binds, executes and fetches queries over one table
// with sql_parse, sql_bind_input, sql_exec and sql_fetch; the rows reach its host variables
// through its callbacks.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_sql.h"

using namespace zdbtest;
using namespace zdbtest::sqle2e;

namespace {

class SqlEndToEnd : public DriverInstallationTest {
  protected:
    SqlEndToEnd() { check_leaks = true; }
};

TEST_F(SqlEndToEnd, QueriesOverOneTableReturnTheStoredRows) {
    const ChildResult r = program([] {
        init_and_logon("sql_end_to_end");
        const int id = zdb_start_session("s");
        StoreCodeNames(id, {{1, "000003", "b         "},
                            {1, "000001", "a         "},
                            {1, "000002", "ab        "},
                            {2, "000007", "z         "}});
        InstallHost();

        std::printf("[scan]\n%s", Query(id, "SELECT code FROM tccom001 ORDER BY code", 1).c_str());
        std::printf("[where]\n%s",
                    Query(id, "SELECT code FROM tccom001 WHERE code > :lo ORDER BY code DESC", 1,
                          {Text("lo", "000001")})
                        .c_str());
        std::printf("[names]\n%s",
                    Query(id, "SELECT name, code FROM tccom001 ORDER BY name", 1).c_str());
        std::printf(
            "[limit]\n%s",
            Query(id, "SELECT code FROM tccom001 ORDER BY code AS SET WITH 2 ROWS", 1).c_str());
        std::printf("[company 2]\n%s", Query(id, "SELECT code FROM tccom001", 2).c_str());
        std::printf("[row value]\n%s",
                    Query(id, "SELECT code FROM tccom001 WHERE {code, name} = {'000002', 'ab'}", 1)
                        .c_str());
        std::printf("[unknown column]\n%s", Query(id, "SELECT nosuch FROM tccom001", 1).c_str());
        std::printf("[unknown table]\n%s", Query(id, "SELECT code FROM nosuch", 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    // Texts order with their trailing blanks ignored; a host image of a text is padded to the
    // column.
    EXPECT_EQ(r.out,
              "[scan]\n000001\n000002\n000003\n"
              "[where]\n000003\n000002\n"
              "[names]\n000001|a         \n000002|ab        \n000003|b         \n"
              "[limit]\n000001\n000002\n"
              "[company 2]\n000007\n"
              "[row value]\n000002\n"
              "[unknown column]\n"
              "parse 302: SQLState 42I03: Unknown column 'nosuch' (error 302)\n"
              "[unknown table]\n"
              "parse 302: SQLState 42I04: Unknown table 'nosuch' (error 302)\n")
        << r.err;
}

}  // namespace
