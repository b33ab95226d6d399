// The leaves of runtime expression trees: constants of every value type, references to columns
// of the rows the enclosing row sources hold, references to statement parameters, the
// reinterpretation of a number as a date, timestamp or interval, and the scalar subquery. Each
// owns the store that holds its value (a column reference hands out the row source's store).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

// The constants share their shape: a store filled by the constructor that never changes.
class SQLRSSCConstant : public SQLRSSCValueExpr {
  public:
    // (0, 1).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // A constant reads no column.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override {}
    // Type of the value, length 0 (texts and bytes: their length), depth 1, fixed length, not
    // nullable; a text is multibyte when it holds a four-byte character.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    // 1: never NULL.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override {
        return 1;
    }
    void Optimize() override {}
    // The constant's own store; its value never changes.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override { return &value_; }
    void Evaluate() override {}
    void Reset() override {}
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override {
        return this;
    }
    // "<label>(" the value ")".
    void Print() override;
    const SQLValueStore &GetValue() const { return value_; }

  protected:
    virtual const char *Label() const = 0;

    SQLValueStore value_;
};

class SQLRSSCStringConst : public SQLRSSCConstant {
  public:
    // A STRING of `length` bytes of `text`.
    SQLRSSCStringConst(int length, const char *text);
    const char *ClassName() const override { return "SQLRSSCStringConst"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsStringConst(this); }
    // The same object, or the same length and bytes (trailing blanks count).
    int EqualsAsStringConst(SQLRSSCStringConst *other) override;
    int IsStringConst() override { return 1; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  protected:
    const char *Label() const override { return "StringConst"; }
};

class SQLRSSCRawConst : public SQLRSSCConstant {
  public:
    SQLRSSCRawConst(int length, const void *bytes);
    const char *ClassName() const override { return "SQLRSSCRawConst"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsRawConst(this); }
    // The values compare equal.
    int EqualsAsRawConst(SQLRSSCRawConst *other) override;
    int IsRawConst() override { return 1; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  protected:
    const char *Label() const override { return "RawConst"; }
};

class SQLRSSCIntegerConst : public SQLRSSCConstant {
  public:
    explicit SQLRSSCIntegerConst(int32_t value);
    const char *ClassName() const override { return "SQLRSSCIntegerConst"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsIntegerConst(this); }
    int EqualsAsIntegerConst(SQLRSSCIntegerConst *other) override;
    int IsIntegerConst() override { return 1; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  protected:
    const char *Label() const override { return "IntegerConst"; }
};

class SQLRSSCRealConst : public SQLRSSCConstant {
  public:
    explicit SQLRSSCRealConst(double value);
    const char *ClassName() const override { return "SQLRSSCRealConst"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsRealConst(this); }
    int EqualsAsRealConst(SQLRSSCRealConst *other) override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  protected:
    const char *Label() const override { return "RealConst"; }
};

class SQLRSSCDateConst : public SQLRSSCConstant {
  public:
    explicit SQLRSSCDateConst(int32_t dayNumber);
    const char *ClassName() const override { return "SQLRSSCDateConst"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsDateConst(this); }
    int EqualsAsDateConst(SQLRSSCDateConst *other) override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  protected:
    const char *Label() const override { return "DateConst"; }
};

class SQLRSSCTimestampConst : public SQLRSSCConstant {
  public:
    explicit SQLRSSCTimestampConst(int64_t seconds);
    const char *ClassName() const override { return "SQLRSSCTimestampConst"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsTimestampConst(this); }
    int EqualsAsTimestampConst(SQLRSSCTimestampConst *other) override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

  protected:
    const char *Label() const override { return "TimestampConst"; }
};

class SQLRSSCColumnRef : public SQLRSSCValueExpr {
  public:
    // A copy of the descriptor; `level` 0 for the row of the row source that binds the
    // expression, negative for enclosing rows.
    SQLRSSCColumnRef(const SQLColumnDescriptor &descriptor, int level, int column);
    const char *ClassName() const override { return "SQLRSSCColumnRef"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // (0, 1).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void Accept(SQLVisitor *visitor) override;
    // Mode 0: a reference to an enclosing row (level + offset below 0) goes to the front of the
    // list; mode 1: a reference to the current row (level + offset 0) is appended.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The stored descriptor.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    // 4 for another level; 1 for an array column; 2 when the column lies in one of the ranges
    // (bounds included); else 4.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void Optimize() override {}
    // The store of the column in the bind stack's level `level` (relative to the top): the
    // reference hands out the row source's own store and never copies the value.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    void Evaluate() override {}
    void Reset() override {}
    // A reference of the current level (level + offset 0) whose column stands in `columnIds`
    // becomes a reference to the parameter at the same position: the new reference is returned
    // and this one is deleted. Otherwise the reference itself.
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsColumnRef(this); }
    // The same column and level.
    int EqualsAsColumnRef(SQLRSSCColumnRef *other) override;
    int IsColumnRef() override { return 1; }
    // "ColumnRef(" level "," column [ "," descriptor under trace bit 0x100 ] ")".
    void Print() override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

    int GetLevel() const { return level_; }
    int GetColumn() const { return column_; }
    const SQLColumnDescriptor &GetDescriptor() const { return descriptor_; }
    // The descriptor becomes a copy of `descriptor` (the column's descriptor in the row source
    // the reference reads, filled in when a statement builds its execution tree).
    void SetDescriptor(const SQLColumnDescriptor &descriptor) { descriptor_ = descriptor; }
    // The reference reads column `column` from now on (the optimiser renumbers references when
    // the row below changes its columns).
    void SetColumn(int column) { column_ = column; }

