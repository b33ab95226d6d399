// Classic queries whose table is read in other companies than the query's, end to end through the
// exported SQL functions against our driver under two logical names: tccom005's companies 1 and 3
// live on informix1, company 2 on informix2. The companies come from constants and host
// variables; a set over both drivers is read in one pass per driver, each pass sending only its
// own companies; the plan shows the table's driver as unknown until execution. A query whose
// session stopped fails with a message and never reaches a driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/plan/qc_company_pass.h"
#include "classic/plan/qc_plan.h"
#include "classic/model/qc_query.h"
#include "rowstore/qp_trace.h"
#include "classic_e2e_support.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

// Two rows in company 1, one in 2 (informix2), one in 3.
const std::vector<Row> &CompanyRows() {
    static const std::vector<Row> rows = ThreeCompanyRows("c", "d");
    return rows;
}

class ClassicCompanies : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        tabledef("tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n");
    }

    // The AllowedCompnrs lists (b1 211) that a driver's log shows, in order.
    std::vector<std::string> Allowed(int server) const {
        std::vector<std::string> out;
        for (const std::string &line : requests(server))
            for (size_t at = line.find(" allowed="); at != std::string::npos;
                 at = line.find(" allowed=", at + 1))
                out.push_back(line.substr(at + 1, line.find(' ', at + 1) - at - 1));
        return out;
    }
};

TEST_F(ClassicCompanies, ATableIsReadInEachCompanyFromThatCompanysDriver) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        const struct {
            const char *label, *text;
            std::vector<he_value> values;
        } cases[] = {
            {"constant other", "select _compnr, code from tccom005 where _compnr = 2", {}},
            {"constant list", "select _compnr, code from tccom005 where _compnr in (3, 2, 1)", {}},
            {"host long", "select _compnr, code from tccom005 where _compnr = :c", {Int("c", 3)}},
            {"host text",
             "select _compnr, code from tccom005 where _compnr = :c",
             {Text("c", "002,003")}},
            {"host list",
             "select _compnr, code from tccom005 where _compnr = :a or _compnr = :b",
             {Int("a", 2), Int("b", 1)}},
            {"query's own", "select _compnr, code from tccom005 where _compnr = :c", {Int("c", 1)}},
            {"one other ordered",
             "select code from tccom005 where _compnr = :c order by code desc",
             {Int("c", 1)}},
            {"bad text", "select code from tccom005 where _compnr = :c", {Text("c", "2,3")}},
            {"negative", "select code from tccom005 where _compnr = :c", {Int("c", -1)}},
            {"real", "select code from tccom005 where _compnr = :c", {Real("c", 2.0)}},
            {"no driver", "select code from tccom005 where _compnr = :c", {Int("c", 7)}},
            {"several ordered",
             "select code from tccom005 where _compnr in (1, 2) order by code",
             {}},
        };
        for (const auto &c : cases) {
            std::printf("[%s]\n%s", c.label, Query(s, c.text, 1, c.values).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[constant other]\n2|'B1    '\nend 110\n"
              // One pass per driver, in the order of the (sorted) company set.
              "[constant list]\n1|'A1    '\n1|'A2    '\n3|'C1    '\n2|'B1    '\nend 110\n"
              "[host long]\n3|'C1    '\nend 110\n"
              "[host text]\n2|'B1    '\n3|'C1    '\nend 110\n"
              "[host list]\n2|'B1    '\n1|'A1    '\n1|'A2    '\nend 110\n"
              "[query's own]\n1|'A1    '\n1|'A2    '\nend 110\n"
              "[one other ordered]\n'A2    '\n'A1    '\nend 110\n"
              "[bad text]\nexec 301: Incorrect format for companynr specification: '2,3'\n"
              "[negative]\nexec 301: Company number -1 out of range\n"
              "[real]\nexec 301: Expected LONG for compnr, found type 35\n"
              "[no driver]\nexec 301: No database specified for 'tccom005' (company 007)\n"
              // Ordered in the result store over both passes.
              "[several ordered]\n'A1    '\n'A2    '\n'B1    '\nend 110\n")
        << r.err;
    // Each pass sends only the companies of its driver.
    EXPECT_EQ(Allowed(1), (std::vector<std::string>{"allowed=1,3", "allowed=3", "allowed=3",
                                                    "allowed=1", "allowed=1"}));
    EXPECT_EQ(Allowed(2), (std::vector<std::string>{"allowed=2", "allowed=2", "allowed=2",
                                                    "allowed=2", "allowed=2"}));
}
// A program whose drivers have not seen the dictionaries of the companies a pass reads (the rows
// were stored by an earlier program): each missing dictionary goes in the company the driver
// asked for, and the passes read their rows.
TEST_F(ClassicCompanies, APassSendsTheDictionariesOfItsOwnCompanies) {
    expect_ok(program([] {
        StoreRows("qc_company_pass", CompanyRows());
        zdb_logoff();
    }));
    const ChildResult r = program([] {
        init_and_logon("qc_company_pass");
        const int s = zdb_start_session("s");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *text : {
                 "select _compnr, code from tccom005 where _compnr in (1, 3)",
                 "select _compnr, code from tccom005 where _compnr = 3",
                 "select _compnr, code from tccom005 where _compnr in (1, 2, 3)",
             })
            std::printf("%s", Query(s, text).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "1|'A1    '\n1|'A2    '\n3|'C1    '\nend 110\n"
              "3|'C1    '\nend 110\n"
              "1|'A1    '\n1|'A2    '\n3|'C1    '\n2|'B1    '\nend 110\n")
        << r.err;
}

}  // namespace

