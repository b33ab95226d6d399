// The role-condition parser and its scanner: the conditions they build over the columns of one
// table (precedence, literals, quoting, multi-language columns), the errors of bad texts, long
// tokens, and nesting deeper than the parser's stacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLRoleCondition.h"
#include "dbclient/c_role_scanner.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "support/dd_fixture.h"

namespace {

std::string Expr(SQLVTSCValueExpr *e);

// A compact text of a condition: and(...), or(...), not(...), and comparisons as
// "<left> <operator> <right>" (each row holds one expression).
std::string Cond(SQLVTSCSearchCond *c) {
    auto list = [](const char *name, pSQLVTSCSearchCondList *operands) {
        std::string text = std::string(name) + "(";
        bool first = true;
        for (int more = operands->First(); more; more = operands->Next()) {
            text += (first ? "" : ", ") + Cond(*operands->Current());
            first = false;
        }
        return text + ")";
    };
    if (auto *a = dynamic_cast<SQLVTSCAnd *>(c)) return list("and", a->GetOperands());
    if (auto *o = dynamic_cast<SQLVTSCOr *>(c)) return list("or", o->GetOperands());
    if (auto *n = dynamic_cast<SQLVTSCNot *>(c)) return "not(" + Cond(n->GetOperand()) + ")";
    if (auto *k = dynamic_cast<SQLVTSCComparison *>(c)) {
        EXPECT_EQ(k->GetLeft()->GetKind(), SQL_ROW_GENERIC);
        EXPECT_EQ(k->GetLeft()->Count(), 1);
        EXPECT_EQ(k->GetRight()->Count(), 1);
        return Expr(k->GetLeft()->ValueAt(0)) + " " +
               SQLVTSCComparison::OperatorText(k->GetOperator()) + " " +
               Expr(k->GetRight()->ValueAt(0));
    }
    return "?";
}

// Columns by name, literals as written (strings in single quotes), operators as
// "(<left> <symbol> <right>)", ML_ONE_LANG as "lang(<column>)".
std::string Expr(SQLVTSCValueExpr *e) {
    if (auto *c = dynamic_cast<SQLVTSCColumnRef *>(e)) {
        EXPECT_EQ(c->GetLevel(), 0);
        return c->GetDescriptor().GetName();
    }
    if (auto *i = dynamic_cast<SQLVTSCIntegerConst *>(e)) return std::to_string(i->GetValue());
    if (auto *r = dynamic_cast<SQLVTSCRealConst *>(e)) {
        char text[64];
        std::snprintf(text, sizeof text, "%gr", r->GetValue());
        return text;
    }
    if (auto *s = dynamic_cast<SQLVTSCStringConst *>(e))
        return "'" + std::string(s->GetText(), static_cast<size_t>(s->GetLength())) + "'";
    if (auto *d = dynamic_cast<SQLVTSCDyadicOperator *>(e))
        return "(" + Expr(d->GetLeft()) + " " + d->GetSymbol() + " " + Expr(d->GetRight()) + ")";
    if (auto *m = dynamic_cast<SQLVTSCMLOneLang *>(e))
        return "lang(" + Expr(m->GetArgument(0)) + ")";
    return "?";
}

class SqlRoleCondition : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { zdbtest::dd_sample_dictionary(); }
    void SetUp() override { table_ = std::make_unique<SQLVTTable>(SQLStrDup("tccom001"), nullptr); }

    // The condition of `text`, or the failure as "<SQLSTATE> <message>".
    std::string Parse(const std::string &text, int32_t *used = nullptr) {
        try {
            std::unique_ptr<SQLVTSCSearchCond> c(
                ParseRoleCondition(&language_, text.c_str(), table_.get(), used));
            return c != nullptr ? Cond(c.get()) : "null";
        } catch (const SQLExSyntaxError &e) {
            return std::string("statement error ") + e.SqlState();
        } catch (const SQLException &e) {
            EXPECT_EQ(e.NativeError(), 217) << text;
            return std::string(e.SqlState()) + " " + e.MessageText().Text();
        }
    }

    SQLParameter language_{ZSQL_INTEGER};
    std::unique_ptr<SQLVTTable> table_;
};

