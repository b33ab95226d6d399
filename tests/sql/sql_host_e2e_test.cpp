// A host program in C (sql_host_e2e_program.c) runs single-table queries through the exported
// SQL functions against our driver, over rows stored with zdb_exec_row in two companies: the
// rows and their order, every host form of a result column, the errors a host sees, and
// re-execution of one handle with new parameter values, and a time-out that ends with the runs it
// was set for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

std::string Query(int session, const char *text, int company, std::vector<he_value> values = {}) {
    char out[8192];
    he_query(text, session, company, values.data(), static_cast<int>(values.size()), out,
             sizeof out);
    return out;
}

// Prints "[label]" and the output of each query, in the program.
void Show(const char *label, const std::string &text) {
    std::printf("[%s]\n%s", label, text.c_str());
}

// The lines of `text` that contain `part`.
std::string LinesWith(const std::string &text, const std::string &part) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) out += line + "\n";
    return out;
}

TEST_F(HostE2E, QueriesGiveTheStoredRowsInTheirOrder) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("sql_host_e2e");
        he_install(2);
        Show("scan", Query(s, "SELECT code, name FROM tccom005 ORDER BY code", 1));
        Show("for update",
             Query(s, "SELECT code, qty FROM tccom005 FOR UPDATE WHERE {code, name} = {:1, :2}", 1,
                   {Text("1", "B2"), Text("2", "a")}));
        Show("index2", Query(s,
                             "SELECT code, name FROM tccom005 WHERE tccom005._index2 > {:1, :2} "
                             "ORDER BY name, code AS SET WITH 3 ROWS",
                             1, {Text("1", "a"), Text("2", "A2")}));
        Show("bound", Query(s,
                            "SELECT code FROM tccom005 WHERE qty > :lo AND name <> :nm "
                            "ORDER BY code",
                            1, {Int("lo", 0), Text("nm", "b")}));
        Show("from the host", Query(s, "SELECT code FROM tccom005 WHERE qty > :extlo", 1));
        Show("names asc", Query(s, "SELECT name, code FROM tccom005 ORDER BY name ASC, code", 1));
        Show("names desc",
             Query(s, "SELECT name, code FROM tccom005 ORDER BY name DESC, code DESC", 1));
        Show("days asc", Query(s, "SELECT day, code FROM tccom005 ORDER BY day", 1));
        Show("days desc", Query(s, "SELECT day, code FROM tccom005 ORDER BY 1 DESC", 1));
        Show("3 rows", Query(s, "SELECT code FROM tccom005 ORDER BY code AS SET WITH 3 ROWS", 1));
        Show("company 2", Query(s, "SELECT code, name FROM tccom005", 2));
        Show("no rows", Query(s, "SELECT code FROM tccom005 WHERE qty > 100", 1));
        // The parameter compared with the integer column is REAL: a fraction finds no row.
        Show("real 5", Query(s, "SELECT code FROM tccom005 WHERE qty = :r", 1, {Real("r", 5)}));
        Show("real 5.5", Query(s, "SELECT code FROM tccom005 WHERE qty = :r", 1, {Real("r", 5.5)}));
        Show("integer 5", Query(s, "SELECT code FROM tccom005 WHERE qty = ?", 1, {}));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[scan]\n'A1    '|'b         '\n'A2    '|'a         '\n'B1    '|'ab        '\n"
              "'B2    '|'a         '\n'C1    '|'          '\nend 110\n"
              // A table read FOR UPDATE adds its columns and its company number.
              "[for update]\n'B2    '|5|'B2    '|'a         '|5|400|0.5|0.5|738005|1500000|"
              "x0a0b0c0d|-1,-2,-3|1\nend 110\n"
              "[index2]\n'B2    '|'a         '\n'B1    '|'ab        '\n'A1    '|'b         '\n"
              "end 110\n"
              "[bound]\n'B1    '\n'B2    '\nend 110\n"
              "[from the host]\n'A1    '\n'B1    '\n'B2    '\nend 110\n"
              // Texts order with their trailing blanks ignored: blank, "a", "ab", "b".
              "[names asc]\n'          '|'C1    '\n'a         '|'A2    '\n'a         '|'B2    '\n"
              "'ab        '|'B1    '\n'b         '|'A1    '\nend 110\n"
              "[names desc]\n'b         '|'A1    '\n'ab        '|'B1    '\n'a         '|'B2    '\n"
              "'a         '|'A2    '\n'          '|'C1    '\nend 110\n"
              "[days asc]\n738001|'A1    '\n738002|'B1    '\n738003|'A2    '\n738004|'C1    '\n"
              "738005|'B2    '\nend 110\n"
              "[days desc]\n738005|'B2    '\n738004|'C1    '\n738003|'A2    '\n738002|'B1    '\n"
              "738001|'A1    '\nend 110\n"
              "[3 rows]\n'A1    '\n'A2    '\n'B1    '\nend 110\n"
              "[company 2]\n'Z9    '|'z         '\nend 110\n"
              "[no rows]\nend 111\n"
              "[real 5]\n'B2    '\nend 110\n"
              "[real 5.5]\nend 111\n"
              "[integer 5]\nexec 301: SQLState HYL03: Parameter number 1 not bound before "
              "sql_exec (301)\n")
        << r.err;
}

