// Running out of memory, or a member failing, while search conditions are built, copied and
// turned into runtime conditions: what was made is freed and the logical tree stays whole. The
// program replaces operator new with one that counts the blocks it hands out and fails the n-th
// allocation; each case is swept over n until it succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"
#include "db/lib/sql/VTSC/SQLVTSCLike.h"
#include "db/lib/sql/VTSC/SQLVTSCPTFunc.h"
#include "db/lib/sql/VTSC/SQLVTSCRange.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExprList.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_vtsc_condition_support.h"
#include "support/counting_new.h"

using namespace sqlcond;

namespace {

constexpr int I = ZSQL_INTEGER;

// Runs `body` with the n-th allocation failing, for n = 0, 1, ... until it succeeds; after every
// failure the blocks alive must be those alive before. Returns the number of failures seen.
int Sweep(const std::function<void()> &body) {
    for (long n = 0; n < 10000; ++n) {
        const long before = g_liveBlocks;
        g_countdown = n;
        try {
            body();
            g_countdown = -1;
            EXPECT_EQ(g_liveBlocks, before) << "after success";
            return static_cast<int>(n);
        } catch (const std::bad_alloc &) {
            g_countdown = -1;
            EXPECT_EQ(g_liveBlocks, before) << "blocks left behind by failure " << n;
        }
    }
    ADD_FAILURE() << "never succeeded";
    return 0;
}

// A predicate made while no allocation fails (the sweep is about the connectives).
FakeCond *Leaf(int id) {
    const long saved = g_countdown;
    g_countdown = -1;
    FakeCond *leaf = new FakeCond(id);
    g_countdown = saved;
    return leaf;
}

TEST(SqlVTSCConditionAllocation, BuildingConnectivesFreesWhatItWasGiven) {
    const int failures = Sweep([] {
        // Each step hands over what the earlier steps made, as the grammar's actions do.
        SQLVTSCSearchCond *left = SQLVTSCAnd::Create(Leaf(1), Leaf(2));
        SQLVTSCSearchCond *ors;
        try {
            ors = SQLVTSCOr::Create(Leaf(3), Leaf(4));
        } catch (...) {
            delete left;
            throw;
        }
        SQLVTSCSearchCond *right;
        try {
            right = SQLVTSCAnd::Create(ors, Leaf(5));
        } catch (...) {
            delete left;
            throw;
        }
        delete SQLVTSCAnd::Create(left, right);  // flattens both
    });
    EXPECT_GE(failures, 8);
    const int listFailures = Sweep([] {
        SQLVTSCSearchCond *first = SQLVTSCOr::Create(Leaf(1), Leaf(2));
        pSQLVTSCSearchCondList *list = nullptr;
        try {
            list = new pSQLVTSCSearchCondList();
            list->Append(first);
        } catch (...) {
            delete first;
            delete list;
            throw;
        }
        FakeCond *third = Leaf(3);
        try {
            list->Append(third);
        } catch (...) {
            delete third;
            SQLVTSCSearchCond::DeleteList(list);
            throw;
        }
        delete SQLVTSCOr::Create(list);
    });
    EXPECT_GE(listFailures, 6);
}

TEST(SqlVTSCConditionAllocation, RuntimeConditionsAreAllOrNothing) {
    // One tree with every runtime construction: connectives, row comparisons, element-wise
    // comparisons, BETWEEN with a constant prefix, INRANGE, IN and LIKE.
    SQLVTSCAnd tree(
        new SQLVTSCOr(new SQLVTSCComparison(Row({Column(0, I), Column(1, I)}), SQL_COMP_LESS,
                                            Row({Int(1), Int(2)})),
                      new SQLVTSCNot(new SQLVTSCComparison(
                          Row({Column(0, I), Column(1, I), Column(2, I)}),
                          SQL_COMP_EACH_GREATER_OR_EQUAL, Row({Int(1), Int(2), Int(3)})))),
        new SQLVTSCAnd(
            new SQLVTSCAnd(
                new SQLVTSCBetween(Row({Column(0, I), Column(1, I), Column(2, I)}),
                                   Row({Int(1), Int(5), Int(6)}), Row({Int(1), Int(9)})),
                new SQLVTSCInRange(Row({Column(0, I), Column(1, I), Column(2, I)}),
                                   Row({Int(1), Int(5), Int(7)}), Row({Int(3), Int(5)}))),
            new SQLVTSCAnd(new SQLVTSCInSet(Column(3, I), Row({Int(1), Int(2)})),
                           new SQLVTSCLike(Column(4, ZSQL_STRING), new SQLVTSCStringConst(1, "a"),
                                           new SQLVTSCStringConst(1, "!"), 1))));
    const int failures = Sweep([&] { delete tree.CreateRSSC(); });
    EXPECT_GE(failures, 50);
}

// A pass-through function's runtime expression: its argument list and the node's own memory
// are freed when any step fails, the last allocation (the node) included.
TEST(SqlVTSCConditionAllocation, PassThroughFunctionIsAllOrNothing) {
    auto *arguments = new SQLVTSCValueExprList();
    arguments->Append(new SQLVTSCStringConst(1, "a"));
    arguments->Append(Int(2));
    SQLVTSCPTFunc function(new SQLVTSCIdentifier(new SQLVTSCIdentifier::String("myfunc")),
                           arguments);
    const int failures = Sweep([&] { delete function.CreateRSSC(); });
    EXPECT_GE(failures, 4);
}

TEST(SqlVTSCConditionAllocation, AFailingMemberLeavesNoRuntimePart) {
    // The member that fails comes last, after every other runtime part was made.
    struct Case {
        const char *name;
        std::function<SQLVTSCSearchCond *(FakeColumn *)> make;
    } cases[] = {
        {"comparison",
         [](FakeColumn *bad) {
             return new SQLVTSCComparison(Row({Column(0, I), Column(1, I)}), SQL_COMP_EQUAL,
                                          Row({Int(1), bad}));
         }},
        {"element-wise",
         [](FakeColumn *bad) {
             return new SQLVTSCComparison(Row({Column(0, I), Column(1, I)}), SQL_COMP_EACH_LESS,
                                          Row({Int(1), bad}));
         }},
        {"between",
         [](FakeColumn *bad) {
             return new SQLVTSCBetween(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(2)}),
                                       Row({Int(1), bad}));
         }},
        {"in range",
         [](FakeColumn *bad) {
             return new SQLVTSCInRange(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(2)}),
                                       Row({Int(3), bad}));
         }},
        {"in list",
         [](FakeColumn *bad) {
             return new SQLVTSCInSet(Column(0, I), Row({Int(1), bad}));
         }},
        {"and",
         [](FakeColumn *bad) {
             return new SQLVTSCAnd(
                 new SQLVTSCComparison(One(Column(0, I)), SQL_COMP_EQUAL, One(Int(1))),
                 new SQLVTSCComparison(One(Column(1, I)), SQL_COMP_EQUAL, One(bad)));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeColumn *bad = new FakeColumn(I, 9);
        bad->failCreate = true;
        SQLVTSCSearchCond *condition = c.make(bad);
        const long before = g_liveBlocks;
        EXPECT_THROW(condition->CreateRSSC(), std::bad_alloc);
        EXPECT_EQ(g_liveBlocks, before);
        delete condition;
    }
}

