// The statement cache and the execution-tree cache (bounded LRU caches), Prepare and SoftPrepare
// through the cache, Release, the statement registry with CloseSession, the soft-close policy and
// Sweep. The parser and the analysis are replaced by steps that count parses and hand back a
// counted test tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/Statement/Recycler.h"
#include "db/lib/sql/Statement/SQLExecTreeKey.h"
#include "db/lib/sql/Statement/SQLParsedStatement.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/Statement/SQLStatementCache.h"
#include "db/lib/sql/Statement/SQLStatementRegistry.h"
#include "dbclient/c_dbres.h"
#include "sql_tree_support.h"
#include "support/log_capture.h"
#include "support/replaced_new.h"
#include "zdb_log.h"

namespace {

// When positive, the allocation that brings it to 0 fails with std::bad_alloc (once).
int g_allocations_until_failure = 0;
// Counts every allocation while counting is on.
bool g_counting = false;
// Holds the result of a counted run until the next one; whoever turns counting on sets this to 0
// first.
int g_allocations = 0;

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Replaces the global allocation function for the whole test program, so allocations inside the
// library under test are counted and can be made to fail too. Setting the countdown to n makes the
// n-th allocation from then on fail: 1 hits the very next one. Once it reaches 0 the check is
// skipped, so the code that handles the failure can allocate again.
void *operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (g_allocations_until_failure > 0 && --g_allocations_until_failure == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like lack of memory here, while operator new
    // must return a usable pointer even for size 0. Hence the 1.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

namespace {

// ---------------------------------------------------------------- Recycler

// Values that record their destruction by number.
std::vector<int> &Destroyed() {
    // Shared by the Recycler tests and kept between them, so each test clears it before it makes
    // its cache.
    static std::vector<int> destroyed;
    return destroyed;
}

// Hashing a key to its own number lets a test choose collisions: with 13 buckets, 7 and 20 meet
// because 20 mod 13 is 7. The cache owns the keys and values it holds and frees them through the
// two Destroy functions. A value taken out belongs to the caller and so leaves no record in
// Destroyed().
struct IntTraits {
    static uint32_t Hash(int *key) { return static_cast<uint32_t>(*key); }
    static bool Equal(int *probe, int *stored) { return *probe == *stored; }
    static void DestroyKey(int *key) { delete key; }
    static void DestroyValue(int *value) {
        // The number must be read before the delete.
        Destroyed().push_back(*value);
        delete value;
    }
};
typedef Recycler<int *, int *, IntTraits> IntCache;

TEST(SqlRecycler, FullCacheEvictsTheLeastRecentlyPut) {
    Destroyed().clear();
    IntCache cache(330);
    EXPECT_EQ(cache.BucketCount(), 769);
    // Value 1000 + i tells from the record which key was evicted. 330 entries fill the cache
    // exactly, so nothing may be destroyed yet.
    for (int i = 0; i < 330; ++i) cache.Put(new int(i), new int(1000 + i));
    EXPECT_TRUE(Destroyed().empty());
    // Taking and putting back 0 makes 1 the least recent.
    int zero = 0;
    // Take removes the entry and hands over its value, so the count drops to 329 and this Put
    // brings it back to 330 without an eviction. Key 0 is now the most recent.
    cache.Put(new int(0), cache.Take(&zero));
    // The 331st entry pushes out key 1, recorded by its value 1001.
    cache.Put(new int(330), new int(1330));
    EXPECT_EQ(Destroyed(), std::vector<int>{1001});
    EXPECT_EQ(cache.Count(), 330);
    int one = 1;
    // A key that is not there is reported by an exception, not by a null value.
    EXPECT_THROW(cache.Take(&one), RecyclerExNotExists);
}

TEST(SqlRecycler, TakeRemovesAndEfficiencyCountsHits) {
    Destroyed().clear();
    IntCache cache(5);
    EXPECT_EQ(cache.BucketCount(), 13);
    // Before any lookup the ratio is 0.0, not a division by zero.
    EXPECT_EQ(cache.Efficiency(), 0.0);
    // Equal keys are kept apart; the last one put is taken first.
    cache.Put(new int(7), new int(1));
    cache.Put(new int(7), new int(2));
    cache.Put(new int(20), new int(3));  // same bucket as 7
    int seven = 7;
    // The unique_ptr frees the value, which the cache no longer owns after Take.
    std::unique_ptr<int> first(cache.Take(&seven));
    std::unique_ptr<int> second(cache.Take(&seven));
    EXPECT_EQ(*first, 2);
    EXPECT_EQ(*second, 1);
    EXPECT_THROW(cache.Take(&seven), RecyclerExNotExists);
    int twenty = 20;
    std::unique_ptr<int> third(cache.Take(&twenty));
    EXPECT_EQ(*third, 3);
    EXPECT_EQ(cache.Count(), 0);
    // Four Takes so far: 7, 7 and 20 were found and the third 7 was not, so 3 / 4.
    EXPECT_DOUBLE_EQ(cache.Efficiency(), 0.75);
    EXPECT_TRUE(Destroyed().empty());
    // The recency list survives removals from its middle and both ends.
    for (int i = 0; i < 5; ++i) cache.Put(new int(i), new int(i));
    // With 0 to 4 put in order, 2 is in the middle of the recency list, 4 is its most recent end
    // and 0 its least recent. Keys 1 and 3 remain.
    for (int k : {2, 4, 0}) {
        std::unique_ptr<int> v(cache.Take(&k));
    }
    // 5, 6 and 7 fill the free places, then 8 evicts 1 and 9 evicts 3. A broken link in the list
    // would show as another order or other values.
    for (int i = 5; i < 10; ++i) cache.Put(new int(i), new int(i));
    EXPECT_EQ(Destroyed(), (std::vector<int>{1, 3}));
}

// The forms that take the key's hash from the caller find what the plain ones store, and the
// other way round, and count lookups and hits alike.
TEST(SqlRecycler, HashedTakeAndPutMeetThePlainOnes) {
    Destroyed().clear();
    IntCache cache(5);
    // The hash passed in must be what IntTraits::Hash gives for the key, here 7, or the plain Take
    // below would search another bucket.
    cache.Put(new int(7), 7u, new int(1));
    int seven = 7, eight = 8;
    int *found = nullptr;
    // Unlike Take, TryTake reports a missing key by its result and leaves the output pointer null.
    // The miss still counts as a lookup.
    EXPECT_FALSE(cache.TryTake(&eight, 8, &found));
    EXPECT_EQ(found, nullptr);
    std::unique_ptr<int> value(cache.Take(&seven));
    EXPECT_EQ(*value, 1);
    cache.Put(new int(20), new int(2));  // same bucket as 7
    cache.Put(new int(7), new int(3));
    // 20 and 7 share a bucket, so the search has to compare keys and not just accept the first
    // entry of the chain.
    ASSERT_TRUE(cache.TryTake(&seven, 7, &found));
    EXPECT_EQ(*found, 3);
    // TryTake passes ownership to the caller, as Take does.
    delete found;
    EXPECT_EQ(cache.Count(), 1);
    // Three lookups: 8 missed, 7 was found by Take and again by TryTake, so 2 / 3.
    EXPECT_DOUBLE_EQ(cache.Efficiency(), 2.0 / 3.0);
    EXPECT_TRUE(Destroyed().empty());
}

TEST(SqlRecycler, FailedPutLosesTheEntry) {
    Destroyed().clear();
    IntCache cache(2);
    // Both are allocated before the countdown is set, so that the failing allocation is one made
    // inside Put.
    int *key = new int(1), *value = new int(11);
    g_allocations_until_failure = 1;
    // Put takes ownership even when it fails: the exception does not reach the caller, and the
    // value is destroyed through the traits. Deleting key or value here would free them twice.
    cache.Put(key, value);
    g_allocations_until_failure = 0;
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(Destroyed(), std::vector<int>{11});
}

// ---------------------------------------------------------------- execution-tree cache

int g_liveTrees = 0;

// An execution tree that only counts itself.
class CountedTree : public SQLExecTree {
  public:
    // The live count shows whether the cache frees the trees it evicts or still holds at its end;
    // the number tells which tree came back. The overrides do nothing, as these tests store trees
    // without running them.
    explicit CountedTree(int n) : number(n) { ++g_liveTrees; }
    ~CountedTree() override { --g_liveTrees; }
    void Accept(SQLVisitor *) override {}
    SQLExecTree *Optimize() override { return this; }
    void Prepare(SQLRSPrepareContext *) override {}
    void Attach(int) override {}
    int GetNumCols() override { return 0; }
    const SQLColumnDescriptor *GetColumnDescriptor(int) override { return nullptr; }
    SQLValueStore *GetValueStoreAddr(int) override { return nullptr; }
    int SetMaxRows(int) override { return 0; }
    void SetTimeOut(int64_t) override {}
    void SetBufferSize(int) override {}
    int Exec() override { return 0; }
    int Fetch() override { return 0; }
    int SkipRows(int) override { return 0; }
    int Break() override { return 0; }
    void Close() override {}
    void Print() override {}
    int number;
};

// The caller owns the returned key. PutExecTree takes over a stored key, while a key used as a
// probe stays with the test, which keeps it in a unique_ptr.
SQLExecTreeKey *Key(int compnr, int dataLanguage = 0, int languageKind = 1, int treeLanguage = 1,
                    std::vector<int> tables = {}, int retry = 0) {
    auto *key = new SQLExecTreeKey;
    key->compnr = compnr;
    key->dataLanguage = dataLanguage;
    key->languageKind = languageKind;
    key->treeLanguage = treeLanguage;
    key->retryValues = retry;
    for (int t : tables) key->tableCompnrs.Append(t);
    return key;
}

TEST(SqlExecTreeCache, SixthTreeEvictsTheLeastRecent) {
    {
        SQLParsedStatement parsed(1, 0);
        // A parsed statement keeps five trees, so the sixth Put destroys tree 0, the least recent.
        for (int i = 0; i < 6; ++i) parsed.PutExecTree(new CountedTree(i), Key(i));
        EXPECT_EQ(g_liveTrees, 5);
        std::unique_ptr<SQLExecTreeKey> probe(Key(0));
        // A missing tree gives null here, where the Recycler's Take throws.
        EXPECT_EQ(parsed.TakeExecTree(probe.get()), nullptr);
        probe.reset(Key(5));
        std::unique_ptr<SQLExecTree> tree(parsed.TakeExecTree(probe.get()));
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(static_cast<CountedTree *>(tree.get())->number, 5);
    }
    // The tree taken out went with its unique_ptr, the other four with the parsed statement that
    // owned them.
    EXPECT_EQ(g_liveTrees, 0);
}

TEST(SqlExecTreeCache, KeyEquality) {
    struct Case {
        const char *what;
        SQLExecTreeKey *stored;
        SQLExecTreeKey *probe;
        bool found;
    };
    // Arguments of Key in order: company, data language, language kind, tree language, table
    // companies, retry. In the first case the data languages 1 and 2 differ but both tree
    // languages are 1, so the tree is shared. A tree language of 2 on either side makes the data
    // language count, and so does language kind 2, even with tree language 1.
    const Case cases[] = {
        {"language differs, neither tree depends on it", Key(1, 1), Key(1, 2), true},
        {"a new probe key (tree language 4)", Key(1, 1), Key(1, 2, 1, 4), true},
        {"stored tree depends on the language", Key(1, 1, 1, 2), Key(1, 2), false},
        {"probe says its tree depends on it", Key(1, 1), Key(1, 2, 1, 2), false},
        {"multi-language probe", Key(1, 1, 2), Key(1, 2, 2), false},
        {"multi-language, same language", Key(1, 3, 2, 2), Key(1, 3, 2, 4), true},
        {"company numbers differ", Key(1), Key(2), false},
        {"retry variant apart", Key(1, 0, 1, 1, {}, 1), Key(1), false},
        {"retry variant with itself", Key(1, 0, 1, 1, {}, 1), Key(1, 0, 1, 1, {}, 1), true},
        {"table company numbers equal", Key(1, 0, 1, 1, {4, 5}), Key(1, 0, 1, 1, {4, 5}), true},
        {"table company numbers differ", Key(1, 0, 1, 1, {4, 5}), Key(1, 0, 1, 1, {4, 6}), false},
    };
    for (const Case &c : cases) {
        // A fresh parsed statement for each case, so that a tree not found in one case cannot be
        // found in the next.
        SQLParsedStatement parsed(1, 0);
        parsed.PutExecTree(new CountedTree(0), c.stored);
        std::unique_ptr<SQLExecTreeKey> probe(c.probe);
        std::unique_ptr<SQLExecTree> tree(parsed.TakeExecTree(probe.get()));
        EXPECT_EQ(tree != nullptr, c.found) << c.what;
    }
    EXPECT_EQ(g_liveTrees, 0);
}

// ---------------------------------------------------------------- Prepare through the cache

int g_parses = 0;
const char *g_failText = nullptr;  // a text whose parse fails with a syntax error at line 7

// Counts the call before it may throw, so a failed parse counts as well. Each success returns a
// new root, which the parsed form owns and sqltree::LiveObjects() counts until it is destroyed.
SQLVTNode *FakeParse(const char *text, int, SQLParseInfo *info) {
    ++g_parses;
    if (g_failText != nullptr && std::string(text) == g_failText)
        throw SQLExSyntaxError("37000", "Syntax error", 7);
    info->statementKind = SQL_KIND_QUERY;
    return new sqltree::TestNode();
}
SQLVTNode *FakeResolve(SQLVTNode *root, SQLParseInfo *, int, SQLWhereUsedFunc) {
    return root;
}
void FakeCheck(SQLVTNode *) {}
const SQLPrepareSteps kFakeSteps = {FakeParse, FakeResolve, FakeCheck};

// Gives every statement access to the policy applied at Break.
class TestStatement : public SQLStatement {
  public:
    using SQLStatement::ApplySoftClosePolicy;
};

// Time stands still unless a test moves it. The value is not reset between tests, so a test that
// needs exact times sets it first.
int64_t g_now = 1000000;
int64_t TestClock() {
    return g_now;
}

// Fake parser steps, the given cache size and soft-close delay, an empty cache and the system
// clock again at the end.
class SqlPrepare : public ::testing::Test {
  protected:
    // The cache goes first, so that no form parsed by an earlier test can be found.
    // InitSweepSettings must follow the assignment of the delay, because it is what reads the
    // setting; a test that changes the delay has to call it again. The cache size needs no such
    // call: it is read when the next Prepare makes the cache.
    void SetUp() override {
        SQLStatement::DestroyStatementCache();
        SQLSetPrepareSteps(&kFakeSteps);
        g_parses = 0;
        g_failText = nullptr;
        dbres_vorn_sql_stmt_cache_size = -1;
        dbres_vorn_sql_soft_close_delay = -1;
        SQLStatement::InitSweepSettings();
        SQLSetWallClock(TestClock);
    }
    // Cached forms hold test nodes, so the cache must be emptied before the live objects are
    // compared with 0. The statements are locals of the test body and are already gone by now.
    void TearDown() override {
        SQLStatement::DestroyStatementCache();
        SQLSetPrepareSteps(nullptr);
        SQLSetWallClock(nullptr);
        dbres_vorn_sql_stmt_cache_size = -1;
        dbres_vorn_sql_soft_close_delay = -1;
        SQLStatement::InitSweepSettings();
        EXPECT_EQ(sqltree::LiveObjects(), 0);
    }
    // Joins the diagnostic into one string, state/native/line/text, such as "37000/302/7/Syntax
    // error", so that one comparison covers all four. The state buffer holds five characters and
    // the terminator.
    static std::string State(SQLStatement &s) {
        char state[6] = "";
        int native = 0, line = 0;
        char text[pSQLDiagRecList::kMessageBufferSize];
        s.GetDiagRec(state, &native, text, nullptr, &line);
        return std::string(state) + "/" + std::to_string(native) + "/" + std::to_string(line) +
               "/" + text;
    }
};

TEST_F(SqlPrepare, ATextIsParsedOnceWhileNobodyHoldsIt) {
    SQLStatement a, b;
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
    EXPECT_EQ(a.State(), SQL_STMT_PREPARED);
    // -2 marks a prepared statement that has had no Break yet.
    EXPECT_EQ(a.LastBreakTime(), -2);
    EXPECT_EQ(a.Close(), 0);
    EXPECT_EQ(a.State(), SQL_STMT_NEW);
    // Close gave the parsed form back to the cache, so this Prepare finds it and the parse count
    // stays at 1.
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
    EXPECT_EQ(g_parses, 1);
    // While a holds it, b parses its own copy; both go back into the cache.
    ASSERT_EQ(b.Prepare("SELECT 1", 5, 0), 0);
    EXPECT_EQ(g_parses, 2);
    a.Close();
    b.Close();
    // Two forms of the same text, since equal keys are kept side by side.
    EXPECT_EQ(SQLCurrentStatementCache()->Count(), 2);
    // Another mode discards the cached form and parses again.
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0x10), 0);
    // One of the two forms is taken, found to have the wrong mode and destroyed; the other stays,
    // which leaves a count of 1.
    EXPECT_EQ(g_parses, 3);
    EXPECT_EQ(SQLCurrentStatementCache()->Count(), 1);
    // A new Prepare of a prepared statement gives its form back first.
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0x10), 0);
    // The form with mode 0x10 goes back beside the one with mode 0, making two, and is taken again
    // at once because the last one put is found first. Getting the older form would have meant a
    // fourth parse.
    EXPECT_EQ(g_parses, 3);
    EXPECT_EQ(SQLCurrentStatementCache()->Count(), 1);
}