// A row of every column type reaches the host in the host form of its column: integers (3),
// a real (5), texts (6), a date (7), a timestamp (8), raw bytes (15) and an array of three.
TEST_F(HostE2E, EveryHostFormReachesItsVariable) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("sql_host_e2e");
        he_install(0);
        Show("row", Query(s,
                          "SELECT qty, cnt, amount, rate, day, stamp, bytes, nums, name, code "
                          "FROM tccom005 WHERE code = 'A1'",
                          1));
        std::printf("[forms]\n%s\n", he_last_forms());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[row]\n3|100|1.5|0.25|738001|1000000|x01020304|1,2,3|'b         '|'A1    '\n"
              "end 110\n"
              "[forms]\n3/4/1 3/4/1 5/8/1 5/8/1 7/4/1 8/4/1 15/4/1 3/12/3 6/10/1 6/6/1\n")
        << r.err;
}

// What the host is told of statements that cannot run: through the error callback when the
// parse fails (no handle), through sql_get_error when a later call fails.
TEST_F(HostE2E, ErrorsReachTheHost) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("sql_host_e2e");
        he_install(0);
        Show("bad column", Query(s, "SELECT nosuch FROM tccom005", 1));
        Show("bad table", Query(s, "SELECT code FROM nosuch", 1));
        Show("type", Query(s, "SELECT code FROM tccom005 WHERE qty = 'x'", 1));
        Show("syntax", Query(s, "SELECT code FROM tccom005 WHERE", 1));
        Show("bind type", Query(s, "SELECT code FROM tccom005 WHERE name = :n", 1, {Int("n", 1)}));
        Show("no variable", Query(s, "SELECT code FROM tccom005 WHERE qty > :nosuch", 1));
        Show("zero rows", Query(s, "SELECT code FROM tccom005 AS SET WITH 0 ROWS", 1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[bad column]\nparse 302: SQLState 42I03: Unknown column 'nosuch' (error 302)\n"
              "[bad table]\nparse 302: SQLState 42I04: Unknown table 'nosuch' (error 302)\n"
              "[type]\nparse 302: SQLState 42T01: Incompatible types for comparison operator "
              "'=' (error 302)\n"
              "[syntax]\nparse 302: SQLState 42I46: Unexpected end of statement (error 302)\n"
              "[bind type]\nbind 301: SQLState QP010: Parameter 'n' should be of type STRING "
              "instead of type INTEGER\n"
              // The host makes every variable it is asked for, but has no value for this one.
              "[no variable]\nexec 301: SQLState HYL05: Get value of external variable 'nosuch' "
              "failed (301)\n"
              "[zero rows]\nparse 302: SQLState QP050: Invalid maximum rows value: 0 (error 302)\n")
        << r.err;
}

