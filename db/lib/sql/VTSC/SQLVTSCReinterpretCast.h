// A value computed in one type and taken as another: a date or interval calculation done on REAL
// numbers, or a numeric literal that stands for a date, timestamp or interval. Never written by
// the user; the Cast operations of operators and literals create it around themselves.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCReinterpretCast : public SQLVTSCValueExpr {
  public:
    // Takes ownership of `operand`; `type` is DATE, TIMESTAMP, INTERVAL DAYS or INTERVAL SECONDS.
    SQLVTSCReinterpretCast(int type, SQLVTSCValueExpr *operand) : operand_(operand), type_(type) {}
    // Deletes the operand.
    ~SQLVTSCReinterpretCast() override;
    // A new reinterpretation as `type` that owns `operand` and reports the operand's line; on
    // std::bad_alloc the caller still owns the operand.
    static SQLVTSCReinterpretCast *Wrap(int type, SQLVTSCValueExpr *operand);

    // The node exists only after casting and is not cast again: asked for its own type it
    // returns itself; any other type stops the process with the internal error
    // "SQLVTSCReinterpretCast::Cast() called".
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A new reinterpretation of the same type over a clone of the operand.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCReinterpretCast over the operand's runtime expression.
    SQLRSSCValueExpr *CreateRSSC() override;
    // Adds the node's type.
    void AddTypes(SQLTypeSet &set) override;
    // "ReinterpretCast(" operand "," value-type name as the trace stream writes it ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Resolves the operand (flags unchanged) and returns this node.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // The same type and equal operands.
    int IsEqualTo(SQLVTSCReinterpretCast *other) override;
    void CheckTypes() override;

    SQLVTSCValueExpr *GetOperand() const { return operand_; }
    int GetType() const { return type_; }

  private:
    SQLVTSCValueExpr *operand_;
    int32_t type_;
};
