// The filter row source: push-down of its conjuncts into a table that takes some of them, local
// evaluation of the rest in three-valued logic, projections passing through it, and the
// constant outer join that must not lose a remainder.
#include <gtest/gtest.h>

#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"
#include "support/sql_trace_capture.h"

using namespace rstest;

namespace {

const int EQ = 0, NE = 1, GT = 3;

class SqlRsFilter : public zdbtest::KhuTest {
  protected:
    // Columns a INTEGER, b STRING(4); rows (1,'x'), (2,NULL), (NULL,'y'), (3,NULL), (2,'z').
    Table *MakeTable(Accepts accepts) {
        return new Table({IntColumn("a"), TextColumn("b", 4)},
                         {{1, Value::Str("x")},
                          {2, Value::Null(ZSQL_STRING)},
                          {Value::Null(ZSQL_INTEGER), Value::Str("y")},
                          {3, Value::Null(ZSQL_STRING)},
                          {2, Value::Str("z")}},
                         accepts, &seen);
    }
    Seen seen;
};

SQLRSSCSearchCond *And(SQLRSSCSearchCond *a, SQLRSSCSearchCond *b) {
    return new SQLRSSCAnd(a, b);
}

}  // namespace

TEST_F(SqlRsFilter, AFilterWhoseConjunctsAreAllTakenLeavesTheTree) {
    Accepts accepts;
    accepts.comparisons = true;
    Table *table = MakeTable(accepts);
    SQLRowSource *tree =
        new SQLRSFilter(table, And(Cmp(Col(table, 0), GT, Int(1)), Cmp(Col(table, 0), NE, Int(3))));
    const std::vector<std::string> rows = Rows(tree);
    EXPECT_EQ(tree, table);  // no filter above the table any more
    EXPECT_EQ(seen.conditionsTaken, 2);
    EXPECT_EQ(rows, (std::vector<std::string>{"2,NULL", "2,'z'"}));
    delete tree;
}

TEST_F(SqlRsFilter, ARemainderStaysLocalWithTheSameRowsAsWithoutPushDown) {
    auto build = [this](bool push, SQLRowSource **table) {
        Accepts accepts;
        accepts.comparisons = push;
        Table *t = MakeTable(accepts);
        *table = t;
        return static_cast<SQLRowSource *>(
            new SQLRSFilter(t, And(Cmp(Col(t, 0), GT, Int(1)), new SQLRSSCIsNull(Col(t, 1)))));
    };
    SQLRowSource *table = nullptr;
    SQLRowSource *pushed = build(true, &table);
    const std::vector<std::string> rows = Rows(pushed);
    ASSERT_NE(pushed, table);
    SQLRSFilter *filter = dynamic_cast<SQLRSFilter *>(pushed);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->GetCondition()->ClassName(), "SQLRSSCIsNull");  // exactly the rest
    EXPECT_EQ(filter->GetChild(), table);
    EXPECT_EQ(seen.conditionsTaken, 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"2,NULL", "3,NULL"}));

    Seen local;
    std::swap(seen, local);
    SQLRowSource *plain = build(false, &table);
    EXPECT_EQ(Rows(plain), rows);
    EXPECT_EQ(seen.conditionsTaken, 0);
    delete pushed;
    delete plain;
}

TEST_F(SqlRsFilter, FalseAndUnknownRowsAreRejected) {
    struct Case {
        int oper;
        int value;
        std::vector<std::string> rows;
    } cases[] = {
        // The NULL row is UNKNOWN under every comparison and never passes.
        {NE, 1, {"2,NULL", "3,NULL", "2,'z'"}},
        {EQ, 2, {"2,NULL", "2,'z'"}},
        {GT, 5, {}},
    };
    for (const Case &c : cases) {
        Table *table = MakeTable(Accepts());
        SQLRowSource *tree = new SQLRSFilter(table, Cmp(Col(table, 0), c.oper, Int(c.value)));
        EXPECT_EQ(Rows(tree), c.rows) << c.oper << " " << c.value;
        EXPECT_NE(tree, table);
        delete tree;
    }
}

