// value IN (subquery): the value compared with the single column of every row the subquery
// delivers. The predicate owns the operand and the subquery's whole logical tree, which resolves
// its names in a scope level of its own nested in the outer query's scope. NOT IN is a SQLVTSCNot
// over it.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCValueExpr;

class SQLVTSCInSubquery : public SQLVTSCSearchCond {
  public:
    // Takes the operand and the query node.
    SQLVTSCInSubquery(SQLVTSCValueExpr *operand, SQLVTNode *subquery)
        : operand_(operand), subquery_(subquery) {}
    // Deletes both.
    ~SQLVTSCInSubquery() override;

    // SQLRSSCInSubquery of the operand's runtime expression and the query's row source (with its
    // hints); what was built is deleted when a step fails. Each call builds a row source of its
    // own.
    SQLRSSCSearchCond *CreateRSSC() override;
    // "InSubquery(", "expr: " with the operand and "subquery: " with the query one level deeper,
    // ")".
    void Print() override;
    // Internal error "SQLVTSCInSubquery::MapColumnIds() called": never renumbered.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // 42I90 at the query's line inside a set function's argument (flags 0x20); else the operand
    // resolved, the query resolved with only the flags 0x08, 0x10 and 0x100 and the level it
    // pushed dropped; an operand naming a combined column of other than one part raises 42I26
    // "Combined expression in IN predicate" at its line (one part stands for itself); a query of
    // other than one column raises 42I25 "Select clause of subquery in IN predicate contains more
    // than 1 item" at the query's line.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *) override { return this; }
    // The operand's and the query's CheckArrays; the operand's array depth must be that of the
    // query's column, else 42I48 "Cannot compare array values with non-array values or array
    // values of different depth" at the predicate's line.
    void CheckArrays() override;
    // The operand's CheckTypes and the query's DeriveTypes; the operand's types must meet the
    // column's type (ResolveComparisonType), else 42T04 "Incompatible types for IN operator" at
    // the predicate's line; the operand is then cast to the common type (the query's column is
    // not).
    void CheckTypes() override;

    SQLVTSCValueExpr *GetOperand() const { return operand_; }
    SQLVTNode *GetSubquery() const { return subquery_; }

  private:
    SQLVTSCValueExpr *operand_;
    SQLVTNode *subquery_;
};
