// The process-wide text reader: joining the lines of a text, NULL for a missing text, rebuilding
// its tree for another company, re-attaching it for another session, and ending the cursor when
// a read fails. The reader fetches from a stand-in tree over an in-memory texts table; the tree
// of real row sources is checked for its shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTextReader.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_tree_support.h"

namespace {

// One row of the texts table.
struct TextLine {
    int company;
    int number;
    char language;
    int sequence;
    std::string text;
};

// Declared ahead because the tree keeps a pointer to its factory while the factory's Build creates
// trees. The tree's methods that touch the factory are therefore defined below both classes.
class FakeFactory;

// A tree over the factory's texts table: Exec selects the lines of the parameters' text number
// and language for its company, ordered by sequence number; every call is logged.
class FakeTree : public SQLExecTree {
  public:
    // Keeps the addresses of the two parameters, not their values, so one tree can serve many
    // reads: Exec looks up whatever the parameters hold at that moment.
    FakeTree(FakeFactory *factory, int company, SQLParameter *number, SQLParameter *language)
        : factory_(factory), company_(company), number_(number), language_(language) {}
    ~FakeTree() override;

    // A call that the reader is not expected to make fails the running test through ADD_FAILURE
    // but lets it go on.
    void Accept(SQLVisitor *) override { ADD_FAILURE() << "Accept"; }
    SQLExecTree *Optimize() override {
        ADD_FAILURE() << "Optimize";
        return this;
    }
    void Prepare(SQLRSPrepareContext *context) override;
    void Attach(int sessionId) override;
    int GetNumCols() override { return 2; }
    const SQLColumnDescriptor *GetColumnDescriptor(int) override { return nullptr; }
    // Column 0 is the sequence number and every other column is the text. The addresses stay the
    // same for the life of the tree; Fetch overwrites what is stored there.
    SQLValueStore *GetValueStoreAddr(int column) override {
        return column == 0 ? &sequence_ : &text_;
    }
    int SetMaxRows(int) override { return 0; }
    void SetTimeOut(int64_t) override { ADD_FAILURE() << "SetTimeOut"; }
    void SetBufferSize(int) override { ADD_FAILURE() << "SetBufferSize"; }
    int Exec() override;
    int Fetch() override;
    int SkipRows(int) override {
        ADD_FAILURE() << "SkipRows";
        return 0;
    }
    int Break() override;
    void Close() override { ADD_FAILURE() << "Close"; }
    void Print() override {}

  private:
    FakeFactory *factory_;
    int company_;
    SQLParameter *number_;
    SQLParameter *language_;
    // A copy of the selected lines taken by Exec, so a later change to the factory's table shows
    // only after the next Exec.
    std::vector<TextLine> rows_;
    size_t next_ = 0;
    // Fetch calls since the last Exec, counting also the one that throws and the one that finds no
    // more rows.
    int fetches_ = 0;
    SQLValueStore sequence_;
    SQLValueStore text_;
};

class FakeFactory : public SQLTextReaderTreeFactory {
  public:
    SQLExecTree *Build(int company, const SQLTextReaderColumns &columns, SQLParameter *number,
                       SQLParameter *language) override {
        // Logged before the failure check, so a Build that throws still appears in the call log.
        calls.push_back("Build " + std::to_string(company));
        lastColumns = columns;
        if (failBuild) throw SQLExZDBError(505);
        // Counted only once nothing can fail on purpose any more; the destructor takes it back, so
        // the count equals the trees not yet deleted.
        ++alive;
        return new FakeTree(this, company, number, language);
    }
    // Only logs. The tree is not deleted here, which lets the tests tell a detached tree from a
    // destroyed one by the "Delete" entry.
    void Detach(SQLExecTree *) override { calls.push_back("Detach"); }

