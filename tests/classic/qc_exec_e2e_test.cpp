// Classic statements run end to end through the exported SQL functions against our driver: a host
// program in C parses them in the classic mode, binds, executes, fetches into its variables and
// closes, over the rows of tccom005 stored with zdb_exec_row in two companies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "classic/qp_trace.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqle2e;

namespace {

std::string Query(int session, const char *text, int company, std::vector<he_value> values = {}) {
    char out[8192];
    he_query(text, session, company, values.data(), static_cast<int>(values.size()), out,
             sizeof out);
    return out;
}

void Show(const char *label, const std::string &text) {
    std::printf("[%s]\n%s", label, text.c_str());
}

class ClassicExec : public HostE2E {};

TEST_F(ClassicExec, OneTableQueriesGiveTheirRowsInTheHostsVariables) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("scan", Query(s, "select code, name from tccom005 order by code", 1));
        Show("where", Query(s,
                            "select code, qty from tccom005 where qty > :lo and name <> :nm "
                            "order by code desc",
                            1, {Int("lo", 0), Text("nm", "b")}));
        Show("from the host", Query(s, "select code from tccom005 where qty > :extlo", 1));
        Show("types", Query(s,
                            "select cnt, amount, rate, day, stamp, bytes, nums from tccom005 "
                            "where code = 'A1'",
                            1));
        Show("company 2", Query(s, "select code, name from tccom005", 2));
        Show("no rows", Query(s, "select code from tccom005 where qty > 100", 1));
        Show("3 rows", Query(s, "select code from tccom005 order by code as set with 3 rows", 1));
        Show("group", Query(s,
                            "select name, count(*):n, sum(qty):s, max(code):m from tccom005 "
                            "group by name having count(*) > 1",
                            1));
        Show("count unbound", Query(s, "select count(*) from tccom005", 1));
        char out[4096];
        const int32_t lo[] = {4, 0, 6};
        he_rerun("select code from tccom005 where qty > :lo order by code", s, 1, "lo", lo, 3, out,
                 sizeof out);
        Show("rerun", out);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(
        r.out,
        "[scan]\n'A1    '|'b         '\n'A2    '|'a         '\n'B1    '|'ab        '\n"
        "'B2    '|'a         '\n'C1    '|'          '\nend 110\n"
        "[where]\n'B2    '|5\n'B1    '|7\nend 110\n"
        "[from the host]\n'A1    '\n'B1    '\n'B2    '\nend 110\n"
        "[types]\n100|1.5|0.25|738001|1000000|x01020304|1,2,3\nend 110\n"
        "[company 2]\n'Z9    '|'z         '\nend 110\n"
        "[no rows]\nend 111\n"
        "[3 rows]\n'A1    '\n'A2    '\n'B1    '\nend 110\n"
        "[group]\n'a         '|2|3|'B2    '\nend 110\n"
        "[count unbound]\nexec 301: COUNT() field must be bound explicitly\n"
        "[rerun]\nrun 1\n'B1    '\n'B2    '\nend 110\nrun 2\n'A1    '\n'B1    '\n'B2    '\nend "
        "110\nrun 3\n'B1    '\nend 110\n");
}

}  // namespace

namespace {

// tccom006 beside tccom005: the partners of HostRows by qty.
class ClassicExecTwoTables : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
    }
};

TEST_F(ClassicExecTwoTables, AJoinOfOneDriverRunsAsOneViewAndItsPlanIsReused) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("join", Query(s,
                           "select a.code, b.code from tccom005 a, tccom006 b "
                           "where a.qty = b.qty and b.cnt > :c order by a.code, b.code",
                           1, {Int("c", 10)}));
        // The plan dump of every execution; the drivers are settled once.
        qp_trace_flags = 0x10000 | 0x2;
        char out[4096];
        const int32_t lo[] = {4, 6};
        he_rerun(
            "select code, count(*):n from tccom005 where qty > :lo group by code "
            "order by code desc",
            s, 1, "lo", lo, 2, out, sizeof out);
        qp_trace_flags = 0;
        Show("rerun", out);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[join]\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"
              "[rerun]\nrun 1\n'B2    '|1\n'B1    '|1\nend 110\nrun 2\n'B1    '|1\nend 110\n");
    // The plan is built at the first execution only, with grouping and ordering by the view.
    size_t builds = 0;
    for (size_t at = r.err.find("-> GroupBy done by db_view"); at != std::string::npos;
         at = r.err.find("-> GroupBy done by db_view", at + 1))
        ++builds;
    EXPECT_EQ(builds, 1u) << r.err;
    EXPECT_NE(r.err.find("-> OrderBy done by db_view"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Query Distribution Plan (QID : "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GroupBy: 0\n"), std::string::npos) << r.err;
}

TEST_F(ClassicExecTwoTables, ATableWithoutADriverIsNamed) {
    tabledef("tccom005:*:informix1\ntccom006:2:informix1\n");
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("none", Query(s, "select code from tccom006", 1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[none]\nexec 301: No database specified for 'tccom006' (company 001)\n");
}

}  // namespace
