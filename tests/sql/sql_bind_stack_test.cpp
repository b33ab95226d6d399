// The bind stack of a prepare pass and the prepare context around it: levels pushed and popped,
// lookups relative to the top, deep copies, growth past the first ten levels, and the binding of
// a row source's expressions over its input.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/RowSource/SQLRSBindStack.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "sql_tree_support.h"
#include "support/child_process.h"

namespace {

// A new[] array of the given addresses.
SQLValueStore **Stores(std::initializer_list<SQLValueStore *> stores) {
    SQLValueStore **array = new SQLValueStore *[stores.size()];
    int i = 0;
    for (SQLValueStore *s : stores) array[i++] = s;
    return array;
}

SQLRowSource *RowSource(int n) {
    return reinterpret_cast<SQLRowSource *>(static_cast<uintptr_t>(0x1000 * n));
}

TEST(SqlBindStack, PushLookUpAndPop) {
    SQLValueStore a, b, c;
    SQLRSBindStack stack;
    EXPECT_EQ(stack.Top(), -1);
    EXPECT_EQ(stack.RowSourceTop(), -1);

    SQLValueStore **level = Stores({&a, &b, &c});
    stack.Push(level, 3);
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_EQ(stack.LevelCount(0), 3);
    EXPECT_EQ(stack.LevelStores(0), level);  // taken over, not copied
    EXPECT_EQ(stack.GetValueStore(0, 2), &c);
    EXPECT_EQ(stack.RowSourceTop(), -1);  // the tops move apart

    stack.Pop();  // frees the array (the sanitizer build sees a leak otherwise)
    EXPECT_EQ(stack.Top(), -1);
    EXPECT_THROW(stack.Pop(), StackExUnderflow);
    EXPECT_THROW(stack.PopRowSource(), StackExUnderflow);
}

TEST(SqlBindStack, RelativeLevelsReachOuterLevels) {
    SQLValueStore outer0, outer1, inner0;
    SQLRSPrepareContext context;
    context.PushLevel(RowSource(1), Stores({&outer0, &outer1}), 2);
    context.PushLevel(RowSource(2), Stores({&inner0}), 1);
    const SQLRSBindStack &stack = context.bindStack;
    EXPECT_EQ(stack.GetValueStore(0, 0), &inner0);
    EXPECT_EQ(stack.GetValueStore(-1, 1), &outer1);
    EXPECT_EQ(stack.GetRowSource(0), RowSource(2));
    EXPECT_EQ(stack.GetRowSource(-1), RowSource(1));
    context.PopLevel();
    EXPECT_EQ(stack.GetValueStore(0, 1), &outer1);
    EXPECT_EQ(stack.GetRowSource(0), RowSource(1));
    // The context frees the level still pushed.
}

TEST(SqlBindStackDeathTest, ReferencesOutsideTheStackStop) {
    SQLValueStore a;
    SQLRSBindStack stack;
    stack.Push(Stores({&a}), 1);
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), stack.GetValueStore(-1, 0)),
                 "no value store at level -1");
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), stack.GetValueStore(0, 1)),
                 "no value store at level 0, index 1");
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), stack.GetRowSource(0)),
                 "no row source");
}

TEST(SqlBindStack, CopiesAreIndependent) {
    SQLValueStore a, b;
    SQLRSBindStack stack;
    stack.Push(Stores({&a}), 1);
    stack.PushRowSource(RowSource(1));
    stack.Push(Stores({&a, &b}), 2);
    stack.PushRowSource(RowSource(2));

    SQLRSBindStack copy(stack);
    ASSERT_EQ(copy.Top(), 1);
    ASSERT_EQ(copy.RowSourceTop(), 1);
    for (int level = 0; level <= 1; ++level) {
        EXPECT_NE(copy.LevelStores(level), stack.LevelStores(level));
        ASSERT_EQ(copy.LevelCount(level), stack.LevelCount(level));
        for (int i = 0; i < copy.LevelCount(level); ++i)
            EXPECT_EQ(copy.LevelStores(level)[i], stack.LevelStores(level)[i]);
    }
    copy.Pop();
    copy.PopRowSource();
    EXPECT_EQ(stack.Top(), 1);
    EXPECT_EQ(stack.GetValueStore(0, 1), &b);
    EXPECT_EQ(stack.GetRowSource(0), RowSource(2));

    // Assignment drops the target's own levels first; self-assignment keeps everything.
    SQLRSBindStack assigned;
    assigned.Push(Stores({&b}), 1);
    assigned = stack;
    EXPECT_EQ(assigned.Top(), 1);
    EXPECT_EQ(assigned.GetValueStore(-1, 0), &a);
    assigned = *&assigned;
    EXPECT_EQ(assigned.GetValueStore(0, 1), &b);

    std::unique_ptr<SQLRSBindStack> clone(SQLRSBindStack::Clone(stack));
    stack.Pop();
    stack.Pop();
    EXPECT_EQ(clone->Top(), 1);
    EXPECT_EQ(clone->GetValueStore(0, 0), &a);

    // An empty stack copies to an empty one.
    SQLRSBindStack empty, emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Top(), -1);
    EXPECT_EQ(emptyCopy.RowSourceTop(), -1);
}