    std::vector<TextLine> table;
    std::vector<std::string> calls;
    // Starts at -1 everywhere, which differs from the positions 0 to 3 the tests expect, so
    // columns that were never passed cannot look right.
    SQLTextReaderColumns lastColumns{-1, -1, -1, -1};
    int alive = 0;
    bool failBuild = false;
    bool failPrepare = false;
    bool failExec = false;
    // The Fetch call (from 1) that fails, 0 for none.
    int failFetch = 0;
    bool failBreak = false;
};

// Writes to the factory, so the factory must outlive every tree it built; TearDown sees to that by
// destroying the reader first.
FakeTree::~FakeTree() {
    factory_->calls.push_back("Delete " + std::to_string(company_));
    --factory_->alive;
}

void FakeTree::Prepare(SQLRSPrepareContext *context) {
    // The mode flags go into the log as a number, which lets the tests compare them together with
    // the order of the calls.
    factory_->calls.push_back("Prepare " + std::to_string(context->modeFlags));
    if (factory_->failPrepare) throw SQLExVorn();
}

void FakeTree::Attach(int sessionId) {
    factory_->calls.push_back("Attach " + std::to_string(sessionId));
}

int FakeTree::Exec() {
    factory_->calls.push_back("Exec");
    // Thrown before any parameter is checked and before the rows are replaced; the next good Exec
    // starts from scratch anyway.
    if (factory_->failExec) throw SQLExZDBError(213);
    // What the filter of the real tree compares: an INTEGER text number and a bound one-byte
    // STRING language.
    EXPECT_EQ(number_->GetType(), ZSQL_INTEGER);
    EXPECT_EQ(language_->GetType(), ZSQL_STRING);
    EXPECT_EQ(language_->GetCount(), 1);
    EXPECT_TRUE(language_->IsBound());
    EXPECT_EQ(language_->GetStringLength(), 1);
    // The same tree is executed again for later reads, so the lines of the previous text must go
    // first.
    rows_.clear();
    for (const TextLine &line : factory_->table)
        if (line.company == company_ && line.number == number_->GetInteger() &&
            line.language == language_->GetValue().GetString()[0])
            rows_.push_back(line);
    // Lines with equal sequence numbers keep the order they have in the table, which makes the
    // result the same on every run.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const TextLine &a, const TextLine &b) { return a.sequence < b.sequence; });
    // Both counters restart with each Exec, so failFetch counts within one read and not over the
    // life of the tree.
    next_ = 0;
    fetches_ = 0;
    return 0;
}

int FakeTree::Fetch() {
    // The count is raised before the comparison and so is at least 1, which is why 0 never fails.
    // With failFetch 2 the first call delivers a line and the second throws.
    if (++fetches_ == factory_->failFetch) throw SQLExZDBError(313);
    // At the end the value stores keep the values of the last line; only the return value 0 tells
    // the reader that there is no new row.
    if (next_ >= rows_.size()) return 0;
    sequence_.SetInteger(rows_[next_].sequence);
    // The length is passed explicitly and includes the trailing blanks, so any cutting seen in a
    // result was done by the reader.
    text_.SetString(static_cast<int>(rows_[next_].text.size()), rows_[next_].text.data());
    ++next_;
    return 1;
}

int FakeTree::Break() {
    // Logged before it may throw, so a test can see that the cursor was ended even when ending it
    // failed.
    factory_->calls.push_back("Break");
    if (factory_->failBreak) throw SQLExZDBError(215);
    return 0;
}

// A fresh reader over the stand-in factory for every test.
class TextReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sqltree::TwoDriverSetup(); }
    void SetUp() override {
        // The reader is process-wide, so one left by an earlier test would bring its tree and
        // session along. It goes before the factory is exchanged.
        SQLTextReader::Destroy();
        SQLTextReader::SetTreeFactory(&factory);
    }
    void TearDown() override {
        // The order matters: destroying the reader deletes its tree, and the tree's destructor
        // still writes to the factory. Only then can the count of living trees be checked.
        SQLTextReader::Destroy();
        SQLTextReader::SetTreeFactory(nullptr);
        EXPECT_EQ(factory.alive, 0) << "trees left alive";
    }

    // Reads into `result` and returns the calls the read made.
    std::vector<std::string> Read(int company, int number, char language, int session,
                                  SQLValueStore *result) {
        // Cleared first so that the returned log holds this read alone. When ReadText throws,
        // nothing is returned, but the log up to that point stays in factory.calls.
        factory.calls.clear();
        SQLTextReader::Instance().ReadText(company, number, language, session, result);
        return factory.calls;
    }
    // Takes the length from the value and does not rely on a terminating zero.
    static std::string Text(const SQLValueStore &value) {
        return std::string(value.GetString(), value.GetLength());
    }

    FakeFactory factory;
};