TEST_F(SqlPrepare, NegativeCacheSizeGives330ReadOnce) {
    SQLStatement a;
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
    ASSERT_NE(SQLCurrentStatementCache(), nullptr);
    EXPECT_EQ(SQLCurrentStatementCache()->Capacity(), 330);
    EXPECT_EQ(SQLCurrentStatementCache()->BucketCount(), 769);
    // The cache exists already, so the new setting has no effect on it.
    dbres_vorn_sql_stmt_cache_size = 3;
    a.Close();
    ASSERT_EQ(a.Prepare("SELECT 2", 5, 0), 0);
    EXPECT_EQ(SQLCurrentStatementCache()->Capacity(), 330);
    a.Close();
}

// A huge setting would make the cache's bucket array fail every Prepare for lack of memory: the
// capacity is bounded and the setting logged.
TEST_F(SqlPrepare, AHugeCacheSizeIsBounded) {
    for (const int32_t setting : {kSQLMaxStatementCacheSize + 1, INT32_MAX}) {
        SCOPED_TRACE(setting);
        // The size is read only when a cache is made, so the one from the previous round has to go
        // first.
        SQLStatement::DestroyStatementCache();
        dbres_vorn_sql_stmt_cache_size = setting;
        zdbtest::captured_log().clear();
        log_set_log_hook(zdbtest::capture_log_message);
        SQLStatement a;
        // The result is kept and checked after the hook is removed: a failing ASSERT returns from
        // the test at once and would leave the hook installed for later tests.
        const int rc = a.Prepare("SELECT 1", 5, 0);
        log_set_log_hook(nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(SQLCurrentStatementCache(), nullptr);
        EXPECT_EQ(SQLCurrentStatementCache()->Capacity(), kSQLMaxStatementCacheSize);
        EXPECT_NE(zdbtest::captured_log().find("vorn_sql_stmt_cache_size " +
                                               std::to_string(setting) + " is too large"),
                  std::string::npos)
            << zdbtest::captured_log();
        a.Close();
        ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
        EXPECT_EQ(g_parses, 1);  // from the cache
        a.Close();
        // Each round expects exactly one parse, so the count starts again.
        g_parses = 0;
    }
}

// The first Prepare makes the cache and takes nothing from it; then four Takes, three of them
// hits.
TEST_F(SqlPrepare, CacheSizeTraceAndEfficiency) {
    sqltree::Trace trace("100");  // 0x40
    SQLStatement a;
    for (const char *text : {"SELECT 1", "SELECT 1", "SELECT 1", "SELECT 1", "SELECT 2"}) {
        ASSERT_EQ(a.Prepare(text, 5, 0), 0);
        a.Close();
    }
    // One parse for each of the two texts; the three repeats of "SELECT 1" came from the cache.
    EXPECT_EQ(g_parses, 2);
    // The efficiency line is written when the cache is destroyed, so this must come before the
    // trace is read.
    SQLStatement::DestroyStatementCache();
    EXPECT_EQ(trace.Text(),
              "SQL Statement cache size: 330\nSQL Statement cache efficiency: 0.750000\n");
}

TEST_F(SqlPrepare, SizeZeroParsesEveryTime) {
    dbres_vorn_sql_stmt_cache_size = 0;
    sqltree::Trace trace("100");  // 0x40
    SQLStatement a;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
        EXPECT_EQ(a.Close(), 0);
    }
    EXPECT_EQ(g_parses, 3);
    // Size 0 makes no cache object at all, so code that asks for the current cache must expect
    // null.
    EXPECT_EQ(SQLCurrentStatementCache(), nullptr);
    EXPECT_EQ(sqltree::LiveObjects(), 0);  // every release destroyed its parsed form
    // Written once, although three Prepares ran without a cache.
    EXPECT_EQ(trace.Text(), "SQL Statement cache disabled\n");
}

