// CAST(expression AS type), and the typed parameters the grammar builds (a parameter cast to DATE
// or TIMESTAMP). Casting the node checks the operand's type against the cast matrix; a cast of a
// parameter only types the parameter, and a cast to the type the operand already has is removed.
// Both leave the operand in the node's place.
#pragma once

#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCCast : public SQLVTSCValueExpr {
  public:
    // Takes ownership of `operand`. `length` is the declared length of a STRING target, 0 none;
    // `fixedLength` 1 for CHAR(n), 0 for VARCHAR(n).
    SQLVTSCCast(SQLVTSCValueExpr *operand, int type, int length, int fixedLength);
    // A typed parameter: length 0, fixed length 1.
    SQLVTSCCast(SQLVTSCValueExpr *operand, int type);
    // Deletes the operand.
    ~SQLVTSCCast() override;

    // The node's own target decides the operand's type.
    // 1. A parameter operand is cast to the target (allowConversion 0), then to `type` with
    //    `allowConversion` when that differs (a DATE parameter asked for a text fails with
    //    "42T13" "Type conflict on parameter. Parameter type is DATE, type STRING expected", the
    //    node unchanged); this node deletes itself and the parameter reference is returned.
    // 2. The operand's types, numeric types preferred and narrowed to one (REAL over INTEGER,
    //    ML STRING over STRING); none or several left: SQLExSyntaxError "42T11" "Type conflict on
    //    cast expression." at the operand's line.
    // 3. The target equals that type and is neither STRING nor RAW: the cast is redundant; the
    //    operand cast to it (allowConversion 0) is returned and this node deleted.
    // 4. Otherwise the cast matrix decides; allowed: the operand is cast to its own type
    //    (allowConversion 1) and this node returned; else "42T11" "Type conflict on cast
    //    expression: Cast from <source> to <target> not supported" (or "not allowed") at this
    //    node's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A new cast with the same target over a clone of the operand.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCCast with the target and the operand's runtime expression as its argument.
    SQLRSSCValueExpr *CreateRSSC() override;
    // The target type.
    void AddTypes(SQLTypeSet &set) override;
    // "CAST(" operand " AS " target ")" (the target as "CHAR(n)" / "VARCHAR(n)" for strings).
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Resolves the operand with the flags unchanged and returns this node (a combined column is
    // not rejected here; it has no types and fails in Cast).
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // The operand's answer.
    int IsConstant() override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // The same target type, length and fixed-length flag, and equal operands.
    int IsEqualTo(SQLVTSCCast *other) override;
    void CheckTypes() override;
    // The operand must be scalar, else SQLExSyntaxError "42I50" "Array value not allowed in CAST
    // function" at this node's line (the operand's own CheckArrays is not called).
    void CheckArrays() override;

    SQLVTSCValueExpr *GetOperand() const { return operand_; }
    const SQLCastType &GetTarget() const { return target_; }

    // The cast matrix: 0 allowed, else the text "not supported" or "not allowed" for a cast of a
    // `source` value to a `target` type.
    static const char *CheckMatrix(int target, int source);

  private:
    SQLVTSCValueExpr *operand_;
    SQLCastType target_;
};