using Calls = std::vector<std::string>;

// One text: the lines become the whole table, and the expected string is what a read of number 7
// in language '2' for company 1 gives.
struct JoinCase {
    const char *name;
    std::vector<TextLine> lines;
    std::string expected;
};

TEST_F(TextReaderTest, JoinsTheLinesOfTheTextAndCutsTheFinalBlanks) {
    // Blanks between lines stay and only the end of the joined text is cut. In "blank last line"
    // the join is "text" with 2 + 6 blanks, and all 8 go, so the cut reaches back over the line
    // boundary.
    const JoinCase cases[] = {
        {"two padded lines",
         {{1, 7, '2', 1, "Hello     "}, {1, 7, '2', 2, "world     "}},
         "Hello     world"},
        {"lines stored out of order",
         {{1, 7, '2', 3, "c   "}, {1, 7, '2', 1, "a   "}, {1, 7, '2', 2, "b   "}},
         "a   b   c"},
        {"one line", {{1, 7, '2', 1, "only  "}}, "only"},
        {"blank last line", {{1, 7, '2', 1, "text  "}, {1, 7, '2', 2, "      "}}, "text"},
        {"all blank", {{1, 7, '2', 1, "    "}}, ""},
        {"other numbers, languages and companies left out",
         {{1, 7, '2', 1, "mine "},
          {1, 8, '2', 1, "number 8 "},
          {1, 7, '3', 1, "language 3 "},
          {2, 7, '2', 1, "company 2 "},
          {1, 7, '2', 2, "too  "}},
         "mine too"},
    };
    for (const JoinCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Company and session are the same in every case, so the tree built for the first case is
        // executed again for the others with new table contents.
        factory.table = c.lines;
        SQLValueStore result;
        Read(1, 7, '2', 5, &result);
        ASSERT_EQ(result.GetType(), ZSQL_STRING);
        // Also holds for the all-blank case: a text that has lines but only blanks is an empty
        // string, not NULL.
        ASSERT_FALSE(result.IsNull());
        EXPECT_EQ(Text(result), c.expected);
    }
}

TEST_F(TextReaderTest, TextWithoutLinesIsNull) {
    // The only line is in language '2' and the read asks for '3', so Exec selects nothing and the
    // first Fetch returns 0.
    factory.table = {{1, 7, '2', 1, "other language"}};
    SQLValueStore result;
    // An old value in the result shows that a missing text really sets NULL and does not just
    // leave the result alone.
    result.SetString(5, "stale");
    const Calls calls = Read(1, 7, '3', 5, &result);
    EXPECT_TRUE(result.IsNull());
    EXPECT_EQ(result.GetType(), ZSQL_STRING);
    EXPECT_EQ(calls.back(), "Break");
}

TEST_F(TextReaderTest, BuildsPreparesAndAttachesOnFirstRead) {
    // Has to come before the first Instance() call, which creates the reader; IfOpen only reports
    // whether there is one.
    SQLTextReader *reader = SQLTextReader::IfOpen();
    EXPECT_EQ(reader, nullptr);
    // A new reader has no company (-1) and no session (0) until its first read.
    EXPECT_EQ(SQLTextReader::Instance().Company(), -1);
    EXPECT_EQ(SQLTextReader::Instance().AttachedSession(), 0);
    EXPECT_EQ(&SQLTextReader::Instance(), SQLTextReader::IfOpen());

    SQLValueStore result;
    // The table is empty here, but the calls are still made in full. Fetch is not logged, so
    // "Break" directly follows "Exec" in the list.
    EXPECT_EQ(Read(1, 7, '2', 5, &result),
              (Calls{"Build 1", "Prepare 16", "Attach 5", "Exec", "Break"}));
    EXPECT_EQ(SQLTextReader::Instance().Company(), 1);
    EXPECT_EQ(SQLTextReader::Instance().AttachedSession(), 5);
    // The columns of the texts table, as the dictionary orders them.
    EXPECT_EQ(factory.lastColumns.textNumber, 0);
    EXPECT_EQ(factory.lastColumns.language, 1);
    EXPECT_EQ(factory.lastColumns.sequence, 2);
    EXPECT_EQ(factory.lastColumns.text, 3);
}