TEST_F(SqlRoleCondition, BuildsConditionsOverTheTable) {
    const struct {
        const char *text;
        const char *condition;
    } cases[] = {
        // AND binds tighter than OR; nested ANDs flatten into one.
        {"code = 'a' AND amount = 2 OR status = 3", "or(and(code = 'a', amount = 2), status = 3)"},
        {"code = 'a' or amount = 2 And status = 3", "or(code = 'a', and(amount = 2, status = 3))"},
        {"code = 'a' AND (amount = 2 AND status = 3)", "and(code = 'a', amount = 2, status = 3)"},
        {"(code = 'a' OR amount = 2) AND status = 3",
         "and(or(code = 'a', amount = 2), status = 3)"},
        // Arithmetic: * / \ before + - &, all to the left.
        {"amount * status - 5 >= 100", "((amount * status) - 5) >= 100"},
        {"status = 1 + 2 * 3", "status = (1 + (2 * 3))"},
        {"status = (1 + 2) * 3", "status = ((1 + 2) * 3)"},
        {"status = 1 - 2 - 3", "status = ((1 - 2) - 3)"},
        {"status = 8 / 4 \\ 3", "status = ((8 / 4) \\ 3)"},
        {"name = code & name", "name = (code & name)"},
        // The six comparisons.
        {"status <> 1", "status <> 1"},
        {"status != 1", "status <> 1"},
        {"status < 1", "status < 1"},
        {"status > 1", "status > 1"},
        {"status <= 1", "status <= 1"},
        {"status >= 1", "status >= 1"},
        // Literals: a minus belongs to a number; quotes doubled inside; double quotes make a
        // string, not a name.
        {"status = -5", "status = -5"},
        {"status - -5 = 2147483647", "(status - -5) = 2147483647"},
        {"status = -2147483647", "status = -2147483647"},
        {"name = 'O''Brien'", "name = 'O'Brien'"},
        {"name = \"x\"", "name = 'x'"},
        {"name = \"say \"\"hi\"\"\"", "name = 'say \"hi\"'"},
        {"name = ''", "name = ''"},
        {"amount = 1.5", "amount = 1.5r"},
        {"amount = -.5e1", "amount = -5r"},
        {"amount = 2.E-1", "amount = 0.2r"},
        // Blanks, tabs and line feeds separate tokens.
        {"\tstatus\n=\n\n1 ", "status = 1"},
    };
    for (const auto &c : cases) EXPECT_EQ(Parse(c.text), c.condition) << c.text;
}

TEST_F(SqlRoleCondition, RefusesBadTexts) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"", "QR000 Unexpected end of condition"},
        {"  \n ", "QR000 Unexpected end of condition"},
        {"status =", "QR000 Unexpected end of condition"},
        {"status = 1 AND", "QR000 Unexpected end of condition"},
        {"(status = 1", "QR000 Unexpected end of condition"},
        {"status", "QR000 Unexpected end of condition"},
        // A minus before a column is no subtraction.
        {"status = - amount", "QR000 Unexpected token 'amount'"},
        {"-status = 1", "QR000 Unexpected token 'status'"},
        {"status = 1)", "QR000 Unexpected token ')'"},
        {"status = 1 = 2", "QR000 Unexpected token '='"},
        {"status = 1 amount = 2", "QR000 Unexpected token 'amount'"},
        {"status % 2 = 1", "QR000 Unexpected token '%'"},
        {"status = 1\r\n", "QR000 Unexpected token '\r'"},
        {"status ! 1", "QR000 Unexpected token '!'"},
        // Longest match: 5E3 is 5 and a name, 12.34.5 two reals, ANDx a name.
        {"status = 5E3", "QR000 Unexpected token 'E3'"},
        {"amount = 12.34.5", "QR000 Unexpected token '.5'"},
        {"amount = 1 ANDx = 2", "QR000 Unexpected token 'ANDx'"},
        // A quote that is not closed on its line starts no string.
        {"name = 'abc", "QR000 Unexpected token '''"},
        {"name = 'ab''", "QR000 Unexpected token '''"},
        {"name = 'a\nb'", "QR000 Unexpected token '''"},
        {"name = 'x' '", "QR000 Unexpected token '''"},
        // Numbers out of range.
        {"status = 2147483648", "QR001 Integer literal 2147483648 is out of range"},
        {"status = -2147483648", "QR001 Integer literal 2147483648 is out of range"},
        {"status = 99999999999999999999999",
         "QR001 Integer literal 99999999999999999999999 is out of range"},
        {"amount = 1.0e999", "QR001 Real literal 1.0e999 is out of range"},
        // Names that are no columns of the table.
        {"nosuch = 1", "QR002 Table tccom001 has no column 'nosuch'"},
        {"status = 1 OR STATUS = 2", "QR002 Table tccom001 has no column 'STATUS'"},
        {"tccom001.code = 'a'", "QR002 Table tccom001 has no column 'tccom001.code'"},
        {"ANDx = 1", "QR002 Table tccom001 has no column 'ANDx'"},
        // NOT is no word of the language: a name like any other.
        {"status = 1 AND NOT amount = 2", "QR002 Table tccom001 has no column 'NOT'"},
    };
    for (const auto &c : cases) EXPECT_EQ(Parse(c.text), c.error) << c.text;
}