namespace {

// One statement run three times: companies 1 and 2 (two drivers: the plan shows the table's
// driver as unknown), company 2 alone (informix2's one pass), companies 3 and 2 (unknown again;
// the passes follow the order the companies were named in).
// A break in the middle of the passes starts them again at the next execution.
TEST_F(ClassicCompanies, ThePlanShowsAnUnknownDriverUntilTheCompaniesAreKnown) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        char out[4096];
        const int32_t companies[] = {1, 2, 3};
        qp_trace_flags = 0x10000;
        he_rerun("select _compnr, code from tccom005 where _compnr = :a or _compnr = 2", s, 1, "a",
                 companies, 3, out, sizeof out);
        qp_trace_flags = 0;
        std::printf("[rerun]\n%s", out);
        std::printf(
            "[break]\n%s",
            Steps(s, "select code from tccom005 where _compnr in (1, 2)", "f b e *").c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[rerun]\nrun 1\n1|'A1    '\n1|'A2    '\n2|'B1    '\nend 110\n"
              "run 2\n2|'B1    '\nend 110\n"
              "run 3\n3|'C1    '\n2|'B1    '\nend 110\n"
              "[break]\n'A1    '\nbreak\nexec\n'A1    '\n'A2    '\n'B1    '\nend 110\n");
    // Each execution's plan: the table's driver is unknown while its companies span two drivers.
    std::vector<std::string> drivers;
    for (size_t at = r.err.find("   Driver: "); at != std::string::npos;
         at = r.err.find("   Driver: ", at + 1))
        drivers.push_back(r.err.substr(at + 11, r.err.find('\n', at) - at - 11));
    ASSERT_EQ(drivers.size(), 3u) << r.err;
    EXPECT_EQ(drivers[0], "Driver unknown (depends on compnr)");
    EXPECT_EQ(drivers[1].compare(0, 20, "dr_type 'informix2' "), 0) << drivers[1];
    EXPECT_EQ(drivers[2], "Driver unknown (depends on compnr)");
    // Companies 1 and 3 went to informix1 only, company 2 to informix2 only; the broken run
    // never reached its second pass.
    EXPECT_EQ(Allowed(1),
              (std::vector<std::string>{"allowed=1", "allowed=3", "allowed=1", "allowed=1"}));
    EXPECT_EQ(Allowed(2),
              (std::vector<std::string>{"allowed=2", "allowed=2", "allowed=2", "allowed=2"}));
}

}  // namespace

