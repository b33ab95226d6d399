// The scope level of two levels side by side (the two sides of a join): the left level's columns
// keep their ids, the right level's follow them, shifted by the left level's column count; the
// tables are numbered the same way. Owns both levels; their column and table counts are read once,
// when the pair is built.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"

class SQLVTPairScopeLevel : public SQLVTScopeLevel {
  public:
    // Takes ownership of both levels.
    SQLVTPairScopeLevel(SQLVTScopeLevel *left, SQLVTScopeLevel *right);
    ~SQLVTPairScopeLevel() override;

    // Asks both sides (either may throw) and never answers itself.
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    // Both sides answering throws 42I02 "Ambiguous column reference '<written name>'".
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override { return leftCols_ + rightCols_; }
    int GetNumTables() override { return leftTables_ + rightTables_; }
    // Both sides answering, without a qualifier that picks one of them, throws 42I02
    // "Ambiguous column reference '<name>'" (the name without qualifier).
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

    SQLVTScopeLevel *GetLeft() const { return left_; }
    SQLVTScopeLevel *GetRight() const { return right_; }

  private:
    SQLVTScopeLevel *left_;
    SQLVTScopeLevel *right_;
    int32_t leftCols_;
    int32_t rightCols_;
    int32_t leftTables_;
    int32_t rightTables_;
};