TEST(SqlBindStack, NestingGrowsPastTenLevels) {
    SQLValueStore stores[12];
    SQLRSPrepareContext context(SQLRSPrepareContext::kAnsiCompnrMode);
    for (int i = 0; i < 12; ++i) context.PushLevel(RowSource(i + 1), Stores({&stores[i]}), 1);
    const SQLRSBindStack &stack = context.bindStack;
    ASSERT_EQ(stack.Top(), 11);
    ASSERT_EQ(stack.RowSourceTop(), 11);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(stack.GetValueStore(i - 11, 0), &stores[i]) << i;
        EXPECT_EQ(stack.GetRowSource(i - 11), RowSource(i + 1)) << i;
    }

    // Clones keep every level, also beyond the tenth.
    std::unique_ptr<SQLRSPrepareContext> clone(SQLRSPrepareContext::Clone(context));
    EXPECT_EQ(clone->modeFlags, SQLRSPrepareContext::kAnsiCompnrMode);
    ASSERT_EQ(clone->bindStack.Top(), 11);
    EXPECT_NE(clone->bindStack.LevelStores(11), stack.LevelStores(11));
    EXPECT_EQ(clone->bindStack.GetValueStore(0, 0), &stores[11]);

    for (int i = 0; i < 12; ++i) context.PopLevel();
    EXPECT_EQ(stack.Top(), -1);
    EXPECT_EQ(stack.RowSourceTop(), -1);
    // Pushing again reuses the grown tables.
    context.PushLevel(RowSource(1), Stores({&stores[0]}), 1);
    EXPECT_EQ(stack.GetValueStore(0, 0), &stores[0]);
}

TEST(SqlPrepareContext, BindingOverAnInputSeesItsStoresOnlyWhileBinding) {
    sqltree::TestRowSource input({1, 2});
    SQLValueStore outer;
    SQLRSPrepareContext context;
    context.PushLevel(RowSource(9), Stores({&outer}), 1);

    SQLValueStore *seen = nullptr, *seenOuter = nullptr;
    SQLRowSource *seenRowSource = nullptr;
    context.BindOverInput(&input, [&](SQLRSPrepareContext *c) {
        seen = c->bindStack.GetValueStore(0, 0);
        seenOuter = c->bindStack.GetValueStore(-1, 0);
        seenRowSource = c->bindStack.GetRowSource(0);
    });
    EXPECT_EQ(input.GetState(), SQL_RS_PREPARED);
    EXPECT_EQ(seen, input.GetValueStoreAddr(0));
    EXPECT_EQ(seenOuter, &outer);
    EXPECT_EQ(seenRowSource, &input);
    EXPECT_EQ(context.bindStack.Top(), 0);
    EXPECT_EQ(context.bindStack.RowSourceTop(), 0);

    // A failing bind leaves the stack as it was.
    EXPECT_THROW(context.BindOverInput(
                     &input, [](SQLRSPrepareContext *) { throw std::runtime_error("bind"); }),
                 std::runtime_error);
    EXPECT_EQ(context.bindStack.Top(), 0);
    EXPECT_EQ(context.bindStack.RowSourceTop(), 0);
    EXPECT_EQ(context.bindStack.GetValueStore(0, 0), &outer);
}

}  // namespace