namespace {

int g_session = 0;
void StopSession() {
    REQUIRE(zdb_stop_session(g_session) == 0);
}

// Runs `text` in a new session: exec and one fetch, the session stopped and a new one started
// (which takes the same id), then a fetch and an execution, each "<call> <result> <zdb_errno>:
// <message>".
std::string StopBetweenFetches(const char *text) {
    std::string out;
    g_session = zdb_start_session("s");
    SQLClassicHandle *h = sql_parse(text, g_session, SQL_PARSE_CLASSIC);
    REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
    StopSession();
    // A new session that takes the stopped one's id does not revive the query.
    const int next = zdb_start_session("u");
    out += next == g_session ? "same id\n" : "other id\n";
    auto call = [&](const char *name, int result) {
        const std::string message = ErrorText(h);
        out += std::string(name) + " " + std::to_string(result) + " " + std::to_string(zdb_errno) +
               ": " + message + "\n";
    };
    call("fetch", sql_fetch(h));
    call("exec", sql_exec(h, 1));
    sql_close(h);
    REQUIRE(zdb_stop_session(next) == 0);
    return out;
}

// A query whose session stopped between two fetches fails with a message, at the next fetch and
// at a new execution; a query closed before the stop has its view's close sent when the session
// ends.
TEST_F(ClassicCompanies, AQueryOfAStoppedSessionFailsCleanly) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        SQLClassicHandle *closed =
            sql_parse("select code from tccom005 where qty > 0", s, SQL_PARSE_CLASSIC);
        REQUIRE(closed != nullptr && sql_exec(closed, 1) == 0 && sql_fetch(closed) == 0);
        // Its driver session serves a query until the query is closed.
        const DbvConnection *connection = closed->classicQuery->database_views->connection;
        const int before = qc_valid_sqlid(connection);
        sql_close(closed);  // its close waits for the next message of the session
        std::printf("[valid] %d %d\n", before, qc_valid_sqlid(connection));
        REQUIRE(zdb_stop_session(s) == 0);
        std::printf("[one driver]\n%s",
                    StopBetweenFetches("select code from tccom005 order by code").c_str());
        std::printf(
            "[passes]\n%s",
            StopBetweenFetches("select code from tccom005 where _compnr in (1, 2)").c_str());
        zdb_logoff();
    });
    expect_ok(r);
    const std::string ended = " 505: The session of the query has ended: '1'\n";
    EXPECT_EQ(r.out, "[valid] 1 0\n[one driver]\nsame id\nfetch -1" + ended + "exec -1" + ended +
                         "[passes]\nsame id\nfetch -1" + ended + "exec -1" + ended);
    // No view message after a stop (the two queries each sent one, with the close before it);
    // the close of the last query, pending when the program logged off, left when its driver
    // session ended.
    std::vector<std::string> views;
    for (const std::string &line : requests(1))
        if (line.compare(0, 8, "SQL_VIEW") == 0 || line.compare(0, 11, "DET_SESSION") == 0) {
            const size_t reply = line.find(" reply=");
            const bool closes = line.find(" closes=1") != std::string::npos;
            views.push_back(reply == std::string::npos
                                ? line
                                : line.substr(0, reply) + (closes ? " closes=1" : ""));
        }
    EXPECT_EQ(views,
              (std::vector<std::string>{"SQL_VIEW 0", "SQL_VIEW 0 closes=1", "SQL_VIEW 0 closes=1",
                                        "SQL_VIEW 0  closes=1", "DET_SESSION 0 id=1"}));
}

}  // namespace

namespace {

// A whole row of a table read in other companies carries the company it was read in: the view
// delivers the table's company column, which the driver fills with each pass's company.
TEST_F(ClassicCompanies, AWholeRowCarriesTheCompanyItWasReadIn) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCodeAndCompany));
        for (const char *text :
             {"select tccom005.* from tccom005 where _compnr in (1, 2, 3)",
              "select * from tccom005 where _compnr = 2", "select * from tccom005"}) {
            std::printf("%s", RunToEnd(s, text, 1, WholeRows()).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[select tccom005.* from tccom005 where _compnr in (1, 2, 3)]\n"
              "A1     c1\nA2     c1\nC1     c3\nB1     c2\nend 110\n"
              "[select * from tccom005 where _compnr = 2]\nB1     c2\nend 110\n"
              "[select * from tccom005]\nA1     c1\nA2     c1\nend 110\n");
}

}  // namespace

