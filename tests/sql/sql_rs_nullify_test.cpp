// The nullify row source: the listed columns kept when its condition is TRUE and NULL otherwise
// (an array keeping its length), and how filters, sorts and projections from above pass it or
// remove it.
#include <gtest/gtest.h>

#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSNullify.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

const int EQ = SQL_COMP_EQ;
using Strings = std::vector<std::string>;

intList *Ids(std::vector<int> ids) {
    auto *list = new intList();
    for (int id : ids) list->Append(id);
    return list;
}

class SqlRsNullify : public zdbtest::KhuTest {
  protected:
    // t(a, b): (1,10), (2,20), (NULL,30); a and b taken by the table when `takes`.
    Table *MakeTable(bool takes = true) {
        Accepts accepts;
        accepts.comparisons = takes;
        accepts.sort = takes;
        accepts.project = takes;
        table = new Table({IntColumn("a"), IntColumn("b")},
                          {{1, 10}, {2, 20}, {Value::Null(ZSQL_INTEGER), 30}}, accepts, &seen);
        return table;
    }
    // Nullify b unless a = 1.
    SQLRSNullify *Step(Table *t) {
        return new SQLRSNullify(t, Ids({1}), Cmp(Col(t, 0), EQ, Int(1)));
    }
    Seen seen;
    Table *table = nullptr;
};

}  // namespace

// FALSE and UNKNOWN both nullify; the other columns pass through.
TEST_F(SqlRsNullify, ColumnsAreKeptOnlyWhereTheConditionIsTrue) {
    SQLRowSource *tree = Step(MakeTable());
    EXPECT_EQ(Rows(tree, false), (Strings{"1,10", "2,NULL", "NULL,NULL"}));
    EXPECT_EQ(Rows(tree, false), (Strings{"1,10", "2,NULL", "NULL,NULL"}));  // again after Break
    delete tree;
}

// An array column keeps the length its first row had, every element NULL.
TEST_F(SqlRsNullify, ANullifiedArrayKeepsItsLength) {
    Seen arraySeen;
    auto *t =
        new Table({IntColumn("a"), SQLColumnDescriptor("m", ZSQL_ML_STRING, 4, 0, 1, 2, 2)},
                  {{1, Value::ML({"x", "y"})}, {2, Value::ML({"p", "q"})}}, Accepts(), &arraySeen);
    SQLRowSource *tree = new SQLRSNullify(t, Ids({1}), Cmp(Col(t, 0), EQ, Int(1)));
    EXPECT_EQ(Rows(tree, false), (Strings{"1,['x','y']", "2,[NULL,NULL]"}));
    delete tree;
}

// A filter TRUE on nullified rows (b IS NULL) stays above the step; one that rejects them (b = 10)
// removes the step and goes below together with its condition; one that reads no nullified
// column passes below. The rows are those of the tree as built.
TEST_F(SqlRsNullify, FiltersPassRemoveOrStayAboveTheStep) {
    const struct {
        const char *name;
        std::function<SQLRSSCSearchCond *(Table *)> where;
        bool stepStays;
        Strings rows;
    } cases[] = {
        {"b IS NULL",
         [](Table *t) { return new SQLRSSCIsNull(Col(t, 1)); },
         true,
         {"2,NULL", "NULL,NULL"}},
        {"b = 10", [](Table *t) { return Cmp(Col(t, 1), EQ, Int(10)); }, false, {"1,10"}},
        {"a = 2", [](Table *t) { return Cmp(Col(t, 0), EQ, Int(2)); }, true, {"2,NULL"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        for (bool optimise : {false, true}) {
            Table *t = MakeTable();
            SQLRowSource *tree = new SQLRSFilter(Step(t), k.where(t));
            EXPECT_EQ(Rows(tree, optimise), k.rows);
            if (optimise) {
                bool found = false;
                for (SQLRowSource *node = tree; node != nullptr;) {
                    if (dynamic_cast<SQLRSNullify *>(node) != nullptr) found = true;
                    if (auto *f = dynamic_cast<SQLRSFilter *>(node))
                        node = f->GetChild();
                    else if (auto *n = dynamic_cast<SQLRSNullify *>(node))
                        node = n->GetInput();
                    else
                        node = nullptr;
                }
                EXPECT_EQ(found, k.stepStays);
            }
            delete tree;
        }
    }
}

// A sort on a nullified column is refused (it would order the values before they are nulled); a
// sort on another column goes to the input.
TEST_F(SqlRsNullify, ASortOnANullifiedColumnIsRefused) {
    SQLRSNullify *step = Step(MakeTable());
    int nullOrder = 0;
    SQLSortSpecList *onB = Keys({{1, -1, 0}});
    EXPECT_EQ(step->PushSort(onB, &nullOrder), 0);
    delete onB;
    EXPECT_EQ(seen.sortsTaken, 0);
    EXPECT_EQ(step->PushSort(Keys({{0, -1, 1}}), &nullOrder), 1);
    EXPECT_EQ(seen.sortsTaken, 1);
    SQLRowSource *tree = step;
    // Descending by a as the table sorts (its NULL first), b nullified after the sort.
    EXPECT_EQ(Rows(tree, false), (Strings{"NULL,NULL", "2,NULL", "1,10"}));
    delete tree;
}

// A projection that reads no nullified column removes the step; one that does keeps it, over the
// columns the projection and the condition read.
TEST_F(SqlRsNullify, AProjectionWithoutNullifiedColumnsRemovesTheStep) {
    Table *t = MakeTable();
    SQLRowSource *tree = new SQLRSProject(Step(t), Items({Col(t, 0)}), 0);
    EXPECT_EQ(Rows(tree), (Strings{"1", "2", "NULL"}));
    EXPECT_EQ(tree, t);
    delete tree;

    t = MakeTable();
    tree = new SQLRSProject(Step(t), Items({Col(t, 1)}), 0);
    EXPECT_EQ(Rows(tree), (Strings{"10", "NULL", "NULL"}));
    delete tree;
}
