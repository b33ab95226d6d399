// IS NULL over one value expression (a combined column of one part stands for that part). IS NOT
// NULL is a SQLVTSCNot over it.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCValueExpr;

class SQLVTSCIsNull : public SQLVTSCSearchCond {
  public:
    // Owns the operand.
    explicit SQLVTSCIsNull(SQLVTSCValueExpr *operand) : operand_(operand) {}
    ~SQLVTSCIsNull() override;

    // SQLRSSCIsNull of the operand's runtime expression.
    SQLVTSCSearchCond *Clone() override;
    SQLRSSCSearchCond *CreateRSSC() override;
    // "IsNull(", the operand one level deeper, ")".
    void Print() override;
    // Not supported: internal error "SQLVTSCIsNull::MapColumnIds() called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The operand resolved; one naming a combined column of other than one part raises 42I81
    // "Row value constructor in IS NULL predicate" at its line.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    // The operand's CheckArrays.
    void CheckArrays() override;
    // The operand's types narrowed to one (numeric types over dates, timestamps and intervals,
    // real over integer, multi-language string over string) and the operand cast to it; more
    // than one left raises 42T26 "Value expression in IS NULL predicate has ambiguous type" at
    // the operand's line.
    void CheckTypes() override;

    SQLVTSCValueExpr *GetOperand() const { return operand_; }

  private:
    SQLVTSCValueExpr *operand_;
};
