// The grouping row source evaluating in the library: the set functions over groups (NULLs,
// empty inputs, 32-bit sums, texts that differ by trailing blanks), the order of the groups, and
// what the optimiser does with the nodes around a group (a sort taken over, filters split between
// above and below, unused outputs dropped), plus a grouping large enough to spill.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSRowMemory.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "platform/al_env.h"
#include "sql_rs_support.h"
#include "support/build_tree.h"
#include "support/khu_root.h"
#include "text/tss_index.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

using namespace rstest;

namespace {

const Value N = Value::Null(ZSQL_INTEGER);

// Output specifications, written compactly: a group column, a set function over a child column,
// or COUNT(*).
struct Out {
    int kind;  // 0 group column, 1 set function, 2 COUNT(*)
    int column;
    int function = 0;
    int language = -1;
};
Out G(int column, int language = -1) {
    return Out{0, column, 0, language};
}
Out F(int function, int column) {
    return Out{1, column, function};
}
Out Star() {
    return Out{2, -1};
}

class SqlRsGroup : public zdbtest::KhuTest {
  protected:
    void SetUp() override { set_khu_tmp(khu.at("tmp").c_str()); }

    // A table of (a INTEGER, x INTEGER, t TEXT(4)).
    Table *MakeTable(std::vector<Row> rows, Accepts accepts = Accepts()) {
        return new Table({IntColumn("a"), IntColumn("x"), TextColumn("t", 4)}, std::move(rows),
                         accepts, &seen);
    }
    // A group over `child` by the child columns `by` with the outputs `outs`.
    static SQLRSGroup *Group(SQLRowSource *child, std::vector<SQLRSGroupCol> by,
                             std::vector<Out> outs) {
        auto *columns = new List<SQLRSGroupCol>();
        for (const SQLRSGroupCol &c : by) columns->Append(c);
        auto *specs = new List<SQLRSGroupSpec>();
        for (const Out &o : outs) {
            if (o.kind == 0)
                specs->Append(SQLRSGroupSpec(o.language, o.column));
            else if (o.kind == 1)
                specs->Append(SQLRSGroupSpec(o.function, Col(child, o.column)));
            else
                specs->Append(SQLRSGroupSpec());
        }
        return new SQLRSGroup(child, columns, specs);
    }
    // The rows of a tree (optimised when asked), which is deleted afterwards.
    static std::vector<std::string> RowsOf(SQLRowSource *tree, bool optimize = false) {
        std::vector<std::string> rows = Rows(tree, optimize);
        delete tree;
        return rows;
    }

    Seen seen;
};

}  // namespace

TEST_F(SqlRsGroup, SetFunctionsSkipNullsAndTheNullGroupComesLast) {
    // Groups by a: 2 (x 1 and 2), NULL (x 7), 1 (x NULL only), 3 (x NULL and 5).
    const std::vector<Row> rows = {{2, 1, Value::Str("b")}, {N, 7, Value::Str("z")},
                                   {1, N, Value::Str("a")}, {2, 2, Value::Str("a")},
                                   {3, N, Value::Str("q")}, {3, 5, Value::Str("r")}};
    SQLRowSource *tree =
        Group(MakeTable(rows), {{0, -1}},
              {G(0), Star(), F(SQL_SET_COUNT, 1), F(SQL_SET_SUM, 1), F(SQL_SET_MIN, 1),
               F(SQL_SET_MAX, 1), F(SQL_SET_AVG, 1), F(SQL_SET_MIN, 2), F(SQL_SET_MAX, 2)});
    EXPECT_EQ(RowsOf(tree), (std::vector<std::string>{
                                "1,1,0,NULL,NULL,NULL,NULL,'a','a'",
                                "2,2,2,3,1,2,1.500000,'a','b'",
                                "3,2,1,5,5,5,5.000000,'q','r'",
                                "NULL,1,1,7,7,7,7.000000,'z','z'",
                            }));
}

