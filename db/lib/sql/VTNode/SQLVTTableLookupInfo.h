// The record a table lookup of the name scopes fills in: the base table a correlation name
// denotes, or the derived-table level it denotes, with the table's first column id in the level
// that answered, the scope depth, whether the answer came through a grouping level and the table's
// unreferenced-row handling. Owns its specification reference; the table and the level are
// borrowed (they live as long as the statement's tree and the scope level).
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"

class SQLVTTable;
class SQLVTDerivedTableScopeLevel;

class SQLVTTableLookupInfo {
  public:
    SQLVTTableLookupInfo()
        : table(nullptr),
          derivedLevel(nullptr),
          firstColumn(0),
          depth(0),
          isGrouped(0),
          inGroupList(0),
          unrefAction(0),
          unrefSpec() {}

    SQLVTTable *table;                          // the base table, or null for a derived table
    SQLVTDerivedTableScopeLevel *derivedLevel;  // the derived table's level, or null
    int32_t firstColumn;                        // the table's first column id in the level
    int32_t depth;                              // set by the scope: 0, -1, -2 ...
    int32_t isGrouped;                          // 1 when the answer came through a group level
    int32_t inGroupList;  // through a group level: the correlation name is in its name list
    int32_t unrefAction;  // as in SQLVTTableInfo
    SQLVTUnrefSpecRefPtr unrefSpec;
};
