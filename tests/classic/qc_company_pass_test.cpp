// The company-number specification of a table, evaluated at an execution, on malformed operands:
// each is refused with its message and fails the determination, never read through a null text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/plan/qc_company_pass.h"
#include "classic/model/qc_error.h"
#include "classic/model/qp_tree.h"

namespace {

std::vector<std::string> &Errors() {
    static std::vector<std::string> errors;
    return errors;
}

int RecordError(int32_t, const char *text) {
    Errors().emplace_back(text);
    return 0;
}

class CompanySpecification : public ::testing::Test {
  protected:
    void SetUp() override {
        Errors().clear();
        previous_ = qc_set_error_function(RecordError);
        query_.company = 1;
        table_.name = name_;
        spec_.kind = QP_COMPNR_OPER;
        spec_.value.record = &oper_;
        oper_.kind = 2;
        table_.compnr_spec = &spec_;
    }
    void TearDown() override { qc_set_error_function(previous_); }

    // The determination's result and the messages it reported.
    std::string Determine() {
        const int r = qc_determine_compnr_driver(&table_, &query_, nullptr);
        std::string out = std::to_string(r);
        for (const std::string &e : Errors()) out += " | " + e;
        return out;
    }

    qc_error_fn previous_ = nullptr;
    char name_[9] = "tccom005";
    QpcQuery query_{};
    QpcTable table_{};
    QpOperand spec_{};
    QpCompnrOper oper_{};
};

// Company texts: a missing text reads as an empty one; a malformed one is named in the message.
TEST_F(CompanySpecification, AMalformedCompanyTextIsAFormatError) {
    char empty[] = "", short_number[] = "001,2", separator[] = "001;002";
    const struct {
        char *text;
        const char *expected;
    } cases[] = {
        {nullptr, "-1 | Incorrect format for companynr specification: ''"},
        {empty, "-1 | Incorrect format for companynr specification: ''"},
        {short_number, "-1 | Incorrect format for companynr specification: '001,2'"},
        {separator, "-1 | Incorrect format for companynr specification: '001;002'"},
    };
    for (const auto &c : cases) {
        Errors().clear();
        QpOperand text{};
        text.kind = QP_STRING;
        text.value.str = c.text;
        oper_.value = &text;
        EXPECT_EQ(Determine(), c.expected) << (c.text != nullptr ? c.text : "(no text)");
    }
}

// A specification whose operand is not a company-number record, or a record without a value, is
// an inconsistency of the plan: refused with the operand's kind (0 without a value).
TEST_F(CompanySpecification, AMalformedOperandIsRefused) {
    QpOperand number{};
    number.kind = QP_LONG;
    number.value.lng = 2;
    table_.compnr_spec = &number;
    EXPECT_EQ(Determine(), "-1 | Unexpected type " + std::to_string(QP_LONG) + " for compnr_oper");
    Errors().clear();
    table_.compnr_spec = &spec_;
    oper_.value = nullptr;
    EXPECT_EQ(Determine(), "-1 | Unexpected type 0 for compnr_oper");
}

}  // namespace
