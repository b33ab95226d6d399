// Exec, the cursor operations, retry points and the metadata queries of a statement, run over
// the fake execution trees of tests/support/sql_fake_tree.h: which tree each run uses (reused,
// from the execution-tree cache, or built), what the statement hands the tree, and the records
// of every refusal.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include "db/lib/sql/Statement/SQLStatementCache.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_dbres.h"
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
              "t1.Optimize;t1.Prepare(0);t1.Attach(7);t1.Exec;t1.Fetch;t1.Fetch;t1.Fetch;t1.Fetch;"
              "t1.Break;t1.Close;");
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

}  // namespace
