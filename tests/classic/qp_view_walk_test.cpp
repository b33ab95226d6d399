// The step walk's stack: sized to the depth of the step tree, grown by 32 entries at a time when a
// walk goes deeper than that depth, and refused past its 16-bit limit.
#include <gtest/gtest.h>

#include <vector>

#include "classic/plan/qc_plan.h"
#include "classic/run/qp_view.h"
#include "classic/run/qp_eval.h"
#include "classic/model/qp_tree.h"

namespace {

class StepWalk : public ::testing::Test {
  protected:
    void SetUp() override { Qpc_top = nullptr; }

    // A leaf step 1 = 1 (it holds), linked to `link`.
    QpcCondNode *holds(QpcCondNode *link = nullptr) {
        auto *p = static_cast<QpcPredicate *>(qp_alloc(sizeof(QpcPredicate)));
        auto *n = static_cast<QpcCondNode *>(qp_alloc(sizeof(QpcCondNode)));
        p->oper = QP_OP_EQ;
        p->left = qp_new_operand(QP_LONG);
        p->right = qp_new_operand(QP_LONG);
        p->left->value.lng = 1;
        p->right->value.lng = 1;
        p->parent = link;
        n->kind = QPC_NODE_LEAF | QPC_NODE_AND;
        n->predicate = p;
        return n;
    }
    // A leaf step that does not hold (1 = 2), linked to `link`.
    QpcCondNode *fails(QpcCondNode *link = nullptr) {
        QpcCondNode *n = holds(link);
        n->predicate->right->value.lng = 2;
        return n;
    }
    // A leaf step whose evaluation is an error (an operator the evaluation does not know).
    QpcCondNode *errs(QpcCondNode *link = nullptr) {
        QpcCondNode *n = holds(link);
        n->predicate->oper = 99;
        return n;
    }
    QpcCondNode *end() {
        QpcCondNode *n = holds();
        n->predicate->oper = QP_OP_END_QUERY;
        return n;
    }
    QpcCondNode *group(QpcCondNode *chain) {
        auto *n = static_cast<QpcCondNode *>(qp_alloc(sizeof(QpcCondNode)));
        n->kind = QPC_NODE_AND;
        n->chain = chain;
        return n;
    }
};

// 100 nested groups, each followed by a condition in its chain: the walk holds every group, the
// innermost condition and then the 100 conditions after the groups (201 steps at once), while the
// depth of the tree is 101; the stack grows from 101 by 32 at a time to 229, and the row is
// delivered once.
TEST_F(StepWalk, NestedConditionStepsGrowTheStackBy32AtATime) {
    constexpr int kNesting = 100;
    QpcCondNode *finish = end();
    std::vector<QpcCondNode *> after(kNesting + 1);  // after[i] follows group i (1-based)
    QpcCondNode *link = finish;
    for (int i = 1; i <= kNesting; ++i) {
        after[i] = holds(link);
        link = after[i];
    }
    // Built inside out: group 100 holds the innermost condition, linked to the condition after it.
    QpcCondNode *inner = holds(after[kNesting]);
    QpcCondNode *chain = inner;
    for (int i = kNesting; i >= 1; --i) {
        QpcCondNode *g = group(chain);
        g->next = after[i];
        chain = g;
    }
    EXPECT_EQ(qp_step_depth(chain), kNesting + 1);

    QpcEvalRecord record{};
    record.steps = chain;
    record.flags = QPC_EVAL_LINKED | QPC_EVAL_STREAMED;
    record.state = QPC_EVAL_NEW;
    QpcSelPart sel{};
    sel.evaluation = &record;
    QpcQuery query{};
    query.select_parts = &sel;
    EXPECT_EQ(qp_fetch_main_row(&query), 0);
    EXPECT_EQ(record.capacity, kNesting + 1 + 4 * 32);
    EXPECT_EQ(qp_fetch_main_row(&query), 1);
}

// A group of two alternatives (OR members, or nodes of kind bit 0x4, each linked to the step
// after the group) on the one row the steps read: the second is tried when the first fails; when
// the first holds the second is not evaluated (an alternative whose evaluation errs would fail the
// walk), also when a step after the group fails, so that the row comes at most once.
TEST_F(StepWalk, AnAlternativeIsTriedOnlyWhenTheOneBeforeItFails) {
    enum Kind { kHolds, kFails, kErrs, kGroupFails };  // kGroupFails: (1 = 1 AND 1 = 2)
    const struct {
        Kind first, second;
        bool then_fails;  // a step after the group that does not hold
        int bit;          // the alternatives' kind bit
        std::vector<int> fetches;
    } cases[] = {
        {kFails, kHolds, false, QPC_NODE_OR, {0, 1}},
        {kFails, kHolds, false, 0x4, {0, 1}},
        {kHolds, kHolds, false, QPC_NODE_OR, {0, 1}},
        {kHolds, kErrs, false, QPC_NODE_OR, {0, 1}},
        {kHolds, kErrs, true, QPC_NODE_OR, {1}},
        {kFails, kFails, false, QPC_NODE_OR, {1}},
        {kFails, kErrs, false, QPC_NODE_OR, {-1}},
        {kGroupFails, kHolds, false, QPC_NODE_OR, {0, 1}},
        {kGroupFails, kFails, false, QPC_NODE_OR, {1}},
    };
    for (const auto &c : cases) {
        QpcCondNode *finish = end();
        QpcCondNode *after = c.then_fails ? fails(finish) : finish;
        auto make = [&](Kind k) -> QpcCondNode * {
            switch (k) {
                case kHolds:
                    return holds(after);
                case kFails:
                    return fails(after);
                case kErrs:
                    return errs(after);
                case kGroupFails: {
                    QpcCondNode *second = fails(after);
                    QpcCondNode *g = group(holds(second));
                    g->chain->next = second;
                    return g;
                }
            }
            return nullptr;
        };
        QpcCondNode *first = make(c.first);
        QpcCondNode *second = make(c.second);
        first->kind = static_cast<uint8_t>((first->kind & ~QPC_NODE_AND) | c.bit);
        second->kind = static_cast<uint8_t>((second->kind & ~QPC_NODE_AND) | c.bit);
        first->next = second;
        QpcCondNode *steps = group(first);
        steps->next = after;

        QpcEvalRecord record{};
        record.steps = steps;
        record.flags = QPC_EVAL_LINKED | QPC_EVAL_STREAMED;
        record.state = QPC_EVAL_NEW;
        QpcSelPart sel{};
        sel.evaluation = &record;
        QpcQuery query{};
        query.select_parts = &sel;
        std::vector<int> fetches;
        for (int r = 0; r == 0 && fetches.size() < 4;) {
            r = qp_fetch_main_row(&query);
            fetches.push_back(r);
        }
        EXPECT_EQ(fetches, c.fetches)
            << c.first << " " << c.second << " " << c.then_fails << " " << c.bit;
    }
}

// Pushing by hand: the first push sizes the stack to the depth of the steps, each push onto a full
// stack adds 32 entries and keeps what was pushed; a stack that would pass 32767 entries is
// refused and stays as it was.
TEST_F(StepWalk, AFullStackGrowsBy32UntilItsLimit) {
    QpcCondNode *steps = holds();
    steps->next = holds();
    steps->next->next = end();
    QpcEvalRecord record{};
    record.steps = steps;
    const struct {
        int pushes;
        int capacity;
    } cases[] = {{1, 3}, {3, 3}, {4, 35}, {35, 35}, {36, 67}, {100, 131}};
    int pushed = 0;
    for (const auto &c : cases) {
        for (; pushed < c.pushes; ++pushed)
            ASSERT_EQ(qp_view_push(&record, pushed % 2 == 0 ? steps : steps->next), 0);
        EXPECT_EQ(record.capacity, c.capacity) << c.pushes;
        EXPECT_EQ(record.top, c.pushes);
    }
    for (int i = 0; i < pushed; ++i)
        EXPECT_EQ(record.stack[i], i % 2 == 0 ? steps : steps->next) << i;
    // 3 + 32 x 1023 = 32739 entries is the largest stack.
    for (; pushed < 32739; ++pushed) ASSERT_EQ(qp_view_push(&record, steps), 0);
    EXPECT_EQ(record.capacity, 32739);
    EXPECT_EQ(qp_view_push(&record, steps), -1);
    EXPECT_EQ(record.capacity, 32739);
    EXPECT_EQ(record.top, 32739);
}

}  // namespace
