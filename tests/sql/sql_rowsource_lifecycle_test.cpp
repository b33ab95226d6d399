// The life of a row-source tree as the statement drives it: Prepare, Attach, SetMaxRows,
// SetBufferSize, SetTimeOut, Exec, Fetch and SkipRows, Break and Close. The passes that reach every
// node of the tree (attach, detach, time-out, buffer size), the state each node is left in, the
// undoing of a failed attach, a Close that never fails, and the traces of the wrappers. Time-outs
// are tested through the engine's replaceable wall clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_tree_support.h"
#include "zdb_errno.h"

using namespace sqltree;

namespace {

int64_t g_now = 0;
int64_t TestClock() {
    return g_now;
}

// A node with one child that hands every operation to it, as the inner nodes of a query do.
class PassNode : public SQLRowSource {
  public:
    explicit PassNode(SQLRowSource *child) : child_(child) {}
    ~PassNode() override { delete child_; }
    const char *ClassName() const override { return "PassNode"; }
    void DoPrepare(SQLRSPrepareContext *context) override { child_->Prepare(context); }
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    SQLValueStore *DoGetValueStoreAddr(int column) override {
        return child_->GetValueStoreAddr(column);
    }
    int DoSetMaxRows(int) override { return 0; }
    void DoExec() override { child_->Exec(); }
    int DoFetch() override { return child_->Fetch(); }
    int DoSkipRows(int count) override { return child_->SkipRows(count); }
    int DoBreak() override { return child_->Break(); }
    void DoPrint() override {}
    void DoAccept(SQLVisitor *visitor) override {
        child_->Accept(visitor);
        visitor->PopRowSources(1);
        visitor->PushRowSource(this);
    }

  private:
    SQLRowSource *child_;
};

// A remote fetch of tccom001 whose remote-statement operations only write what they were asked
// into a shared log ("attach a 7;" ...), and fail when told to.
class LoggingFetch : public SQLRSNetFetch {
  public:
    LoggingFetch(const char *name, std::string *log)
        : SQLRSNetFetch("tccom001", 0, nullptr), name_(name), log_(log) {}
    void DoAttach(int sessionId) override {
        *log_ += "attach " + name_ + " " + std::to_string(sessionId) + ";";
        if (failAttach) throw SQLException("QP999", 401, "driver gone");
    }
    void DoDetach() override {
        *log_ += "detach " + name_ + ";";
        if (failDetach) throw SQLException("QP999", 402, "detach failed");
    }
    void DoSetTimeOut(int64_t deadline) override {
        *log_ += "timeout " + name_ + " " + std::to_string(deadline) + ";";
    }
    void SetBufferSize(int size) override {
        *log_ += "buffer " + name_ + " " + std::to_string(size) + ";";
    }

    bool failAttach = false;
    bool failDetach = false;

  private:
    std::string name_;
    std::string *log_;
};

// A company template: its clone is a fetch named after it and the company the parameter holds
// ("c1"), logging like its template and giving no rows without a remote statement.
class CloningFetch : public LoggingFetch {
  public:
    CloningFetch(const std::string &name, std::string *log, SQLParameter *company)
        : LoggingFetch(name.c_str(), log), name_(name), log_(log), company_(company) {}
    SQLRowSource *DoClone(SQLCloneContext *) override {
        return new CloningFetch(name_ + std::to_string(company_->GetInteger()), log_, company_);
    }
    void DoPrepare(SQLRSPrepareContext *) override {}
    void DoExec() override {}
    int DoFetch() override { return 0; }
    int DoBreak() override { return 0; }

  private:
    std::string name_;
    std::string *log_;
    SQLParameter *company_;
};

SQLColumnDescriptor Descriptor() {
    return SQLColumnDescriptor("c", ZSQL_INTEGER, 1);
}
SQLRSSCValueExpr *Column(int column, int level = 0) {
    return new SQLRSSCColumnRef(Descriptor(), level, column);
}
SQLRSSCSearchCond *Equal(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) {
    pSQLRSSCValueExprList *l = new pSQLRSSCValueExprList(), *r = new pSQLRSSCValueExprList();
    l->Append(left);
    r->Append(right);
    return new SQLRSSCComparison(l, 0, r);
}

// Every row source of a tree, in walk order, to check their states together.
class CollectRowSources : public SQLVisitor {
  public:
    void VisitRowSource(SQLRowSource *rowSource) override { nodes.push_back(rowSource); }
    std::vector<SQLRowSource *> nodes;
};

class SqlRowSourceLifecycle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { TwoDriverSetup(); }
    void SetUp() override { previous_ = SQLSetWallClock(TestClock); }
    void TearDown() override { SQLSetWallClock(previous_); }