TEST_F(SqlRsGroup, AnEmptyInputGivesOneRowOnlyWithoutGroupColumns) {
    const std::vector<Out> outs = {Star(), F(SQL_SET_SUM, 1), F(SQL_SET_MIN, 1), F(SQL_SET_AVG, 1),
                                   F(SQL_SET_COUNT, 1)};
    EXPECT_EQ(RowsOf(Group(MakeTable({}), {}, outs)),
              (std::vector<std::string>{"0,NULL,NULL,NULL,0"}));
    std::vector<Out> grouped = outs;
    grouped.insert(grouped.begin(), G(0));
    EXPECT_EQ(RowsOf(Group(MakeTable({}), {{0, -1}}, grouped)), std::vector<std::string>{});
    // Without group columns every row falls into the one group.
    EXPECT_EQ(
        RowsOf(Group(MakeTable({{1, 4, Value::Str("a")}, {2, N, Value::Str("b")}}), {}, outs)),
        (std::vector<std::string>{"2,4,4,4.000000,1"}));
}

TEST_F(SqlRsGroup, IntegerSumsWrapAt32BitsAndAverageWithoutWrapping) {
    SQLRowSource *tree = Group(MakeTable({{1, INT_MAX, Value::Str("a")},
                                          {1, 1, Value::Str("a")},
                                          {2, INT_MIN, Value::Str("a")},
                                          {2, -1, Value::Str("a")}}),
                               {{0, -1}}, {G(0), F(SQL_SET_SUM, 1), F(SQL_SET_AVG, 1)});
    EXPECT_EQ(RowsOf(tree), (std::vector<std::string>{"1,-2147483648,1073741824.000000",
                                                      "2,2147483647,-1073741824.500000"}));
}

TEST_F(SqlRsGroup, TextsThatDifferByTrailingBlanksFormOneGroup) {
    SQLRowSource *tree = Group(MakeTable({{1, 1, Value::Str("a ")},
                                          {2, 2, Value::Str("b")},
                                          {3, 3, Value::Str("a")},
                                          {4, N, Value::Null(ZSQL_STRING)}}),
                               {{2, -1}}, {G(2), Star(), F(SQL_SET_SUM, 1)});
    const std::vector<std::string> rows = RowsOf(tree);
    ASSERT_EQ(rows.size(), 3u);
    // The group shows the first value it met.
    EXPECT_EQ(rows[0], "'a ',2,4");
    EXPECT_EQ(rows[1], "'b',1,2");
    EXPECT_EQ(rows[2], "NULL,1,NULL");
}

TEST_F(SqlRsGroup, TextsBeyondLatin1FollowTheCollation) {
    // The text layer's Unicode mode: a Greek capital omega sorts after the Latin letters, and the
    // tab before the blank that pads "a".
    set_khu(khu.path().c_str());
    khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
    khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
    TSSreset_state();
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
    ASSERT_EQ(TSSget_mbstore_mode(), 2);
    tssmbs bytes[5] = {};
    TssUnicodeToTssChar(0x03A9, bytes);
    const std::string omega(reinterpret_cast<char *>(bytes), 4);
    SQLRowSource *tree = Group(MakeTable({{1, 1, Value::Str("a\tb")},
                                          {2, 2, Value::Str("ab")},
                                          {3, 3, Value::Str(omega)},
                                          {4, 4, Value::Str("a")}}),
                               {}, {F(SQL_SET_MIN, 2), F(SQL_SET_MAX, 2)});
    EXPECT_EQ(RowsOf(tree), (std::vector<std::string>{"'a\tb','" + omega + "'"}));
    TSSreset_state();
}

TEST_F(SqlRsGroup, AMultiLanguageColumnGroupsByItsTextInOneLanguage) {
    auto *table = new Table(
        {IntColumn("a"), SQLColumnDescriptor("m", ZSQL_ML_STRING, 4, 0, 3, 2, 2)},
        {{1, Value::ML({"x", "p"})}, {2, Value::ML({"y", "p"})}, {3, Value::ML({"x", "q"})}},
        Accepts(), &seen);
    // In language 1 the texts are p, p, q; in language 0 x, y, x.
    EXPECT_EQ(RowsOf(Group(table, {{1, 1}}, {G(1, 1), F(SQL_SET_SUM, 0)})),
              (std::vector<std::string>{"'p',3", "'q',3"}));
}

