// TEXT_CONTENT: the multi-line text the system keeps under a text number, in one language, for
// one company (table "zttxt010"); the company-variable form takes the company from the
// company-number parameter until a company cloner fixes it. And the pass-through function, which
// only a driver can evaluate.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

class SQLRSSCTextContent : public SQLRSSCValueExpr {
  public:
    // Owns both expressions (the language is a one-character string constant); company 0 to 999.
    SQLRSSCTextContent(SQLRSSCValueExpr *textNumber, SQLRSSCValueExpr *language, int company)
        : textNumber_(textNumber),
          language_(language),
          company_(company),
          attachValue_(0),
          textNumberStore_(nullptr),
          languageStore_(nullptr) {}
    ~SQLRSSCTextContent() override;
    const char *ClassName() const override { return "SQLRSSCTextContent"; }
    // The text number, the language, then VisitTextContent.
    void Accept(SQLVisitor *visitor) override;
    // Only the same object.
    int Equals(SQLRSSCValueExpr *other) override { return other == this; }
    // "TextContent(" number ", " language ", " company ")".
    void Print() override;
    // Clones of both expressions, the same company.
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    // The company-variable form shares the messages of this class.
    void createQPoperand() override;
    void createNatValueExpr() override;

    int GetCompany() const { return company_; }
    int GetAttachValue() const { return attachValue_; }
    // Set by the attach pass (the session value) and the detach pass (0).
    void SetAttachValue(int value) { attachValue_ = value; }

  protected:
    SQLRSSCValueExpr *textNumber_;
    SQLRSSCValueExpr *language_;
    int32_t company_;
    int32_t attachValue_;
    SQLValueStore *textNumberStore_;
    SQLValueStore *languageStore_;
    SQLValueStore value_;
};

class SQLRSSCCompnrVariableTextContent : public SQLRSSCTextContent {
  public:
    // The company comes from the parameter (not owned); company 0 until a clone fixes it.
    SQLRSSCCompnrVariableTextContent(SQLRSSCValueExpr *textNumber, SQLRSSCValueExpr *language,
                                     SQLParameter *parameter)
        : SQLRSSCTextContent(textNumber, language, 0), parameter_(parameter) {}
    // "CompnrVariableTextContent(" number ", " language ", " parameter ")".
    void Print() override;
    // With the parameter in the context: a plain text content for the parameter's company,
    // mapped through the company mapping of "zttxt010"; otherwise a company-variable copy.
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    SQLParameter *GetParameter() const { return parameter_; }

  private:
    SQLParameter *parameter_;
};

class SQLRSSCPTFunc : public SQLRSSCValueExpr {
  public:
    // Copies the name; owns the argument list and its expressions.
    SQLRSSCPTFunc(const char *name, pSQLRSSCValueExprList *arguments);
    ~SQLRSSCPTFunc() override;
    const char *ClassName() const override { return "SQLRSSCPTFunc"; }
    // Every argument, then VisitPTFunc.
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other == this; }
    // "PTFunc(" name "(" arguments separated by "," ")" ")".
    void Print() override;
    // No expression: a pass-through function is never cloned.
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override { return nullptr; }
    const char *GetName() const { return name_; }

  private:
    char *name_;
    pSQLRSSCValueExprList *arguments_;
};
