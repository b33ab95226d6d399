// The projection row source: push-down of the projection and the DISTINCT, local DISTINCT (NULLs
// equal, row limits counting distinct rows), sorts passing through it, and the column usage it
// hands down.
#include <gtest/gtest.h>

#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_rs_support.h"
#include "platform/al_env.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

class SqlRsProject : public zdbtest::KhuTest {
  protected:
    void SetUp() override { set_khu_tmp(khu.at("tmp").c_str()); }
    // Columns a INTEGER, b INTEGER; the rows given.
    Table *MakeTable(Accepts accepts, std::vector<Row> rows) {
        return new Table({IntColumn("a"), IntColumn("b")}, std::move(rows), accepts, &seen);
    }
    Seen seen;
};

const Value N = Value::Null(ZSQL_INTEGER);

}  // namespace

TEST_F(SqlRsProject, DistinctOverATableThatTakesItLeavesNoProjection) {
    Accepts accepts;
    accepts.project = accepts.distinct = true;
    Table *table = MakeTable(accepts, {{1, 5}, {1, 6}, {2, 5}});
    SQLRowSource *tree = new SQLRSProject(table, Items({Col(table, 0)}), 1);
    const std::vector<std::string> rows = Rows(tree);
    EXPECT_EQ(tree, table);
    EXPECT_EQ(seen.distinctTaken, 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "2"}));
    delete tree;
}

TEST_F(SqlRsProject, LocalDistinctDropsEqualRowsWithNullsEqual) {
    struct Case {
        std::vector<Row> rows;
        int maxRows;
        std::vector<std::string> expected;
    } cases[] = {
        // (NULL,1) twice is one row; NULL sorts as a value of its own.
        {{{N, 1}, {N, 1}, {1, N}, {N, N}, {1, N}, {N, N}}, -1, {"NULL,1", "1,NULL", "NULL,NULL"}},
        // A row limit of n counts distinct rows, past the duplicates among the first n.
        {{{1, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {3, 3}}, 2, {"1,1", "2,2"}},
        {{{4, 0}, {4, 0}, {4, 0}}, 2, {"4,0"}},
    };
    for (const Case &c : cases) {
        Table *table = MakeTable(Accepts(), c.rows);
        SQLRowSource *tree = new SQLRSProject(table, Items({Col(table, 0), Col(table, 1)}), 1);
        EXPECT_EQ(Rows(tree, true, c.maxRows), c.expected);
        EXPECT_NE(tree, table);
        delete tree;
    }
}

TEST_F(SqlRsProject, LocalDistinctHoldsInMemoryAndInItsBuffer) {
    // Many rows share a first value (and NULL first values), each row comes three times.
    std::vector<Row> rows;
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 40; ++i) {
            const Value first = i % 10 == 9 ? N : Value(i % 3);
            rows.push_back({first, i});
            if (round == 0)
                expected.push_back((first.null ? "NULL" : std::to_string(i % 3)) + "," +
                                   std::to_string(i));
        }
    struct Case {
        int64_t budget;
    } cases[] = {{0}, {2000}, {SQLRSRowMemory::Budget()}};  // buffer, both, memory
    for (const Case &c : cases) {
        const int64_t saved = SQLRSRowMemory::SetBudget(c.budget);
        Table *table = MakeTable(Accepts(), rows);
        SQLRowSource *tree = new SQLRSProject(table, Items({Col(table, 0), Col(table, 1)}), 1);
        EXPECT_EQ(Rows(tree), expected) << c.budget;  // first arrivals, in arrival order
        EXPECT_EQ(Rows(tree, false), expected) << c.budget;
        delete tree;
        SQLRSRowMemory::SetBudget(saved);
    }
}

TEST_F(SqlRsProject, LocalDistinctStartsAfreshAfterBreak) {
    Table *table = MakeTable(Accepts(), {{1, 1}, {1, 1}, {2, 2}});
    SQLRowSource *tree = new SQLRSProject(table, Items({Col(table, 0)}), 1);
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Rows(tree, false), (std::vector<std::string>{"1", "2"}));
    delete tree;
}

TEST_F(SqlRsProject, AProjectionTheTableRefusesStaysAndReadsTheTablesColumns) {
    Table *table = MakeTable(Accepts(), {{1, 10}, {2, 20}});
    // SELECT b, 7, a: the table keeps its columns, so the items stay as they were.
    SQLRowSource *tree = new SQLRSProject(table, Items({Col(table, 1), Int(7), Col(table, 0)}), 0);
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"10,7,1", "20,7,2"}));
    EXPECT_NE(tree, table);
    delete tree;
}

TEST_F(SqlRsProject, ATakenProjectionIsRenumberedOntoTheTablesNewColumns) {
    Accepts accepts;
    accepts.project = true;
    Table *table = MakeTable(accepts, {{1, 10}, {2, 20}});
    // SELECT b, a through a filter on a > 1: the table delivers (b, a).
    auto *filter = new SQLRSFilter(table, Cmp(Col(table, 0), 3, Int(1)));
    SQLRowSource *tree = new SQLRSProject(filter, Items({Col(filter, 1), Col(filter, 0)}), 0);
    const std::vector<std::string> rows = Rows(tree);
    EXPECT_EQ(seen.projected, (std::vector<int>{1, 0}));
    EXPECT_EQ(rows, (std::vector<std::string>{"20,2"}));
    delete tree;
}

