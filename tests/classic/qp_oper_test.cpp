// The code name table and arithmetic sub-expressions of the classic engine.
#include "classic/run/qp_oper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/run/qp_conv.h"

using namespace classictest;

namespace {

// Checks how operator codes map to names and clause flags, how arithmetic sub-expressions get
// their type, and how condition nodes are linked and wrapped. Each test calls the engine functions
// directly on operands and nodes built with the support helpers, then reads the result from the
// node fields. Type errors do not stop the building of an expression: they land in the shared
// report list, which has to be cleared before each expression so that only its own texts are
// compared.
class OperTest : public ClassicTest {};

TEST_F(OperTest, CodeNamesAndClauseFlags) {
    struct Case {
        int code;
        const char *name;
        int flags;
    };
    const Case cases[] = {
        {1, "=", 0x19},
        {10, "#<=", 0x19},
        {14, "NOT IN", 0x19},
        {16, "NOT EXISTS", 0x09},
        {18, "ChkFilled", 0x19},
        {22, "NOT_INRANGE", 0x19},
        {26, "REF (clrunref)", 0x09},
        {27, "DBView", 0x01},
        {31, "Search", 0x09},
        {32, "EndQ", 0x1a},
        {37, "QpSubexpr", 0x1a},
        {39, "QpsSubQueryExpr", 0x09},
        {40, "QpcCol", 0x0a},
        {42, "QpcHaving", 0x12},
        {44, "QpEnum", 0x1a},
        {48, "QpcSubquery", 0x0a},
        {50, "QpcCombined", 0x1a},
        {52, "QpcSubqView", 0x02},
        {60, "", 0x0a},
        {62, "", 0x12},
        {66, "", 0x1a},
        {70, "", 0x01},
        {74, "BindVar", 0x01},
        {75, "QpsCompnrTbl", 0x0a},
        {79, "QpsPermCheck", 0x09},
        {80, "QpsPermOper", 0x02},
        {112, "NOT LIKE", 0x19},
        {154, "\\", 0},
        {158, "(,,)", 0},
        {166, "EndList", 0},
        {179, "DBV_QUERY_TBL", 0},
        {186, "DBV_HINTS", 0},
        {210, "DBV_SEND_SUBQ_RESULT", 0},
        {211, "AllowedCompnrs", 0x02},
        {215, "DBV_SEND_TIMEOUT", 0},
        {223, "DBV_RCV_SUCCESS", 0},
        {229, "DBV_RCV_ERROR", 0},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(qp_oper_name(c.code), c.name) << c.code;
        EXPECT_EQ(qp_oper_flags(c.code), c.flags) << c.code;
    }
    // Each predicate gets one code it accepts and one it refuses. Of the four codes only 42 is in
    // the table above, with flags 0x12.
    EXPECT_TRUE(qp_oper_where_ok(43));
    EXPECT_FALSE(qp_oper_where_ok(41));
    EXPECT_TRUE(qp_oper_having_ok(42));
    EXPECT_FALSE(qp_oper_having_ok(15));

    // Codes without meaning, inside and outside the table, trace the illegal condition.
    testing::internal::CaptureStderr();
    EXPECT_STREQ(qp_oper_name(19), "??");
    // 230 lies just past 229, the highest code in the table above.
    EXPECT_STREQ(qp_oper_name(230), "??");
    EXPECT_STREQ(qp_oper_name(-1), "??");
    EXPECT_EQ(qp_oper_flags(100000), 0);
    const std::string trace = testing::internal::GetCapturedStderr();
    // The match ends at the colon, so what follows it in the trace may change. One hit satisfies
    // the check for all four calls.
    EXPECT_NE(trace.find("Illegal condition at qp_oper.c:"), std::string::npos);
}

// Unpacks the node that make_sub_expr returns inside an operand. The record pointer is untyped, so
// the kind is checked before the cast.
QpSubexprNode *node_of(QpOperand *op) {
    EXPECT_NE(op, nullptr);
    EXPECT_EQ(op->kind, QP_SUBEXPR);
    return static_cast<QpSubexprNode *>(op->value.record);
}

TEST_F(OperTest, SubExpressionTypes) {
    struct Case {
        QpOperand *left;
        QpOperand *right;
        int oper;
        int type;
        std::vector<std::string> errors;
    };
    // Expected node types: 2 for strings, 3 for numbers, 4 for an untyped left side, 1 after a
    // failed operation. The numbers inside the messages are a different numbering, where 3 stands
    // for STRING and 2 for NUMBER. Mixed sides and a wrong operand type are reported separately,
    // so "a" + 1 gives two texts in that order, while "a" * "b" gives one. A subscript on mixed
    // sides is reported too, yet keeps the left type 2.
    const Case cases[] = {
        {str("a"), str("b"), QP_OP_CONCAT, 2, {}},
        {lng(1), dbl(2.5), QP_OP_ADD, 3, {}},
        {lng(1),
         lng(2),
         QP_OP_CONCAT,
         1,
         {"Type incompatibility for string operation (type 3 expected [STRING])"}},
        {str("a"),
         lng(1),
         QP_OP_ADD,
         1,
         {"Type incompatibility: [STRING] and [NUMBER]",
          "Type incompatibility for numeric operation (type 2 expected [NUMBER])"}},
        {str("a"),
         str("b"),
         QP_OP_MUL,
         1,
         {"Type incompatibility for numeric operation (type 2 expected [NUMBER])"}},
        // An untyped side matches anything; the expression has the left side's type.
        {qp_new_operand(QP_SET), lng(2), QP_OP_SUB, 4, {}},
        {lng(2), qp_new_operand(QP_SET), QP_OP_DIV, 3, {}},
        {str("x"), lng(1), QP_OP_SUBSCRIPT, 2, {"Type incompatibility: [STRING] and [NUMBER]"}},
        {lng(7), nullptr, QP_OP_PAREN, 3, {}},
        {lng(1), lng(2), 149, 1, {"Undefined operator 149 in make_sub_expr\n"}},
        {lng(1), lng(2), 159, 1, {"Undefined operator 159 in make_sub_expr\n"}},
    };
    for (const Case &c : cases) {
        reports().clear();
        QpOperand *op = make_sub_expr(c.left, c.right, c.oper);
        QpSubexprNode *n = node_of(op);
        EXPECT_EQ(n->type, c.type) << c.oper;
        EXPECT_EQ(n->oper, static_cast<uint8_t>(c.oper));
        EXPECT_EQ(report_texts(), c.errors) << c.oper;
    }
    // No constant folding: 1 + 2 stays a node over both literals.
    QpOperand *l = lng(1), *r = lng(2);
    // Comparing pointers shows that the node refers to the very operands passed in, not to copies.
    QpSubexprNode *n = node_of(make_sub_expr(l, r, QP_OP_ADD));
    EXPECT_EQ(n->operands[0], l);
    EXPECT_EQ(n->operands[1], r);
    // The type of a nested expression is the type stored in its node.
    QpSubexprNode *outer = node_of(
        make_sub_expr(make_sub_expr(str("a"), str("b"), QP_OP_CONCAT), str("c"), QP_OP_CONCAT));
    EXPECT_EQ(outer->type, 2);
}

TEST_F(OperTest, NodeHelpers) {
    QpcCondNode *a = qp_new_leaf(lng(1), QP_OP_EQ, lng(1));
    QpcCondNode *b = qp_new_leaf(lng(2), QP_OP_EQ, lng(2));
    QpcCondNode *c = qp_new_leaf(lng(3), QP_OP_EQ, lng(3));
    QpcCondNode *inner = chain(QPC_NODE_OR, {b, c});
    QpcCondNode *top = chain(QPC_NODE_AND, {a, group(inner)});
    qp_link_condition_parents(top, nullptr);
    // A predicate's parent is the node that follows in its chain: the group for a, and c for b.
    // Nothing follows c at either level, so its parent is nullptr.
    EXPECT_EQ(a->predicate->parent, a->next);
    EXPECT_EQ(b->predicate->parent, c);
    EXPECT_EQ(c->predicate->parent, nullptr);

    QpcCondNode *wrapped = qp_wrap_in_and_group(a, 1);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->kind, QPC_NODE_AND);
    // The group holds a new node that shares a's predicate. Its next is nullptr although a->next
    // still leads to the OR group, so the rest of the old chain is not pulled in.
    EXPECT_NE(wrapped->chain, a);
    EXPECT_EQ(wrapped->chain->predicate, a->predicate);
    EXPECT_EQ(wrapped->chain->next, nullptr);
    EXPECT_EQ(qp_new_endq_condition()->predicate->oper, QP_OP_END_QUERY);
    EXPECT_NE(a->id, b->id);
}

}  // namespace
