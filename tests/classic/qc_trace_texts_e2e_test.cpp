// The texts of classic traces and messages that the runs of other tests do not show, end to end
// through the exported SQL functions against our driver: the fetch-time report of DBG_TIMES (trace
// class 0x80) at a break and at the close, and its start when the resource turns it on; the
// evaluated company set of a view's company passes (class 0x10); the refusal of "*" and "t.*" in
// a grouped query; and a batch that says more rows follow but brings none (the wire peer turns the
// driver's last, empty reply into one that says so), which ends the rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "classic/model/qc_query.h"
#include "classic/qc_stmt.h"
#include "classic_e2e_support.h"
#include "dbclient/c_dbres.h"
#include "rowstore/qp_trace.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "sql/sql_wire_peer_support.h"

using namespace sqlhost;

namespace {

constexpr int32_t kTraceSets = 0x10;  // the evaluated sets of conditions and company passes

// `err` from the line "<name>" up to the line "</name>", without them; "(none)" without them.
std::string Section(const std::string &err, const std::string &name) {
    const std::string open = "<" + name + ">\n", close = "</" + name + ">\n";
    const size_t at = err.find(open);
    if (at == std::string::npos) return "(none)";
    const size_t from = at + open.size();
    return err.substr(from, err.find(close, from) - from);
}

// `text` with the numbers that differ from run to run written "N": query ids, times in seconds
// and the memory group of a store dump.
std::string Steady(const std::string &text) {
    std::string out = std::regex_replace(text, std::regex("QID : [0-9]+"), "QID : N");
    out = std::regex_replace(out, std::regex(": +[0-9]+\\.[0-9]{3} sec"), ": N sec");
    return std::regex_replace(out, std::regex("MalId [0-9]+"), "MalId N");
}

// The stored rows of WirePeerE2E (HostRows: A1 .. C1 in company 1, Z9 in company 2).
class ClassicTraceTexts : public WirePeerE2E {
  protected:
    // Runs `body` in a program after logging on with a session of the name "s" and the host
    // functions in the classic mode.
    ChildResult Traced(const std::function<void(int session)> &body) {
        Store();
        const ChildResult r = program([&] {
            init_and_logon("trace_texts");
            const int session = zdb_start_session("s");
            he_install(0);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            std::fprintf(stderr, "session %d\n", session);
            body(session);
            qp_trace_flags = 0;
            zdb_logoff();
        });
        expect_ok(r);
        return r;
    }
};

// The report after the rows of an execution, at sql_break and at sql_close; a query that fetched
// nothing reports nothing. Turning the class on by the resource gives the live queries counters.
TEST_F(ClassicTraceTexts, FetchTimesAreReportedAtTheBreakAndTheClose) {
    const std::string err =
        Traced([](int session) {
            SQLClassicHandle *before =
                sql_parse("select code from tccom005 where qty >= 0 order by code", session,
                          SQL_PARSE_CLASSIC);
            REQUIRE(before != nullptr);
            std::fprintf(stderr, "<on>\n");
            REQUIRE(update_db_resources("zt_sql_trace=200") == 1);
            std::fprintf(stderr, "</on>\n");
            REQUIRE(qp_trace_flags == QC_TRACE_TIMES);
            std::fprintf(stderr, "<break>\n");
            REQUIRE(sql_exec(before, 1) == 0);
            for (int i = 0; i < 3; ++i) REQUIRE(sql_fetch(before) == 0);
            sql_break(before);
            std::fprintf(stderr, "</break>\n<close>\n");
            REQUIRE(sql_exec(before, 1) == 0 && sql_fetch(before) == 0);
            sql_close(before);
            std::fprintf(stderr, "</close>\n<nothing>\n");
            SQLClassicHandle *idle =
                sql_parse("select code from tccom005", session, SQL_PARSE_CLASSIC);
            REQUIRE(idle != nullptr && sql_exec(idle, 1) == 0);
            sql_close(idle);
            std::fprintf(stderr, "</nothing>\n");
        }).err;
    const std::size_t line = err.find("session ");
    ASSERT_NE(line, std::string::npos) << err;
    const std::string session = err.substr(line + 8, err.find('\n', line) - line - 8);
    EXPECT_EQ(Section(err, "on"), "---- initialize times\n\n---- ZT_SQL_TRACE set to 0200\n");
    const std::string rule = "================================================\n";
    const std::string head = rule + "Fetch times of Query (QID : N) Trans " + session + " (s) in ";
    const std::string text = "select code from tccom005 where qty >= 0 order by code\n";
    EXPECT_EQ(Steady(Section(err, "break")),
              head + "SqlBreak :\n\n" + text +
                  "------------------------------------------------\n"
                  "Nr Rows Fetched                 :     3\n"
                  "Fetch Time for 1st Row          : N sec\n"
                  "Max Fetch Time                  : N sec\n"
                  "Average Fetch Time              : N sec\n"
                  "Average Fetch Time (except Max) : N sec\n"
                  "Total Time                      : N sec\n" +
                  rule);
    EXPECT_EQ(Steady(Section(err, "close")),
              head + "SqlClose :\n\n" + text +
                  "------------------------------------------------\n"
                  "Nr Rows Fetched                 :     1\n"
                  "Fetch Time for 1st Row          : N sec\n"
                  "Total Time                      : N sec\n" +
                  rule);
    EXPECT_EQ(Section(err, "nothing"), "");
}

// The call trace (class 0x400) of an execution is labelled with its company at its start and at
// its end; an UPDATE says what it returned before its end, and a failed one its error after that.
TEST_F(ClassicTraceTexts, ExecutionsAreTracedWithTheirCompany) {
    const std::string err =
        Traced([](int session) {
            SQLClassicHandle *select =
                sql_parse("select code from tccom005 where qty > 100", session, SQL_PARSE_CLASSIC);
            SQLClassicHandle *update = sql_parse("update tccom005 set qty = 3 where code = 'A1'",
                                                 session, SQL_PARSE_CLASSIC);
            REQUIRE(select != nullptr && update != nullptr);
            qp_trace_flags = 0x400;
            std::fprintf(stderr, "<select>\n");
            REQUIRE(sql_exec(select, 1) == 0);
            std::fprintf(stderr, "</select>\n<update>\n");
            REQUIRE(sql_exec(update, 1) == 0);
            std::fprintf(stderr, "</update>\n<failed>\n");
            REQUIRE(sql_exec(update, 7) == -1);
            std::fprintf(stderr, "</failed>\n");
            qp_trace_flags = 0;
            sql_close(select);
            sql_close(update);
        }).err;
    auto steady = [](const std::string &text) {
        return std::regex_replace(Steady(text), std::regex("SqlId : [^ ]+"), "SqlId : P");
    };
    EXPECT_EQ(steady(Section(err, "select")),
              "[SqlExec before exec: (CompNr 001)] SqlId : P - QID : N - Status : 2\n"
              "[SqlExec after  exec: (CompNr 001)] SqlId : P - QID : N - Status : 3\n");
    EXPECT_EQ(steady(Section(err, "update")),
              "[SqlExec before exec: (CompNr 001)] SqlId : P - QID : N - Status : 2\n"
              "SqlExec returns 0\n"
              "[SqlExec after  exec: (CompNr 001)] SqlId : P - QID : N - Status : 2\n");
    // Company 7 has no table tccom005 at the driver: the driver's error reply becomes the
    // query's number and text (it is not reported again), and the trace shows both.
    EXPECT_EQ(steady(Section(err, "failed")),
              "[SqlExec before exec: (CompNr 007)] SqlId : P - QID : N - Status : 2\n"
              "SqlExec returns -1\n"
              "Error 506 Msg 'table tccom005_007 does not exist'\n"
              "[SqlExec after  exec: (CompNr 007)] SqlId : P - QID : N - Status : 2\n");
}

// The company set of a view's passes, evaluated at its first fetch, and the texts of refusals.
TEST_F(ClassicTraceTexts, CompanySetsAndRefusalsReadAsTheyAreWritten) {
    struct Case {
        const char *text;
        int32_t flags;
        const char *rows;   // what he_query writes
        const char *trace;  // the trace written meanwhile
    };
    static const std::vector<Case> cases = {
        {"select _compnr, code from tccom005 where _compnr in (2, 1) and code < 'B'", kTraceSets,
         "1|'A1    '\n1|'A2    '\nend 110\n",
         "Evaluated CompnrSet for tccom005\n"
         "Dump Info on RDS:   MalId N - Size 4 4 - Flag 36\n"
         "[ 1] type   3 dept   1 size   4 offset   0\n"
         "[lng]1 \n[lng]2 \n[lng]1 \n[lng]2 \n"},
        // A refusal is traced under any class, as the error callback gets it.
        {"select *, count(*) from tccom005 group by code", kTraceSets,
         "parse 301: Found 1 errors during scanning/parsing .. Stopped.\n",
         "SELECT * prohibited in GROUP BY query\nFound 1 errors during scanning/parsing .. "
         "Stopped.\n"},
        {"select a.*, count(*) from tccom005 a group by a.code", kTraceSets,
         "parse 301: Found 1 errors during scanning/parsing .. Stopped.\n",
         "SELECT a.* prohibited in GROUP BY query\nFound 1 errors during scanning/parsing .. "
         "Stopped.\n"},
    };
    const ChildResult r = Traced([](int session) {
        for (size_t i = 0; i < cases.size(); ++i) {
            std::fprintf(stderr, "<%zu>\n", i);
            qp_trace_flags = cases[i].flags;
            const std::string out = classice2e::Query(session, cases[i].text);
            qp_trace_flags = 0;
            std::fprintf(stderr, "</%zu>\n", i);
            std::printf("[%zu]\n%s", i, out.c_str());
        }
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(classice2e::RowsOf(r.out, i), cases[i].rows) << cases[i].text;
        EXPECT_EQ(Steady(Section(r.err, std::to_string(i))), cases[i].trace) << cases[i].text;
    }
}

// The driver's only reply of rows (view message 2, after the dictionaries it missed) brings none
// and ends the rows (222); the peer makes it say that more follow (221, reply byte 4 after the
// view id): the view has no row at once ("After fetch(1)" and its empty store), the walk asks the
// driver once more, as the reply promised, and that reply ends the rows; the statement after it
// runs.
TEST_F(ClassicTraceTexts, AnEmptyBatchThatSaysMoreFollowGivesNoRows) {
    Store();
    put_wire_peer(khu, "informix1", "garble-reply:17:2:4:3");
    const ChildResult r = program([] {
        init_and_logon("trace_texts");
        const int session = zdb_start_session("s");
        he_install(0);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *text : {"select code from tccom005 where qty > 1000",
                                 "select code from tccom005 where qty > 4"}) {
            std::fprintf(stderr, "<batch>\n");
            qp_trace_flags = QP_TRACE_DBV;
            const std::string out = classice2e::Query(session, text);
            qp_trace_flags = 0;
            std::fprintf(stderr, "</batch>\n");
            std::printf("%s", out.c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "end 111\n'B1    '\n'B2    '\nend 110\n");
    const std::string batch = Section(r.err, "batch");
    EXPECT_EQ(classice2e::Count(batch, "(T221)DBV_RCV_FETCH_CONT"), 1u) << batch;
    EXPECT_EQ(classice2e::Count(batch, "After fetch(1)\n"), 1u) << batch;
    EXPECT_EQ(classice2e::Count(batch, "(T222)DBV_RCV_FETCH_END"), 1u) << batch;
}

}  // namespace