// The engine's wall clock in the programs below: moved on by hand, so that a deadline passes
// without waiting for it.
int64_t g_clock = 1000000;
int64_t TestClock() {
    return g_clock;
}

// In the program: runs the query of `h` once more (sql_exec for company 1, fetches to the end,
// sql_break); "<n> rows, end <zdb_errno>", or the failing step, its zdb_errno and message.
std::string RunAgain(SQLClassicHandle *h) {
    if (sql_exec(h, 1) != 0) return "exec " + std::to_string(zdb_errno) + "\n";
    int rows = 0;
    while (sql_fetch(h) == 0) ++rows;
    std::string out;
    if (zdb_errno == 110 || zdb_errno == 111) {
        out = std::to_string(rows) + " rows, end " + std::to_string(zdb_errno) + "\n";
    } else {
        int native = 0;
        const char *message = "";
        sql_get_error(h, &native, &message);
        out = "fetch " + std::to_string(zdb_errno) + ": " + message + "\n";
    }
    sql_break(h);
    return out;
}

// A text runs once with a time-out and its handle is closed; once the deadline has passed, new
// handles without a time-out (which take that run's execution tree from the cache) have no
// deadline and give every row, and so does a handle whose time-out is set to 0 after a run with
// one, and a handle without a time-out of its own that ran under the session's default once the
// session has none. Pushed to the driver and kept in the library.
TEST_F(HostE2E, ATimeOutEndsWithTheRunsItWasSetFor) {
    for (const bool pushDown : {true, false}) {
        const ChildResult r = program([pushDown] {
            // The first program stores the rows, the second reads them.
            int s = 0;
            if (pushDown) {
                s = StoreHostRows("sql_host_e2e");
            } else {
                setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
                init_and_logon("sql_host_e2e");
                s = zdb_start_session("s");
            }
            he_install(0);
            SQLSetWallClock(TestClock);
            const char *text = "SELECT code, qty FROM tccom005 WHERE qty >= 0 ORDER BY code";
            const auto timed = [&] {
                SQLClassicHandle *h = sql_parse(text, s, 0);
                REQUIRE(h != nullptr && sql_set_timeout(h, 30) == 0);
                return h;
            };
            SQLClassicHandle *h = timed();
            Show("with", RunAgain(h));
            REQUIRE(sql_close(h) == 0);
            g_clock += 31;
            for (int i = 0; i < 2; ++i) Show("new handle", Query(s, text, 1));
            h = timed();
            Show("with", RunAgain(h));
            g_clock += 31;
            REQUIRE(sql_set_timeout(h, 0) == 0);
            Show("same handle", RunAgain(h));
            REQUIRE(sql_close(h) == 0);
            Show("new handle", Query(s, text, 1));
            REQUIRE(zdb_set_default_query_timeout(s, 30) == 0);
            h = sql_parse(text, s, 0);
            REQUIRE(h != nullptr);
            Show("session default", RunAgain(h));
            REQUIRE(zdb_set_default_query_timeout(s, 0) == 0);
            g_clock += 31;
            Show("same handle", RunAgain(h));
            REQUIRE(sql_close(h) == 0);
            Show("new handle", Query(s, text, 1));
            zdb_logoff();
        });
        expect_ok(r);
        const std::string rows = "'A1    '|3\n'B1    '|7\n'B2    '|5\n'C1    '|0\nend 110\n";
        EXPECT_EQ(r.out,
                  "[with]\n4 rows, end 110\n[new handle]\n" + rows + "[new handle]\n" + rows +
                      "[with]\n4 rows, end 110\n[same handle]\n4 rows, end 110\n" +
                      "[new handle]\n" + rows +
                      "[session default]\n4 rows, end 110\n[same handle]\n4 rows, end 110\n" +
                      "[new handle]\n" + rows)
            << (pushDown ? "pushed" : "in the library") << "\n"
            << r.err;
    }
}