TEST_F(TextReaderTest, AnotherCompanyRebuildsTheSameCompanyReuses) {
    // Both lines have the same number and language, so only the company the tree was built for can
    // tell the two texts apart.
    factory.table = {{100, 7, '2', 1, "hundred "}, {200, 7, '2', 1, "two hundred "}};
    SQLValueStore result;
    EXPECT_EQ(Read(100, 7, '2', 5, &result),
              (Calls{"Build 100", "Prepare 16", "Attach 5", "Exec", "Break"}));
    EXPECT_EQ(Text(result), "hundred");
    // The old tree goes with its session; the new one is attached anew, to the same session.
    EXPECT_EQ(Read(200, 7, '2', 5, &result),
              (Calls{"Delete 100", "Build 200", "Prepare 16", "Attach 5", "Exec", "Break"}));
    EXPECT_EQ(Text(result), "two hundred");
    EXPECT_EQ(Read(200, 7, '2', 5, &result), (Calls{"Exec", "Break"}));
    // Only one tree is kept: going back to company 100 builds again, although there had been a
    // tree for it before.
    EXPECT_EQ(Read(100, 7, '2', 5, &result),
              (Calls{"Delete 200", "Build 100", "Prepare 16", "Attach 5", "Exec", "Break"}));
    EXPECT_EQ(Text(result), "hundred");
    EXPECT_EQ(SQLTextReader::Instance().Company(), 100);
}

TEST_F(TextReaderTest, AnotherSessionReattachesTheTree) {
    SQLValueStore result;
    Read(1, 7, '2', 5, &result);
    EXPECT_EQ(Read(1, 7, '2', 5, &result), (Calls{"Exec", "Break"}));
    // The old session is left before the new one is attached, and no "Delete" or "Build" appears
    // because the company is unchanged.
    EXPECT_EQ(Read(1, 7, '2', 9, &result), (Calls{"Detach", "Attach 9", "Exec", "Break"}));
    EXPECT_EQ(SQLTextReader::Instance().AttachedSession(), 9);
}

TEST_F(TextReaderTest, DetachLeavesTheTreeForTheNextAttach) {
    SQLTextReader &reader = SQLTextReader::Instance();
    factory.calls.clear();
    reader.Detach();  // nothing attached: nothing to do
    EXPECT_TRUE(factory.calls.empty());

    SQLValueStore result;
    Read(1, 7, '2', 5, &result);
    factory.calls.clear();
    reader.Detach();
    EXPECT_EQ(factory.calls, Calls{"Detach"});
    EXPECT_EQ(reader.AttachedSession(), 0);
    EXPECT_TRUE(reader.HasTree());
    factory.calls.clear();
    // The first Detach set the session to 0, so a second one has nothing to do and the factory is
    // not called again.
    reader.Detach();
    EXPECT_TRUE(factory.calls.empty());
    // The same session again: attached again, not rebuilt.
    EXPECT_EQ(Read(1, 7, '2', 5, &result), (Calls{"Attach 5", "Exec", "Break"}));
}

// How the tree is made to fail, the native error the caller must then see, and the calls expected
// from the failing read alone.
struct FailureCase {
    const char *name;
    bool failExec;
    int failFetch;
    int native;
    Calls calls;
};

