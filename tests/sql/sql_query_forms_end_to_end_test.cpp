// The forms of a query specification beside plain column lists, run through the exported SQL
// functions against our driver: SELECT DISTINCT and ALL, table.*, the company-number column, column
// aliases and result parameters as the names of the host variables; and grouped queries (GROUP
// BY, HAVING, set functions), which analyse but do not run yet and so fail with a clear record
// instead of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbclient/c_update_buffer.h"
#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"

using namespace zdbtest;
using namespace zdbtest::sqle2e;

namespace {

class SqlQueryFormsEndToEnd : public DriverInstallationTest {
  protected:
    SqlQueryFormsEndToEnd() { check_leaks = true; }
};

TEST_F(SqlQueryFormsEndToEnd, DistinctAliasesResultParametersAndCompanyNumbers) {
    const ChildResult r = program([] {
        init_and_logon("sql_query_forms");
        const int id = zdb_start_session("s");
        StoreCodeNames(id, {{1, "000003", "b         "},
                            {1, "000001", "a         "},
                            {1, "000004", "a         "},
                            {1, "000002", "ab        "},
                            {2, "000007", "z         "}});
        InstallHost();
        const struct {
            const char *text;
            int company;
        } queries[] = {
            {"SELECT DISTINCT name FROM tccom001 ORDER BY name", 1},
            {"SELECT ALL name FROM tccom001 ORDER BY name", 1},
            {"SELECT DISTINCT name :nm FROM tccom001 WHERE code > '000001' ORDER BY name", 1},
            {"SELECT code :c, name AS n, t._compnr AS k FROM tccom001 t WHERE code = '000001'", 1},
            {"SELECT _compnr kc, code :c FROM tccom001", 2},
        };
        for (const auto &q : queries)
            std::printf("[%s]\n%s", q.text, NamedQuery(id, q.text, q.company).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[SELECT DISTINCT name FROM tccom001 ORDER BY name]\n"
              "tccom001.name=a         \ntccom001.name=ab        \ntccom001.name=b         \n"
              "[SELECT ALL name FROM tccom001 ORDER BY name]\n"
              "tccom001.name=a         \ntccom001.name=a         \ntccom001.name=ab        \n"
              "tccom001.name=b         \n"
              "[SELECT DISTINCT name :nm FROM tccom001 WHERE code > '000001' ORDER BY name]\n"
              "nm=a         \nnm=ab        \nnm=b         \n"
              "[SELECT code :c, name AS n, t._compnr AS k FROM tccom001 t WHERE code = '000001']\n"
              "c=000001|n=a         |k=\\x00\\x00\\x00\\x01\n"
              "[SELECT _compnr kc, code :c FROM tccom001]\n"
              "c=000007|kc=\\x00\\x00\\x00\\x02\n")
        << r.err;
}

TEST_F(SqlQueryFormsEndToEnd, GroupedQueriesGiveTheirRowsAndAGroupingErrorItsRecord) {
    const ChildResult r = program([] {
        init_and_logon("sql_query_forms");
        const int id = zdb_start_session("s");
        StoreCodeNames(id, {{1, "000001", "a         "}, {1, "000002", "a         "}});
        InstallHost();
        const char *texts[] = {
            "SELECT name, COUNT(*) :n FROM tccom001 GROUP BY name",
            "SELECT COUNT(*) AS n FROM tccom001",
            "SELECT MAX(code) AS m FROM tccom001 WHERE name = 'a'",
            "SELECT name FROM tccom001 GROUP BY name HAVING COUNT(*) > 1",
            "SELECT code FROM tccom001\nGROUP BY name",
        };
        for (const char *text : texts) std::printf("[%s]\n%s", text, Query(id, text, 1).c_str());
        // The session goes on: a plain query after the refusals still gives its rows.
        std::printf("[after]\n%s", Query(id, "SELECT code FROM tccom001 ORDER BY code", 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[SELECT name, COUNT(*) :n FROM tccom001 GROUP BY name]\na         |2\n"
              "[SELECT COUNT(*) AS n FROM tccom001]\n2\n"
              "[SELECT MAX(code) AS m FROM tccom001 WHERE name = 'a']\n000002\n"
              "[SELECT name FROM tccom001 GROUP BY name HAVING COUNT(*) > 1]\na         \n"
              "[SELECT code FROM tccom001\nGROUP BY name]\n"
              "parse 302: SQLState 42I19: Column 'code' is not a grouping column (error "
              "302)\n"
              "[after]\n000001\n000002\n")
        << r.err;
}

TEST_F(SqlQueryFormsEndToEnd, QualifiedStarGivesEveryColumnOfItsTable) {
    const ChildResult r = program([] {
        init_and_logon("sql_query_forms");
        // The order's customer is no stored row: the writer leaves references alone here.
        set_update_reference_work(nullptr);
        const int id = zdb_start_session("s");
        char note[10], cust[6];
        zdb_column_desc d[2] = {};
        d[0].variable = note;
        d[0].size = 10;
        d[0].depth = 1;
        d[0].type = 6;
        std::strcpy(d[0].column, "tccom003.note");
        d[1].variable = cust;
        d[1].size = 6;
        d[1].depth = 1;
        d[1].type = 6;
        std::strcpy(d[1].column, "tccom003.cust");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom003", 1, d, 2, id) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        std::memcpy(note, "first     ", 10);
        std::memcpy(cust, "000001", 6);
        REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
        REQUIRE(zdb_exec_db(1, id) == 0);
        InstallHost();
        const std::string qualified = NamedQuery(id, "SELECT n.* FROM tccom003 n", 1);
        const std::string star = NamedQuery(id, "SELECT * FROM tccom003", 1);
        std::printf("%s%s", qualified.c_str(), qualified == star ? "same as *\n" : star.c_str());
        zdb_logoff();
    });
    expect_ok(r);
    // The table's columns in their order (the integers as the host receives them), then what a
    // star item delivers besides; the same as for *.
    EXPECT_EQ(r.out.rfind("tccom003.order=\\x00\\x00\\x00\\x00|tccom003.line=\\x00\\x00\\x00\\x00|"
                          "tccom003.note=first     |tccom003.cust=000001|",
                          0),
              0u)
        << r.out << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("\nsame as *\n"), std::string::npos) << r.out;
}

}  // namespace