TEST_F(SqlPrepare, SyntaxErrorCarriesItsLineAndCachesNothing) {
    g_failText = "SELEC 1";
    SQLStatement a;
    EXPECT_EQ(a.Prepare("SELEC 1", 5, 0), -1);
    EXPECT_EQ(State(a), "37000/302/7/Syntax error");
    EXPECT_EQ(a.State(), SQL_STMT_NEW);
    EXPECT_EQ(a.SessionId(), 0);
    // The cache itself was made before the parse failed; it is there and empty.
    EXPECT_EQ(SQLCurrentStatementCache()->Count(), 0);
    EXPECT_EQ(sqltree::LiveObjects(), 0);
    // The statement is still usable.
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
    EXPECT_EQ(a.SessionId(), 5);
}

TEST_F(SqlPrepare, OutOfMemoryWhileRegisteringLeavesSessionZero) {
    SQLStatement holder, probe, victim;
    // Keeps session 9 in the registry throughout, so that probe and victim both add to an existing
    // session and allocate alike.
    ASSERT_EQ(holder.Prepare("SELECT 0", 9, 0), 0);
    // Puts "SELECT 1" into the cache, so that the counted run and the failing run both take the
    // cached form instead of parsing.
    ASSERT_EQ(probe.Prepare("SELECT 1", 9, 0), 0);
    probe.Close();
    // The same Prepare again, counted: its last allocation is the registry entry.
    g_allocations = 0;
    g_counting = true;
    ASSERT_EQ(probe.Prepare("SELECT 1", 9, 0), 0);
    g_counting = false;
    const int allocations = g_allocations;
    probe.Close();
    // With n allocations counted, the n-th is the last one, the registry entry. This holds as long
    // as victim's Prepare takes the same path as probe's, which is why probe was closed first and
    // its form is back in the cache.
    g_allocations_until_failure = allocations;
    EXPECT_EQ(victim.Prepare("SELECT 1", 9, 0), -1);
    g_allocations_until_failure = 0;
    // Ten characters cover state and native code; line and message are left out of the comparison.
    EXPECT_EQ(State(victim).substr(0, 10), "QP501/501/");
    EXPECT_EQ(victim.SessionId(), 0);
    EXPECT_EQ(victim.State(), SQL_STMT_NEW);
    // Just holder: probe left the registry when it was closed, and victim never got in.
    EXPECT_EQ(SQLStatementRegistry::Count(9), 1);
    SQLStatementRegistry::CloseSession(9);
}