TEST_F(SqlRoleCondition, MultiLanguageColumnsAreReadInTheDataLanguage) {
    int32_t used = 0;
    EXPECT_EQ(Parse("name = 'x' AND status = 1", &used), "and(name = 'x', status = 1)");
    EXPECT_EQ(used, 0);
    std::unique_ptr<SQLVTSCSearchCond> c(
        ParseRoleCondition(&language_, "descr = 'x'", table_.get(), &used));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(Cond(c.get()), "lang(descr) = 'x'");
    auto *wrapper = dynamic_cast<SQLVTSCMLOneLang *>(
        static_cast<SQLVTSCComparison *>(c.get())->GetLeft()->ValueAt(0));
    ASSERT_NE(wrapper, nullptr);
    auto *language = dynamic_cast<SQLVTSCParameterRef *>(wrapper->GetLanguage());
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->GetParameter(), &language_);
    // Without a place for the mark the column is still wrapped.
    EXPECT_EQ(Parse("descr <> 'y'"), "lang(descr) <> 'y'");
    // A failed parse leaves what it made behind it (checked by the sanitizer build).
    EXPECT_EQ(Parse("descr = 'x' AND nosuch = 1", &used),
              "QR002 Table tccom001 has no column 'nosuch'");
}

TEST_F(SqlRoleCondition, LongTokensHaveNoBound) {
    // Quoted strings far beyond any fixed buffer, with doubled quotes spread through them.
    std::string body, expected;
    for (int i = 0; i < 20000; ++i) {
        body += (i % 1000 == 0) ? "''" : "abcd";
        expected += (i % 1000 == 0) ? "'" : "abcd";
    }
    std::unique_ptr<SQLVTSCSearchCond> c(
        ParseRoleCondition(&language_, ("name = '" + body + "'").c_str(), table_.get(), nullptr));
    ASSERT_NE(c, nullptr);
    auto *text = dynamic_cast<SQLVTSCStringConst *>(
        static_cast<SQLVTSCComparison *>(c.get())->GetRight()->ValueAt(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->GetText(), static_cast<size_t>(text->GetLength())), expected);
    // A long name is named whole in the error.
    const std::string name(70000, 'q');
    EXPECT_EQ(Parse(name + " = 1"), "QR002 Table tccom001 has no column '" + name + "'");
}

