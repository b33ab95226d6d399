// Exec, the cursor operations, retry points and the metadata queries of a statement, run over
// the fake execution trees of tests/support/sql_fake_tree.h: which tree each run uses (reused,
// from the execution-tree cache, or built), what the statement hands the tree, and the records
// of every refusal.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/Statement/SQLDiagRec.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "dbclient/c_statement_timing.h"
#include "db/lib/sql/Statement/SQLStatementCache.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_dbres.h"
#include "platform/al_date.h"
#include "platform/al_user.h"
#include "sql_tree_support.h"
#include "sql_value_support.h"
#include "support/child_process.h"
#include "support/sql_fake_tree.h"

namespace {

::testing::Environment *const kLanguages =
    ::testing::AddGlobalTestEnvironment(new sqlvalue::ThreeDataLanguages);

using sqlfake::Log;
using sqlfake::Value;

constexpr int kSession = 7;  // no such client session: no session default time-out

int64_t g_now = 2000000000;
int64_t TestClock() {
    return g_now;
}

// Exposes the diagnostics for counting.
class TestStatement : public SQLStatement {
  public:
    int Records() { return Diagnostics().Count(); }
};

// The first record of the last call as "SQLSTATE/native/text", or "" when there is none.
std::string Diag(SQLStatement &s) {
    char state[6] = "";
    int native = 0;
    char text[pSQLDiagRecList::kMessageBufferSize];
    if (s.GetDiagRec(state, &native, text, nullptr, nullptr) != 0) return "";
    return std::string(state) + "/" + std::to_string(native) + "/" + text;
}

// A query of one INTEGER column over the rows 1 .. n.
sqlfake::Statement Query(int n) {
    sqlfake::Statement q;
    for (int i = 1; i <= n; ++i) q.rows.push_back({i});
    return q;
}

// Fake parser steps, default settings (statement cache 330, soft closing off), an empty cache,
// the test clock and data language 0; everything back at the end.
class SqlExec : public ::testing::Test {
  protected:
    void SetUp() override {
        SQLStatement::DestroyStatementCache();
        sqlfake::Reset();
        dbres_vorn_sql_stmt_cache_size = -1;
        dbres_vorn_sql_soft_close_delay = -1;
        SQLStatement::InitSweepSettings();
        SQLSetWallClock(TestClock);
        set_data_language_index(0);
    }
    void TearDown() override {
        SQLStatement::DestroyStatementCache();
        SQLSetWallClock(nullptr);
        dbres_vorn_sql_soft_close_delay = -1;
        SQLStatement::InitSweepSettings();
        set_data_language_index(0);
        EXPECT_EQ(Log().alive, 0);
        sqlfake::Reset();
    }
    // Prepares `text` (defined as `q`) on the statement.
    void Prepare(SQLStatement &s, const std::string &text, const sqlfake::Statement &q) {
        sqlfake::Define(text, q);
        ASSERT_EQ(s.Prepare(text.c_str(), kSession, 0), 0) << Diag(s);
    }
    // Fetches until the end; the first column of each row.
    static std::vector<int> FetchAll(SQLStatement &s) {
        std::vector<int> values;
        SQLValueStore *store = nullptr;
        EXPECT_EQ(s.GetValueStoreAddr(0, &store), 0);
        int rc;
        while ((rc = s.Fetch()) == 0) values.push_back(store->GetInteger());
        EXPECT_EQ(rc, 100) << Diag(s);
        return values;
    }