TEST_F(SqlPrepare, CloseSessionClosesEveryStatementOfTheSession) {
    SQLStatement a, b, c, other;
    ASSERT_EQ(a.Prepare("SELECT 1", 3, 0), 0);
    ASSERT_EQ(b.Prepare("SELECT 2", 3, 0), 0);
    ASSERT_EQ(c.Prepare("SELECT 3", 3, 0), 0);
    ASSERT_EQ(other.Prepare("SELECT 4", 4, 0), 0);
    EXPECT_EQ(SQLStatementRegistry::Count(3), 3);
    SQLStatementRegistry::CloseSession(3);
    for (SQLStatement *s : {&a, &b, &c}) {
        EXPECT_EQ(s->State(), SQL_STMT_NEW);
        EXPECT_EQ(s->SessionId(), 0);
    }
    // -1 means the session is unknown, unlike 0 for a known session without statements.
    EXPECT_EQ(SQLStatementRegistry::Count(3), -1);
    EXPECT_EQ(other.State(), SQL_STMT_PREPARED);
    SQLStatementRegistry::CloseSession(3);  // unknown now: nothing
    SQLStatementRegistry::CloseSession(4);
    EXPECT_EQ(SQLStatementRegistry::Count(4), -1);
}

TEST_F(SqlPrepare, DestroyedStatementLeavesTheRegistry) {
    {
        SQLStatement a;
        ASSERT_EQ(a.Prepare("SELECT 1", 6, 0), 0);
        EXPECT_EQ(SQLStatementRegistry::Count(6), 1);
    }
    // The destructor removes the statement, but the session's entry stays, now empty, until
    // CloseSession.
    EXPECT_EQ(SQLStatementRegistry::Count(6), 0);
    SQLStatementRegistry::CloseSession(6);
}

