// IN with a list of values: x IN (1, 2, 3). The operand is one value expression (a combined
// column of one part stands for that part); the values are the members of a generic row. NOT IN
// is a SQLVTSCNot over it.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCRowValueConstr;
class SQLVTSCValueExpr;

class SQLVTSCInSet : public SQLVTSCSearchCond {
  public:
    // Owns the operand and the row of values.
    SQLVTSCInSet(SQLVTSCValueExpr *operand, SQLVTSCRowValueConstr *set)
        : operand_(operand), set_(set) {}
    ~SQLVTSCInSet() override;

    // SQLRSSCInSet of the operand's and the values' runtime expressions.
    SQLVTSCSearchCond *Clone() override;
    SQLRSSCSearchCond *CreateRSSC() override;
    // "InSet(", "expr: " with the operand and "set: " with the values one level deeper, ")".
    void Print() override;
    // Not supported: internal error "SQLVTSCInSet::MapColumnIds called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The operand resolved, then each value (values may not be combined columns, 42I10); an
    // operand naming a combined column of other than one part raises 42I26 "Combined expression
    // in IN predicate" at its line.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    // Each value's array depth must be the operand's, else 42I48 "Cannot compare array values
    // with non-array values or array values of different depth" at the predicate's line.
    void CheckArrays() override;
    // Every value's types must meet the operand's, and the operand's types the merged types of
    // all values; operand and values are then cast to the common type. 42T03 "Incompatible types
    // for IN operator" at the predicate's line.
    void CheckTypes() override;

    SQLVTSCValueExpr *GetOperand() const { return operand_; }
    SQLVTSCRowValueConstr *GetSet() const { return set_; }

  private:
    SQLVTSCValueExpr *operand_;
    SQLVTSCRowValueConstr *set_;
};
