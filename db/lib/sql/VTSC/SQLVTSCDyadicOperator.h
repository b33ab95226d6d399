// The two-operand operators of value expressions: addition, subtraction, multiplication,
// division, modulo and concatenation. Each class's typing is driven by two constant rule tables:
// the type rules give the possible result types from the operands' possible types, and once the
// owner asks for one result type the cast rules pick the operand types. A date or interval result
// that several operand combinations could produce (untyped parameters, numeric literals) is
// computed on REAL numbers and reinterpreted as the requested type.
//
// An operator owns both operands. Its errors are SQLExSyntaxError at the operator's line: 42T08
// (no type rule applies), 42T18 (the requested type cannot be produced), 42I50 (an array
// operand); 42I10 (a combined-column operand) is reported at the column's line.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

// One row of a rule table: {left type, right type, result type} as SQLValueStore codes.
struct SQLVTSCTypeRule {
    int32_t left;
    int32_t right;
    int32_t result;
};

class SQLVTSCDyadicOperator : public SQLVTSCValueExpr {
  public:
    // Deletes the left operand, then the right one.
    ~SQLVTSCDyadicOperator() override;

    // Walks the cast rules whose result is `type` (allowConversion is ignored); a rule matches
    // when the left operand's types accept its left type and the right operand's its right type
    // (REAL is accepted from INTEGER, ML STRING from STRING).
    // One match: the operands are cast to the rule's types (allowConversion 1); returns this
    // operator. Several matches for DATE, TIMESTAMP, INTERVAL DAYS or INTERVAL SECONDS: the
    // operator is cast to REAL and a new SQLVTSCReinterpretCast of `type` around it is returned.
    // Otherwise "42T18" "Type conflict on operator '<symbol>'. Type <type> expected".
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A new operator of the same class over clones of both operands.
    SQLVTSCValueExpr *Clone() override;
    // The class's runtime operator over the operands' runtime expressions.
    SQLRSSCValueExpr *CreateRSSC() override;
    // Adds the result type of every type rule whose left type the left operand may have and
    // whose right type the right operand may have; when `set` is still empty afterwards,
    // "42T08" "Incorrect operand types for operator '<symbol>'".
    void AddTypes(SQLTypeSet &set) override;
    // "<Class>(" left "," right ")", e.g. "Add(IntegerConst(1),IntegerConst(2))".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Resolves left, then right (flag 0x200 cleared, combined columns not rejected by them);
    // then a combined-column operand (left first) raises "42I10" "Combined column '<name>' used
    // in expression" at the column's line. Returns this operator.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    void CheckTypes() override;
    // The operands' own checks, then both must be scalar: else "42I50" "Invalid use of array
    // value in expression".
    void CheckArrays() override;

    // The operator's symbol in messages: "+", "-", "*", "/", "\", "&".
    virtual const char *GetSymbol() = 0;

    SQLVTSCValueExpr *GetLeft() const { return left_; }
    SQLVTSCValueExpr *GetRight() const { return right_; }

  protected:
    // Takes ownership of both operands; the tables are constant and shared by the class.
    SQLVTSCDyadicOperator(SQLVTSCValueExpr *left, SQLVTSCValueExpr *right,
                          const SQLVTSCTypeRule *typeRules, int typeRuleCount,
                          const SQLVTSCTypeRule *castRules, int castRuleCount)
        : left_(left),
          right_(right),
          typeRules_(typeRules),
          castRules_(castRules),
          typeRuleCount_(typeRuleCount),
          castRuleCount_(castRuleCount) {}

    // The class name in traces ("Add").
    virtual const char *Label() = 0;
    // A new operator of the class over the given operands (owned by it).
    virtual SQLVTSCDyadicOperator *Make(SQLVTSCValueExpr *left, SQLVTSCValueExpr *right) = 0;
    // A new runtime operator of the class over the given runtime operands (owned by it).
    virtual SQLRSSCValueExpr *MakeRSSC(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) = 0;
    // Left equal to left and right to right (operand order matters).
    int SameOperands(SQLVTSCDyadicOperator *other);

    SQLVTSCValueExpr *left_;
    SQLVTSCValueExpr *right_;
    // The types the rules give for the operands' types, or -1 until AddTypes derived them; Cast
    // and name resolution, which replace the operands, forget them. Kept so that a chain of
    // operators derives its types in time linear in its length.
    int32_t ruleTypes_ = -1;
    const SQLVTSCTypeRule *typeRules_;
    const SQLVTSCTypeRule *castRules_;
    int32_t typeRuleCount_;
    int32_t castRuleCount_;
};

#define SQL_VTSC_DYADIC_OPERATOR(Class, LabelText, SymbolText)                                  \
    class Class : public SQLVTSCDyadicOperator {                                                \
      public:                                                                                   \
        /* Takes ownership of both operands; the caller sets the line number. */                \
        Class(SQLVTSCValueExpr *left, SQLVTSCValueExpr *right);                                 \
        const char *GetSymbol() override { return SymbolText; }                                 \
        int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }        \
        using SQLVTSCValueExpr::IsEqualTo;                                                      \
        int IsEqualTo(Class *other) override { return SameOperands(other); }                    \
                                                                                                \
      protected:                                                                                \
        const char *Label() override { return LabelText; }                                      \
        SQLVTSCDyadicOperator *Make(SQLVTSCValueExpr *left, SQLVTSCValueExpr *right) override { \
            return new Class(left, right);                                                      \
        }                                                                                       \
        SQLRSSCValueExpr *MakeRSSC(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) override;   \
    };

SQL_VTSC_DYADIC_OPERATOR(SQLVTSCAdd, "Add", "+")
SQL_VTSC_DYADIC_OPERATOR(SQLVTSCSubtract, "Subtract", "-")
SQL_VTSC_DYADIC_OPERATOR(SQLVTSCMultiply, "Multiply", "*")
SQL_VTSC_DYADIC_OPERATOR(SQLVTSCDivide, "Divide", "/")
SQL_VTSC_DYADIC_OPERATOR(SQLVTSCModulo, "Modulo", "\\")
SQL_VTSC_DYADIC_OPERATOR(SQLVTSCConcatenate, "Concatenate", "&")

#undef SQL_VTSC_DYADIC_OPERATOR