TEST_F(SqlPrepare, SoftPrepareKeepsTheSelectTargetsAndReregisters) {
    TestStatement a;
    ASSERT_EQ(a.Prepare("SELECT 1", 5, 0), 0);
    ASSERT_EQ(a.SoftClose(), 0);
    EXPECT_EQ(a.State(), SQL_STMT_SOFT_CLOSED);
    EXPECT_EQ(a.SessionId(), 5);
    // The soft close put the form into the cache and left the statement registered under session
    // 5. Preparing it under session 8 reuses the form and moves the registration, so session 5 is
    // left with 0 statements.
    ASSERT_EQ(a.SoftPrepare("SELECT 1", 8, 0), 0);
    EXPECT_EQ(g_parses, 1);
    EXPECT_EQ(a.State(), SQL_STMT_PREPARED);
    EXPECT_EQ(SQLStatementRegistry::Count(5), 0);
    EXPECT_EQ(SQLStatementRegistry::Count(8), 1);
    a.Close();
    SQLStatementRegistry::CloseSession(5);
    SQLStatementRegistry::CloseSession(8);
}

// ---------------------------------------------------------------- soft closing and Sweep

TEST_F(SqlPrepare, SoftClosePolicyAndSweepWithDelay60) {
    dbres_vorn_sql_soft_close_delay = 60;
    SQLStatement::InitSweepSettings();
    TestStatement a, b;
    ASSERT_EQ(a.Prepare("SELECT 1", 2, 0), 0);
    ASSERT_EQ(b.Prepare("SELECT 2", 2, 0), 0);
    // The first Break after Prepare soft-closes at once.
    a.ApplySoftClosePolicy();
    b.ApplySoftClosePolicy();
    EXPECT_EQ(a.State(), SQL_STMT_SOFT_CLOSED);
    // -1 stands for a first Break that has been dealt with; it differs from the -2 after Prepare
    // and survives into the next Break, which is then timed instead of soft-closing.
    EXPECT_EQ(a.LastBreakTime(), -1);
    ASSERT_EQ(a.SoftPrepare("SELECT 1", 2, 0), 0);
    ASSERT_EQ(b.SoftPrepare("SELECT 2", 2, 0), 0);
    // Later Breaks record their time: a 61 s before the sweep, b 30 s before it.
    g_now = 1000000;
    a.ApplySoftClosePolicy();
    EXPECT_EQ(a.LastBreakTime(), 1000000);
    EXPECT_EQ(SQLStatementEarliestBreakTime(), 1000000);
    g_now = 1000031;
    b.ApplySoftClosePolicy();
    // The earliest time stays a's, as b's Break came later.
    EXPECT_EQ(SQLStatementEarliestBreakTime(), 1000000);
    // a has waited 61 s, more than the delay of 60, and b 30 s, so the sweep soft-closes a alone.
    g_now = 1000061;
    {
        sqltree::Trace trace("100");
        EXPECT_EQ(SQLStatement::Sweep(), 0);
        EXPECT_EQ(trace.Text(), "[*] SQLStatement::Sweep()\nStatement " + std::to_string(a.Id()) +
                                    " timed out\n[*] SQLStatement::Sweep() done\n");
    }
    EXPECT_EQ(a.State(), SQL_STMT_SOFT_CLOSED);
    EXPECT_EQ(a.SessionId(), 2);  // stays registered
    EXPECT_EQ(b.State(), SQL_STMT_PREPARED);
    // The walk works out the earliest time anew from the statements still waiting, here b.
    EXPECT_EQ(SQLStatementEarliestBreakTime(), 1000031);
    // 60 s after b's Break is not more than the delay.
    g_now = 1000091;
    SQLStatement::Sweep();
    EXPECT_EQ(b.State(), SQL_STMT_PREPARED);
    // 1000092 - 1000031 is 61, the first whole second past the delay.
    g_now = 1000092;
    SQLStatement::Sweep();
    EXPECT_EQ(b.State(), SQL_STMT_SOFT_CLOSED);
    // -1 means that no statement is waiting to time out.
    EXPECT_EQ(SQLStatementEarliestBreakTime(), -1);
    SQLStatementRegistry::CloseSession(2);
}

