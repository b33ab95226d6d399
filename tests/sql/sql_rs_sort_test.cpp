// The sort row source: one key per column, the NULL placement, keys on multi-language arrays,
// push-down into a table that sorts, and a local sort large enough to spill.
#include <gtest/gtest.h>

#include <random>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "sql_rs_support.h"
#include "platform/al_env.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

class SqlRsSort : public zdbtest::KhuTest {
  protected:
    // The temporary directory has to be in place before a test body runs a sort that may spill.
    void SetUp() override { set_khu_tmp(khu.at("tmp").c_str()); }
    Table *MakeTable(Accepts accepts, std::vector<Row> rows) {
        return new Table({IntColumn("a"), TextColumn("b", 8)}, std::move(rows), accepts, &seen);
    }
    // Shared by the tables of one test, so its counters add up when a test builds several.
    Seen seen;
};

const Value N = Value::Null(ZSQL_INTEGER);

}  // namespace

// A key is written {column, language, descending}, with -1 where no language is meant. Sorting by
// a ascending and then b descending turns the rows into 1d, 1c, 2b, 2a. Had the later "a DESC"
// won, the rows with 2 would come first.
TEST_F(SqlRsSort, OnlyTheFirstKeyOfAColumnCounts) {
    Table *table = MakeTable(
        Accepts(),
        {{2, Value::Str("b")}, {1, Value::Str("c")}, {2, Value::Str("a")}, {1, Value::Str("d")}});
    // ORDER BY a, a DESC, b DESC: the second key on a is dropped.
    auto *sort = new SQLRSSort(table, Keys({{0, -1, 0}, {0, -1, 1}, {1, -1, 1}}), 1);
    // The specification is inspected before Rows optimises the tree, because a sort that is pushed
    // down hands its specification over and Table::PushSort deletes it.
    ASSERT_EQ(sort->GetSortSpec()->Count(), 2);
    sort->GetSortSpec()->First();
    EXPECT_EQ(sort->GetSortSpec()->Current()->descending, 0);
    SQLRowSource *tree = sort;
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"1,'d'", "1,'c'", "2,'b'", "2,'a'"}));
    delete tree;
}

// With nullsAfter 1 a NULL ranks above the values: last when ascending, first when descending.
// With 0 it ranks below them, so both placements turn round. The flag thus describes the ascending
// order, and descending reverses it.
TEST_F(SqlRsSort, NullsGoWhereTheFlagAndTheDirectionPutThem) {
    struct Case {
        int nullsAfter;
        int descending;
        std::vector<std::string> rows;
    } cases[] = {
        {1, 0, {"1", "2", "NULL"}},
        {1, 1, {"NULL", "2", "1"}},
        {0, 0, {"NULL", "1", "2"}},
        {0, 1, {"2", "1", "NULL"}},
    };
    for (const Case &c : cases) {
        // Key on column 0 only; the text column rides along in the other buffer.
        Table *table = MakeTable(
            Accepts(), {{2, Value::Str("x")}, {N, Value::Str("y")}, {1, Value::Str("z")}});
        SQLRowSource *tree = new SQLRSSort(table, Keys({{0, -1, c.descending}}), c.nullsAfter);
        std::vector<std::string> firsts;
        // Cuts "2,'x'" down to "2". The first comma is the column separator, since column 0 is an
        // integer.
        for (const std::string &row : Rows(tree)) firsts.push_back(row.substr(0, row.find(',')));
        EXPECT_EQ(firsts, c.rows) << c.nullsAfter << c.descending;
        delete tree;
    }
}

TEST_F(SqlRsSort, EmptyInputsAndAllKeyColumnsWork) {
    Table *empty = MakeTable(Accepts(), {});
    SQLRowSource *tree = new SQLRSSort(empty, Keys({{0, -1, 0}}), 1);
    EXPECT_EQ(Rows(tree), std::vector<std::string>{});
    delete tree;

    // Every column is a key: no other buffer.
    Table *table = MakeTable(Accepts(), {{1, Value::Str("b")}, {1, Value::Str("a")}});
    // Both rows tie on a, so the ascending key on b decides. The second run below passes false
    // because the tree has already been optimised.
    tree = new SQLRSSort(table, Keys({{0, -1, 1}, {1, -1, 0}}), 1);
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"1,'a'", "1,'b'"}));
    // A second run sorts afresh.
    EXPECT_EQ(Rows(tree, false), (std::vector<std::string>{"1,'a'", "1,'b'"}));
    delete tree;
}

TEST_F(SqlRsSort, ATableThatSortsTakesTheSortOver) {
    Accepts accepts;
    accepts.sort = true;
    Table *table = MakeTable(accepts, {{2, Value::Str("x")}, {1, Value::Str("y")}});
    SQLRowSource *tree = new SQLRSSort(table, Keys({{1, -1, 1}}), 1);
    // Rows must run before the checks: the push-down happens in Optimize, which also replaces the
    // pointer in tree.
    const std::vector<std::string> rows = Rows(tree);
    // The sort is gone from the tree and the table is its root, so deleting tree afterwards
    // deletes the table.
    EXPECT_EQ(tree, table);
    EXPECT_EQ(seen.sortColumns, std::vector<int>{1});
    EXPECT_EQ(rows, (std::vector<std::string>{"1,'y'", "2,'x'"}));
    delete tree;
}