    sqlfake::Installed steps_;
};

// ---------------------------------------------------------------- Exec

std::vector<std::string> g_timingCalls;

// A Prepare is timed as operation 1 and tells the timing, inside that operation, where the
// statement was prepared: its id, session and text; also when the Prepare fails.
TEST_F(SqlExec, PrepareGivesTheTimingItsLocation) {
    g_timingCalls.clear();
    SQLSetStatementTiming(
        [](int id, int op) {
            g_timingCalls.push_back("begin " + std::to_string(id) + " " + std::to_string(op));
        },
        [](int op, int id) {
            g_timingCalls.push_back("end " + std::to_string(op) + " " + std::to_string(id));
        },
        [](int id, int session, const char *text) {
            g_timingCalls.push_back("location " + std::to_string(id) + " " +
                                    std::to_string(session) + " " + text);
        });
    SQLStatement s;
    const std::string id = std::to_string(s.Id());
    auto prepared = [&](const std::string &text) {
        return std::vector<std::string>{
            "begin " + id + " 1", "location " + id + " " + std::to_string(kSession) + " " + text,
            "end 1 " + id};
    };
    Prepare(s, "SELECT n -- timed", Query(1));
    EXPECT_EQ(g_timingCalls, prepared("SELECT n -- timed"));

    sqlfake::Statement broken = Query(1);
    broken.failParse = true;
    sqlfake::Define("SELEC n", broken);
    g_timingCalls.clear();
    EXPECT_EQ(s.Prepare("SELEC n", kSession, 0), -1);
    EXPECT_EQ(g_timingCalls, prepared("SELEC n"));

    Prepare(s, "SELECT n -- timed", Query(1));
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    g_timingCalls.clear();
    EXPECT_EQ(s.Prepare("SELECT n -- again", kSession, 0), -1);  // the cursor is open
    EXPECT_EQ(g_timingCalls, prepared("SELECT n -- again"));
    SQLSetStatementTiming(nullptr, nullptr, nullptr);
}

// Prepare and SoftPrepare refuse a statement whose cursor is open and leave it as it was; after
// Break the statement can be prepared again.
TEST_F(SqlExec, AnOpenCursorBlocksPrepareUntilBreak) {
    SQLStatement s;
    Prepare(s, "SELECT n", Query(3));
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    SQLValueStore *store = nullptr;
    ASSERT_EQ(s.GetValueStoreAddr(0, &store), 0);
    ASSERT_EQ(s.Fetch(), 0);
    for (int soft : {0, 1}) {
        SCOPED_TRACE(soft);
        EXPECT_EQ(
            soft ? s.SoftPrepare("SELECT n", kSession, 0) : s.Prepare("SELECT n", kSession, 0), -1);
        EXPECT_EQ(Diag(s), "24000/0/An open cursor is associated with the current statement");
        EXPECT_EQ(s.State(), SQL_STMT_EXECUTED);
        EXPECT_EQ(s.SessionId(), kSession);
    }
    ASSERT_EQ(s.Fetch(), 0);
    EXPECT_EQ(store->GetInteger(), 2);
    EXPECT_EQ(Log().parses, 1);
    ASSERT_EQ(s.Break(), 0);
    EXPECT_EQ(s.Prepare("SELECT n", kSession, 0), 0) << Diag(s);
    EXPECT_EQ(s.State(), SQL_STMT_PREPARED);
    EXPECT_EQ(Log().parses, 1);  // the parsed form went through the cache
}

// A statement destroyed with its cursor open stops the cursor, closes the tree and gives tree and
// parsed form back to their caches: the next statement of the same text neither parses nor
// builds.
TEST_F(SqlExec, DestroyingAStatementWithAnOpenCursorGivesEverythingBack) {
    {
        SQLStatement s;
        Prepare(s, "SELECT n", Query(3));
        ASSERT_EQ(s.Exec(1, nullptr), 0);
        ASSERT_EQ(s.Fetch(), 0);
    }
    EXPECT_EQ(Log().calls,
              "t1.Optimize;t1.Prepare(0);t1.Attach(7);t1.SetTimeOut(0);t1.Exec;t1.Fetch;t1.Break;"
              "t1.Close;");
    EXPECT_EQ(Log().alive, 1);
    SQLStatement next;
    ASSERT_EQ(next.Prepare("SELECT n", kSession, 0), 0);
    ASSERT_EQ(next.Exec(1, nullptr), 0) << Diag(next);
    EXPECT_EQ(FetchAll(next), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Log().parses, 1);
    EXPECT_EQ(Log().builds, 1);
    ASSERT_EQ(next.Close(), 0);
}

// A soft close and the re-prepare of the next Exec keep the select-target and select-star
// holders the caller already read, whether the parsed form comes back from the statement cache or
// is parsed again.
TEST_F(SqlExec, SoftCloseKeepsTheNamesTheCallerHolds) {
    for (int cacheSize : {-1, 0}) {
        SCOPED_TRACE(cacheSize);
        SQLStatement::DestroyStatementCache();
        sqlfake::Reset();
        dbres_vorn_sql_stmt_cache_size = cacheSize;
        sqlfake::Statement q = Query(1);
        q.columns = {{"a"}, {"b"}};
        q.rows = {{1, 2}};
        q.starTables = {"tccom001"};
        SQLStatement s;
        Prepare(s, "SELECT * FROM tccom001", q);
        const char *before[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(s.GetResultColParameterName(i, &before[i], nullptr), 0);
        SQLSelectStarTableList *tablesBefore = nullptr;
        ASSERT_EQ(s.GetSelectStarTables(&tablesBefore), 0);
        ASSERT_EQ(s.SoftClose(), 0);
        ASSERT_EQ(s.Exec(1, nullptr), 0) << Diag(s);
        EXPECT_EQ(Log().parses, cacheSize == 0 ? 2 : 1);
        for (int i = 0; i < 2; ++i) {
            const char *after = nullptr;
            ASSERT_EQ(s.GetResultColParameterName(i, &after, nullptr), 0);
            EXPECT_EQ(after, before[i]);
        }
        SQLSelectStarTableList *tablesAfter = nullptr;
        ASSERT_EQ(s.GetSelectStarTables(&tablesAfter), 0);
        EXPECT_EQ(tablesAfter, tablesBefore);
        ASSERT_EQ(s.Close(), 0);
    }
    dbres_vorn_sql_stmt_cache_size = -1;
}

// Under 0x400 Prepare and SoftPrepare write their call with the text on lines of its own, and
// their result.
TEST_F(SqlExec, PrepareAndSoftPrepareTraceTheirCalls) {
    sqlfake::Define("SELECT n", Query(1));
    SQLStatement s;
    const std::string p = "[" + std::to_string(s.Id()) + "] ";
    {
        sqltree::Trace trace("2000");
        ASSERT_EQ(s.Prepare("SELECT n", kSession, 0x10), 0) << Diag(s);
        EXPECT_EQ(trace.Text(), p + "SQLStatement::Prepare( SessionId=7 Mode=16 )\n" +
                                    "StatementText:\nSELECT n\n" + p +
                                    "SQLStatement::Prepare() returns 0\n");
    }
    ASSERT_EQ(s.SoftClose(), 0);
    sqltree::Trace trace("2000");
    ASSERT_EQ(s.SoftPrepare("SELECT n", kSession, 0x10), 0) << Diag(s);
    EXPECT_EQ(trace.Text(), p + "SQLStatement::SoftPrepare( SessionId=7 Mode=16 )\n" +
                                "StatementText:\nSELECT n\n" + p +
                                "SQLStatement::SoftPrepare() returns 0\n");
}

// Under 0x1 Prepare shows the tree after parsing and after name resolution, each Print right
// under its heading, then the select targets and the select-star tables one level deeper.
TEST_F(SqlExec, PrepareTracesItsTreesAndSelectTargets) {
    sqlfake::Statement q = Query(2);
    q.columns = {{"a"}, {"b"}};
    q.rows = {{1, 2}, {3, 4}};
    q.starTables = {"tccom001"};
    sqlfake::Define("SELECT * FROM tccom001", q);
    SQLStatement s;
    sqltree::Trace trace("1");
    ASSERT_EQ(s.Prepare("SELECT * FROM tccom001", kSession, 0), 0) << Diag(s);
    EXPECT_EQ(trace.Text(),
              "SQL validated tree after parse:\n"
              "FakeNode(\n   Rows: 2)\n"
              "SQL validated tree after resolving column names:\n"
              "FakeNode(\n   Rows: 2)\n"
              "SQL Select targets:\n"
              "   [0] a\n"
              "   [1] b\n"
              "SQL Select star tables:\n"
              "    Name: tccom001 ForUpdate: False\n");
}

TEST_F(SqlExec, QueryRunsFetchesToTheEndAndBreaks) {
    SQLStatement s;
    Prepare(s, "SELECT n", Query(3));
    int rows = -1;
    ASSERT_EQ(s.Exec(0, &rows), 0) << Diag(s);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(s.State(), SQL_STMT_EXECUTED);
    EXPECT_EQ(FetchAll(s), (std::vector<int>{1, 2, 3}));
    // After the end the tree is not asked again.
    const int fetches = Log().fetches;
    EXPECT_EQ(s.Fetch(), 100);
    EXPECT_EQ(s.Fetch(), 100);
    EXPECT_EQ(Log().fetches, fetches);
    EXPECT_EQ(s.Break(), 0);
    EXPECT_EQ(s.State(), SQL_STMT_PREPARED);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.State(), SQL_STMT_NEW);
    EXPECT_EQ(Log().calls,
              "t1.Optimize;t1.Prepare(0);t1.Attach(7);t1.SetTimeOut(0);t1.Exec;t1.Fetch;t1.Fetch;"
              "t1.Fetch;t1.Fetch;t1.Break;t1.Close;");
}

// Under 0x2 or 0x100 a build shows the tree before and after its optimisation (0x100 with the
// column descriptors of each row source), each Print right under its heading line.
TEST_F(SqlExec, ABuildTracesTheTreeBeforeAndAfterOptimization) {
    struct Case {
        const char *flags;  // octal
        const char *tree;   // one Print, the row source's serial number written as #
    };
    const Case cases[] = {
        {"2", "[#]FakeTree(1)\n"},
        {"400",
         "[#]Column descriptors:\n"
         "   0: ColumnDescriptor(\"n\",ZSQL_INTEGER,length=0,depth=1,nullable)\nFakeTree(1)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        sqlfake::Reset();
        SQLStatement s;
        Prepare(s, std::string("SELECT n -- ") + c.flags, Query(1));
        sqltree::Trace trace(c.flags);
        ASSERT_EQ(s.Exec(1, nullptr), 0);
        const std::string text =
            std::regex_replace(trace.Text(), std::regex("\\[[0-9]+\\]"), "[#]");
        EXPECT_EQ(text, std::string("SQL execution tree before optimization:\n") + c.tree +
                            "SQL execution tree after optimization:\n" + c.tree);
        ASSERT_EQ(s.Close(), 0);
    }
}

// Entry and exit lines of Exec, Fetch and SkipRows, the bound values under 0x800, one line per
// column of each fetched row and the count of skipped rows, one level deeper.
TEST_F(SqlExec, ExecAndFetchTraceTheirValues) {
    sqlfake::Statement q;
    q.columns = {{"a"}, {"b", ZSQL_STRING, 4}};
    q.rows = {{5, Value::Str("ab")}};
    q.markers = {{"", ZSQL_INTEGER}};
    SQLStatement s;
    Prepare(s, "SELECT a, b WHERE a = ?", q);
    ASSERT_EQ(s.BindInteger(0, 9), 0);
    sqltree::Trace trace("6000");  // 0x400 | 0x800
    ASSERT_EQ(s.Exec(3, nullptr), 0);
    ASSERT_EQ(s.Fetch(), 0);
    int skipped = -1;
    ASSERT_EQ(s.SkipRows(2, &skipped), 100);
    const std::string p = "[" + std::to_string(s.Id()) + "] ";
    EXPECT_EQ(trace.Text(), p + "SQLStatement::Exec( Compnr=3 )\n   Parameter[0]: Int:9\n" + p +
                                "SQLStatement::Exec() returns 0 nrows 0\n" + p +
                                "SQLStatement::Fetch()\n   [0] Int:5\n   [1] Str(2):'ab'\n" + p +
                                "SQLStatement::Fetch() returns 0\n" + p +
                                "SQLStatement::SkipRows(2)\n   Skipped 0 rows \n" + p +
                                "SQLStatement::SkipRows() returns 100\n");
}

// Today and the current time are set before every run, also when the tree is reused; the
// statement's ANSI company-number mode (0x10) reaches the tree's Prepare.
TEST_F(SqlExec, PseudoParametersAndPrepareModeReachTheTree) {
    sqlfake::Statement q = Query(1);
    q.usesToday = true;
    q.usesTime = true;
    SQLStatement s;
    sqlfake::Define("SELECT n, today, now", q);
    ASSERT_EQ(s.Prepare("SELECT n, today, now", kSession, 0x10), 0) << Diag(s);
    const std::string today = "today=" + std::to_string(date_num_today());
    ASSERT_EQ(s.Exec(1, nullptr), 0) << Diag(s);
    EXPECT_EQ(Log().lastPseudo, today + " time=" + std::to_string(g_now));
    ASSERT_EQ(s.Break(), 0);
    g_now += 5;
    ASSERT_EQ(s.Exec(1, nullptr), 0) << Diag(s);
    EXPECT_EQ(Log().lastPseudo, today + " time=" + std::to_string(g_now));
    g_now -= 5;
    EXPECT_EQ(Log().builds, 1);
    EXPECT_EQ(Log().calls.substr(0, 27), "t1.Optimize;t1.Prepare(16);");
}

TEST_F(SqlExec, CompanyNumbersOutsideTheRangeAreRefused) {
    struct Case {
        int compnr;
        int tableCompnr;
        const char *record;  // "" for success
    };
    const Case cases[] = {
        {0, 0, ""},
        {999, 999, ""},
        {1000, 5, "HYS00/0/Invalid company number 1000"},
        {-1, 5, "HYS00/0/Invalid company number -1"},
        {5, 1000, "HYS00/0/Invalid company number 1000"},
        {5, -1, "HYS00/0/Invalid company number -1"},
    };
    sqlfake::Statement q = Query(1);
    q.usesCompnr = true;
    q.markers = {{"c", ZSQL_INTEGER, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.compnr) + " " + std::to_string(c.tableCompnr));
        SQLStatement s;
        Prepare(s, "SELECT n FROM t WHERE _compnr = :c", q);
        ASSERT_EQ(s.BindInteger(0, c.tableCompnr), 0);
        const int rc = s.Exec(c.compnr, nullptr);
        EXPECT_EQ(Diag(s), c.record);
        EXPECT_EQ(rc, *c.record ? -1 : 0);
        EXPECT_EQ(s.State(), *c.record ? SQL_STMT_PREPARED : SQL_STMT_EXECUTED);
        if (rc == 0) {
            EXPECT_EQ(Log().lastCompnr, c.compnr);
        }
    }

    // A NULL company number names no company, whatever integer was bound before it.
    SQLStatement s;
    Prepare(s, "SELECT n FROM t WHERE _compnr = :c", q);
    ASSERT_EQ(s.BindInteger(0, 5), 0);
    ASSERT_EQ(s.BindNull(0), 0);
    EXPECT_EQ(s.Exec(5, nullptr), -1);
    EXPECT_EQ(Diag(s), "HYS00/0/Invalid company number NULL");
}

TEST_F(SqlExec, EveryUnboundMarkerIsReported) {
    sqlfake::Statement q = Query(1);
    q.markers = {{"", ZSQL_INTEGER}, {"name", ZSQL_STRING}, {"", ZSQL_INTEGER}};
    TestStatement s;
    Prepare(s, "SELECT n WHERE a = ? AND b = :name AND c = ?", q);
    ASSERT_EQ(s.BindInteger(2, 1), 0);
    int rows = 5;
    EXPECT_EQ(s.Exec(1, &rows), -1);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(s.Records(), 2);
    EXPECT_EQ(Diag(s), "HYS05/0/Parameter number 1 not bound before exec");
    EXPECT_EQ(Log().builds, 0);
    ASSERT_EQ(s.BindInteger(0, 1), 0);
    EXPECT_EQ(s.Exec(1, nullptr), -1);
    EXPECT_EQ(Diag(s), "HYS05/0/Parameter 'name' not bound before exec");
    ASSERT_EQ(s.BindNull(1), 0);
    EXPECT_EQ(s.Exec(1, nullptr), 0) << Diag(s);
}

TEST_F(SqlExec, UpdateReportsItsRowCountAndHasNoCursor) {
    sqlfake::Statement none;
    none.kind = SQL_KIND_UPDATE;
    sqlfake::Statement three = none;
    three.changedRows = 3;
    SQLStatement s, t;
    Prepare(s, "UPDATE t SET a = 1 WHERE a = 2", none);
    Prepare(t, "UPDATE t SET a = 1", three);
    int rows = -1;
    EXPECT_EQ(s.Exec(1, &rows), 100);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(t.Exec(1, &rows), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(t.State(), SQL_STMT_EXECUTED);
    EXPECT_EQ(t.Break(), -1);
    EXPECT_EQ(Diag(t), "24000/0/There is no open cursor associated with the current statement");
    EXPECT_EQ(t.Fetch(), -1);
    EXPECT_EQ(Diag(t), "24000/0/There is no open cursor associated with the current statement");
    // Without a cursor it runs again at once, on the same tree.
    EXPECT_EQ(t.Exec(1, &rows), 0);
    EXPECT_EQ(Log().builds, 2);
}

TEST_F(SqlExec, RowLimitGoesToTheTreeAndBelowOneIsRefused) {
    sqlfake::Statement limited = Query(5);
    limited.hasMaxRows = true;
    limited.maxRows = 2;
    sqlfake::Statement zero = limited;
    zero.maxRows = 0;
    SQLStatement s, z;
    Prepare(s, "SELECT n AS SET WITH 2 ROWS", limited);
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    EXPECT_EQ(FetchAll(s), (std::vector<int>{1, 2}));
    EXPECT_EQ(Log().Count("SetMaxRows"), 1);
    Prepare(z, "SELECT n AS SET WITH 0 ROWS", zero);
    EXPECT_EQ(z.Exec(1, nullptr), -1);
    EXPECT_EQ(Diag(z), "QP050/0/Invalid maximum rows value 0");
    EXPECT_EQ(z.State(), SQL_STMT_PREPARED);
}

TEST_F(SqlExec, EngineFailuresOfTheTreeBecomeRecords) {
    for (const char *call : {"CreateRS", "Optimize", "Prepare", "Attach", "Exec"}) {
        SCOPED_TRACE(call);
        sqlfake::Statement q = Query(2);
        q.failAt = call;
        SQLStatement s;
        Prepare(s, std::string("SELECT n -- ") + call, q);
        int rows = 9;
        EXPECT_EQ(s.Exec(1, &rows), -1);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(Diag(s), std::string("QP999/213/") + call + " failed");
        EXPECT_EQ(s.State(), SQL_STMT_PREPARED);
    }
    // A tree that failed in its build is gone; one that failed later is kept for the next run.
    EXPECT_EQ(Log().alive, 2);
}

// ---------------------------------------------------------------- execution trees

TEST_F(SqlExec, TreesAreReusedOrTakenFromTheCacheByCompanyNumber) {
    sqlfake::Statement q = Query(2);
    q.usesCompnr = true;
    SQLStatement s;
    Prepare(s, "SELECT n FROM t", q);
    sqltree::Trace trace("100");  // 0x40
    const std::string prefix = "[" + std::to_string(s.Id()) + "] ";
    std::string expected;
    for (int compnr : {100, 100, 200, 100}) {
        ASSERT_EQ(s.Exec(compnr, nullptr), 0) << Diag(s);
        EXPECT_EQ(Log().lastCompnr, compnr);
        ASSERT_EQ(s.Break(), 0);
    }
    const std::string sweep = "[*] SQLStatement::Sweep()\n";  // no walk: no "done"
    EXPECT_EQ(trace.Text(), sweep + prefix + "No matching execution tree in cache.\n" + sweep +
                                prefix + "Reuse current execution tree.\n" + sweep + prefix +
                                "Cannot reuse current execution tree.\n" + prefix +
                                "No matching execution tree in cache.\n" + sweep + prefix +
                                "Cannot reuse current execution tree.\n" + prefix +
                                "Execution tree from cache.\n");
    // Each tree is attached once while the statement holds it and closed before it goes back;
    // every run gives it its deadline (0: none).
    EXPECT_EQ(Log().calls,
              "t1.Optimize;t1.Prepare(0);t1.Attach(7);t1.SetTimeOut(0);t1.Exec;t1.Break;"
              "t1.SetTimeOut(0);t1.Exec;t1.Break;"
              "t1.Close;t2.Optimize;t2.Prepare(0);t2.Attach(7);t2.SetTimeOut(0);t2.Exec;t2.Break;"
              "t2.Close;t1.Attach(7);t1.SetTimeOut(0);t1.Exec;t1.Break;");
}

TEST_F(SqlExec, AStatementWithoutCompanyNumbersKeepsItsTreeForEveryCompany) {
    SQLStatement s;
    Prepare(s, "SELECT 1", Query(1));
    for (int compnr : {1, 2, 3}) {
        ASSERT_EQ(s.Exec(compnr, nullptr), 0);
        ASSERT_EQ(s.Break(), 0);
    }
    EXPECT_EQ(Log().builds, 1);
    EXPECT_EQ(Log().Count("Attach"), 1);
}

TEST_F(SqlExec, OneTreePerDataLanguageOnlyWhereTheStatementOrItsTreeDependsOnIt) {
    struct Case {
        const char *what;
        bool multiLanguage, treeDepends;
        int builds;
        const char *lastExec;  // the tree the last run (language 1 again) executes
    };
    const Case cases[] = {
        {"neither", false, false, 1, "t1.Exec;"},
        {"multi-language statement", true, false, 2, "t2.Exec;"},
        {"language-dependent tree", false, true, 2, "t2.Exec;"},
        {"both", true, true, 2, "t2.Exec;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sqlfake::Reset();
        sqlfake::Statement q = Query(1);
        q.multiLanguage = c.multiLanguage;
        q.treeDependsOnLanguage = c.treeDepends;
        SQLStatement s;
        Prepare(s, std::string("SELECT n -- ") + c.what, q);
        for (int language : {0, 1, 0, 1}) {
            ASSERT_EQ(set_data_language_index(language), 0);
            ASSERT_EQ(s.Exec(1, nullptr), 0) << Diag(s);
            EXPECT_EQ(Log().lastLanguage, language);
            ASSERT_EQ(s.Break(), 0);
        }
        EXPECT_EQ(Log().builds, c.builds);
        const std::string &calls = Log().calls;
        EXPECT_EQ(calls.substr(calls.rfind(".Exec;") - 2, 8), c.lastExec);
    }
}

// The logical tree is dropped after each build when DELETE_VTREE is exactly "1" (read once per
// process, so each setting runs in a fresh copy of this program).
TEST_F(SqlExec, DeleteVTreeParsesAgainForTheNextBuild) {
    if (std::getenv("ZDB_DELETE_VTREE_PROBE") != nullptr) {
        sqlfake::Statement q = Query(1);
        q.usesCompnr = true;
        q.markers = {{"a", ZSQL_INTEGER}};
        SQLStatement s;
        Prepare(s, "SELECT n FROM t WHERE a = :a", q);
        ASSERT_EQ(s.BindInteger(0, 4), 0);
        for (int compnr : {100, 100, 200, 100}) {
            ASSERT_EQ(s.Exec(compnr, nullptr), 0) << Diag(s);
            ASSERT_EQ(s.Break(), 0);
        }
        std::printf("<<parses %d builds %d state %d>>\n", Log().parses, Log().builds, s.State());
        return;
    }
    struct Case {
        const char *value;
        const char *out;
    };
    for (const Case &c :
         {Case{"1", "<<parses 2 builds 2 state 2>>"}, Case{"yes", "<<parses 1 builds 2 state 2>>"},
          Case{"", "<<parses 1 builds 2 state 2>>"}}) {
        zdbtest::ChildResult r = zdbtest::run_program(
            {"/proc/self/exe", "--gtest_filter=SqlExec.DeleteVTreeParsesAgainForTheNextBuild"},
            {{"ZDB_DELETE_VTREE_PROBE", "1"}, {"DELETE_VTREE", c.value}});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.value << "\n" << r.out;
    }
}

// ---------------------------------------------------------------- cursor operations

TEST_F(SqlExec, SkipRowsMovesThroughTheRowsAndStopsAtTheEnd) {
    SQLStatement s;
    Prepare(s, "SELECT n", Query(8));
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    int skipped = -1;
    EXPECT_EQ(s.SkipRows(2, &skipped), 0);
    EXPECT_EQ(skipped, 2);
    SQLValueStore *store = nullptr;
    ASSERT_EQ(s.GetValueStoreAddr(0, &store), 0);
    ASSERT_EQ(s.Fetch(), 0);
    EXPECT_EQ(store->GetInteger(), 3);
    ASSERT_EQ(s.SkipRows(1, &skipped), 0);
    EXPECT_EQ(skipped, 1);
    // Four rows left.
    EXPECT_EQ(s.SkipRows(10, &skipped), 100);
    EXPECT_EQ(skipped, 4);
    const int fetches = Log().fetches;
    EXPECT_EQ(s.Fetch(), 100);
    EXPECT_EQ(s.SkipRows(1, &skipped), 100);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(Log().fetches, fetches);
    EXPECT_EQ(Log().Count("SkipRows"), 3);
}

TEST_F(SqlExec, CursorCallsOutOfSequence) {
    SQLStatement s;
    EXPECT_EQ(s.Close(), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Close called out of sequence");
    Prepare(s, "SELECT n", Query(1));
    EXPECT_EQ(s.Break(), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Break called out of sequence");
    EXPECT_EQ(s.Fetch(), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Fetch called out of sequence");
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    SQLStatement fresh;
    {
        // Idle statements are swept at the start of every Exec, also of one that is refused.
        sqltree::Trace trace("100");  // 0x40
        EXPECT_EQ(s.Exec(1, nullptr), -1);
        EXPECT_EQ(fresh.Exec(1, nullptr), -1);
        const std::string sweep = "[*] SQLStatement::Sweep()\n";  // no walk: no "done"
        EXPECT_EQ(trace.Text(), sweep + sweep);
    }
    EXPECT_EQ(Diag(s), "24000/0/An open cursor is associated with the current statement");
    EXPECT_EQ(Diag(fresh), "HY010/0/Function sequence error - Exec called out of sequence");
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(Log().calls.substr(Log().calls.size() - 18), "t1.Break;t1.Close;");
    EXPECT_EQ(s.Close(), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Close called out of sequence");
}

TEST_F(SqlExec, FetchFailuresKeepTheCursorWhereItWas) {
    sqlfake::Statement q = Query(3);
    SQLStatement s;
    Prepare(s, "SELECT n", q);
    ASSERT_EQ(s.SetTimeOut(10), 0);
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    ASSERT_EQ(s.Fetch(), 0);
    g_now += 11;  // past the deadline
    EXPECT_EQ(s.Fetch(), -1);
    EXPECT_EQ(Diag(s).substr(0, 10), "QP999/313/");
    EXPECT_EQ(s.State(), SQL_STMT_EXECUTED);
    EXPECT_EQ(s.Break(), 0);
    g_now -= 11;
}

// Break and Close pass the engine's exceptions on. A tree that cannot stop is deleted, not
// cached, when the statement goes, and nothing escapes the destructor.
// A tree whose Break fails is given up: the cursor counts as closed, so the statement can run
// again with a new tree, and nothing is left of the old one.
TEST_F(SqlExec, ATreeThatCannotStopIsDeletedNotCached) {
    sqlfake::Statement q = Query(3);
    q.failAt = "Break";
    {
        SQLStatement s;
        Prepare(s, "SELECT n -- breaking", q);
        ASSERT_EQ(s.Exec(1, nullptr), 0);
        EXPECT_THROW(s.Break(), SQLException);
        EXPECT_EQ(s.State(), SQL_STMT_PREPARED);
        EXPECT_EQ(Log().alive, 0);
        EXPECT_EQ(Log().Count("Close"), 1);  // it was attached
        EXPECT_EQ(s.Fetch(), -1);
        EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Fetch called out of sequence");
        ASSERT_EQ(s.Exec(1, nullptr), 0);
        EXPECT_EQ(Log().builds, 2);
        ASSERT_EQ(s.Fetch(), 0);
        // Close reports the tree's failure to stop after releasing everything.
        EXPECT_THROW(s.Close(), SQLException);
        EXPECT_EQ(s.State(), SQL_STMT_NEW);
        EXPECT_EQ(Log().alive, 0);
        EXPECT_EQ(s.Close(), -1);  // nothing left to close
    }
    EXPECT_EQ(Log().alive, 0);
}

// A tree that fails to close when a run needs another tree fails that run only.
TEST_F(SqlExec, ATreeThatFailsToCloseFailsOneRun) {
    sqlfake::Statement q = Query(2);
    q.usesCompnr = true;
    q.failAt = "Close";
    SQLStatement s;
    Prepare(s, "SELECT n -- closing", q);
    ASSERT_EQ(s.Exec(100, nullptr), 0);
    ASSERT_EQ(s.Break(), 0);
    EXPECT_EQ(s.Exec(200, nullptr), -1);
    EXPECT_EQ(Diag(s), "QP999/213/Close failed");
    EXPECT_EQ(Log().alive, 0);
    ASSERT_EQ(s.Exec(200, nullptr), 0) << Diag(s);
    EXPECT_EQ(s.Fetch(), 0);
    EXPECT_EQ(Log().lastCompnr, 200);
    EXPECT_THROW(s.Close(), SQLException);
    EXPECT_EQ(Log().alive, 0);
}

TEST_F(SqlExec, TimeOutGivesTheTreeItsDeadline) {
    SQLStatement s;
    Prepare(s, "SELECT n", Query(1));
    // Unset, with no session default: the deadline is 0 (none).
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    EXPECT_EQ(Log().lastDeadline, 0);
    ASSERT_EQ(s.Break(), 0);
    EXPECT_EQ(s.SetTimeOut(-5), -1);
    EXPECT_EQ(Diag(s), "HYS04/0/Invalid time out value -5");
    ASSERT_EQ(s.SetTimeOut(30), 0);
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    EXPECT_EQ(Log().lastDeadline, g_now + 30);
    ASSERT_EQ(s.Break(), 0);
    // A clock that cannot be read (-1) gives a deadline of 0, not one in the past.
    const int64_t now = g_now;
    g_now = -1;
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    EXPECT_EQ(Log().lastDeadline, 0);
    g_now = now;
    ASSERT_EQ(s.Break(), 0);
    ASSERT_EQ(s.SetTimeOut(0), 0);
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    EXPECT_EQ(Log().lastDeadline, 0);
    // A time-out stays through Close and a new Prepare.
    ASSERT_EQ(s.SetTimeOut(20), 0);
    ASSERT_EQ(s.Close(), 0);
    Prepare(s, "SELECT n", Query(1));
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    EXPECT_EQ(Log().lastDeadline, g_now + 20);
}

TEST_F(SqlExec, BufferSizeIsForPreparedQueriesOnly) {
    sqlfake::Statement update;
    update.kind = SQL_KIND_DELETE;
    SQLStatement fresh, query, del;
    EXPECT_EQ(fresh.SetBufferSize(0), -1);
    EXPECT_EQ(Diag(fresh),
              "HY010/0/Function sequence error - SetBufferSize called out of sequence");
    Prepare(del, "DELETE FROM t", update);
    EXPECT_EQ(del.SetBufferSize(10), -1);
    EXPECT_EQ(Diag(del),
              "07005/0/Prepared statement is not a cursor specification - invalid call to "
              "SetBufferSize");
    Prepare(query, "SELECT n", Query(1));
    EXPECT_EQ(query.SetBufferSize(-1), -1);
    EXPECT_EQ(Diag(query), "HYS04/0/Invalid buffer size -1");
    EXPECT_EQ(query.SetBufferSize(0), 0);
    ASSERT_EQ(query.Exec(1, nullptr), 0);
    EXPECT_EQ(Log().Count("SetBufferSize"), 1);
    EXPECT_NE(Log().calls.find("SetBufferSize(0)"), std::string::npos);
    EXPECT_EQ(query.SetBufferSize(5), -1);  // executed: no longer
}

// ---------------------------------------------------------------- retry points

class SqlRetry : public SqlExec {
  protected:
    void SetUp() override {
        SqlExec::SetUp();
        sqlfake::Statement q = Query(6);
        q.retryColumn = 0;
        Prepare(s, "SELECT n FROM t ORDER BY n RETRY", q);
        ASSERT_TRUE(s.HasRetryClause());
        ASSERT_EQ(s.Exec(1, nullptr), 0);
    }
    void TearDown() override {
        s.Close();
        SqlExec::TearDown();
    }
    // Fetches `n` rows; their values.
    std::vector<int> Fetch(int n) {
        std::vector<int> values;
        // Each tree has stores of its own: ask again after a Retry.
        for (int i = 0; i < n && s.Fetch() == 0; ++i) {
            EXPECT_EQ(s.GetValueStoreAddr(0, &store), 0);
            values.push_back(store->GetInteger());
        }
        return values;
    }

    SQLStatement s;
    SQLValueStore *store = nullptr;
};

TEST_F(SqlRetry, BeforeTheFirstRowNothingIsSavedAndNothingRuns) {
    sqltree::Trace trace("2000");  // 0x400
    EXPECT_EQ(s.SaveRetryValues(), 0);
    EXPECT_EQ(s.Retry(), 0);
    const std::string prefix = "[" + std::to_string(s.Id()) + "] ";
    EXPECT_EQ(trace.Text(),
              prefix + "SQLStatement::SaveRetryValues()\nRetryPoint set before first row\n" +
                  prefix + "SQLStatement::SaveRetryValues() returns 0\n" + prefix +
                  "SQLStatement::Retry()\n" + prefix + "SQLStatement::Retry() returns 0\n");
    EXPECT_EQ(Log().execs, 1);
    EXPECT_EQ(Fetch(2), (std::vector<int>{1, 2}));
}

TEST_F(SqlRetry, RetryRestartsAfterTheSavedRowInItsOwnTree) {
    EXPECT_EQ(Fetch(2), (std::vector<int>{1, 2}));
    ASSERT_EQ(s.SaveRetryValues(), 0);
    EXPECT_EQ(Fetch(2), (std::vector<int>{3, 4}));
    {
        sqltree::Trace trace("100");
        ASSERT_EQ(s.Retry(), 0) << Diag(s);
        EXPECT_NE(trace.Text().find("Cannot reuse current execution tree.\n"), std::string::npos);
    }
    EXPECT_EQ(Fetch(10), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(Log().builds, 2);
    // The point stays: another Retry runs the retry tree again from the same row.
    ASSERT_EQ(s.Retry(), 0);
    EXPECT_EQ(Fetch(1), (std::vector<int>{3}));
    // A plain Exec runs the normal tree again, from the cache; the retry tree goes back there.
    ASSERT_EQ(s.Break(), 0);
    {
        sqltree::Trace trace("100");
        ASSERT_EQ(s.Exec(1, nullptr), 0);
        EXPECT_NE(trace.Text().find("Execution tree from cache.\n"), std::string::npos);
    }
    EXPECT_EQ(Fetch(1), (std::vector<int>{1}));
    EXPECT_EQ(Log().builds, 2);
}

TEST_F(SqlRetry, SavingAValueTracesItsParameter) {
    Fetch(3);
    sqltree::Trace trace("2000");
    ASSERT_EQ(s.SaveRetryValues(), 0);
    const std::string text = trace.Text();
    const size_t line = text.find("\nParameter ");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find(" = ", line), 9), " = Int:3\n") << text;
}

// On a multi-language column the text in the current data language is saved, as a plain string
// without its language code; a NULL in that language saves NULL.
TEST_F(SqlExec, RetryValuesOfAMultiLanguageColumnAreItsTextInTheDataLanguage) {
    sqlfake::Statement q;
    q.columns = {{"d", ZSQL_ARRAY}};
    q.rows = {{Value::ML({"a0", "bbb1", "c2"})}, {Value::ML({"x0", "y1", "z2"}, 1)}};
    q.retryColumn = 0;
    ASSERT_EQ(set_data_language_index(1), 0);
    SQLStatement s;
    Prepare(s, "SELECT d FROM t ORDER BY d RETRY", q);
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    ASSERT_EQ(s.Fetch(), 0);
    ASSERT_EQ(s.SaveRetryValues(), 0);
    ASSERT_EQ(s.Retry(), 0) << Diag(s);
    EXPECT_EQ(Log().lastRetryValue, "2:bbb1");
    ASSERT_EQ(s.Fetch(), 0);
    ASSERT_EQ(s.Fetch(), 0);
    ASSERT_EQ(s.SaveRetryValues(), 0);
    ASSERT_EQ(s.Retry(), 0) << Diag(s);
    EXPECT_EQ(Log().lastRetryValue, "NULL");
    ASSERT_EQ(s.Close(), 0);
}

TEST_F(SqlRetry, APointAfterTheLastRowRetriesToNoRows) {
    EXPECT_EQ(Fetch(10).size(), 6u);
    ASSERT_EQ(s.SaveRetryValues(), 0);
    ASSERT_EQ(s.Retry(), 0);
    const int fetches = Log().fetches;
    EXPECT_EQ(s.Fetch(), 100);
    EXPECT_EQ(Log().fetches, fetches);
    EXPECT_EQ(Log().builds, 1);  // the normal tree ran again
}

TEST_F(SqlRetry, RetryPointsNeedARetryClauseAndAnOpenCursor) {
    SQLStatement plain, fresh;
    Prepare(plain, "SELECT n", Query(2));
    ASSERT_EQ(plain.Exec(1, nullptr), 0);
    EXPECT_EQ(plain.SaveRetryValues(), -1);
    EXPECT_EQ(Diag(plain), "HYS03/0/SaveRetryValues called on a statement without retry clause");
    EXPECT_EQ(plain.Retry(), -1);
    EXPECT_EQ(Diag(plain), "HYS03/0/Retry called on a statement without retry clause");
    // Retry checks the clause before the state.
    EXPECT_EQ(fresh.Retry(), -1);
    EXPECT_EQ(Diag(fresh), "HYS03/0/Retry called on a statement without retry clause");
    ASSERT_EQ(s.Break(), 0);
    EXPECT_EQ(s.SaveRetryValues(), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - SaveRetryValues called out of sequence");
    EXPECT_EQ(s.Retry(), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Retry called out of sequence");
}

// ---------------------------------------------------------------- soft closing

TEST_F(SqlExec, WithDelayZeroEveryBreakSoftClosesAndExecPreparesAgainFromTheCache) {
    dbres_vorn_sql_soft_close_delay = 0;
    SQLStatement::InitSweepSettings();
    sqlfake::Statement q = Query(2);
    q.markers = {{"c", ZSQL_INTEGER, true}};
    SQLStatement s;
    Prepare(s, "SELECT n FROM t WHERE _compnr = :c", q);
    ASSERT_EQ(s.BindInteger(0, 42), 0);
    for (int run = 0; run < 3; ++run) {
        sqltree::Trace trace("100");
        ASSERT_EQ(s.Exec(1, nullptr), 0) << Diag(s);
        EXPECT_EQ(s.State(), SQL_STMT_EXECUTED);
        EXPECT_EQ(FetchAll(s), (std::vector<int>{1, 2}));
        ASSERT_EQ(s.Break(), 0);
        EXPECT_EQ(s.State(), SQL_STMT_SOFT_CLOSED);
        // The bound company number found the tree built for it.
        if (run > 0) {
            EXPECT_NE(trace.Text().find("Execution tree from cache."), std::string::npos);
        }
    }
    EXPECT_EQ(Log().parses, 1);
    EXPECT_EQ(Log().builds, 1);
    EXPECT_EQ(s.SessionId(), kSession);
}

// A soft-closed statement whose re-prepare failed has lost its text: Exec refuses it.
TEST_F(SqlExec, AFailedReprepareLeavesOnlyCloseAndPrepare) {
    dbres_vorn_sql_stmt_cache_size = 0;  // no statement cache: the re-prepare parses
    dbres_vorn_sql_soft_close_delay = 0;
    SQLStatement::InitSweepSettings();
    SQLStatement s;
    Prepare(s, "SELECT n", Query(1));
    ASSERT_EQ(s.Exec(1, nullptr), 0);
    ASSERT_EQ(s.Break(), 0);
    ASSERT_EQ(s.State(), SQL_STMT_SOFT_CLOSED);
    sqlfake::Statement broken = Query(1);
    broken.failParse = true;
    sqlfake::Define("SELECT n", broken);
    EXPECT_EQ(s.Exec(1, nullptr), -1);
    EXPECT_EQ(Diag(s), "37000/302/Syntax error");
    EXPECT_EQ(s.State(), SQL_STMT_SOFT_CLOSED);
    EXPECT_EQ(s.Exec(1, nullptr), -1);
    EXPECT_EQ(Diag(s), "HY010/0/Function sequence error - Exec called out of sequence");
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.State(), SQL_STMT_NEW);
    Prepare(s, "SELECT m", Query(1));
    EXPECT_EQ(s.Exec(1, nullptr), 0);
}

// ---------------------------------------------------------------- metadata queries

// A query of two columns with two markers and a star table, and an UPDATE.
class SqlMetadata : public SqlExec {
  protected:
    void SetUp() override {
        SqlExec::SetUp();
        sqlfake::Statement q;
        q.columns = {{"a", ZSQL_INTEGER}, {"b", ZSQL_STRING, 10}};
        q.rows = {{7, Value::Str("x")}};
        q.markers = {{"", ZSQL_INTEGER}, {"p", ZSQL_STRING}};
        q.starTables = {"tccom001"};
        Prepare(query, "SELECT * FROM tccom001 WHERE a = ? AND b = :p", q);
        sqlfake::Statement u;
        u.kind = SQL_KIND_UPDATE;
        u.changedRows = 1;
        Prepare(update, "UPDATE t SET a = 1", u);
    }
    void TearDown() override {
        query.Close();
        update.Close();
        SqlExec::TearDown();
    }
    SQLStatement query, update, fresh;
};

TEST_F(SqlMetadata, AQueryDescribesItsColumnsParametersAndRows) {
    int count = -1;
    EXPECT_EQ(query.NumResultCols(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(query.NumParameters(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(query.NumParameters(nullptr), 0);
    EXPECT_EQ(update.NumResultCols(&count), 0);
    EXPECT_EQ(count, 0);
    int type = -1;
    EXPECT_EQ(query.GetStatementType(&type), 0);
    EXPECT_EQ(type, SQL_KIND_QUERY);
    EXPECT_EQ(update.GetStatementType(&type), 0);
    EXPECT_EQ(type, SQL_KIND_UPDATE);

    const SQLColumnDescriptor *descriptor = nullptr;
    ASSERT_EQ(query.GetColumnDescriptor(1, &descriptor), 0);
    EXPECT_STREQ(descriptor->GetName(), "b");
    EXPECT_EQ(descriptor->GetType(), ZSQL_STRING);
    EXPECT_EQ(descriptor->GetLength(), 10);
    const char *name = nullptr;
    int derived = -1;
    ASSERT_EQ(query.GetResultColParameterName(0, &name, &derived), 0);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(derived, 0);
    ASSERT_EQ(query.GetParameterName(0, &name, &type), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(type, ZSQL_INTEGER);
    ASSERT_EQ(query.GetParameterName(1, &name, &type), 0);
    EXPECT_STREQ(name, "p");
    EXPECT_EQ(type, ZSQL_STRING);
    SQLSelectStarTableList *tables = nullptr;
    ASSERT_EQ(query.GetSelectStarTables(&tables), 0);
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(tables->First(), 1);
    EXPECT_STREQ(tables->Current()->tableName, "tccom001");
    ASSERT_EQ(update.GetSelectStarTables(&tables), 0);
    EXPECT_EQ(tables, nullptr);

    ASSERT_EQ(query.BindInteger(0, 1), 0);
    ASSERT_EQ(query.BindString(1, "x", 1), 0);
    ASSERT_EQ(query.Exec(1, nullptr), 0);
    SQLValueStore *store = nullptr;
    ASSERT_EQ(query.GetValueStoreAddr(1, &store), 0);
    ASSERT_EQ(query.Fetch(), 0);
    EXPECT_STREQ(store->GetString(), "x");

    // Soft-closed, the parameter names stay readable and are the same texts.
    const char *before = nullptr;
    ASSERT_EQ(query.GetParameterName(1, &before, nullptr), 0);
    ASSERT_EQ(query.SoftClose(), 0);
    ASSERT_EQ(query.GetParameterName(1, &name, nullptr), 0);
    EXPECT_EQ(name, before);
    EXPECT_EQ(query.GetColumnDescriptor(0, &descriptor), -1);
    EXPECT_EQ(Diag(query),
              "HY010/0/Function sequence error - GetColumnDescriptor called out of sequence");
}

TEST_F(SqlMetadata, Refusals) {
    ASSERT_EQ(update.Exec(1, nullptr), 0);
    struct Case {
        const char *what;
        SQLStatement *statement;
        int (*call)(SQLStatement &);
        const char *record;
    };
    const Case cases[] = {
        {"descriptor of an update", &update,
         [](SQLStatement &s) { return s.GetColumnDescriptor(0, nullptr); },
         "07005/0/Prepared statement is not a cursor specification - invalid call to "
         "GetColumnDescriptor"},
        {"descriptor past the last column", &query,
         [](SQLStatement &s) { return s.GetColumnDescriptor(2, nullptr); },
         "HYS01/0/Invalid column numnber 2"},
        {"descriptor -1", &query,
         [](SQLStatement &s) { return s.GetColumnDescriptor(-1, nullptr); },
         "HYS01/0/Invalid column numnber -1"},
        {"name of an update column", &update,
         [](SQLStatement &s) { return s.GetResultColParameterName(0, nullptr, nullptr); },
         "07005/0/Prepared statement is not a cursor specification - invalid call to "
         "DescribeResultCol"},
        {"name past the last column", &query,
         [](SQLStatement &s) { return s.GetResultColParameterName(2, nullptr, nullptr); },
         "HYS01/0/Invalid column number 2"},
        {"store before Exec", &query,
         [](SQLStatement &s) { return s.GetValueStoreAddr(0, nullptr); },
         "HY010/0/Function sequence error - GetValueStoreAddr called out of sequence"},
        {"store of an update", &update,
         [](SQLStatement &s) { return s.GetValueStoreAddr(0, nullptr); },
         "07005/0/Prepared statement is not a cursor specification - invalid call to "
         "GetValueStoreAddr"},
        {"parameter past the last", &query,
         [](SQLStatement &s) { return s.GetParameterName(2, nullptr, nullptr); },
         "HYS02/0/Invalid parameter number 2"},
        {"parameter -1", &query,
         [](SQLStatement &s) { return s.GetParameterName(-1, nullptr, nullptr); },
         "HYS02/0/Invalid parameter number -1"},
        {"star tables of a new statement", &fresh,
         [](SQLStatement &s) { return s.GetSelectStarTables(nullptr); },
         "HY010/0/Function sequence error - GetSelectStarTables  called out of sequence"},
        {"type of a new statement", &fresh,
         [](SQLStatement &s) { return s.GetStatementType(nullptr); },
         "HY010/0/Function sequence error - GetStatementType called out of sequence"},
        {"parameter count of a new statement", &fresh,
         [](SQLStatement &s) { return s.NumParameters(nullptr); },
         "HY010/0/Function sequence error - NumParameters called out of sequence"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(*c.statement), -1);
        EXPECT_EQ(Diag(*c.statement), c.record);
        EXPECT_EQ(Diag(*c.statement), c.record);  // GetDiagRec clears nothing
    }
}

TEST_F(SqlMetadata, DiagRecAfterSuccessIsEmpty) {
    int count = 0;
    ASSERT_EQ(query.NumResultCols(&count), 0);
    char state[6] = "?????";
    int native = -1, line = -1;
    int16_t length = -1;
    char text[pSQLDiagRecList::kMessageBufferSize] = "?";
    EXPECT_EQ(query.GetDiagRec(state, &native, text, &length, &line), 100);
    EXPECT_STREQ(state, "00000");
    EXPECT_EQ(native, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);
}

// The queries trace under 0x800 only, with the output addresses in 16 hex digits.
TEST_F(SqlMetadata, QueriesTraceWithFlag0x800) {
    auto hex = [](const void *p) {
        char text[32];
        std::snprintf(text, sizeof text, "%016" PRIxPTR, reinterpret_cast<uintptr_t>(p));
        return std::string(text);
    };
    const SQLColumnDescriptor *descriptor = nullptr;
    int type = 0;
    {
        sqltree::Trace trace("2000");  // 0x400: statement methods only
        ASSERT_EQ(update.GetStatementType(&type), 0);
        EXPECT_EQ(trace.Text(), "");
    }
    sqltree::Trace trace("4000");
    ASSERT_EQ(query.GetColumnDescriptor(1, &descriptor), 0);
    ASSERT_EQ(update.GetStatementType(&type), 0);
    EXPECT_EQ(fresh.GetSelectStarTables(nullptr), -1);
    const std::string q = "[" + std::to_string(query.Id()) + "] ";
    const std::string u = "[" + std::to_string(update.Id()) + "] ";
    const std::string f = "[" + std::to_string(fresh.Id()) + "] ";
    EXPECT_EQ(
        trace.Text(),
        q + "SQLStatement::GetColumnDescriptor( ColumnNumber=1 pColumnDesc=" + hex(&descriptor) +
            " )\n" + q + "SQLStatement::GetColumnDescriptor( ColumnDesc=" + hex(descriptor) +
            " ) returns 0\n" + u + "SQLStatement::GetStatementType( pStmtType=" + hex(&type) +
            " )\n" + u + "SQLStatement::GetStatementType(StmtType='Update') returns 0\n" + f +
            "SQLStatement::GetSelectStarTables( pSelectStarTableList=" + hex(nullptr) + " )\n" + f +
            "SQLStatement::GetSelectStarTables( SelectStarTables='" + hex(nullptr) +
            "' ) returns -1\n");
}

// ---------------------------------------------------------------- column descriptors of a new tree

// A row source of one column under a name of its own.
class NamedRowSource : public sqltree::TestRowSource {
  public:
    explicit NamedRowSource(const char *name) : descriptor_(name, ZSQL_STRING, 8, 0, 1, 2, 1) {}
    const SQLColumnDescriptor *DoGetColumnDescriptor(int) override { return &descriptor_; }

  private:
    SQLColumnDescriptor descriptor_;
};

SQLRSSCColumnRef *Reference(int level, int column) {
    return new SQLRSSCColumnRef(SQLColumnDescriptor("?", ZSQL_INTEGER, 1), level, column);
}

SQLRSSCSearchCond *Equal(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) {
    pSQLRSSCValueExprList *l = new pSQLRSSCValueExprList();
    l->Append(left);
    pSQLRSSCValueExprList *r = new pSQLRSSCValueExprList();
    r->Append(right);
    return new SQLRSSCComparison(l, 0, r);
}

// outer = (SELECT inner WHERE inner = outer), over a company cloner: each reference takes the
// descriptor of the row source it reads, also through the cloner and out of the subquery.
TEST(SqlLookupColDescs, ReferencesTakeTheDescriptorsOfTheRowSourcesTheyRead) {
    SQLRSSCColumnRef *outer = Reference(0, 0);
    SQLRSSCColumnRef *inner = Reference(0, 0);
    SQLRSSCColumnRef *correlated = Reference(-1, 0);
    SQLRSSCColumnRef *templated = Reference(0, 0);
    SQLRowSource *subquery = new SQLRSFilter(new NamedRowSource("inner"), Equal(inner, correlated));
    List<SQLParameter *> parameters;
    SQLRowSource *cloner =
        new SQLRSCloner(&parameters,
                        new SQLRSFilter(new NamedRowSource("templated"),
                                        Equal(templated, new SQLRSSCIntegerConst(1))),
                        nullptr);
    SQLRowSource *tree = new SQLRSFilter(cloner, Equal(outer, new SQLRSSCScalarSubquery(subquery)));
    SQLRSLookupColDescsVisitor visitor;
    tree->Accept(&visitor);
    EXPECT_STREQ(templated->GetDescriptor().GetName(), "templated");
    EXPECT_STREQ(outer->GetDescriptor().GetName(), "templated");  // the cloner's column
    EXPECT_STREQ(inner->GetDescriptor().GetName(), "inner");
    EXPECT_STREQ(correlated->GetDescriptor().GetName(), "templated");
    EXPECT_EQ(correlated->GetDescriptor().GetLength(), 8);
    EXPECT_EQ(visitor.GetStackCount(), 1);
    EXPECT_EQ(visitor.GetRowSource(0), tree);
    delete tree;
}

}  // namespace