TEST_F(SqlPrepare, DelayZeroSoftClosesEveryBreak) {
    dbres_vorn_sql_soft_close_delay = 0;
    SQLStatement::InitSweepSettings();
    TestStatement a;
    ASSERT_EQ(a.Prepare("SELECT 1", 2, 0), 0);
    a.ApplySoftClosePolicy();
    EXPECT_EQ(a.State(), SQL_STMT_SOFT_CLOSED);
    ASSERT_EQ(a.SoftPrepare("SELECT 1", 2, 0), 0);
    // With a delay of 60 this second Break would have recorded its time; with 0 it soft-closes
    // again. Each re-prepare finds the form in the cache, so one parse is enough.
    a.ApplySoftClosePolicy();
    EXPECT_EQ(a.State(), SQL_STMT_SOFT_CLOSED);
    EXPECT_EQ(g_parses, 1);
    SQLStatementRegistry::CloseSession(2);
}

TEST_F(SqlPrepare, DefaultSettingNeverSoftClosesNorWalks) {
    TestStatement a;
    EXPECT_EQ(SQLStatementSoftCloseSwitch(), 0);
    ASSERT_EQ(a.Prepare("SELECT 1", 2, 0), 0);
    a.ApplySoftClosePolicy();
    a.ApplySoftClosePolicy();
    EXPECT_EQ(a.State(), SQL_STMT_PREPARED);
    // With soft closing off, a Break does not even record its time, so Sweep has nothing to time
    // out however far the clock moves.
    EXPECT_EQ(a.LastBreakTime(), -2);
    g_now += 100000;
    sqltree::Trace trace("100");
    SQLStatement::Sweep();
    // Without a walk the closing line is not written.
    EXPECT_EQ(trace.Text(), "[*] SQLStatement::Sweep()\n");
    EXPECT_EQ(a.State(), SQL_STMT_PREPARED);
    SQLStatementRegistry::CloseSession(2);
}

}  // namespace
