// The join row source over in-memory tables that never combine: the nested loop of INNER, LEFT
// and RIGHT joins (the condition moved into the inner input with the outer columns as parameters,
// rebound per outer row), the buffered FULL join, filters and sorts from above, null rejection
// turning a LEFT join into an INNER one, and the same rows with and without optimisation.
#include <gtest/gtest.h>

#include <functional>

#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"
#include "support/sql_trace_capture.h"

using namespace rstest;

namespace {

const int EQ = SQL_COMP_EQ, GT = SQL_COMP_GT;
constexpr int kInner = 0, kLeft = 1, kRight = 2, kFull = 3;

using Strings = std::vector<std::string>;

// The join's column `column` (left columns first, then the right ones) as a reference.
struct Columns {
    SQLRowSource *left, *right;
    SQLRSSCValueExpr *operator()(int column) const {
        const int l = left->GetNumCols();
        const SQLColumnDescriptor &d = column < l ? *left->GetColumnDescriptor(column)
                                                  : *right->GetColumnDescriptor(column - l);
        return new SQLRSSCColumnRef(d, 0, column);
    }
};

using Condition = std::function<SQLRSSCSearchCond *(const Columns &)>;

// l.a = r.b over l(a) and r(b, c).
SQLRSSCSearchCond *OnAEqualsB(const Columns &c) {
    return Cmp(c(0), EQ, c(1));
}

class SqlRsJoin : public zdbtest::KhuTest {
  protected:
    // l(a): 1, 2, 3, NULL.
    Table *Left(bool takes, std::vector<Row> rows = {{1}, {2}, {3}, {Value::Null(ZSQL_INTEGER)}}) {
        Accepts accepts;
        accepts.comparisons = takes;
        accepts.sort = takes;
        leftTable = new Table({IntColumn("a")}, rows, accepts, &leftSeen);
        return leftTable;
    }
    // r(b, c): (1,'x'), (1,'y'), (1,'z'), (3,'w'), (5,'v'), (NULL,'n').
    Table *Right(bool takes,
                 std::vector<Row> rows = {{1, Value::Str("x")},
                                          {1, Value::Str("y")},
                                          {1, Value::Str("z")},
                                          {3, Value::Str("w")},
                                          {5, Value::Str("v")},
                                          {Value::Null(ZSQL_INTEGER), Value::Str("n")}}) {
        Accepts accepts;
        accepts.comparisons = takes;
        accepts.sort = takes;
        rightTable = new Table({IntColumn("b"), TextColumn("c", 1)}, rows, accepts, &rightSeen);
        return rightTable;
    }
    // A join of `type` over `left` and `right` with the condition `on` builds (none: null).
    SQLRSJoin *Join(int type, Table *left, Table *right, const Condition &on = OnAEqualsB) {
        const Columns c{left, right};
        return new SQLRSJoin(type, left, right, on ? on(c) : nullptr);
    }
    // The rows of the join of `type` over Left() and Right() ON l.a = r.b, optimised (the tables
    // take comparisons and sorts) or as built.
    Strings JoinRows(int type, bool optimise) {
        SQLRowSource *tree = Join(type, Left(optimise), Right(optimise));
        Strings rows = Rows(tree, optimise);
        delete tree;
        return rows;
    }