TEST(SqlVTSCConditionAllocation, RowCopiesAreDeepOrNothing) {
    SQLVTSCRowValueConstr *rows[] = {
        Row({Column(0, I), Int(1)}),
        One(Column(2, I)),
        new SQLVTSCPseudoColRowValueConstr("combined_name_longer_than_eleven"),
    };
    rows[2]->AppendValue(Column(3, I));
    rows[2]->AppendValue(Column(4, I));
    for (SQLVTSCRowValueConstr *row : rows) {
        row->lineNumber = 3;
        Sweep([&] {
            SQLVTSCRowValueConstr *copy = row->Clone();
            EXPECT_EQ(copy->GetKind(), row->GetKind());
            EXPECT_EQ(copy->Count(), row->Count());
            EXPECT_EQ(copy->lineNumber, 3);
            EXPECT_NE(copy->ValueAt(0), row->ValueAt(0));
            EXPECT_TRUE(copy->ValueAt(0)->IsEqual(row->ValueAt(0)));
            delete copy;
        });
    }
    EXPECT_STREQ(static_cast<SQLVTSCPseudoColRowValueConstr *>(rows[2])->GetName(), "combined_na");
    // A member that cannot be copied: the partial copy is gone.
    FakeColumn *bad = new FakeColumn(I, 5);
    bad->failClone = true;
    SQLVTSCRowValueConstr *failing = Row({Column(0, I), bad});
    const long before = g_liveBlocks;
    EXPECT_THROW(failing->Clone(), std::bad_alloc);
    EXPECT_EQ(g_liveBlocks, before);
    delete failing;
    for (SQLVTSCRowValueConstr *row : rows) delete row;
}

}  // namespace
