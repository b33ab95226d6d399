// The runtime operators: addition, subtraction, multiplication, division and remainder,
// concatenation and array indexing (one binary family: a result store and two owned operands),
// and SUBSTRING and TRIM, whose operands are held through counted references.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

class SQLRSSCBinaryOperator : public SQLRSSCValueExpr {
  public:
    // Owns both operands.
    SQLRSSCBinaryOperator(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right)
        : left_(left), right_(right), leftStore_(nullptr), rightStore_(nullptr) {}
    ~SQLRSSCBinaryOperator() override;
    // Left, right, then the class's visit.
    void Accept(SQLVisitor *visitor) override;
    // "<Label>(", a new line, the left and right dumps, ")".
    void Print() override;
    SQLRSSCValueExpr *GetLeft() const { return left_; }
    SQLRSSCValueExpr *GetRight() const { return right_; }

  protected:
    virtual const char *Label() const = 0;
    virtual void Visit(SQLVisitor *visitor) = 0;
    // Left equal to left and right equal to right (no commutation).
    int SameOperands(SQLRSSCBinaryOperator *other);
    // A new operator of the class over the given (cloned) operands.
    virtual SQLRSSCValueExpr *Make(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) = 0;
    // Clones left, then right, then makes a new node; on failure the clones are deleted.
    SQLRSSCValueExpr *CloneOperator(SQLCloneContext *context);

    SQLValueStore value_;
    SQLRSSCValueExpr *left_;
    SQLRSSCValueExpr *right_;
    SQLValueStore *leftStore_;
    SQLValueStore *rightStore_;
};

#define SQL_RSSC_BINARY_OPERATOR(Class, LabelText, VisitName)                                     \
    class Class : public SQLRSSCBinaryOperator {                                                  \
      public:                                                                                     \
        Class(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right)                                    \
            : SQLRSSCBinaryOperator(left, right) {}                                               \
        const char *ClassName() const override { return #Class; }                                 \
        int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAs##VisitName(this); } \
        int EqualsAs##VisitName(Class *other) override { return SameOperands(other); }            \
        SQLRSSCValueExpr *Clone(SQLCloneContext *context) override {                              \
            return CloneOperator(context);                                                        \
        }                                                                                         \
                                                                                                  \
      protected:                                                                                  \
        const char *Label() const override { return LabelText; }                                  \
        void Visit(SQLVisitor *visitor) override;                                                 \
        SQLRSSCValueExpr *Make(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) override {        \
            return new Class(left, right);                                                        \
        }                                                                                         \
    };

SQL_RSSC_BINARY_OPERATOR(SQLRSSCAdd, "Add", Add)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCSubtract, "Subtract", Subtract)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCMultiply, "Multiply", Multiply)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCDivide, "Divide", Divide)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCModulo, "Modulo", Modulo)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCConcatenate, "Concatenate", Concatenate)

#undef SQL_RSSC_BINARY_OPERATOR

// The array operand is the left one, the index the right one.
class SQLRSSCIndexing : public SQLRSSCBinaryOperator {
  public:
    SQLRSSCIndexing(SQLRSSCValueExpr *array, SQLRSSCValueExpr *index)
        : SQLRSSCBinaryOperator(array, index) {}
    const char *ClassName() const override { return "SQLRSSCIndexing"; }
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsIndexing(this); }
    int EqualsAsIndexing(SQLRSSCIndexing *other) override { return SameOperands(other); }
    int IsIndexing() override { return 1; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override { return CloneOperator(context); }

  protected:
    const char *Label() const override { return "Indexing"; }
    void Visit(SQLVisitor *visitor) override;
    SQLRSSCValueExpr *Make(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) override {
        return new SQLRSSCIndexing(left, right);
    }
};

class SQLRSSCSubstr : public SQLRSSCValueExpr {
  public:
    // Each present operand is held by a new counted reference; the length may be null.
    SQLRSSCSubstr(SQLRSSCValueExpr *source, SQLRSSCValueExpr *start, SQLRSSCValueExpr *length);
    const char *ClassName() const override { return "SQLRSSCSubstr"; }
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsSubstr(this); }
    // Equal source and start, and both lengths absent or both present and equal.
    int EqualsAsSubstr(SQLRSSCSubstr *other) override;
    // "Substr(", then "expr: ", "start: ", "length: " (or "length unspecified"), ")".
    void Print() override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  private:
    SQLValueStore value_;
    SQLRSSCValueExprRefPtr source_;
    SQLRSSCValueExprRefPtr start_;
    SQLRSSCValueExprRefPtr length_;
};

class SQLRSSCTrim : public SQLRSSCValueExpr {
  public:
    // Specification 0 LEADING, 1 TRAILING, 2 BOTH; the trim character may be null.
    SQLRSSCTrim(int spec, SQLRSSCValueExpr *character, SQLRSSCValueExpr *source);
    const char *ClassName() const override { return "SQLRSSCTrim"; }
    void Accept(SQLVisitor *visitor) override;
    // Only the same object.
    int Equals(SQLRSSCValueExpr *other) override { return other == this; }
    // "Trim(", then "spec: ", "character: " (or "character unspecified"), "source: ", ")"; a
    // specification outside 0 .. 2 stops with "Unknown trim spec %d".
    void Print() override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  private:
    SQLValueStore value_;
    int32_t spec_;
    SQLRSSCValueExprRefPtr character_;
    SQLRSSCValueExprRefPtr source_;
};