namespace {

// A retry restarts the company passes of a table read in another company than the query's:
// without a saved point the query runs whole again, after a saved point it resumes after the
// saved row; either way the pass is read again, never taken as finished. The table is read in
// company 1 from company 3 (same driver) and in company 2 from company 1 (the other driver).
TEST_F(ClassicCompanies, ARetryReadsTheOtherCompanyAgain) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        const char *one = "select code from tccom005 where _compnr = 1 order by code with retry";
        const char *two = "select code from tccom005 where _compnr = 2 order by code with retry";
        const struct {
            const char *text;
            int company;
            const char *steps;
        } cases[] = {
            {one, 3, "f r *"},       {one, 3, "* r *"}, {one, 3, "f s r *"},
            {one, 3, "f s f r r *"}, {two, 1, "f r *"}, {two, 1, "f r e *"},
        };
        for (const auto &c : cases)
            std::printf("[%s]\n%s", c.steps, Steps(s, c.text, c.steps, c.company).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[f r *]\n'A1    '\nretry\n'A1    '\n'A2    '\nend 110\n"
              "[* r *]\n'A1    '\n'A2    '\nend 110\nretry\n'A1    '\n'A2    '\nend 110\n"
              "[f s r *]\n'A1    '\nsave\nretry\n'A2    '\nend 110\n"
              "[f s f r r *]\n'A1    '\nsave\n'A2    '\nretry\nretry\n'A2    '\nend 110\n"
              "[f r *]\n'B1    '\nretry\n'B1    '\nend 110\n"
              "[f r e *]\n'B1    '\nretry\nexec\n'B1    '\nend 110\n")
        << r.err;
}

}  // namespace

namespace {

// Ends the driver sessions of every view of the queries in place, as a driver session that ends
// under a live query does.
void EndDriverSessions() {
    for (QpcQuery *q = qc_query_list; q != nullptr; q = q->next)
        for (QpcDbView *v = q->database_views; v != nullptr; v = v->next)
            if (v->connection != nullptr) (void)qc_end_session(v->connection->session);
}

// Runs `text` in company 1: an execution and a fetch, then `between` (when set), `fetches` more
// fetches, a new execution and fetches to the end; each call as "<call> <result>[ <zdb_errno>:
// <message>]" followed by the rows it delivered.
std::string FetchAround(int session, const char *text, void (*between)(), int fetches = 2) {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCodeAndCompany));
    std::string out;
    SQLClassicHandle *h = sql_parse(text, session, SQL_PARSE_CLASSIC);
    REQUIRE(h != nullptr);
    auto call = [&](const char *name, int result) {
        out += std::string(name) + " " + std::to_string(result);
        if (result != 0) {
            out += " " + std::to_string(zdb_errno);
            out += ": " + ErrorText(h);
        }
        out += "\n" + WholeRows();
        WholeRows().clear();
        return result;
    };
    WholeRows().clear();
    call("exec", sql_exec(h, 1));
    call("fetch", sql_fetch(h));
    if (between != nullptr) between();
    for (int n = 0; n < fetches; ++n) call("fetch", sql_fetch(h));
    if (call("exec", sql_exec(h, 1)) == 0)
        for (int n = 0; n < 8 && call("fetch", sql_fetch(h)) == 0; ++n) {
        }
    sql_close(h);
    return out;
}