TEST_F(SqlRoleCondition, NestingBeyondTheStacksGivesNoCondition) {
    // Every parenthesis takes a stack entry: 5000 fit in the 10,000 entries, 12,000 do not.
    EXPECT_EQ(Parse(std::string(5000, '(') + "status = 1" + std::string(5000, ')')), "status = 1");
    EXPECT_EQ(Parse(std::string(12000, '(') + "status = 1" + std::string(12000, ')')), "null");
    // Operators nested 999 deep on both sides of an AND parse (the AND is the 1,000th); 1,001
    // fail at the token after them.
    const auto nested = [](int n) {
        std::string sum = "1";
        for (int i = 0; i < n; ++i) sum = "(" + sum + " + 1)";
        return sum;
    };
    std::unique_ptr<SQLVTSCSearchCond> c(ParseRoleCondition(
        &language_, ("status = " + nested(999) + " AND " + nested(999) + " = 1000").c_str(),
        table_.get(), nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(dynamic_cast<SQLVTSCAnd *>(c.get()), nullptr);
    EXPECT_EQ(Parse("status = " + nested(1001)), "QR000 Unexpected token ')'");
}

// An AND or OR chain grows in place (linear in its length) and counts against the 1,000-operator
// bound like any operator, the parts of its operands included; the bound is reported as a syntax
// error at the token where the parser stopped, so that no later walk of the condition goes deep
// (200,000 added terms once overflowed the stack). A chain written as a balanced tree of
// parentheses stays shallow however long, and is flattened into one connective.
TEST_F(SqlRoleCondition, ChainsAndNestsAreBoundedAtAThousandOperators) {
    const auto chain = [](int terms, const std::string &term, const std::string &op) {
        std::string text = term;
        for (int i = 1; i < terms; ++i) text += op + term;
        return text;
    };
    const struct {
        std::string text;
        std::string outcome;  // the condition's top as Cond writes it, cut after 16 bytes
    } cases[] = {
        {chain(1001, "status = 1", " AND "), "and(status = 1, "},
        {chain(1001, "status = 1", " or "), "or(status = 1, s"},
        {chain(1002, "status = 1", " AND "), "QR000 Unexpected end of condition"},
        {chain(1002, "status = 1", " AND ") + " OR status = 2", "QR000 Unexpected token 'OR'"},
        {chain(200000, "status = 1", " AND "), "QR000 Unexpected token 'AND'"},
        {"status = " + chain(1001, "1", " + "), "status = ((((((("},
        // (The parser reduces a product before it reads on: it stops at the last operand.)
        {"status = " + chain(1002, "1", " * "), "QR000 Unexpected token '1'"},
        {"status = " + chain(200000, "1", " + ") + " AND status = 1", "QR000 Unexpected token '+'"},
        // 600 additions under a chain of 401 ANDs: 1,001 operators deep.
        {"status = " + chain(601, "1", " + ") + " AND " + chain(401, "status = 1", " AND "),
         "QR000 Unexpected end of condition"},
        {"status = " + chain(600, "1", " + ") + " AND " + chain(401, "status = 1", " AND "),
         "and(status = ((("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const std::string outcome = Parse(c.text);
        EXPECT_EQ(outcome.rfind("QR", 0) == 0 ? outcome : outcome.substr(0, 16), c.outcome);
    }
    // 8,192 terms as a balanced tree of parentheses: one AND of all of them, in written order.
    std::vector<std::string> level;
    for (int i = 0; i < 8192; ++i) level.push_back("status = " + std::to_string(i));
    while (level.size() > 1) {
        std::vector<std::string> up;
        for (size_t i = 0; i < level.size(); i += 2)
            up.push_back("(" + level[i] + " AND " + level[i + 1] + ")");
        level.swap(up);
    }
    std::unique_ptr<SQLVTSCSearchCond> tree(
        ParseRoleCondition(&language_, level[0].c_str(), table_.get(), nullptr));
    auto *all = dynamic_cast<SQLVTSCAnd *>(tree.get());
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->GetOperands()->Count(), 8192);
    int expected = 0;
    for (int more = all->GetOperands()->First(); more; more = all->GetOperands()->Next())
        EXPECT_EQ(Cond(*all->GetOperands()->Current()), "status = " + std::to_string(expected++));
}

TEST(SqlRoleScanner, TokensAndLines) {
    SQLRoleScanner s;
    ASSERT_EQ(SQLRoleScannerStart(&s,
                                  "a_1$.b\tAnD oR\n&*\\=>>=(<<=-<>!=+)/'x''y'\"z\"7 1.5e+2 .5"
                                  "\n\r%"),
              1);
    const struct {
        int code;
        const char *text;
    } expected[] = {
        {SQL_ROLE_IDENTIFIER, "a_1$.b"},
        {SQL_ROLE_AND, "AnD"},
        {SQL_ROLE_OR, "oR"},
        {SQL_ROLE_CONCAT, "&"},
        {SQL_ROLE_MULTIPLY, "*"},
        {SQL_ROLE_MODULO, "\\"},
        {SQL_ROLE_EQUAL, "="},
        {SQL_ROLE_GREATER, ">"},
        {SQL_ROLE_GREATER_OR_EQUAL, ">="},
        {SQL_ROLE_LEFT_PAREN, "("},
        {SQL_ROLE_LESS, "<"},
        {SQL_ROLE_LESS_OR_EQUAL, "<="},
        {SQL_ROLE_MINUS, "-"},
        {SQL_ROLE_NOT_EQUAL, "<>"},
        {SQL_ROLE_NOT_EQUAL, "!="},
        {SQL_ROLE_PLUS, "+"},
        {SQL_ROLE_RIGHT_PAREN, ")"},
        {SQL_ROLE_DIVIDE, "/"},
        {SQL_ROLE_STRING, "'x''y'"},
        {SQL_ROLE_STRING, "\"z\""},
        {SQL_ROLE_INTEGER, "7"},
        {SQL_ROLE_REAL, "1.5e+2"},
        {SQL_ROLE_REAL, ".5"},
        {'\r', "\r"},
        {'%', "%"},
        {0, ""},
        {0, ""},
    };
    for (const auto &e : expected) {
        const int code = SQLRoleScannerNext(&s);
        EXPECT_EQ(code, e.code) << e.text;
        EXPECT_EQ(std::string(s.text + s.tokenStart, s.tokenLength), e.text);
    }
    EXPECT_EQ(s.line, 3);
}

}  // namespace