TEST_F(SqlRsFilter, EachRejectedRowIsTracedOnALineOfItsOwn) {
    Table *table = MakeTable(Accepts());
    SQLRowSource *tree = new SQLRSFilter(table, Cmp(Col(table, 0), EQ, Int(2)));
    std::string text;
    {
        zdbtest::SqlTraceCapture trace("4");
        EXPECT_EQ(Rows(tree), (std::vector<std::string>{"2,NULL", "2,'z'"}));
        text = trace.Text();
    }
    // Rows 1, NULL and 3 are rejected: three plain lines, without the wrappers' "[id]" prefix.
    int rejected = 0;
    size_t at = 0;
    while ((at = text.find("Row rejected", at)) != std::string::npos) {
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ')
            << text.substr(at > 8 ? at - 8 : 0, 30);
        EXPECT_EQ(text.compare(at, 13, "Row rejected\n"), 0);
        ++rejected;
        at += 12;
    }
    EXPECT_EQ(rejected, 3);
    delete tree;
}

TEST_F(SqlRsFilter, AFilterRunsAgainAfterBreak) {
    Table *table = MakeTable(Accepts());
    SQLRowSource *tree = new SQLRSFilter(table, Cmp(Col(table, 0), EQ, Int(2)));
    tree = tree->Optimize();
    EXPECT_EQ(Rows(tree, false), (std::vector<std::string>{"2,NULL", "2,'z'"}));
    EXPECT_EQ(Rows(tree, false), (std::vector<std::string>{"2,NULL", "2,'z'"}));
    delete tree;
}

TEST_F(SqlRsFilter, DistinctThroughAFilterGetsTheFiltersColumnAndIsNotExact) {
    Accepts accepts;
    accepts.project = true;
    accepts.distinct = true;
    Table *table = MakeTable(accepts);
    // SELECT DISTINCT a FROM t WHERE b IS NULL: the filter reads b, which is not projected.
    SQLRowSource *filter = new SQLRSFilter(table, new SQLRSSCIsNull(Col(table, 1)));
    SQLRowSource *tree = new SQLRSProject(filter, Items({Col(filter, 0)}), 1);
    const std::vector<std::string> rows = Rows(tree);
    SQLRSProject *project = dynamic_cast<SQLRSProject *>(tree);
    ASSERT_NE(project, nullptr);  // DISTINCT stays here: the table's rows carry b
    EXPECT_EQ(project->IsDistinct(), 1);
    EXPECT_EQ(seen.projected, (std::vector<int>{0, 1}));  // a, then the filter's b
    EXPECT_EQ(seen.distinctTaken, 0);
    EXPECT_EQ(project->GetNumCols(), 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"2", "3"}));
    delete tree;
}

TEST_F(SqlRsFilter, AProjectionPushedIntoAFilterRenumbersItsCondition) {
    Accepts accepts;
    accepts.project = true;
    accepts.distinct = true;
    Table *table = MakeTable(accepts);
    // The condition reads b (column 1); the projection asks for b only, so b becomes column 0.
    auto *filter = new SQLRSFilter(table, new SQLRSSCIsNull(Col(table, 1)));
    SQLRSSCValueExprRefPtrList *list = Items({Col(filter, 1)});
    int exact = 1;
    SQLRowSource *result = filter->PushProject(list, &exact);
    EXPECT_EQ(result, filter);
    EXPECT_EQ(exact, 1);  // b was delivered by the list itself: nothing added
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(seen.projected, (std::vector<int>{1}));
    EXPECT_EQ(Rows(result, false), (std::vector<std::string>{"NULL"}));
    delete list;
    delete result;
}

