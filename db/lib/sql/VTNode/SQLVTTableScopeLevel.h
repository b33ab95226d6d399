// The scope level of base tables: one table (a FROM item, the target of DELETE or UPDATE) or all
// tables of a FROM clause. Its columns are the stored columns of the tables, numbered one table
// after another from each table's first column id; a name may also denote a combined column of a
// table (several stored columns under one name) when combined columns are allowed.
//
// Owns its table entries (and their specification references); the tables are borrowed from the
// tree and must outlive the level.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTTableInfo.h"
#include "db/lib/sql/include/Array.h"

class SQLVTTableScopeLevel : public SQLVTScopeLevel {
  public:
    // An empty level; `combinedAllowed` 0 hides combined columns (a single table in ANSI mode).
    explicit SQLVTTableScopeLevel(int combinedAllowed);
    ~SQLVTTableScopeLevel() override;

    // Appends a table (its entry is copied; the table is borrowed) and raises the column count
    // to the table's first column + its column count when that is larger.
    void AddTable(const SQLVTTableInfo &tableInfo);

    // A column of the level throws 42I21 "Aggregate function applied to column '<written name>',
    // which is not a column of a grouped table."; otherwise 0.
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    // The descriptor of the table whose column range holds `columnId`, or null.
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    // Plain columns first; a table without the name offers its combined columns. A second table
    // that answers throws 42I02 "Ambiguous column reference '<written name>'"; with a qualifier
    // only tables of that correlation name are asked and the first answer stands.
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    // Not supported: internal errors "SQLVTTableScopeLevel::GetColumnInfoByPos() called" and
    // "SQLVTTableScopeLevel::GetColumnNullSpec() called".
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override { return numCols_; }
    int GetNumTables() override { return tables_.Count(); }
    // The correlation name of the level's table when it has one table, else null.
    const char *SoleCorrelationName() override;
    // The combined lookup alone (0 when combined columns are not allowed); two answering tables
    // throw 42I02 as above.
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    // A position outside the tables is an internal error.
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

  private:
    // The combined lookup in table entry `i`; 1 when the table has a combined column `name`.
    int CombinedInTable(int i, const char *name, SQLVTColumnInfo *info);
    void FillTableLookup(int i, SQLVTTableLookupInfo *info);

    Array<SQLVTTableInfo> tables_;
    int32_t numCols_;
    int32_t combinedAllowed_;
};
