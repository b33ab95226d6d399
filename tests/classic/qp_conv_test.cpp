// Type mapping and value conversion of the classic engine.
#include "classic/run/qp_conv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "zdb_numbers.h"

using namespace classictest;

namespace {

class ConvTest : public ClassicTest {
  protected:
    // A column of a made-up table with the given dictionary type.
    QpOperand *column(int type, const char *name, uint16_t flags = 0, dd_domain *domain = nullptr) {
        auto *c = static_cast<dd_column *>(qp_alloc(sizeof(dd_column)));
        c->type = static_cast<uint8_t>(type);
        c->flags = flags;
        c->domain = domain;
        std::snprintf(c->full_name, sizeof c->full_name, "tccom001.%s", name);
        auto *use = static_cast<QpcColUse *>(qp_alloc(sizeof(QpcColUse)));
        use->column = c;
        return record_operand(QPC_COL, use);
    }
    QpOperand *hostvar(QpcHostvarEntry *h) { return record_operand(QPC_HOSTVAR, h); }
    QpOperand *subscript(QpOperand *op, QpOperand *first, QpOperand *second, QpOperand *size) {
        QpOperand *e = make_sub_expr(op, nullptr, QP_OP_SUBSCRIPT);
        auto *n = static_cast<QpSubexprNode *>(e->value.record);
        n->operands[1] = first;
        n->operands[2] = second;
        n->operands[3] = size;
        return e;
    }
};

TEST_F(ConvTest, DictionaryTypes) {
    struct Case {
        int type, kind, detail;
    };
    const Case cases[] = {{1, 34, 6}, {2, 34, 6},  {3, 34, 6},  {4, 35, 7},
                          {5, 35, 7}, {6, 33, 9},  {7, 34, 6},  {8, 34, 6},
                          {9, 34, 6}, {10, 34, 6}, {11, 34, 6}, {12, 34, 6},
                          {13, 0, 5}, {14, 33, 8}, {0, 0, 1},   {15, 0, 1}};
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        EXPECT_EQ(zdbtype_to_qpctype(c.type), c.kind) << c.type;
        EXPECT_EQ(qc_dd_type_detail(c.type), c.detail) << c.type;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Undefined type 13 in zdbtype_to_qpctype\n"), std::string::npos);
    EXPECT_NE(err.find("Illegal condition at qp_conv.c:"), std::string::npos);
    EXPECT_EQ(qp_type_class(6), 3);
    EXPECT_EQ(qp_type_class(9), 2);
    EXPECT_EQ(qp_type_class(5), 5);
    EXPECT_STREQ(qp_type_name(5), "[COMBINED]");
    EXPECT_STREQ(qp_type_name(6), "??");
}

TEST_F(ConvTest, OperandTypeDetails) {
    QpcHostvarEntry untyped{}, typed{};
    typed.declared_type = 2;
    QpcFunction count{}, max{};
    count.function = 2;
    max.function = 4;
    max.column = static_cast<QpcColUse *>(column(4, "rate")->value.record)->column;
    struct Case {
        QpOperand *operand;
        int detail;
    };
    const Case cases[] = {
        {nullptr, 4},
        {qp_new_operand(QP_SET), 4},
        {qp_new_operand(QPC_SUBQUERY), 4},
        {str("x"), 8},
        {lng(1), 6},
        {qp_new_operand(QP_ENUM), 6},
        {qp_new_operand(QPC_COMPNR_TBL), 6},
        {dbl(1), 7},
        {make_sub_expr(str("a"), str("b"), QP_OP_CONCAT), 2},
        {record_operand(QPC_HAVING, &count), 6},
        {record_operand(QPC_HAVING, &max), 7},
        {column(14, "text"), 8},
        {hostvar(&untyped), 4},
        {hostvar(&typed), 2},
        {combined({lng(1)}), 5},
        {qp_new_operand(QPC_COMB_COL), 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_qp_type_detail(c.operand), c.detail) << (c.operand ? c.operand->kind : -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_qp_type_detail(qp_new_operand(QPC_DB_VIEW)), 4);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Unexpected type 51 in get_qp_type_detail()\n"),
        std::string::npos);
}

TEST_F(ConvTest, NumericValues) {
    EXPECT_EQ(get_long_value(dbl(-2.7)), -2);
    EXPECT_EQ(get_long_value(dbl(2.7)), 2);
    EXPECT_EQ(get_long_value(lng(-5)), -5);
    EXPECT_EQ(get_long_value(dbl(1e300)), LONG_MAX);
    int digits = 0;
    EXPECT_EQ(get_dbl_value(lng(3), &digits), 3.0);
    EXPECT_EQ(digits, 6);
    EXPECT_EQ(get_dbl_value(dbl(1.25, 2), &digits), 1.25);
    EXPECT_EQ(digits, 2);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(get_long_value(str("1")), -1);
    EXPECT_EQ(get_dbl_value(str("1"), nullptr), -1.0);
    EXPECT_EQ(report_texts(), (std::vector<std::string>{"Illegal type 33 for get_long_value",
                                                        "Illegal type 33 for get_dbl_value"}));

    struct Case {
        int digits;
        double a, b;
        int result;
    };
    const Case cases[] = {{2, 1.004, 1.0, 0},     {2, 1.006, 1.0, 1}, {2, 0.996, 1.0, 0},
                          {2, 0.99, 1.0, -1},     {0, 2.4, 2.0, 0},   {-1, 1.0000004, 1.0, 0},
                          {-1, 1.000001, 1.0, 1}, {6, -1.0, 1.0, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(qp_compare_doubles(c.digits, c.a, c.b), c.result) << c.digits << " " << c.a;
}

TEST_F(ConvTest, OperandPairs) {
    // A host variable takes the type of what it meets first; a number afterwards conflicts.
    QpcHostvarEntry h{};
    h.declared_type = 4;
    EXPECT_EQ(qp_check_operand_types(hostvar(&h), column(6, "name"), 1), 1);
    EXPECT_EQ(h.declared_type, 2);
    EXPECT_EQ(qp_check_operand_types(hostvar(&h), lng(1), 1), 0);
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{"Type incompatibility: [NUMBER] and [STRING]"});

    reports().clear();
    EXPECT_EQ(qp_check_operand_types(combined({lng(1), str("a")}), combined({lng(2), str("b")}), 1),
              1);
    EXPECT_EQ(qp_check_operand_types(combined({lng(1), str("a")}), combined({lng(2)}), 1), 1);
    EXPECT_EQ(qp_check_operand_types(combined({lng(1), str("a")}), combined({lng(2), lng(3)}), 1),
              0);
    EXPECT_EQ(qp_check_operand_types(combined({lng(1)}), lng(1), 1), 0);
    EXPECT_EQ(qp_check_operand_types(lng(1), combined({lng(1)}), 0), 0);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{"Type incompatibility: [NUMBER] and [STRING]",
                                        "Type mismatch: combined and non-combined"}));