TEST_F(SqlRsProject, ALocalDistinctReadsTheColumnsTheTableNowDelivers) {
    Accepts accepts;
    accepts.project = true;  // but not DISTINCT
    Table *table = MakeTable(accepts, {{1, 10}, {2, 10}, {3, 20}});
    // SELECT DISTINCT b: the table delivers b as its only column, the DISTINCT stays here.
    SQLRowSource *tree = new SQLRSProject(table, Items({Col(table, 1)}), 1);
    const std::vector<std::string> rows = Rows(tree);
    ASSERT_NE(dynamic_cast<SQLRSProject *>(tree), nullptr);
    EXPECT_EQ(seen.projected, std::vector<int>{1});
    EXPECT_EQ(table->GetNumCols(), 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"10", "20"}));
    delete tree;
}

TEST_F(SqlRsProject, AProjectionNotOnOneRemoteInstanceDoesNotCombine) {
    Table *table = MakeTable(Accepts(), {{1, 2}});
    auto *project = new SQLRSProject(table, Items({Col(table, 1)}), 0);
    SQLDBInstance *instance = nullptr;
    int tables = 7, combined = 1;
    EXPECT_EQ(project->CombineJoin(&instance, &tables, nullptr, &combined), project);
    EXPECT_EQ(combined, 0);
    EXPECT_EQ(tables, 7);
    // The table keeps its columns, so the projection stays and refuses the join.
    combined = 1;
    SQLRowSource *left = nullptr;
    EXPECT_EQ(project->CreateJoin(0, &left, nullptr, &combined), project);
    EXPECT_EQ(combined, 0);
    SQLRowSource *tree = project;
    EXPECT_EQ(Rows(tree, false), std::vector<std::string>{"2"});
    delete tree;
}

TEST_F(SqlRsProject, SortsPassThroughPlainColumnsAndConstantsOnly) {
    struct Case {
        std::vector<SQLSortSpec> keys;
        bool sortStays;
        std::vector<int> tableKeys;
    } cases[] = {
        // Column 0 is b, column 1 the constant 7, column 2 a, column 3 the text 'x'.
        {{{0, -1, 0}}, false, {1}},
        {{{1, -1, 0}, {2, -1, 1}}, false, {0}},  // the constant key is dropped
        {{{0, -1, 0}, {3, -1, 0}}, true, {}},    // a key on an expression refuses
        {{{1, -1, 0}}, false, {}},               // nothing left to sort: taken, nothing sent
    };
    for (const Case &c : cases) {
        Seen local;
        std::swap(seen, local);
        Accepts accepts;
        accepts.sort = true;
        Table *table = MakeTable(accepts, {{1, 20}, {2, 10}});
        auto *project = new SQLRSProject(
            table, Items({Col(table, 1), Int(7), Col(table, 0), new SQLRSSCStringConst(1, "x")}),
            0);
        SQLRowSource *tree = new SQLRSSort(project, Keys(c.keys), 1);
        tree = tree->Optimize();
        EXPECT_EQ(dynamic_cast<SQLRSSort *>(tree) != nullptr, c.sortStays);
        EXPECT_EQ(seen.sortColumns, c.tableKeys);
        delete tree;
    }
}

TEST_F(SqlRsProject, TheUsageHandedDownFollowsTheUsedItems) {
    Table *table = MakeTable(Accepts(), {});
    // SELECT a FROM t WHERE b = 1: the table hears of a and b, with every language.
    auto *filter = new SQLRSFilter(table, Cmp(Col(table, 1), 0, Int(1)));
    SQLRowSource *tree = new SQLRSProject(filter, Items({Col(filter, 0)}), 0);
    tree->Simplify(nullptr);
    ASSERT_EQ(seen.usage.size(), 2u);
    EXPECT_EQ(seen.usage[0].languages, SQLAllLanguagesMask());
    EXPECT_EQ(seen.usage[1].languages, SQLAllLanguagesMask());

    // Only the used item's columns are handed down.
    Seen local;
    std::swap(seen, local);
    SQLRSSimplifyInfo usage;
    ColumnUsage entry;
    entry.languages = 0x2;
    usage.Usage()->List()->Insert(1, entry);
    Table *t2 = MakeTable(Accepts(), {});
    SQLRowSource *second = new SQLRSProject(t2, Items({Col(t2, 0), Col(t2, 1)}), 0);
    second->Simplify(&usage);
    ASSERT_EQ(seen.usage.size(), 1u);
    EXPECT_EQ(seen.usage.begin()->first, 1);
    EXPECT_EQ(seen.usage.begin()->second.languages, 0x2u);
    delete second;
    delete tree;
}
