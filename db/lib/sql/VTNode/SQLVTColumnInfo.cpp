#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"

#include "db/lib/sql/VTNode/SQLVTTable.h"

SQLVTColumnInfo::SQLVTColumnInfo()
    : isCombined(0),
      columnId(0),
      partIds(),
      correlationName(),
      combinedName(),
      descriptor(),
      compnrSet(nullptr),
      table(nullptr),
      columnName(nullptr),
      isTableColumn(0),
      depth(0),
      unrefAction(0),
      unrefSpec() {}

void SQLVTColumnInfo::Clear() {
    // Field by field, so that the texts keep their buffers.
    isCombined = 0;
    columnId = 0;
    partIds.Clear();
    correlationName.Assign("");
    combinedName.Assign("");
    descriptor = SQLColumnDescriptor();
    compnrSet = nullptr;
    table = nullptr;
    columnName = nullptr;
    isTableColumn = 0;
    depth = 0;
    unrefAction = 0;
    unrefSpec = SQLVTUnrefSpecRefPtr();
}

void SQLVTColumnInfo::ShiftPartIds(int32_t shift) {
    for (int i = 0; i < partIds.Count(); ++i) partIds.Set(i, partIds[i] + shift);
}

const char *SQLVTColumnInfo::GetTableName() const {
    return table != nullptr ? table->GetTableName() : nullptr;
}

int SQLVTColumnInfo::IsForUpdate() const {
    return table != nullptr ? table->IsForUpdate() : 0;
}