    // An expression is checked through its operands; a column of a type that cannot be compared
    // answers 0, with a message when asked for one (a predicate must never vanish unreported).
    reports().clear();
    EXPECT_EQ(qp_check_operand_types(make_sub_expr(lng(1), dbl(2), QP_OP_ADD), lng(3), 1), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_check_operand_types(column(0, "odd"), lng(1), 1), 0);
    EXPECT_EQ(qp_check_operand_types(lng(1), column(15, "raw"), 1), 0);
    EXPECT_EQ(qp_check_operand_types(column(15, "raw"), lng(1), 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{
                  "Column 'tccom001.odd' of type 0 can not be compared or assigned",
                  "Column 'tccom001.raw' of type 15 can not be compared or assigned"}));

    // Enumeration constants: checked against the column's domain, then plain longs.
    reports().clear();
    dd_domain stat{}, opts{};
    std::strcpy(stat.name, "tcstat");
    std::strcpy(opts.name, "tcopts");
    QpEnumConstant closed{&stat, 2, "tcstat.closed"};
    QpOperand *e = record_operand(QP_ENUM, &closed);
    EXPECT_EQ(qp_check_operand_types(column(11, "status", 0, &stat), e, 1), 1);
    EXPECT_EQ(e->kind, QP_LONG);
    EXPECT_EQ(e->value.lng, 2);
    QpOperand *e2 = record_operand(QP_ENUM, &closed);
    EXPECT_EQ(qp_check_operand_types(e2, column(12, "opts", 0, &opts), 1), 0);
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{"Incompatible domains tcstat and tcopts (column opts)\n"});
    QpOperand *e3 = record_operand(QP_ENUM, &closed);
    EXPECT_EQ(qp_check_operand_types(e3, lng(4), 1), 1);
    EXPECT_EQ(e3->kind, QP_LONG);
}