TEST_F(SqlRsGroup, ASortOnGroupColumnsIsTakenOverAndOneOnASetFunctionStays) {
    const std::vector<Row> rows = {{1, 10, Value::Str("a")},
                                   {2, 10, Value::Str("b")},
                                   {1, 20, Value::Str("c")},
                                   {N, 20, Value::Str("d")},
                                   {2, 10, Value::Str("e")}};
    // GROUP BY a, x ORDER BY x DESC, with the outputs a, x, COUNT(*).
    SQLRSGroup *group = Group(MakeTable(rows), {{0, -1}, {1, -1}}, {G(0), G(1), Star()});
    SQLRowSource *tree = new SQLRSSort(group, Keys({{1, -1, 1}}), 1);
    tree = tree->Optimize();
    ASSERT_EQ(tree, group);  // the sort vanished
    ASSERT_NE(group->GetSortSpec(), nullptr);
    List<SQLRSGroupCol> *columns = group->GetGroupColumns();
    ASSERT_EQ(columns->Count(), 2);
    columns->First();
    EXPECT_EQ(columns->Current()->column, 1);  // x first
    EXPECT_EQ(RowsOf(tree), (std::vector<std::string>{"1,20,1", "NULL,20,1", "1,10,1", "2,10,2"}));

    // ORDER BY COUNT(*): the sort stays above the group.
    group = Group(MakeTable(rows), {{0, -1}}, {G(0), Star()});
    auto *sort = new SQLRSSort(group, Keys({{1, -1, 1}}), 1);
    tree = sort->Optimize();
    EXPECT_EQ(tree, sort);
    EXPECT_EQ(group->GetSortSpec(), nullptr);
    const std::vector<std::string> counted = RowsOf(tree);
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_EQ(counted[0].substr(counted[0].find(',')), ",2");
    EXPECT_EQ(counted[2].substr(counted[2].find(',')), ",1");
}

TEST_F(SqlRsGroup, NullGroupsComeFirstWhenTheSortAsksForIt) {
    SQLRSGroup *group =
        Group(MakeTable({{1, 1, Value::Str("a")}, {N, 1, Value::Str("a")}}), {{0, -1}}, {G(0)});
    auto *keys = Keys({{0, -1, 0}});
    int nullOrder = 1;  // NULLs before the data
    ASSERT_EQ(group->PushSort(keys, &nullOrder), 1);
    EXPECT_EQ(RowsOf(group), (std::vector<std::string>{"NULL", "1"}));

    group = Group(MakeTable({{1, 1, Value::Str("a")}}), {{0, -1}}, {G(0)});
    nullOrder = 4;  // either: answered with after the data
    ASSERT_EQ(group->PushSort(Keys({{0, -1, 0}}), &nullOrder), 1);
    EXPECT_EQ(nullOrder, 2);
    EXPECT_EQ(group->SortsNullsAfterData(), 1);
    delete group;
}

TEST_F(SqlRsGroup, FiltersOnGroupColumnsGoBelowAndOnSetFunctionsStayAbove) {
    const std::vector<Row> rows = {{1, 5, Value::Str("a")},
                                   {2, 6, Value::Str("b")},
                                   {2, 7, Value::Str("c")},
                                   {3, 8, Value::Str("d")}};
    struct Case {
        int column;         // the group output the condition reads: 0 a, 1 COUNT(*)
        bool tableTakes;    // the table takes comparisons
        const char *shape;  // the optimised tree, top down
        std::vector<std::string> rows;
    } cases[] = {
        {0, true, "SQLRSGroup Table", {"2,2", "3,1"}},
        {0, false, "SQLRSGroup SQLRSFilter Table", {"2,2", "3,1"}},
        {1, true, "SQLRSFilter SQLRSGroup Table", {"2,2"}},
    };
    for (const Case &c : cases) {
        Seen local;
        std::swap(seen, local);
        Accepts accepts;
        accepts.comparisons = c.tableTakes;
        SQLRSGroup *group = Group(MakeTable(rows, accepts), {{0, -1}}, {G(0), Star()});
        // a > 1, or COUNT(*) > 1.
        SQLRowSource *tree = new SQLRSFilter(
            group, Cmp(new SQLRSSCColumnRef(*group->GetColumnDescriptor(c.column), 0, c.column), 3,
                       Int(1)));
        tree = tree->Optimize();
        std::string shape;
        for (SQLRowSource *node = tree; node != nullptr;) {
            shape += std::string(shape.empty() ? "" : " ") + node->ClassName();
            if (auto *f = dynamic_cast<SQLRSFilter *>(node))
                node = f->GetChild();
            else if (auto *g = dynamic_cast<SQLRSGroup *>(node))
                node = g->GetChild();
            else
                node = nullptr;
        }
        EXPECT_EQ(shape, c.shape) << c.column << c.tableTakes;
        EXPECT_EQ(RowsOf(tree), c.rows) << c.column << c.tableTakes;
    }
}