TEST_F(TextReaderTest, FailingReadStillEndsTheCursor) {
    // "Break" is expected even when Exec itself threw. In the last case the first Fetch delivers
    // "one  " and the second throws, so the failure comes in the middle of a text.
    const FailureCase cases[] = {
        {"exec", true, 0, 213, {"Exec", "Break"}},
        {"first fetch", false, 1, 313, {"Exec", "Break"}},
        {"fetch after a line", false, 2, 313, {"Exec", "Break"}},
    };
    factory.table = {{1, 7, '2', 1, "one  "}, {1, 7, '2', 2, "two  "}};
    SQLValueStore result;
    // Builds and attaches the tree up front, so that the logs of the cases hold only "Exec" and
    // "Break".
    Read(1, 7, '2', 5, &result);
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        factory.failExec = c.failExec;
        factory.failFetch = c.failFetch;
        factory.calls.clear();
        try {
            SQLTextReader::Instance().ReadText(1, 7, '2', 5, &result);
            ADD_FAILURE() << "no exception";
        } catch (const SQLException &e) {
            EXPECT_EQ(e.NativeError(), c.native);
        }
        EXPECT_EQ(factory.calls, c.calls);
        // The tree stays and serves the next read.
        factory.failExec = false;
        factory.failFetch = 0;
        EXPECT_EQ(Read(1, 7, '2', 5, &result), (Calls{"Exec", "Break"}));
        // The line fetched before the failure must not turn up again in the next text.
        EXPECT_EQ(Text(result), "one  two");
    }
}

TEST_F(TextReaderTest, FailingBreakAfterAFailedFetchReportsTheFetch) {
    SQLValueStore result;
    Read(1, 7, '2', 5, &result);
    factory.failFetch = 1;
    // Now both calls fail: Fetch with 313 and then Break with 215. The caller must get the first
    // error, the cause, and not the one from cleaning up.
    factory.failBreak = true;
    try {
        SQLTextReader::Instance().ReadText(1, 7, '2', 5, &result);
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_EQ(e.NativeError(), 313);
    }
    // A break that fails after a good read is the read's error.
    factory.failFetch = 0;
    // failBreak is still set. The read itself succeeds on the empty table, so this time the
    // exception can only come from Break.
    EXPECT_THROW(SQLTextReader::Instance().ReadText(1, 7, '2', 5, &result), SQLExZDBError);
}

TEST_F(TextReaderTest, FailedBuildKeepsNoTree) {
    factory.table = {{1, 7, '2', 1, "one "}, {2, 7, '2', 1, "two "}};
    SQLValueStore result;
    Read(1, 7, '2', 5, &result);

    // Building for company 2 fails after the tree of company 1 is gone.
    factory.failBuild = true;
    factory.calls.clear();
    EXPECT_THROW(SQLTextReader::Instance().ReadText(2, 7, '2', 5, &result), SQLExZDBError);
    // The old tree is deleted before the new one is built, so a failing Build leaves the reader
    // with neither tree nor session.
    EXPECT_EQ(factory.calls, (Calls{"Delete 1", "Build 2"}));
    EXPECT_FALSE(SQLTextReader::Instance().HasTree());
    EXPECT_EQ(SQLTextReader::Instance().AttachedSession(), 0);

    // A tree that fails to prepare is destroyed.
    factory.failBuild = false;
    factory.failPrepare = true;
    EXPECT_THROW(Read(2, 7, '2', 5, &result), SQLExVorn);
    // This tree had been built and counted before Prepare threw, so 0 means that it was deleted on
    // the way out.
    EXPECT_EQ(factory.alive, 0);
    EXPECT_FALSE(SQLTextReader::Instance().HasTree());

    // The next read builds again, even for the company of the tree that failed.
    factory.failPrepare = false;
    EXPECT_EQ(Read(2, 7, '2', 5, &result),
              (Calls{"Build 2", "Prepare 16", "Attach 5", "Exec", "Break"}));
    EXPECT_EQ(Text(result), "two");
}