// The column has two elements per value. By element 1 the keys are c1, a1 and c2, which puts
// ['b2','a1'] first. Language 5 has no element here, so whole arrays are compared, and their
// distinct first elements give the same order as language 0.
TEST_F(SqlRsSort, ALanguageKeyComparesItsElementOrTheWholeArrays) {
    struct Case {
        int language;
        std::vector<std::string> rows;
    } cases[] = {
        {1, {"['b2','a1']", "['a2','c1']", "['a1','c2']"}},  // by element 1
        {0, {"['a1','c2']", "['a2','c1']", "['b2','a1']"}},  // by element 0
        {5, {"['a1','c2']", "['a2','c1']", "['b2','a1']"}},  // beyond the elements: whole arrays
    };
    for (const Case &c : cases) {
        Table *table = new Table(
            {SQLColumnDescriptor("m", ZSQL_ML_STRING, 4, 0, 3, 2, 2)},
            {{Value::ML({"a2", "c1"})}, {Value::ML({"b2", "a1"})}, {Value::ML({"a1", "c2"})}},
            Accepts(), &seen);
        SQLRowSource *tree = new SQLRSSort(table, Keys({{0, c.language, 0}}), 1);
        EXPECT_EQ(Rows(tree), c.rows) << c.language;
        delete tree;
    }
}

TEST_F(SqlRsSort, ALargeLocalSortSpillsAndDeliversOrderedRows) {
    const int n = 200000;
    std::vector<Row> rows;
    rows.reserve(n);
    // The fixed seed gives the same rows in each run. 200000 rows over at most 50000 values
    // guarantee many equal keys.
    std::mt19937 random(7);
    for (int i = 0; i < n; ++i) {
        const int v = static_cast<int>(random() % 50000);
        // The text carries the row's index, which lets the check below find the original row. The
        // longest, "r199999", has 7 characters and fits the column of 8.
        rows.push_back({v, Value::Str("r" + std::to_string(i))});
    }
    struct Case {
        int64_t budget;  // bytes of rows kept in memory before the buffers take the rest
        bool spills;
    } cases[] = {
        {0, true},                 // every row in the buffers
        {int64_t(2) << 20, true},  // the first rows in memory, the rest spilled
        {SQLRSRowMemory::Budget(), false},
    };
    for (const Case &c : cases) {
        // The budget is shared state outside this test, so the previous value is kept and put back
        // at the end of the pass.
        const int64_t saved = SQLRSRowMemory::SetBudget(c.budget);
        // The rows are passed by value, so the original vector stays available for comparing the
        // fetched texts.
        Table *table = MakeTable(Accepts(), rows);
        auto *sort = new SQLRSSort(table, Keys({{0, -1, 0}}), 1);
        SQLRowSource *tree = sort->Optimize();
        SQLRSPrepareContext context;
        tree->Prepare(&context);
        tree->Exec();
        // Values start at 0, so -1 lets the first row pass the order check.
        int count = 0, previous = -1;
        // Results are gathered in flags and checked once after the loop, so a failure is not
        // reported for up to 200000 rows.
        bool ordered = true, textsFollow = true;
        while (tree->Fetch()) {
            const int v = tree->GetValueStoreAddr(0)->GetInteger();
            const SQLValueStore *text = tree->GetValueStoreAddr(1);
            // Skips the leading "r" and parses the index: "r1234" gives 1234. stoi stops at the
            // first character that is not a digit, so trailing blanks would do no harm.
            const int i = std::stoi(std::string(text->GetString() + 1, text->GetLength() - 1));
            textsFollow = textsFollow && rows[static_cast<size_t>(i)][0].number == v;
            ordered = ordered && v >= previous;
            previous = v;
            ++count;
        }
        EXPECT_TRUE(ordered) << c.budget;
        EXPECT_TRUE(textsFollow) << c.budget;  // every row keeps its own text
        EXPECT_EQ(count, n);
        // Read through sort while the tree still exists, before Break and delete.
        EXPECT_EQ(sort->KeysSpilled() != 0, c.spills) << c.budget;
        tree->Break();
        delete tree;
        SQLRSRowMemory::SetBudget(saved);
    }
}

TEST_F(SqlRsSort, ASortCannotBeCloned) {
    Table *table = MakeTable(Accepts(), {});
    SQLRowSource *tree = new SQLRSSort(table, Keys({{0, -1, 0}}), 1);
    try {
        // Clone is expected to throw, so its result is not used and the original tree is still
        // there to be deleted below.
        tree->Clone(nullptr);
        FAIL() << "cloned";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP000");
        EXPECT_EQ(e.NativeError(), 215);
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected message SQLRSSort::DoClone");
    }
    delete tree;
}
