// The range predicates over rows: BETWEEN orders whole rows ({a, b} BETWEEN {1, 5} AND {2, 9}
// holds when {1, 5} <= {a, b} <= {2, 9}), INRANGE tests each element against its own bounds
// ({a, b} INRANGE {1, 5} AND {3, 9} is a BETWEEN 1 AND 3 AND b BETWEEN 5 AND 9). The three rows
// need not have equal lengths: the runtime condition uses what each pair of rows has in common.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCRowValueConstr;

class SQLVTSCRange : public SQLVTSCSearchCond {
  public:
    SQLVTSCRange(const SQLVTSCRange &) = delete;
    SQLVTSCRange &operator=(const SQLVTSCRange &) = delete;
    // Deletes operand, lower and upper bound.
    ~SQLVTSCRange() override;

    // 0 for BETWEEN, 1 for INRANGE.
    virtual int IsInRange() = 0;
    // A copy of the same kind (BETWEEN or INRANGE).
    SQLVTSCSearchCond *Clone() override;

    // "Between(" or "InRange(", then "expr: ", "lower: " and "upper: " with the rows, one level
    // deeper, then ")".
    void Print() override;
    // Not supported: internal error "SQLVTSCRange::MapColumnIds() called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The three rows resolved (an implicit row naming a combined column becomes the row of its
    // parts); they are not cut to equal length.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    // Every member of the three rows: its CheckArrays, then it must be a scalar, else 42I49
    // "Array values can only be compared for equality" at the predicate's line.
    void CheckArrays() override;
    // Position by position while the operand has a member and some bound still has one: the
    // operand member's types against the merged types of the bound members present; each present
    // member cast to the common type. 42T23 "Incompatible types for INRANGE operator" (INRANGE)
    // or 42T02 "Incompatible types for BETWEEN operator" at the predicate's line.
    void CheckTypes() override;

    SQLVTSCRowValueConstr *GetOperand() const { return operand_; }
    SQLVTSCRowValueConstr *GetLower() const { return lower_; }
    SQLVTSCRowValueConstr *GetUpper() const { return upper_; }

  protected:
    // Owns the three rows.
    SQLVTSCRange(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *lower,
                 SQLVTSCRowValueConstr *upper)
        : operand_(operand), lower_(lower), upper_(upper) {}
    // 1 when the lower and upper members at `position` are one value: a literal or parameter
    // that is the same object as, or equal to, the other.
    int SameBoundAt(int position);

    SQLVTSCRowValueConstr *operand_;
    SQLVTSCRowValueConstr *lower_;
    SQLVTSCRowValueConstr *upper_;
};

class SQLVTSCBetween : public SQLVTSCRange {
  public:
    SQLVTSCBetween(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *lower,
                   SQLVTSCRowValueConstr *upper)
        : SQLVTSCRange(operand, lower, upper) {}
    int IsInRange() override { return 0; }
    // The rows ordered as wholes: a leading run of positions whose two bounds are one constant
    // becomes an equality P of those operand members; of the rest, with bounds of equal length,
    // one runtime BETWEEN R; with bounds of different lengths R is the AND of operand <= upper
    // and operand >= lower over the lengths each bound has in common with the operand. The result
    // is R AND P, or the one that exists.
    SQLRSSCSearchCond *CreateRSSC() override;
};

class SQLVTSCInRange : public SQLVTSCRange {
  public:
    SQLVTSCInRange(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *lower,
                   SQLVTSCRowValueConstr *upper)
        : SQLVTSCRange(operand, lower, upper) {}
    int IsInRange() override { return 1; }
    // Each position on its own: where all three rows have a member, an equality when the bounds
    // are one constant, else a one-element BETWEEN; further operand members are tested with >=
    // against the remaining lower members or, when the lower row has ended, <= against the upper
    // ones. One condition is the result itself; several are joined by one runtime AND.
    SQLRSSCSearchCond *CreateRSSC() override;
};