TEST_F(ConvTest, SubscriptsAndSubstrings) {
    QpOperand *name = column(6, "name");
    QpOperand *amount = column(5, "amount");
    QpOperand *nums = column(3, "nums", DD_COL_ARRAY);
    QpOperand *names = column(6, "names", DD_COL_ARRAY);
    struct Case {
        const char *what;
        QpOperand *expression;
        int type;
        const char *error;
    };
    const Case cases[] = {
        {"name(2)", subscript(name, lng(2), nullptr, nullptr), 2, nullptr},
        {"name(2;3)", subscript(name, lng(2), nullptr, lng(3)), 2, nullptr},
        {"'abc'(2)", subscript(str("abc"), lng(2), nullptr, nullptr), 2, nullptr},
        {"names(1,2)", subscript(names, lng(1), lng(2), nullptr), 2, nullptr},
        {"name(1,2)", subscript(name, lng(1), lng(2), nullptr), 0,
         "Subscript for non-array column (name) not allowed"},
        {"amount(1)", subscript(amount, lng(1), nullptr, nullptr), 0,
         "Subscript for non-array column (amount) not allowed"},
        {"amount(1;2)", subscript(amount, lng(1), nullptr, lng(2)), 0,
         "Substring for non-string column (amount) not allowed"},
        {"nums(1)", subscript(nums, lng(1), nullptr, nullptr), 6, nullptr},
        {"nums(1,2)", subscript(nums, lng(1), lng(2), nullptr), 0,
         "Substring for non-string column (nums) not allowed"},
        {"(1+2)(1)", subscript(make_sub_expr(lng(1), lng(2), QP_OP_ADD), lng(1), nullptr, nullptr),
         0, "Subscript for non-array column (-) not allowed"},
    };
    for (const Case &c : cases) {
        reports().clear();
        EXPECT_EQ(qc_check_subscript(static_cast<QpSubexprNode *>(c.expression->value.record)),
                  c.type)
            << c.what;
        EXPECT_EQ(report_texts(),
                  c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(ConvTest, StoredBytesToOperands) {
    const unsigned char byte[1] = {200};
    const unsigned char sht[2] = {0xFF, 0xFE};               // -2
    const unsigned char lng4[4] = {0xFF, 0xFF, 0xFF, 0xF9};  // -7
    unsigned char flt[4], dbl8[8];
    float_in(-2.5, flt);
    double_in(7.75, dbl8);
    const unsigned char text[4] = {'a', 'b', ' ', ' '};
    struct Case {
        int type;
        const unsigned char *bytes;
        int length;
        int natural_kind;  // 0: refused
        long as_long;      // for a long result
        double as_double;  // for a double result
        bool double_allowed;
    };
    const Case cases[] = {
        {1, byte, 1, 34, 200, 0, false}, {11, byte, 1, 34, 200, 0, false},
        {2, sht, 2, 34, -2, -2, true},   {3, lng4, 4, 34, -7, -7, true},
        {7, lng4, 4, 34, -7, -7, true},  {8, lng4, 4, 34, -7, -7, true},
        {9, lng4, 4, 34, -7, -7, true},  {10, lng4, 4, 34, -7, -7, true},
        {12, lng4, 4, 34, -7, -7, true}, {4, flt, 4, 35, -2, -2.5, true},
        {5, dbl8, 8, 35, 7, 7.75, true}, {6, text, 4, 33, 0, 0, false},
        {14, text, 4, 33, 0, 0, false},  {13, text, 4, 0, 0, 0, false},
        {0, text, 4, 0, 0, 0, false},    {15, text, 4, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        QpOperand op{};
        reports().clear();
        if (c.natural_kind == 0) {
            EXPECT_EQ(zdbcol_to_iqcol(0, c.length, &op, c.bytes, c.type, nullptr), -1);
            EXPECT_EQ(report_texts(),
                      std::vector<std::string>{"Converting dbs type " + std::to_string(c.type) +
                                               " to qp type 0 not allowed\n"});
            continue;
        }
        ASSERT_EQ(zdbcol_to_iqcol(0, c.length, &op, c.bytes, c.type, nullptr), 0);
        EXPECT_EQ(op.kind, c.natural_kind);
        if (op.kind == QP_LONG) {
            EXPECT_EQ(op.value.lng, c.as_long);
        } else if (op.kind == QP_DOUBLE) {
            EXPECT_EQ(op.value.dbl->value, c.as_double);
        } else {
            EXPECT_EQ(std::string(op.value.str), "ab  ");
        }
        const bool numeric = c.natural_kind != QP_STRING;
        EXPECT_EQ(zdbcol_to_iqcol(QP_LONG, c.length, &op, c.bytes, c.type, nullptr),
                  numeric ? 0 : -1);
        if (numeric) {
            EXPECT_EQ(op.kind, QP_LONG);
            EXPECT_EQ(op.value.lng, c.as_long);
        }
        EXPECT_EQ(zdbcol_to_iqcol(QP_DOUBLE, c.length, &op, c.bytes, c.type, nullptr),
                  c.double_allowed ? 0 : -1);
        if (c.double_allowed) {
            EXPECT_EQ(op.kind, QP_DOUBLE);
            EXPECT_EQ(op.value.dbl->value, c.as_double);
            EXPECT_EQ(op.value.dbl->digits, c.length);
            EXPECT_EQ(op.value.dbl->rounding, 1);
        }
    }
    // Caller's buffers are used; a column without a value is a null operand; a text of size 0
    // fails.
    QpOperand op{};
    QpDouble record{};
    ASSERT_EQ(zdbcol_to_iqcol(QP_DOUBLE, 3, &op, lng4, 3, &record), 0);
    EXPECT_EQ(op.value.dbl, &record);
    char buffer[5];
    ASSERT_EQ(zdbcol_to_iqcol(0, 4, &op, text, 6, buffer), 0);
    EXPECT_EQ(op.value.str, buffer);
    EXPECT_STREQ(buffer, "ab  ");
    for (int type = 1; type <= 14; ++type) {
        ASSERT_EQ(zdbcol_to_iqcol(0, 4, &op, nullptr, type, nullptr), 0);
        EXPECT_EQ(op.kind, QP_NULL_VALUE);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(zdbcol_to_iqcol(0, 0, &op, text, 14, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Size = 0 in zdbcol_to_iqcol\n");
}

TEST_F(ConvTest, AggregateFunctionCodes) {
    dd_column integer{}, floating{};
    integer.type = 3;
    floating.type = 5;
    struct Case {
        int function;
        const dd_column *column;
        int code;
    };
    const Case cases[] = {{2, nullptr, 7},  {3, &integer, 1},  {4, &floating, 2}, {5, &floating, 6},
                          {5, &integer, 5}, {6, &floating, 4}, {6, &integer, 3},  {7, nullptr, 10},
                          {0, &integer, 0}, {9, &integer, 0}};
    for (const Case &c : cases) EXPECT_EQ(qp_func_to_rds_func(c.function, c.column), c.code);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_func_to_rds_func(5, nullptr), 5);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition"), std::string::npos);
}

TEST_F(ConvTest, CompanyNumbersIntoAStore) {
    const QpRdsColumn lng_col = {RDS_LNG, RDS_VALUE, 0, 4, 0, 1};
    const QpRdsColumn sht_col = {RDS_SHT, RDS_VALUE, 0, 2, 0, 1};
    const QpRdsColumn str_col = {RDS_STR, RDS_VALUE, 0, 3, 0, 1};
    auto store = [&](const QpRdsColumn &c) {
        return rds_create(RDS_FIXED, query_.compile_group, c.size, c.size, 1, &c);
    };
    auto numbers = [](QpRds *s) {
        std::vector<long> out;
        unsigned char row[4];
        rds_rewind(s);
        while (rds_fetch_next(s, row) == 0) out.push_back(rds_get_long(&s->columns[0], row));
        return out;
    };
    QpRds *shorts = store(sht_col);
    const unsigned char seven[2] = {0, 7};
    ASSERT_EQ(rds_add_row(shorts, seven), 0);

    auto oper = [&](QpOperand *value, QpOperand *next) {
        auto *rec = static_cast<QpCompnrOper *>(qp_alloc(sizeof(QpCompnrOper)));
        rec->value = value;
        rec->kind = 2;
        rec->next = next;
        return record_operand(QP_COMPNR_OPER, rec);
    };
    QpRds *out = store(lng_col);
    QpOperand *list =
        oper(str("001,002"), oper(lng(5), oper(record_operand(QP_SET, shorts), nullptr)));
    ASSERT_EQ(qp_compnr_values(out, list), 0);
    EXPECT_EQ(numbers(out), (std::vector<long>{1, 2, 5, 7}));
    EXPECT_TRUE(reports().empty());

    struct Case {
        QpOperand *value;
        const char *error;
    };
    const Case cases[] = {
        {str("001,2"), "Incorrect format for companynr specification: '001,2'"},
        {str("001;002"), "Incorrect format for companynr specification: '001;002'"},
        {str("001,"), "Incorrect format for companynr specification: '001,'"},
        {str(""), "Incorrect format for companynr specification: ''"},
        {record_operand(QP_SET, store(str_col)), "Expected SetOfLONG for compnr\n"},
        {dbl(1.0), "Expected LONG for compnr, found type 35\n"},
    };
    for (const Case &c : cases) {
        reports().clear();
        EXPECT_EQ(qp_compnr_values(store(lng_col), oper(c.value, nullptr)), -1);
        EXPECT_EQ(report_texts(), std::vector<std::string>{c.error});
    }
}

TEST_F(ConvTest, IndexHints) {
    QpcHints hints{};
    QpcTable a{}, b{};
    const int first[] = {1, 2}, four[] = {1, 2, 3, 4}, five[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(qc_add_index_hint(&hints, &a, 2, first, 2), 0);
    EXPECT_EQ(hints.flags, 0x1);
    ASSERT_EQ(qc_add_index_hint(&hints, &b, 0, four, 4), 0);
    ASSERT_NE(hints.index_hints, nullptr);
    EXPECT_EQ(hints.index_hints->table, &a);
    EXPECT_EQ(hints.index_hints->direction, 2);
    EXPECT_EQ(hints.index_hints->count, 2);
    EXPECT_EQ(hints.index_hints->numbers[1], 2);
    ASSERT_NE(hints.index_hints->next, nullptr);
    EXPECT_EQ(hints.index_hints->next->table, &b);
    EXPECT_EQ(hints.index_hints->next->count, 4);
    EXPECT_EQ(qc_add_index_hint(&hints, &b, 0, five, 5), -1);
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Only 4 index hints allowed per table"});
}

}  // namespace
