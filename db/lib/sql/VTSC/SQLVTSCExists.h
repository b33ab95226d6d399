// EXISTS (subquery): TRUE when the subquery delivers a row. The predicate owns the subquery's
// whole logical tree, which resolves its names in a scope level of its own nested in the outer
// query's scope (so it may refer to outer columns) and becomes a fresh row-source tree for every
// runtime condition. NOT EXISTS is a SQLVTSCNot over it.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCExists : public SQLVTSCSearchCond {
  public:
    // Takes the query node.
    explicit SQLVTSCExists(SQLVTNode *subquery) : subquery_(subquery) {}
    // Deletes the query node.
    ~SQLVTSCExists() override;

    // SQLRSSCExists over the query's row source (with its hints); the row source is deleted when
    // the wrapper cannot be made. Each call builds a row source of its own.
    SQLRSSCSearchCond *CreateRSSC() override;
    // "Exists(", "subquery: " and the query one level deeper, ")".
    void Print() override;
    // Internal error "SQLVTSCExists::MapColumnIds() called": never renumbered.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // 42I90 "Subquery used in set function specification" at the query's line when `flags` hold
    // 0x20 (inside a set function's argument); otherwise resolves the query with only the flags
    // 0x08, 0x10 and 0x100 and drops the scope level it pushed, so that the scope holds as many
    // levels as before.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *) override { return this; }
    // The query's CheckArrays.
    void CheckArrays() override;
    // The query's DeriveTypes.
    void CheckTypes() override;

    SQLVTNode *GetSubquery() const { return subquery_; }

  private:
    SQLVTNode *subquery_;
};