// A column counts as read whether the condition reads it itself or through a subquery (a scalar
// subquery whose filter compares the row's column with its own).
TEST_F(SqlRsFilter, AGroupingPassesBelowAFilterOnGroupingColumnsOnly) {
    struct Case {
        int conditionColumn;  // the column the filter's condition reads
        bool subquery;        // read inside a scalar subquery
        bool tableTakes;
        int accepted;
        int specsAfter;  // the specification count the caller sees afterwards
        int offered;     // groupings offered to the table
        int renumbered;  // the condition's column afterwards
    } cases[] = {
        // Grouped by a; the specifications are [COUNT(*)].
        {0, false, true, 1, 2, 1, 1},   // a gets a specification of its own, at position 1
        {0, false, false, 0, 1, 1, 0},  // the table refuses: the appended specification goes
        {1, false, true, 0, 1, 0, 1},   // b is no grouping column: refused before the table
        {0, true, true, 1, 2, 1, 1},    // a, read by the subquery, is renumbered there
        {1, true, true, 0, 1, 0, 1},    // b, read by the subquery only, keeps the grouping above
    };
    for (const Case &c : cases) {
        Seen local;
        std::swap(seen, local);
        Accepts accepts;
        accepts.group = c.tableTakes;
        Table *table = MakeTable(accepts);
        SQLRSSCValueExpr *read = Col(table, c.conditionColumn);
        if (c.subquery) {
            Table *inner = MakeTable(accepts);
            auto *outer = new SQLRSSCColumnRef(*table->GetColumnDescriptor(c.conditionColumn), -1,
                                               c.conditionColumn);
            delete read;
            read = new SQLRSSCScalarSubquery(
                new SQLRSFilter(inner, new SQLRSSCIsNull(outer)));
        }
        auto *filter = new SQLRSFilter(table, new SQLRSSCIsNull(read));
        List<SQLRSGroupCol> columns;
        columns.Append(SQLRSGroupCol(0, -1));
        List<SQLRSGroupSpec> specs;
        specs.Append(SQLRSGroupSpec());
        int accepted = -1;
        EXPECT_EQ(filter->PushGroup(&columns, &specs, &accepted), filter);
        EXPECT_EQ(accepted, c.accepted) << c.conditionColumn << c.subquery << c.tableTakes;
        EXPECT_EQ(specs.Count(), c.specsAfter) << c.conditionColumn << c.subquery << c.tableTakes;
        EXPECT_EQ(seen.groupsOffered, c.offered);
        pSQLRSSCColumnRefList refs;
        filter->GetCondition()->GetColumnRefs(0, 1, &refs);
        refs.First();
        EXPECT_EQ((*refs.Current())->GetColumn(), c.renumbered);
        delete filter;
    }
}

TEST_F(SqlRsFilter, AConstOuterJoinIsRefusedWhileARemainderExists) {
    Accepts accepts;
    accepts.comparisons = true;
    Table *table = MakeTable(accepts);
    auto *filter = new SQLRSFilter(
        table, And(Cmp(Col(table, 0), GT, Int(1)), new SQLRSSCIsNull(Col(table, 1))));
    // The table takes a > 1 but not b IS NULL: the filter must stay with that conjunct.
    EXPECT_EQ(filter->CreateConstLeftOuterJoin(nullptr), nullptr);
    EXPECT_STREQ(filter->GetCondition()->ClassName(), "SQLRSSCIsNull");
    EXPECT_EQ(seen.conditionsTaken, 1);
    SQLRowSource *tree = filter;
    EXPECT_EQ(Rows(tree, false), (std::vector<std::string>{"2,NULL", "3,NULL"}));
    delete tree;
}

TEST_F(SqlRsFilter, AConditionPushedIntoAFilterJoinsWhatTheChildLeaves) {
    Accepts accepts;
    accepts.comparisons = true;
    Table *table = MakeTable(accepts);
    auto *filter = new SQLRSFilter(table, new SQLRSSCIsNull(Col(table, 1)));
    SQLRSSCSearchCond *remainder = reinterpret_cast<SQLRSSCSearchCond *>(1);
    SQLRowSource *result = filter->PushFilter(
        And(Cmp(Col(table, 0), NE, Int(3)), new SQLRSSCIsNull(Col(table, 0))), &remainder);
    EXPECT_EQ(result, filter);
    EXPECT_EQ(remainder, nullptr);
    EXPECT_STREQ(filter->GetCondition()->ClassName(), "SQLRSSCAnd");
    // b IS NULL AND a <> 3 (taken) AND a IS NULL: no row has both NULLs.
    EXPECT_EQ(Rows(result, false), std::vector<std::string>{});
    delete result;
}
