// Dumps of classic operands and condition trees.
#include "classic/run/qp_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "classic/classic_test_support.h"

using namespace classictest;

namespace {

class DumpTest : public ClassicTest {
  protected:
    std::string dump(const QpOperand *op, int depth = 0) {
        testing::internal::CaptureStderr();
        qp_dump_operand(op, depth);
        return testing::internal::GetCapturedStderr();
    }
    QpOperand *column(QpcTable *t, const char *full_name) {
        auto *c = static_cast<dd_column *>(qp_alloc(sizeof(dd_column)));
        std::strcpy(c->full_name, full_name);
        auto *use = static_cast<QpcColUse *>(qp_alloc(sizeof(QpcColUse)));
        use->table = t;
        use->column = c;
        return record_operand(QPC_COL, use);
    }
};

TEST_F(DumpTest, OperandsByKind) {
    QpcTable t{};
    t.name = const_cast<char *>("cust");
    QpOperand *code = column(&t, "tccom001.code");
    QpOperand *searched = column(&t, "tccom001.name");
    auto *use = static_cast<QpcColUse *>(searched->value.record);
    use->search_set = 1;
    use->search_index = 2;
    use->search_mode = 3;
    use->search_equal = 1;
    QpcFunction max{};
    max.function = 4;
    max.column = use->column;
    QpcFunction count{};
    count.function = 2;
    QpcHostvarEntry h{};
    h.name = const_cast<char *>("h1");
    h.value_kind = QP_LONG;
    h.value.lng = 12;
    QpcHostvarEntry unset{};
    unset.name = const_cast<char *>("h2");
    auto *compnr = static_cast<QpCompnrOper *>(qp_alloc(sizeof(QpCompnrOper)));
    compnr->value = lng(3);
    auto *comb = static_cast<QpCombColumn *>(qp_alloc(sizeof(QpCombColumn)));
    comb->column = code;
    comb->elements = static_cast<QpOperandList *>(combined({lng(1)})->value.record);

    struct Case {
        QpOperand *operand;
        const char *text;
    };
    const Case cases[] = {
        {str("abc"), "'abc'\n"},
        {lng(-4), "'-4'\n"},
        {dbl(1.5, 2, 1), "'1.500000' (diga 2 rnd 1)\n"},
        {qp_new_operand(QP_NULL_VALUE), "NULL (unref)"},
        {code, "cust.code\n"},
        {searched, "cust.name [key 2 mode 3 eq 1]\n"},
        {record_operand(QPC_HAVING, &max), " MAX ( name )\n"},
        {record_operand(QPC_HAVING, &count), " COUNT ( * )\n"},
        {record_operand(QPC_HOSTVAR, &h), "Host var: 'h1' = '12'\n"},
        {record_operand(QPC_HOSTVAR, &unset), "Host var: 'h2' = (NIL)\n"},
        {record_operand(QPC_COMPNR_TBL, &t), "Compnr of cust\n"},
        {record_operand(QP_COMPNR_OPER, compnr), "CompnrSpec:   '3'\n"},
        {combined({lng(1), str("x")}), "Combined {\n(1)    '1'\n(2)    'x'\n}\n"},
        {combined({}), "NIL\n"},
        {record_operand(QPC_COMB_COL, comb),
         "CombColumn:    cust.code\nCombined {\n(1)    '1'\n}\n"},
        {make_sub_expr(lng(1), lng(2), QP_OP_ADD),
         "Sub expr: (type 3)\n Operand1:    '1'\n Operator: +\n Operand2:    '2'\n"},
        {make_sub_expr(lng(1), lng(2), QP_OP_RANGE),
         "Sub expr: (type 3)\n Operand1:    '1'\n Operator: AND\n Operand2:    '2'\n"},
        {record_operand(53, nullptr), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(dump(c.operand), c.text) << c.operand->kind;

    QpOperand *indexing = make_sub_expr(str("abc"), nullptr, QP_OP_SUBSCRIPT);
    static_cast<QpSubexprNode *>(indexing->value.record)->operands[1] = lng(2);
    static_cast<QpSubexprNode *>(indexing->value.record)->operands[3] = lng(1);
    EXPECT_EQ(dump(indexing),
              "Sub expr: (type 2)\n Operand1:    'abc'\nIndexing\nindex1:    '2'\n"
              "size:    '1'\n");

    // A subquery view: its header and the view at depth + 1 (an empty select part here).
    QpcSelPart sub{};
    char address[32], pointer[32];
    std::snprintf(address, sizeof address, "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&sub)));
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(&sub));
    EXPECT_EQ(dump(record_operand(QPC_SUBQ_VIEW, &sub)),
              std::string("SubQuery View of ") + address + "\n   Select list of " + pointer +
                  ":\n\n   Table list\n      (NIL)\n\n   Where Expression\n   Having "
                  "Expression\n   Order By\n   Group By\n\n");

    // Deep operands stop indenting at 129 blanks; unknown kinds are reported even without trace
    // flags, straight to the standard error stream.
    EXPECT_EQ(dump(lng(5), 2), "      '5'\n");
    EXPECT_EQ(dump(lng(5), 50), std::string(129, ' ') + "'5'\n");
    EXPECT_EQ(dump(record_operand(99, nullptr), 3), "Undefined operand type 99\n");
}

TEST_F(DumpTest, ConditionChains) {
    QpcCondNode *a = qp_new_leaf(lng(1), QP_OP_EQ, str("x"));
    QpcCondNode *b = qp_new_leaf(lng(2), QP_OP_NE, nullptr);
    QpcCondNode *end = qp_new_endq_condition();
    QpcCondNode *top = chain(QPC_NODE_AND, {group(chain(QPC_NODE_OR, {a, b})), end});
    qp_link_condition_parents(top, nullptr);
    top->restriction = 6;
    testing::internal::CaptureStderr();
    qp_dump_condition(top, 0, 0);
    const std::string text = testing::internal::GetCapturedStderr();
    const std::string expected =
        "[" + std::to_string(top->id) + "]  flag 01 cost 6 next_eval -1 next " +
        std::to_string(end->id) + "\n" + "   [" + std::to_string(a->id) +
        "]  flag 012 cost 0 next_eval " + std::to_string(b->id) + " next " + std::to_string(b->id) +
        "\n" +
        "      Operand1:          '1'\n"
        "      Operator: =\n"
        "      Operand2:          'x'\n"
        "   OR (012)\n"
        "   [" +
        std::to_string(b->id) + "]  flag 012 cost 0 next_eval " + std::to_string(end->id) +
        " next -1\n" +
        "      Operand1:          '2'\n"
        "      Operator: <>\n"
        "      Operand2:  --\n"
        "AND (01)\n"
        "[" +
        std::to_string(end->id) + "]  flag 011 cost 0 next_eval -1 next -1\n" +
        "   [1] End of Query\n";
    EXPECT_EQ(text, expected);

    testing::internal::CaptureStderr();
    qp_dump_condition(a, 2, 0);  // one node only
    const std::string one = testing::internal::GetCapturedStderr();
    EXPECT_EQ(one.find("OR"), std::string::npos);
    EXPECT_NE(one.find("Operator: =\n"), std::string::npos);

    testing::internal::CaptureStderr();
    qp_dump_rule('-');
    qp_dump_rule('=');
    qp_dump_rule('x');
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        std::string(48, '-') + "\n" + std::string(48, '=') + "\n" + std::string(48, '*') + "\n");
    EXPECT_STREQ(qp_output_function_name(6), "AVG(D)");
    EXPECT_STREQ(qp_output_function_name(8), "Unknown QP function");
    EXPECT_STREQ(qp_aggregate_name(7), "EXISTS");
}

TEST(PutExtvarTrace, ValuesByType) {
    const unsigned char be16[] = {0xFF, 0xFE};              // -2
    const unsigned char be32[] = {0x00, 0x01, 0x00, 0x02};  // 65538
    const unsigned char neg32[] = {0xFF, 0xFF, 0xFF, 0xFF};
    const float f = 1.5f;
    const double d = -2.25;
    const unsigned char byte[] = {200};
    const struct {
        int type;
        const void *value;
        int length;
        const char *trace;
    } cases[] = {
        {0, nullptr, 0, ""},
        {1, byte, 1, "200 "},
        {11, byte, 1, "200 "},
        {2, be16, 2, "   -2 "},
        {3, be32, 4, "  65538 "},
        {12, neg32, 4, "     -1 "},
        {4, &f, 4, "1.5000 "},
        {5, &d, 8, "-2.2500 "},
        {6, "abcdef", 3, "'abc' "},
        {14, "xy", 2, "'xy' "},
        {13, be32, 4, "Illegal type 13 in put_extvar\n"},
        {15, be32, 4, "Illegal type 15 in put_extvar\n"},
        {3, be32, 3, "Illegal length 3 for type 3 in put_extvar\n"},
        {6, nullptr, 2, "Illegal length 2 for type 6 in put_extvar\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        testing::internal::CaptureStderr();
        put_extvar(c.type, c.value, c.length);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.trace);
    }
}

}  // namespace