TEST_F(SqlRsGroup, WithoutGroupColumnsAConditionStaysAboveTheOneGroup) {
    // HAVING 1 = 0 over COUNT(*): no row, although the group of an empty input has one.
    SQLRSGroup *group = Group(MakeTable({{1, 1, Value::Str("a")}}), {}, {Star()});
    SQLRowSource *tree = new SQLRSFilter(group, Cmp(Int(1), 0, Int(0)));
    tree = tree->Optimize();
    EXPECT_NE(tree, group);
    EXPECT_EQ(RowsOf(tree), std::vector<std::string>{});
    // And it answers for the nullified rows of an outer join as the one group does.
    group = Group(MakeTable({}), {}, {Star()});
    List<Interval<int>> nullified;
    nullified.Append(Interval<int>(0, 2));
    EXPECT_EQ(group->RejectsAllOnNullifiedCols(0, &nullified), 0);
    delete group;
}

TEST_F(SqlRsGroup, WithoutGroupColumnsAFilterBelowKeepsTheGroupInTheLibrary) {
    // COUNT(*) over WHERE 1 = 0, the table taking groupings but not the condition: handed below
    // the filter, the condition would remove the one row the empty group gives.
    Accepts accepts;
    accepts.group = true;
    SQLRowSource *filter =
        new SQLRSFilter(MakeTable({{1, 1, Value::Str("a")}}, accepts), Cmp(Int(1), 0, Int(0)));
    SQLRSGroup *group = Group(filter, {}, {Star()});
    SQLRowSource *tree = group->Optimize();
    EXPECT_EQ(tree, group);
    EXPECT_EQ(RowsOf(tree), std::vector<std::string>{"0"});
}

TEST_F(SqlRsGroup, AProjectionKeepsOnlyTheOutputsItUses) {
    const std::vector<Row> rows = {
        {1, 5, Value::Str("a")}, {2, 6, Value::Str("b")}, {1, 7, Value::Str("c")}};
    Accepts accepts;
    accepts.project = true;
    SQLRSGroup *group = Group(MakeTable(rows, accepts), {{0, -1}},
                              {G(0), F(SQL_SET_MIN, 2), F(SQL_SET_SUM, 1), Star()});
    // SELECT SUM(x), a: the MIN over t and COUNT(*) go, t is not read.
    SQLRowSource *tree =
        new SQLRSProject(group,
                         Items({new SQLRSSCColumnRef(*group->GetColumnDescriptor(2), 0, 2),
                                new SQLRSSCColumnRef(*group->GetColumnDescriptor(0), 0, 0)}),
                         0);
    tree = tree->Optimize();
    EXPECT_EQ(tree, group);  // the projection vanished into the group
    EXPECT_EQ(group->GetNumCols(), 2);
    EXPECT_EQ(seen.projected, (std::vector<int>{1, 0}));
    EXPECT_EQ(RowsOf(tree), (std::vector<std::string>{"12,1", "6,2"}));

    // A projection that uses no output (SELECT 1 ... GROUP BY a) leaves COUNT(*) only.
    group = Group(MakeTable(rows, accepts), {{0, -1}}, {G(0), F(SQL_SET_SUM, 1)});
    auto *list = Items({Int(1)});
    int exact = 1;
    EXPECT_EQ(group->PushProject(list, &exact), group);
    EXPECT_EQ(exact, 0);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(group->GetNumCols(), 1);
    EXPECT_EQ(RowsOf(group), (std::vector<std::string>{"2", "1"}));
    delete list;
}