// One handle runs again with new values bound: the rows follow the values and the execution tree
// built for the first run serves the others.
TEST_F(HostE2E, ReexecutionWithNewValuesReusesTheExecutionTree) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("sql_host_e2e");
        he_install(0);
        char out[8192];
        const int32_t lows[] = {0, 4, -5};
        zdbtest::SqlTraceCapture trace("100");  // the statement's cache decisions
        he_rerun("SELECT code FROM tccom005 WHERE qty > :lo ORDER BY code", s, 1, "lo", lows, 3,
                 out, sizeof out);
        Show("runs", out);
        Show("trees", LinesWith(trace.Text(), "execution tree"));
        zdb_logoff();
    });
    expect_ok(r);
    const std::string runs =
        "[runs]\nrun 1\n'A1    '\n'B1    '\n'B2    '\nend 110\n"
        "run 2\n'B1    '\n'B2    '\nend 110\n"
        "run 3\n'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n";
    ASSERT_EQ(r.out.substr(0, runs.size()), runs) << r.err;
    // "[<statement id>] ..." per run.
    const std::string trees =
        std::regex_replace(r.out.substr(runs.size()), std::regex("\\[[0-9]+\\]"), "[id]");
    EXPECT_EQ(trees,
              "[trees]\n[id] No matching execution tree in cache.\n"
              "[id] Reuse current execution tree.\n[id] Reuse current execution tree.\n");
}

// When logical trees are dropped after each build, a new company needs the text parsed again;
// the markers of the new parse are those of the first, so the values bound reach the new tree,
// and the first tree, run again, sees the values bound since.
TEST_F(HostE2E, TreesBuiltAfterAReparseSeeTheBoundValues) {
    const ChildResult r = program([] {
        setenv("DELETE_VTREE", "1", 1);
        const int s = StoreHostRows("sql_host_e2e");
        SQLStatement st;
        REQUIRE(st.Prepare("SELECT code FROM tccom005 WHERE qty > ? AND code <> ? ORDER BY code", s,
                           0x204) == 0);
        int count = 0;
        REQUIRE(st.NumParameters(&count) == 0);
        std::printf("markers %d\n", count);
        REQUIRE(st.BindString(1, "B1", 2) == 0);
        const struct {
            int company;
            int32_t lo;
        } runs[] = {{1, 4}, {2, 0}, {2, 5}, {1, -5}};
        for (const auto &run : runs) {
            std::printf("company %d, qty > %d:", run.company, run.lo);
            REQUIRE(st.BindInteger(0, run.lo) == 0);
            if (st.Exec(run.company, nullptr) != 0) {
                char state[6] = {}, text[1024] = {};
                int native = 0, line = 0;
                int16_t length = 0;
                st.GetDiagRec(state, &native, text, &length, &line);
                std::printf(" exec %s %s\n", state, text);
                continue;
            }
            SQLValueStore *code = nullptr;
            REQUIRE(st.GetValueStoreAddr(0, &code) == 0);
            int fetched;
            while ((fetched = st.Fetch()) == 0) std::printf(" %.2s", code->GetString());
            std::printf(" (%d)\n", fetched);
            REQUIRE(st.Break() == 0);
        }
        REQUIRE(st.NumParameters(&count) == 0);
        std::printf("markers %d\n", count);
        REQUIRE(st.Close() == 0);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "markers 2\n"
              "company 1, qty > 4: B2 (100)\n"
              "company 2, qty > 0: Z9 (100)\n"
              "company 2, qty > 5: (100)\n"
              "company 1, qty > -5: A1 A2 B2 C1 (100)\n"
              "markers 2\n")
        << r.err;
}

}  // namespace