    // JOIN(FILTER(fetch a, EXISTS(fetch sub) AND TextContent(...) = 'x'), CLONER(fetch template))
    // with the texts and the cloner kept for the checks.
    SQLRowSource *BuildTree() {
        a = new LoggingFetch("a", &log);
        sub = new LoggingFetch("sub", &log);
        text = new SQLRSSCTextContent(Column(0), new SQLRSSCStringConst(1, "2"), 1);
        SQLRowSource *filter = new SQLRSFilter(
            a, new SQLRSSCAnd(new SQLRSSCExists(sub), Equal(text, new SQLRSSCStringConst(1, "x"))));
        parameters.Append(&compnr);
        cloner = new SQLRSCloner(&parameters, new LoggingFetch("template", &log), &closing);
        return new SQLRSJoin(0, filter, cloner, nullptr);
    }
    static std::vector<int> States(SQLRowSource *tree) {
        CollectRowSources all;
        tree->Accept(&all);
        std::vector<int> states;
        for (SQLRowSource *node : all.nodes) states.push_back(node->GetState());
        return states;
    }

    std::string log;
    LoggingFetch *a = nullptr, *sub = nullptr;
    SQLRSSCTextContent *text = nullptr;
    SQLRSCloner *cloner = nullptr;
    SQLParameter compnr{ZSQL_INTEGER}, closing{ZSQL_INTEGER};
    List<SQLParameter *> parameters;

  private:
    SQLWallClockFunc previous_ = nullptr;
};

// The statement's order of calls over a values source of three rows.
TEST_F(SqlRowSourceLifecycle, RowLimitOfTwoGivesTwoRowsThenNoneWithoutAskingTheSource) {
    TestRowSource rows({1, 2, 3});
    SQLRSPrepareContext context;
    rows.Prepare(&context);
    EXPECT_EQ(rows.GetState(), SQL_RS_PREPARED);
    rows.Attach(5);
    EXPECT_EQ(rows.GetState(), SQL_RS_ATTACHED);
    rows.SetMaxRows(2);
    rows.SetTimeOut(0);
    EXPECT_EQ(rows.Exec(), 0);
    EXPECT_EQ(rows.GetState(), SQL_RS_EXECUTED);
    EXPECT_EQ(rows.Fetch(), 1);
    EXPECT_EQ(rows.GetValueStoreAddr(0)->GetInteger(), 1);
    EXPECT_EQ(rows.Fetch(), 1);
    EXPECT_EQ(rows.GetValueStoreAddr(0)->GetInteger(), 2);
    EXPECT_EQ(rows.Fetch(), 0);
    EXPECT_EQ(rows.Fetch(), 0);
    EXPECT_EQ(rows.fetches, 2);
    rows.Break();
    EXPECT_EQ(rows.GetState(), SQL_RS_ATTACHED);
    // Executed anew after Break: the counter starts again.
    rows.Exec();
    EXPECT_EQ(rows.Fetch(), 1);
    EXPECT_EQ(rows.GetValueStoreAddr(0)->GetInteger(), 1);
    rows.Close();
    EXPECT_EQ(rows.GetState(), SQL_RS_PREPARED);
}

TEST_F(SqlRowSourceLifecycle, DeadlineReachesEveryNodeAndExpiresOneSecondLater) {
    g_now = 1765500000;
    TestRowSource *leaf = new TestRowSource({1, 2, 3});
    PassNode root(leaf);
    root.SetTimeOut(g_now);
    EXPECT_EQ(root.GetDeadline(), g_now);
    EXPECT_EQ(leaf->GetDeadline(), g_now);
    root.Exec();
    EXPECT_EQ(root.Fetch(), 1);  // the current second has not passed yet
    g_now += 1;
    for (int attempt = 0; attempt < 2; ++attempt) {  // nothing is reset: it fails again
        try {
            root.Fetch();
            ADD_FAILURE() << "no time-out";
        } catch (const SQLExZDBError &e) {
            EXPECT_EQ(e.NativeError(), 313);
            EXPECT_STREQ(e.SqlState(), "QP999");
            // The text the caller reads: the exception's, or the error table's when it has none.
            const char *shown =
                e.MessageText().Length() > 0 ? e.MessageText().Text() : zdb_error_text(313);
            EXPECT_STREQ(shown, "Query time out error");
        }
    }
    EXPECT_EQ(leaf->fetches, 1);
    EXPECT_THROW(root.SkipRows(1), SQLExZDBError);
    // No deadline: the clock is not looked at.
    root.SetTimeOut(0);
    EXPECT_EQ(leaf->GetDeadline(), 0);
    EXPECT_EQ(root.Fetch(), 1);

    // Deadlines after 2038 are whole 64-bit seconds.
    g_now = int64_t{4102444800};  // 2100-01-01
    root.SetTimeOut(g_now + 30);
    EXPECT_EQ(root.Fetch(), 1);
    g_now += 31;
    EXPECT_THROW(root.Fetch(), SQLExZDBError);
}