TEST_F(SqlRsGroup, SimplifyHandsDownTheGroupColumnsAndTheUsedArguments) {
    SQLRSGroup *group =
        Group(MakeTable({}), {{0, -1}}, {G(0), F(SQL_SET_SUM, 1), F(SQL_SET_MIN, 2)});
    SQLRSSimplifyInfo usage;
    SQLRecordColumnUsage(usage.Usage(), 1, SQLAllLanguagesMask(), 0);  // only SUM(x) is used
    EXPECT_EQ(group->Simplify(&usage), group);
    EXPECT_EQ(seen.usage.size(), 2u);
    EXPECT_EQ(seen.usage.count(0), 1u);  // the group column
    EXPECT_EQ(seen.usage.count(1), 1u);  // SUM's argument
    delete group;
}

TEST_F(SqlRsGroup, ASecondRunGroupsOnlyItsOwnRows) {
    SQLRowSource *tree = Group(MakeTable({{1, 1, Value::Str("a")}, {1, 2, Value::Str("a")}}),
                               {{0, -1}}, {G(0), F(SQL_SET_SUM, 1)});
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"1,3"}));
    EXPECT_EQ(Rows(tree, false), (std::vector<std::string>{"1,3"}));
    delete tree;
}

TEST_F(SqlRsGroup, ManyGroupsSpillAndKeepTheirSums) {
    if (zdbtest::sanitized()) GTEST_SKIP() << "slow under the sanitizers";
    // 200,000 rows into 100,000 groups (each group twice, far apart), all in the buffers.
    const int groups = 100000;
    std::vector<Row> rows;
    rows.reserve(2 * groups);
    std::vector<int> order(groups);
    for (int i = 0; i < groups; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (int pass = 0; pass < 2; ++pass)
        for (int g : order) rows.push_back({g, g * 3 + pass, Value::Str("t")});
    const int64_t saved = SQLRSRowMemory::SetBudget(0);
    SQLRSGroup *group = Group(MakeTable(rows), {{0, -1}}, {G(0), F(SQL_SET_SUM, 1), Star()});
    SQLRSPrepareContext context;
    group->Prepare(&context);
    group->Exec();
    int count = 0, previous = -1;
    bool right = true;
    while (group->Fetch()) {
        const int g = group->GetValueStoreAddr(0)->GetInteger();
        right = right && g == previous + 1 &&
                group->GetValueStoreAddr(1)->GetInteger() == g * 6 + 1 &&
                group->GetValueStoreAddr(2)->GetInteger() == 2;
        previous = g;
        ++count;
    }
    EXPECT_TRUE(right);
    EXPECT_EQ(count, groups);
    EXPECT_TRUE(group->GroupsSpilled());
    group->Break();
    delete group;
    SQLRSRowMemory::SetBudget(saved);
}

// Text keys are compared row against row when a new group goes into the map, both rows in the
// key buffer once it spills: each group still forms once and in the collation's order.
TEST_F(SqlRsGroup, TextKeysSpillAndKeepTheirGroups) {
    const int groups = 3000;
    std::vector<int> order(groups);
    for (int i = 0; i < groups; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<Row> rows;
    for (int pass = 0; pass < 2; ++pass)
        for (int g : order) {
            char key[8];
            std::snprintf(key, sizeof key, "%04d", g);
            rows.push_back({g, pass + 1, Value::Str(key)});
        }
    const int64_t saved = SQLRSRowMemory::SetBudget(0);
    SQLRSGroup *group = Group(MakeTable(rows), {{2, -1}}, {G(2), F(SQL_SET_SUM, 1), Star()});
    SQLRSPrepareContext context;
    group->Prepare(&context);
    group->Exec();
    int count = 0;
    std::string wrong;
    while (group->Fetch()) {
        char key[8];
        std::snprintf(key, sizeof key, "%04d", count);
        const SQLValueStore &t = *group->GetValueStoreAddr(0);
        if (wrong.empty() && (std::string(t.GetString(), t.GetLength()) != key ||
                              group->GetValueStoreAddr(1)->GetInteger() != 3 ||
                              group->GetValueStoreAddr(2)->GetInteger() != 2))
            wrong = std::string(t.GetString(), t.GetLength()) + " at " + key;
        ++count;
    }
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(count, groups);
    EXPECT_TRUE(group->GroupsSpilled());
    group->Break();
    delete group;
    SQLRSRowMemory::SetBudget(saved);
}