    Seen leftSeen, rightSeen;
    Table *leftTable = nullptr, *rightTable = nullptr;
};

// An unmatched outer row gives one null-extended row; an outer row with three partners three rows
// and no null-extended one; FULL adds each right row that never matched once, at the end. The
// same rows whether the condition moves into the inner input or is evaluated by the join.
TEST_F(SqlRsJoin, EachJoinTypeGivesItsRowsOptimisedOrNot) {
    const struct {
        int type;
        Strings rows;
    } cases[] = {
        {kInner, {"1,1,'x'", "1,1,'y'", "1,1,'z'", "3,3,'w'"}},
        {kLeft, {"1,1,'x'", "1,1,'y'", "1,1,'z'", "2,NULL,NULL", "3,3,'w'", "NULL,NULL,NULL"}},
        {kRight, {"1,1,'x'", "1,1,'y'", "1,1,'z'", "3,3,'w'", "NULL,5,'v'", "NULL,NULL,'n'"}},
        {kFull,
         {"1,1,'x'", "1,1,'y'", "1,1,'z'", "2,NULL,NULL", "3,3,'w'", "NULL,NULL,NULL", "NULL,5,'v'",
          "NULL,NULL,'n'"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.type);
        EXPECT_EQ(JoinRows(k.type, true), k.rows);
        EXPECT_EQ(JoinRows(k.type, false), k.rows);
    }
}

// A right row matching several left rows comes once per match and never as unmatched; a join
// without a condition pairs every row with every row.
TEST_F(SqlRsJoin, FullJoinReturnsARightRowUnmatchedOnlyWhenItNeverMatched) {
    SQLRowSource *tree = Join(kFull, Left(true, {{2}, {2}, {4}}),
                              Right(true, {{2, Value::Str("p")}, {3, Value::Str("q")}}));
    EXPECT_EQ(Rows(tree), (Strings{"2,2,'p'", "2,2,'p'", "4,NULL,NULL", "NULL,3,'q'"}));
    // Again after Break: the buffer is filled anew.
    tree->Exec();
    int rows = 0;
    while (tree->Fetch()) ++rows;
    EXPECT_EQ(rows, 4);
    delete tree;

    tree = Join(kInner, Left(true, {{1}, {2}}), Right(true, {{7, Value::Str("p")}}), nullptr);
    EXPECT_EQ(Rows(tree), (Strings{"1,7,'p'", "2,7,'p'"}));
    delete tree;
}

TEST_F(SqlRsJoin, AnEmptyInputGivesNoPairs) {
    const struct {
        int type;
        bool leftEmpty;
        Strings rows;
    } cases[] = {
        {kInner, true, {}},
        {kLeft, true, {}},
        {kRight, true, {"NULL,1,'x'"}},
        {kFull, true, {"NULL,1,'x'"}},
        {kInner, false, {}},
        {kLeft, false, {"1,NULL,NULL", "2,NULL,NULL"}},
        {kRight, false, {}},
        {kFull, false, {"1,NULL,NULL", "2,NULL,NULL"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + (k.leftEmpty ? " left empty" : " right empty"));
        for (bool optimise : {true, false}) {
            SQLRowSource *tree =
                Join(k.type,
                     Left(optimise, k.leftEmpty ? std::vector<Row>{} : std::vector<Row>{{1}, {2}}),
                     Right(optimise, k.leftEmpty ? std::vector<Row>{{1, Value::Str("x")}}
                                                 : std::vector<Row>{}));
            EXPECT_EQ(Rows(tree, optimise), k.rows);
            delete tree;
        }
    }
}

// l.a = r.b AND r.c > 'w' of an INNER join that does not combine ends in the right input, with
// l.a a parameter set before each of its executions (one per left row).
TEST_F(SqlRsJoin, TheConditionMovesIntoTheInnerInputWithOuterColumnsAsParameters) {
    SQLRSJoin *join = Join(kInner, Left(true), Right(true), [](const Columns &c) {
        auto *text = new SQLRSSCStringConst(1, "w");
        return new SQLRSSCAnd(OnAEqualsB(c), Cmp(c(2), GT, text));
    });
    SQLRowSource *tree = join;
    EXPECT_EQ(Rows(tree), (Strings{"1,1,'x'", "1,1,'y'", "1,1,'z'"}));
    ASSERT_EQ(tree, join);
    EXPECT_EQ(join->GetCondition(), nullptr);
    EXPECT_EQ(rightSeen.conditionsTaken, 2);
    EXPECT_EQ(leftSeen.conditionsTaken, 0);
    ASSERT_EQ(join->GetOuterColumnIds().Count(), 1);
    join->GetOuterColumnIds().First();
    EXPECT_EQ(*join->GetOuterColumnIds().Current(), 0);
    EXPECT_EQ(rightTable->execs, 4);  // once per left row
    delete tree;
}

// A filter above: conjuncts over the outer input go into it; for an INNER join those reading the
// right input go into it as well (left columns as parameters); for LEFT they stay above, and a
// conjunct that rejects the null-extended rows makes the join INNER.
TEST_F(SqlRsJoin, FiltersFromAboveGoWhereTheyKeepTheRows) {
    const struct {
        const char *name;
        int type;
        std::function<SQLRSSCSearchCond *(const Columns &)> where;
        const char *joinType;  // after optimisation
        Strings rows;
    } cases[] = {
        {"outer column",
         kLeft,
         [](const Columns &c) { return Cmp(c(0), GT, Int(1)); },
         "LEFT OUTER JOIN",
         {"2,NULL,NULL", "3,3,'w'"}},
        {"r.b = 3 rejects the null-extended rows",
         kLeft,
         [](const Columns &c) { return Cmp(c(1), EQ, Int(3)); },
         "INNER JOIN",
         {"3,3,'w'"}},
        {"r.b IS NULL keeps them",
         kLeft,
         [](const Columns &c) { return new SQLRSSCIsNull(c(1)); },
         "LEFT OUTER JOIN",
         {"2,NULL,NULL", "NULL,NULL,NULL"}},
        {"r.b = 3 OR l.a = 2 keeps them",
         kLeft,
         [](const Columns &c) {
             return new SQLRSSCOr(Cmp(c(1), EQ, Int(3)), Cmp(c(0), EQ, Int(2)));
         },
         "LEFT OUTER JOIN",
         {"2,NULL,NULL", "3,3,'w'"}},
        {"inner column of an INNER join",
         kInner,
         [](const Columns &c) { return Cmp(c(2), GT, new SQLRSSCStringConst(1, "x")); },
         "INNER JOIN",
         {"1,1,'y'", "1,1,'z'"}},
        {"RIGHT join: right column",
         kRight,
         [](const Columns &c) { return Cmp(c(1), GT, Int(1)); },
         "RIGHT OUTER JOIN",
         {"3,3,'w'", "NULL,5,'v'"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        for (bool optimise : {true, false}) {
            SQLRSJoin *join = Join(k.type, Left(optimise), Right(optimise));
            SQLRowSource *tree = new SQLRSFilter(join, k.where(Columns{leftTable, rightTable}));
            EXPECT_EQ(Rows(tree, optimise), k.rows);
            if (optimise) {
                zdbtest::SqlTraceCapture trace("4");
                tree->Print();
                EXPECT_NE(trace.Text().find(std::string("JoinType: ") + k.joinType),
                          std::string::npos)
                    << trace.Text();
            }
            delete tree;
        }
    }
}

// A sort on outer columns is taken by the outer input (renumbered for RIGHT); one that reads an
// inner column, and any sort of a FULL join, is refused and stays above.
TEST_F(SqlRsJoin, SortsOverTheOuterInputAreTakenByIt) {
    const struct {
        int type;
        int column;
        bool taken;
    } cases[] = {{kInner, 0, true}, {kLeft, 0, true},   {kLeft, 1, false},
                 {kRight, 1, true}, {kRight, 0, false}, {kFull, 0, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " column " + std::to_string(k.column));
        leftSeen = Seen();
        rightSeen = Seen();
        SQLRowSource *tree =
            new SQLRSSort(Join(k.type, Left(true), Right(true)), Keys({{k.column, -1, 1}}), 1);
        const Strings rows = Rows(tree);
        EXPECT_EQ(leftSeen.sortsTaken + rightSeen.sortsTaken, k.taken ? 1 : 0);
        if (k.taken && k.type == kRight) {
            EXPECT_EQ(rightSeen.sortColumns, std::vector<int>{0});
        }
        // Descending by the sort column, whoever sorted.
        if (k.column == 0 && k.type != kRight && k.type != kFull) {
            EXPECT_EQ(rows.front().substr(0, 1), k.type == kLeft ? "N" : "3") << rows.front();
        }
        delete tree;
    }
}

// Whether a join certainly gives no row while columns are NULL: INNER when either input does,
// LEFT the left one, RIGHT the right one, FULL both.
TEST_F(SqlRsJoin, RejectsAllFollowsTheOuterInputs) {
    const struct {
        int type;
        bool leftRejects, rightRejects, rejects;
    } cases[] = {{kInner, true, false, true},  {kInner, false, true, true},
                 {kLeft, false, true, false},  {kLeft, true, false, true},
                 {kRight, true, false, false}, {kRight, false, true, true},
                 {kFull, true, false, false},  {kFull, true, true, true}};
    for (const auto &k : cases) {
        Table *l = Left(true), *r = Right(true);
        // A filter a = 1 (b = 1) rejects every row while column 0 is NULL.
        SQLRowSource *left =
            k.leftRejects
                ? static_cast<SQLRowSource *>(new SQLRSFilter(l, Cmp(Col(l, 0), EQ, Int(1))))
                : l;
        SQLRowSource *right =
            k.rightRejects
                ? static_cast<SQLRowSource *>(new SQLRSFilter(r, Cmp(Col(r, 0), EQ, Int(1))))
                : r;
        SQLRSJoin join(k.type, left, right, nullptr);
        List<Interval<int>> nullified;
        nullified.Append(Interval<int>(0, 0));
        EXPECT_EQ(join.RejectsAllOnNullifiedCols(0, &nullified), k.rejects ? 1 : 0) << k.type;
    }
}

// The truth sets of conditions above a LEFT join while the right columns (b, c) are NULL: what
// decides whether the join may become INNER.
TEST_F(SqlRsJoin, TruthSetsOnTheNullExtendedColumns) {
    Table *l = Left(true), *r = Right(true);
    const Columns c{l, r};
    const struct {
        const char *name;
        SQLRSSCSearchCond *condition;
        int truth;
    } cases[] = {
        {"r.b = 5", Cmp(c(1), EQ, Int(5)), SQL_UNKNOWN},
        {"r.b IS NULL", new SQLRSSCIsNull(c(1)), SQL_TRUE},
        {"NOT r.b = 5", new SQLRSSCNot(Cmp(c(1), EQ, Int(5))), SQL_UNKNOWN},
        {"r.b = 5 OR l.a = 1", new SQLRSSCOr(Cmp(c(1), EQ, Int(5)), Cmp(c(0), EQ, Int(1))),
         SQL_TRUE | SQL_UNKNOWN},
        {"l.a = 1", Cmp(c(0), EQ, Int(1)), SQL_FALSE | SQL_TRUE | SQL_UNKNOWN},
    };
    List<Interval<int>> nullified;
    nullified.Append(Interval<int>(1, 2));
    for (const auto &k : cases) {
        EXPECT_EQ(k.condition->RejectsAllOnNullifiedCols(0, &nullified), k.truth) << k.name;
        delete k.condition;
    }
    delete l;
    delete r;
}

// The usage of the join's columns reaches each input in its own numbering, with the columns the
// condition reads.
TEST_F(SqlRsJoin, SimplifyHandsEachInputItsColumns) {
    SQLRSJoin *join = Join(kLeft, Left(true), Right(true));
    SQLRSSimplifyInfo usage;
    SQLRecordColumnUsage(usage.Usage(), 2, SQLAllLanguagesMask(), 0);
    SQLRowSource *tree = join->Simplify(&usage);
    EXPECT_EQ(tree, join);
    EXPECT_EQ(leftSeen.usage.count(0), 1u);   // l.a through the condition
    EXPECT_EQ(rightSeen.usage.count(0), 1u);  // r.b through the condition
    EXPECT_EQ(rightSeen.usage.count(1), 1u);  // r.c asked from above
    EXPECT_EQ(rightSeen.usage.size(), 2u);
    delete tree;
}

}  // namespace