// A driver session that ends in the middle of a company pass fails the query until its next
// execution: the rest of the pass is never skipped for the next pass's rows.
TEST_F(ClassicCompanies, ADriverSessionEndingInAPassFailsTheQuery) {
    const ChildResult r = program([] {
        const int s = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        std::printf("%s", FetchAround(s, "select tccom005.* from tccom005 where _compnr in (1, 2)",
                                      EndDriverSessions)
                              .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    const std::string broken =
        " 215: The company passes of the table were broken off; execute "
        "the query again: 'tccom005'\n";
    EXPECT_EQ(r.out, "exec 0\nfetch 0\nA1     c1\nfetch -1" + broken + "fetch -1" + broken +
                         "exec 0\nfetch 0\nA1     c1\nfetch 0\nA2     c1\nfetch 0\nB1     c2\n"
                         "fetch -1 110: \n")
        << r.err;
}

}  // namespace

namespace {

// Buffers, in session g_buffer_session, an insert of a row that company 2 (informix2) already
// has: the next flush of that session's updates fails. The cursor stays open.
int g_buffer_session = 0;
c_cursor *g_buffer_cursor = nullptr;
void BufferDuplicate() {
    dd_table *t = ddtable("tccom005");
    REQUIRE(t != nullptr);
    static std::vector<unsigned char> row;
    row.assign(t->default_row, t->default_row + t->internal_length);
    row.resize(static_cast<size_t>(t->internal_length) + 2, 0);
    const dd_column *code = ddcolumn("tccom005.code");
    std::memset(row.data() + code->offset, ' ', static_cast<size_t>(code->size));
    std::memcpy(row.data() + code->offset, "B1", 2);
    REQUIRE(zdb_open(&g_buffer_cursor, "tccom005", 1, row.data(), 0, g_buffer_session) == 0);
    REQUIRE(zdb_exec_row(g_buffer_cursor, 62, 0, 2) == 0);  // the buffered insert
}

// A company pass that fails when it moves to its driver (the session's buffered updates, sent
// first, fail) leaves the query failed until its next execution: a later fetch never starts the
// passes again and repeats the companies already delivered.
TEST_F(ClassicCompanies, AFailedPassLeavesTheQueryFailedUntilTheNextExecution) {
    const ChildResult r = program([] {
        g_buffer_session = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        std::printf("%s", FetchAround(g_buffer_session,
                                      "select tccom005.* from tccom005 where _compnr in (1, 2)",
                                      BufferDuplicate, 3)
                              .c_str());
        (void)zdb_close(g_buffer_cursor);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "exec 0\nfetch 0\nA1     c1\nfetch 0\nA2     c1\n"
              "fetch -1 520: Error during buffered updates: Duplicate value in tccom005 company "
              "002: entry 1 (kind 1) of tccom005: duplicate key\n"
              "fetch -1 215: The company passes of the table were broken off; execute the "
              "query again: 'tccom005'\n"
              "exec 0\nfetch 0\nA1     c1\nfetch 0\nA2     c1\nfetch 0\nB1     c2\n"
              "fetch -1 110: \n")
        << r.err;
}

}  // namespace

namespace {

// A retry of a query whose session stopped fails like a fetch or an execution, with a saved point
// and without: it never attaches to the server sessions of a new session that took the stopped
// one's id, nor sends that session's buffered writes.
TEST_F(ClassicCompanies, ARetryOfAStoppedSessionFailsCleanly) {
    const ChildResult r = program([] {
        const int stored = StoreRows("qc_company_pass", CompanyRows());
        he_install(2);
        REQUIRE(zdb_stop_session(stored) == 0);
        for (const char *steps : {"", "s"}) {
            const int s = zdb_start_session("s");
            SQLClassicHandle *h = sql_parse("select code from tccom005 order by code with retry", s,
                                            SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
            if (*steps == 's') REQUIRE(sql_save_rpoint(h) == 0);
            REQUIRE(zdb_stop_session(s) == 0);
            g_buffer_session = zdb_start_session("u");
            REQUIRE(g_buffer_session == s);
            BufferDuplicate();
            const int result = sql_retry(h);
            const std::string message = ErrorText(h);
            std::printf("[%s] retry %d %d: %s\n", steps, result, zdb_errno, message.c_str());
            sql_close(h);
            (void)zdb_close(g_buffer_cursor);
            REQUIRE(zdb_stop_session(g_buffer_session) == 0);
        }
        zdb_logoff();
    });
    expect_ok(r);
    const std::string ended = " retry -1 505: The session of the query has ended: '1'\n";
    EXPECT_EQ(r.out, "[]" + ended + "[s]" + ended) << r.err;
    // The new sessions' buffered writes were never sent (the first of them, "u", opened on each
    // driver after the first stop).
    for (int server : {1, 2}) {
        bool stopped = false;
        for (const std::string &line : requests(server)) {
            if (line == "EXE_SESSION 0 id=1 u") stopped = true;
            EXPECT_FALSE(stopped && line.compare(0, 10, "EXE_UPDATE") == 0) << line;
        }
    }
}

}  // namespace
