// The record a column lookup of the name scopes fills in: which column a name denotes, in which
// level and at which scope depth, with its descriptor, its table, the table's company-number
// restriction set and the table's unreferenced-row handling. A combined column (several stored
// columns under one name) is described by the ids of its parts instead of one column id.
//
// The record owns everything it holds except `compnrSet` and `table`, which belong to the logical
// table they describe (they live as long as the statement's tree). The part ids are the record's
// own copy: a record stays valid whatever lookups follow on the level that filled it.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"
#include "db/lib/sql/include/Array.h"

class SQLVTSCCompnrSet;
class SQLVTTable;

class SQLVTColumnInfo {
  public:
    // An empty record: nothing found, no table, no REFERS TO specification, depth 0.
    SQLVTColumnInfo();
    SQLVTColumnInfo(const SQLVTColumnInfo &other) = default;
    SQLVTColumnInfo &operator=(const SQLVTColumnInfo &other) = default;
    // Releases the REFERS TO reference (the last holder deletes that specification and its row).
    ~SQLVTColumnInfo() = default;

    // Back to the empty record (part ids dropped, REFERS TO reference released).
    void Clear();

    // The number of stored columns of a combined column, and the id of part i (0 <= i < count;
    // not checked).
    int PartCount() const { return partIds.Count(); }
    int32_t PartId(int i) const { return partIds[i]; }
    // Replaces part id i.
    void SetPartId(int i, int32_t id) { partIds.Set(i, id); }
    // Adds `shift` to every part id (a pair level's right side).
    void ShiftPartIds(int32_t shift);

    // The name of the column's base table; null when the column has no table.
    const char *GetTableName() const;
    // The table's FOR UPDATE mark; 0 when the column has no table.
    int IsForUpdate() const;

    int32_t isCombined;              // 1 for a combined column, 0 for a plain one
    int32_t columnId;                // plain columns: the id in the level that answered
    Array<int32_t> partIds;          // combined columns: the ids of the stored parts, schema order
    String correlationName;          // the table's alias or name, the derived table's name, or ""
    String combinedName;             // combined columns: the name looked up
    SQLColumnDescriptor descriptor;  // plain columns: the column's descriptor
    SQLVTSCCompnrSet *compnrSet;     // the table's restriction set, or null (borrowed)
    SQLVTTable *table;               // the column's base table, or null (borrowed)
    const char *columnName;          // the name as the schema spells it, or null (borrowed)
    int32_t isTableColumn;           // 1 when a table level answered
    int32_t depth;                   // 0 innermost, -1, -2 ... outer references
    int32_t unrefAction;             // 0 none, 1, 2, 3 (see SQLVTTableInfo)
    SQLVTUnrefSpecRefPtr unrefSpec;  // the table's REFERS TO specification, or empty
};
