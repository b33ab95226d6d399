// One table of a table scope level: the logical table (borrowed; it belongs to the tree), the id
// of its first column within the level, and how its unreferenced rows are handled when the
// clear/unref flag 0x02 of name resolution is set: 0 none, 1 (REFERS TO mode Clear), 3 (mode
// ClearUnref) or 2 (mode SetUnref), with a counted reference to the table's REFERS TO
// specification. Copied by value; copies share the specification.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"

class SQLVTTable;

class SQLVTTableInfo {
  public:
    // The entry of a single table: first column 0, no action, no specification.
    explicit SQLVTTableInfo(SQLVTTable *table)
        : table(table), firstColumn(0), unrefAction(0), unrefSpec() {}
    // The holder is taken by value: the entry keeps one reference, the argument's own is released
    // when construction ends.
    SQLVTTableInfo(SQLVTTable *table, int32_t firstColumn, int32_t unrefAction,
                   SQLVTUnrefSpecRefPtr unrefSpec)
        : table(table), firstColumn(firstColumn), unrefAction(unrefAction), unrefSpec(unrefSpec) {}

    // The unreferenced-row action of a REFERS TO unreferenced mode: 2 gives 1, 3 gives 3, 4 gives
    // 2, every other mode 0.
    static int32_t ActionOfMode(int unrefMode);

    SQLVTTable *table;
    int32_t firstColumn;
    int32_t unrefAction;
    SQLVTUnrefSpecRefPtr unrefSpec;
};