  private:
    int32_t column_;
    int32_t level_;
    SQLColumnDescriptor descriptor_;
    SQLValueStore *boundStore_;
};

class SQLRSSCParameterRef : public SQLRSSCValueExpr {
  public:
    // The parameter is not owned (the statement owns it).
    explicit SQLRSSCParameterRef(SQLParameter *parameter) : parameter_(parameter) {}
    const char *ClassName() const override { return "SQLRSSCParameterRef"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // (0, 1).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // VisitParameterRef.
    void Accept(SQLVisitor *visitor) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override {}
    // The parameter's type and string length, multibyte for a STRING, fixed at execution,
    // nullable, depth the parameter's element count.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    // 4: the parameter's value decides.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override {
        return 4;
    }
    void Optimize() override {}
    // The own store, which Evaluate fills from the parameter.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override { return &value_; }
    // Copies the parameter's current value, so a new binding is seen at the next evaluation.
    void Evaluate() override;
    void Reset() override {}
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override {
        return this;
    }
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsParameterRef(this); }
    // The same parameter object.
    int EqualsAsParameterRef(SQLRSSCParameterRef *other) override;
    int IsParameterRef() override { return 1; }
    // "ParameterRef(", the parameter on a new line, ")" on a new line.
    void Print() override;
    // A plain parameter reference to the same parameter.
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

    SQLParameter *GetParameter() const { return parameter_; }

  protected:
    void PrintAs(const char *label);

    SQLParameter *parameter_;
    SQLValueStore value_;
};

// The reference to the company-number pseudo-parameter: a parameter reference that also answers
// 1 to IsCompnrParameterRef. Its clone is a plain parameter reference.
class SQLRSSCCompnrParameterRef : public SQLRSSCParameterRef {
  public:
    explicit SQLRSSCCompnrParameterRef(SQLParameter *parameter) : SQLRSSCParameterRef(parameter) {}
    int IsCompnrParameterRef() override { return 1; }
    // "CompnrParameterRef(", the parameter on a new line, ")" on a new line.
    void Print() override;
};

class SQLRSSCReinterpretCast : public SQLRSSCValueExpr {
  public:
    // Owns the operand; the target is DATE, TIMESTAMP, INTERVAL DAYS or INTERVAL SECONDS.
    SQLRSSCReinterpretCast(SQLRSSCValueExpr *operand, int type)
        : operand_(operand), operandStore_(nullptr), type_(type) {}
    ~SQLRSSCReinterpretCast() override;
    const char *ClassName() const override { return "SQLRSSCReinterpretCast"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // The operand's pair plus (0, 1).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void Accept(SQLVisitor *visitor) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The target type, length 0, fixed length, the operand's nullability.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void Optimize() override;
    // Binds the operand and keeps its store; returns the own store.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    // The operand's number (INTEGER, or REAL truncated toward zero) as the target type. NULL
    // stays NULL. SQLExDEDatetimeFieldOverflow ("22008") for a DATE above 3652059, an INTERVAL
    // DAYS above 2147483647, a DATE or INTERVAL DAYS below -2147483648, and a REAL that is NaN
    // or outside the 64-bit range; the result then keeps its previous contents.
    void Evaluate() override;
    void Reset() override;
    // The operand is replaced by its own result; returns itself.
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsReinterpretCast(this); }
    // Equal operands and the same target type.
    int EqualsAsReinterpretCast(SQLRSSCReinterpretCast *other) override;
    // "ReinterpretCast(" operand ", castType=" type name ")".
    void Print() override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

    SQLRSSCValueExpr *GetOperand() const { return operand_; }
    int GetType() const { return type_; }

  private:
    SQLRSSCValueExpr *operand_;
    SQLValueStore *operandStore_;
    int32_t type_;
    SQLValueStore value_;
};

class SQLRSSCScalarSubquery : public SQLRSSCValueExpr {
  public:
    // Owns the subquery.
    explicit SQLRSSCScalarSubquery(SQLRowSource *subquery)
        : subquery_(subquery), constant_(0), state_(0) {}
    ~SQLRSSCScalarSubquery() override;
    const char *ClassName() const override { return "SQLRSSCScalarSubquery"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // (100 when the subquery reads values of the enclosing rows, else 1; 0).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // Unless the visitor skips scalar subqueries: the subquery one level deeper (its stack entry
    // removed afterwards); then VisitScalarSubquery.
    void Accept(SQLVisitor *visitor) override;
    int Equals(SQLRSSCValueExpr *other) override { return other->EqualsAsScalarSubquery(this); }
    // Only the same object.
    int EqualsAsScalarSubquery(SQLRSSCScalarSubquery *other) override { return other == this; }
    // Forwarded to the subquery with the level offset + 1.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The subquery's column 0, nullable.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    // 2 when the subquery returns no row while those columns are NULL, else 4.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // Optimises the subquery (Simplify, PushDown without pending conditions, OptimizeNode); the
    // row source that comes out replaces it.
    void Optimize() override;
    // Prepares the subquery and decides whether it is constant (reads nothing of the enclosing
    // rows); returns the own store.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    // Runs the subquery: its one row's column 0 is the value, no row gives NULL (an ARRAY of n
    // NULL elements for a column of depth n > 1), a second row raises SQLExCardinalityViolation
    // ("21000"). The subquery is broken off after every run, also when it fails. A constant
    // subquery runs once until Reset: its value, or its cardinality violation, is kept.
    void Evaluate() override;
    // The next evaluation runs the subquery again.
    void Reset() override { state_ = 0; }
    // Forwarded to the subquery with the level + 1; returns itself.
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
    // "ScalarSubquery(", the subquery's dump on a new line, ")".
    void Print() override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;

    SQLRowSource *GetSubquery() const { return subquery_; }

  private:
    SQLRowSource *subquery_;
    SQLValueStore value_;
    int32_t constant_;
    int32_t state_;
};
