// The scope level of a derived table (a subquery in FROM): the subquery's result columns under the
// derived table's name, as one table without a base table. Combined columns of the subquery are
// not visible through it. Owns a copy of the name and the subquery's level.
#pragma once

#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"

class SQLVTDerivedTableScopeLevel : public SQLVTScopeLevel {
  public:
    // Copies `name`; takes ownership of `inner` once constructed (when the copy fails,
    // std::bad_alloc passes on and `inner` stays with the caller).
    SQLVTDerivedTableScopeLevel(const char *name, SQLVTScopeLevel *inner);
    ~SQLVTDerivedTableScopeLevel() override;

    // A column of the subquery throws 42I21 "Aggregate function applied to column '<written
    // name>', which is not a column of a grouped table."
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override;
    int GetNumTables() override { return 1; }
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

    // The derived table's name, owned by the level.
    const char *GetName() const { return name_; }
    SQLVTScopeLevel *GetInner() const { return inner_; }

  private:
    void FillTableLookup(SQLVTTableLookupInfo *info);

    char *name_;
    SQLVTScopeLevel *inner_;
};