TEST_F(SqlRowSourceLifecycle, SkipRowsFetchesThroughTheRowLimitWhenTheClassCannotSkip) {
    TestRowSource rows({1, 2, 3, 4});
    rows.Exec();
    EXPECT_EQ(rows.Fetch(), 1);
    EXPECT_EQ(rows.SkipRows(5), 3);  // only three rows remain
    EXPECT_EQ(rows.SkipRows(0), 0);
    EXPECT_EQ(rows.SkipRows(-2), 0);
    EXPECT_EQ(rows.fetches, 5);  // one row, three skipped, one that found none

    // The limit applies to the rows fetched for skipping.
    TestRowSource limited({1, 2, 3, 4});
    limited.SetMaxRows(2);
    limited.Exec();
    EXPECT_EQ(limited.SkipRows(5), 2);
    EXPECT_EQ(limited.fetches, 2);
}

TEST_F(SqlRowSourceLifecycle, AttachAndCloseReachEveryNodeFetchTextAndCloner) {
    SQLRowSource *tree = BuildTree();
    tree->Attach(7);
    // The subquery's fetch is reached; the cloner's template is not (clones attach when made).
    EXPECT_EQ(log, "attach a 7;attach sub 7;");
    EXPECT_EQ(States(tree), std::vector<int>(5, SQL_RS_ATTACHED));
    EXPECT_EQ(text->GetAttachValue(), 7);
    EXPECT_EQ(cloner->GetAttachValue(), 7);
    EXPECT_EQ(cloner->GetTemplate()->GetState(), SQL_RS_CONSTRUCTED);

    log.clear();
    tree->Close();
    EXPECT_EQ(log, "detach a;detach sub;");
    EXPECT_EQ(States(tree), std::vector<int>(5, SQL_RS_PREPARED));
    EXPECT_EQ(text->GetAttachValue(), 0);
    EXPECT_EQ(cloner->GetAttachValue(), 0);
    delete tree;
}

TEST_F(SqlRowSourceLifecycle, FailedAttachLeavesEveryNodeDetachedInStatePrepared) {
    SQLRowSource *tree = BuildTree();
    sub->failAttach = true;
    sub->failDetach = true;  // the undoing fails too: the attach failure is what passes on
    try {
        tree->Attach(7);
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_EQ(e.NativeError(), 401);
    }
    EXPECT_EQ(log, "attach a 7;attach sub 7;detach a;detach sub;");
    EXPECT_EQ(States(tree), std::vector<int>(5, SQL_RS_PREPARED));
    EXPECT_EQ(text->GetAttachValue(), 0);
    EXPECT_EQ(cloner->GetAttachValue(), 0);
    delete tree;
}

TEST_F(SqlRowSourceLifecycle, CloseWhoseDetachFailsStillDetachesTheRestAndReturns) {
    SQLRowSource *tree = BuildTree();
    tree->Attach(7);
    a->failDetach = true;
    log.clear();
    Trace trace("4");
    tree->Close();
    // The fetch after the failing one is still detached, and every node is back in state 2.
    EXPECT_EQ(log, "detach a;detach sub;");
    EXPECT_EQ(States(tree), std::vector<int>(5, SQL_RS_PREPARED));
    const std::string id = "[" + std::to_string(tree->GetSerialId()) + "]";
    EXPECT_EQ(trace.Text(), id + "SQLRowSource::Close()\n" + id + "SQLRowSource::Close() failed\n");
    delete tree;
}

