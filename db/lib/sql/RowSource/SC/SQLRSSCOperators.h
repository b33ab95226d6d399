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
    // The operator's token, the left operand, the right operand.
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // Left pair + right pair + (0, 1); concatenation and indexing add (0, 10).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // Left, right, then the class's visit.
    void Accept(SQLVisitor *visitor) override;
    // Left, then right.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // Left's answer when it is 2, else left's and right's merged as nullabilities.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void Optimize() override;
    // Binds left and right and keeps their stores; returns the own store.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    // Left, then (unless left is NULL) right; a NULL operand gives NULL, otherwise the class
    // computes the value. An error leaves the result as it was.
    void Evaluate() override;
    void Reset() override;
    // Left and right replaced by their results; returns itself.
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
    // "<Label>(", a new line, the left and right dumps, ")".
    void Print() override;
    SQLRSSCValueExpr *GetLeft() const { return left_; }
    SQLRSSCValueExpr *GetRight() const { return right_; }

  protected:
    virtual const char *Label() const = 0;
    virtual void Visit(SQLVisitor *visitor) = 0;
    // The token that names the operator in a token string.
    virtual int TokenCode() const = 0;
    // The extra evaluation cost of the class.
    virtual double OwnCost() const { return 1; }
    // Computes the value from the two non-NULL operand stores into value_.
    virtual void Compute(const SQLValueStore &left, const SQLValueStore &right) = 0;
    // The result type from the operand types; an unexpected left type stops the process.
    virtual int ResultType(int left, int right) const = 0;
    // The descriptor of the arithmetic family: the result type, length 0, fixed length, depth 1,
    // the operands' merged nullability.
    void ArithmeticDescriptor(SQLColumnDescriptor *descriptor);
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

#define SQL_RSSC_BINARY_OPERATOR(Class, LabelText, VisitName, Cost, Token)                        \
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
        void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;                       \
                                                                                                  \
      protected:                                                                                  \
        const char *Label() const override { return LabelText; }                                  \
        void Visit(SQLVisitor *visitor) override;                                                 \
        double OwnCost() const override { return Cost; }                                          \
        int TokenCode() const override { return Token; }                                          \
        void Compute(const SQLValueStore &left, const SQLValueStore &right) override;             \
        int ResultType(int left, int right) const override;                                       \
        SQLRSSCValueExpr *Make(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) override {        \
            return new Class(left, right);                                                        \
        }                                                                                         \
    };

SQL_RSSC_BINARY_OPERATOR(SQLRSSCAdd, "Add", Add, 1, 500)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCSubtract, "Subtract", Subtract, 1, 501)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCMultiply, "Multiply", Multiply, 1, 502)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCDivide, "Divide", Divide, 1, 503)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCModulo, "Modulo", Modulo, 1, 504)
SQL_RSSC_BINARY_OPERATOR(SQLRSSCConcatenate, "Concatenate", Concatenate, 10, 510)

#undef SQL_RSSC_BINARY_OPERATOR

// The array operand is the left one, the index the right one.
class SQLRSSCIndexing : public SQLRSSCBinaryOperator {
  public:
    SQLRSSCIndexing(SQLRSSCValueExpr *array, SQLRSSCValueExpr *index)
        : SQLRSSCBinaryOperator(array, index) {}
    const char *ClassName() const override { return "SQLRSSCIndexing"; }
    // Type, length, multibyte flag, length kind and nullability of the array expression; depth 1.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    // The index's answer when it is 2; 2 when the array is a column reference of the asked level
    // whose column lies in one of the ranges; else 4.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // The index first (NULL gives NULL and the array is not evaluated), then the array. An
    // index below 1 or above the element count raises SQLExZDBError 308 ("QP999"); a NULL
    // element gives NULL, otherwise the element is copied.
    void Evaluate() override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsIndexing(this); }
    int EqualsAsIndexing(SQLRSSCIndexing *other) override { return SameOperands(other); }
    int IsIndexing() override { return 1; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override { return CloneOperator(context); }

  protected:
    const char *Label() const override { return "Indexing"; }
    void Visit(SQLVisitor *visitor) override;
    double OwnCost() const override { return 10; }
    int TokenCode() const override { return 520; }
    void Compute(const SQLValueStore &, const SQLValueStore &) override {}
    int ResultType(int left, int) const override { return left; }
    SQLRSSCValueExpr *Make(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) override {
        return new SQLRSSCIndexing(left, right);
    }
};

class SQLRSSCSubstr : public SQLRSSCValueExpr {
  public:
    // Each present operand is held by a new counted reference; the length may be null.
    SQLRSSCSubstr(SQLRSSCValueExpr *source, SQLRSSCValueExpr *start, SQLRSSCValueExpr *length);
    const char *ClassName() const override { return "SQLRSSCSubstr"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // The pairs of source, start and length (absent: (0, 0)) + (0, 10).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void Accept(SQLVisitor *visitor) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // Type, length and multibyte flag of the source; variable length; nullability of source and
    // start merged, then with the length's; depth 1.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void Optimize() override;
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    // Bytes s .. s + n - 1 of the source (positions from 1, computed in 64 bits), clipped to the
    // source; out of range an empty value of the source's type. A NULL operand gives NULL; a
    // length below 0 raises SQLExDESubstringError ("22011").
    void Evaluate() override;
    void Reset() override;
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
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
    SQLValueStore *sourceStore_ = nullptr;
    SQLValueStore *startStore_ = nullptr;
    SQLValueStore *lengthStore_ = nullptr;
};

class SQLRSSCTrim : public SQLRSSCValueExpr {
  public:
    // Specification 0 LEADING, 1 TRAILING, 2 BOTH; the trim character may be null.
    SQLRSSCTrim(int spec, SQLRSSCValueExpr *character, SQLRSSCValueExpr *source);
    const char *ClassName() const override { return "SQLRSSCTrim"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // The pairs of trim character (absent: (0, 0)) and source + (0, 10).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void Accept(SQLVisitor *visitor) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // Type, length and multibyte flag of the source; variable length; the source's nullability,
    // merged with the trim character's when there is one; depth 1.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void Optimize() override;
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    // The source without the leading, trailing or both runs of the trim character (a blank when
    // none is given), walking whole characters. A NULL operand gives NULL; a trim character that
    // is not exactly one character raises SQLExDETrimError ("22027").
    void Evaluate() override;
    void Reset() override;
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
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
    SQLValueStore *characterStore_ = nullptr;
    SQLValueStore *sourceStore_ = nullptr;
};