// The tree of real row sources: sort on the first column, NULLs after data, of the projection
// (seqe, text) of the filter (ctxt = number AND clan = language) of the fetch of zttxt010.
TEST_F(TextReaderTest, RowSourceTreeSelectsOneTextInLineOrder) {
    // The parameters get no values because nothing is executed here; the test only needs their
    // addresses to find them again in the tree.
    SQLParameter number(ZSQL_INTEGER);
    SQLParameter language(ZSQL_STRING);
    const SQLTextReaderColumns columns{0, 1, 2, 3};
    // Owns the whole tree through its root. The node pointers taken below are borrowed and must
    // not be deleted.
    std::unique_ptr<SQLExecTree> tree(
        SQLTextReader::RowSourceTreeFactory().Build(1, columns, &number, &language));

    auto *sort = dynamic_cast<SQLRSSort *>(tree.get());
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->SortsNullsAfterData(), 1);
    SQLSortSpecList *keys = sort->GetSortSpec();
    ASSERT_EQ(keys->Count(), 1);
    keys->First();
    // Column 0 counts in the output of the projection, where the sequence number comes first; in
    // the texts table it is column 2.
    EXPECT_EQ(keys->Current()->column, 0);
    EXPECT_EQ(keys->Current()->descending, 0);
    EXPECT_EQ(keys->Current()->language, -1);

    auto *project = dynamic_cast<SQLRSProject *>(sort->GetChild());
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->IsDistinct(), 0);
    std::vector<int> projected;
    SQLRSSCValueExprRefPtrList *projection = project->GetProjection();
    for (int more = projection->First(); more; more = projection->Next()) {
        auto *ref = dynamic_cast<SQLRSSCColumnRef *>(projection->Current()->Ptr());
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->GetLevel(), 0);
        projected.push_back(ref->GetColumn());
    }
    EXPECT_EQ(projected, (std::vector<int>{2, 3}));

    auto *filter = dynamic_cast<SQLRSFilter *>(project->GetChild());
    ASSERT_NE(filter, nullptr);
    auto *both = dynamic_cast<SQLRSSCAnd *>(filter->GetCondition());
    ASSERT_NE(both, nullptr);
    // Pairs each column with the address of the parameter compared to it, so two parameters
    // exchanged by mistake would be noticed although both comparisons exist.
    std::vector<std::pair<int, SQLParameter *>> compared;
    pSQLRSSCSearchCondList *operands = both->GetOperands();
    for (int more = operands->First(); more; more = operands->Next()) {
        auto *comparison = dynamic_cast<SQLRSSCComparison *>(*operands->Current());
        ASSERT_NE(comparison, nullptr);
        ASSERT_EQ(comparison->GetLeft()->Count(), 1);
        ASSERT_EQ(comparison->GetRight()->Count(), 1);
        // Each side is a list with its own position, so both must be set to their first entry
        // before Current is used.
        comparison->GetLeft()->First();
        comparison->GetRight()->First();
        auto *ref = dynamic_cast<SQLRSSCColumnRef *>(*comparison->GetLeft()->Current());
        auto *param = dynamic_cast<SQLRSSCParameterRef *>(*comparison->GetRight()->Current());
        ASSERT_NE(ref, nullptr);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(ref->GetLevel(), 0);
        compared.emplace_back(ref->GetColumn(), param->GetParameter());
    }
    EXPECT_EQ(compared,
              (std::vector<std::pair<int, SQLParameter *>>{{0, &number}, {1, &language}}));

    auto *fetch = dynamic_cast<SQLRSNetFetch *>(filter->GetChild());
    ASSERT_NE(fetch, nullptr);
    // The fetch delivers all columns of the table, which is why the filter and the projection can
    // use the table's own column positions.
    EXPECT_EQ(fetch->GetNumCols(), SQLSchema::Lookup("zttxt010")->GetColumnCount());
}

TEST_F(TextReaderTest, RowSourceTreeForCompanyWithoutDriverFails) {
    SQLParameter number(ZSQL_INTEGER);
    SQLParameter language(ZSQL_STRING);
    try {
        // Build is expected to throw; the delete only frees the tree if it returns one after all.
        delete SQLTextReader::RowSourceTreeFactory().Build(3, {0, 1, 2, 3}, &number, &language);
        ADD_FAILURE() << "no exception";
    } catch (const SQLExZDBError &e) {
        EXPECT_EQ(e.NativeError(), 505);
    }
}

}  // namespace