TEST_F(SqlRowSourceLifecycle, TimeOutAndBufferSizeReachEveryFetch) {
    SQLRowSource *tree = BuildTree();
    Trace trace("4");
    tree->SetBufferSize(50);
    tree->SetTimeOut(int64_t{4102444800});
    tree->Attach(3);
    EXPECT_EQ(log,
              "buffer a 50;buffer sub 50;"
              "timeout a 4102444800;timeout sub 4102444800;"
              "attach a 3;attach sub 3;");
    CollectRowSources all;
    tree->Accept(&all);
    for (SQLRowSource *node : all.nodes) EXPECT_EQ(node->GetDeadline(), int64_t{4102444800});
    const std::string id = "[" + std::to_string(tree->GetSerialId()) + "]";
    EXPECT_EQ(trace.Text(), id + "SQLRowSource::SetBufferSize(50)\n" + id +
                                "SQLRowSource::SetTimeOut(4102444800)\n" + id +
                                "SQLRowSource::Attach(SessionId = 3)\n");
    // A fetch at the root is handed the size directly, without the wrapper.
    LoggingFetch alone("alone", &log);
    log.clear();
    alone.SetBufferSize(9);
    EXPECT_EQ(log, "buffer alone 9;");
    delete tree;
}

// A tree run again keeps the clones of the earlier run: the later run's deadline and buffer size
// reach them (their own deadline test and their remote statements), and clones made later take
// the values set before they were made.
TEST_F(SqlRowSourceLifecycle, TimeOutAndBufferSizeReachClonesOfAnEarlierRun) {
    SQLRSCloner::SetOptimizeClones(0);
    parameters.Append(&compnr);
    closing.SetInteger(0);
    SQLRSCloner tree(&parameters, new CloningFetch("c", &log, &compnr), &closing);
    SQLRSPrepareContext context;
    tree.Prepare(&context);
    tree.Attach(3);
    auto run = [&](int company) {
        compnr.SetInteger(company);
        tree.Exec();
        EXPECT_EQ(tree.Fetch(), 0);
        tree.Break();
    };
    g_now = 1765500000;
    tree.SetBufferSize(50);
    tree.SetTimeOut(g_now + 10);
    run(1);
    run(2);
    EXPECT_EQ(log,
              "attach c1 3;buffer c1 50;timeout c1 1765500010;"
              "attach c2 3;buffer c2 50;timeout c2 1765500010;");

    // The second run starts after the first one's deadline.
    g_now += 20;
    log.clear();
    tree.SetBufferSize(70);
    tree.SetTimeOut(g_now + 10);
    for (const char *line :
         {"buffer c1 70;", "buffer c2 70;", "timeout c1 1765500030;", "timeout c2 1765500030;"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    EXPECT_NO_THROW(run(1));
    EXPECT_NO_THROW(run(2));
    log.clear();
    run(3);
    EXPECT_EQ(log, "attach c3 3;buffer c3 70;timeout c3 1765500030;");
    // The new deadline passes for every clone alike.
    g_now += 11;
    for (int company : {1, 3}) {
        compnr.SetInteger(company);
        tree.Exec();
        try {
            tree.Fetch();
            ADD_FAILURE() << "no time-out in company " << company;
        } catch (const SQLExZDBError &e) {
            EXPECT_EQ(e.NativeError(), 313);
        }
        tree.Break();
    }
    SQLRSCloner::SetOptimizeClones(1);
}

// Runs without a deadline after runs without one leave the tree and its clones as they are (the
// statement gives every run its deadline); a deadline set, or cleared, still reaches every clone.
TEST_F(SqlRowSourceLifecycle, NoDeadlineAfterNoneSkipsThePass) {
    SQLRSCloner::SetOptimizeClones(0);
    parameters.Append(&compnr);
    closing.SetInteger(0);
    SQLRSCloner tree(&parameters, new CloningFetch("c", &log, &compnr), &closing);
    SQLRSPrepareContext context;
    tree.Prepare(&context);
    tree.Attach(3);
    for (int company : {1, 2}) {
        tree.SetTimeOut(0);
        compnr.SetInteger(company);
        tree.Exec();
        tree.Break();
    }
    EXPECT_EQ(log, "attach c1 3;attach c2 3;");
    g_now = 1765500000;
    // What each pass tells the clones' remote statements (in the clone cache's order).
    const struct {
        int64_t deadline;
        std::vector<std::string> told;
    } steps[] = {
        {0, {}},
        {g_now + 10, {"timeout c1 1765500010;", "timeout c2 1765500010;"}},
        {0, {"timeout c1 0;", "timeout c2 0;"}},
        {0, {}},
    };
    for (const auto &step : steps) {
        log.clear();
        tree.SetTimeOut(step.deadline);
        size_t length = 0;
        for (const std::string &line : step.told) {
            EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
            length += line.size();
        }
        EXPECT_EQ(log.size(), length) << log;
        EXPECT_EQ(tree.GetDeadline(), step.deadline);
    }
    SQLRSCloner::SetOptimizeClones(1);
}

}  // namespace
