#include "db/lib/sql/VTNode/SQLVTDerivedTableScopeLevel.h"

#include <cstring>

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLVTDerivedTableScopeLevel::SQLVTDerivedTableScopeLevel(const char *name, SQLVTScopeLevel *inner)
    : name_(SQLStrDup(name)), inner_(inner) {}

SQLVTDerivedTableScopeLevel::~SQLVTDerivedTableScopeLevel() {
    delete[] name_;
    delete inner_;
}

int SQLVTDerivedTableScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                               SQLVTColumnInfo *info) {
    if (qualifier != nullptr && std::strcmp(qualifier, name_) != 0) return 0;
    if (!inner_->GetColumnInfo(nullptr, name, info) || info->isCombined) return 0;
    info->correlationName = name_;
    info->isTableColumn = 0;
    return 1;
}

int SQLVTDerivedTableScopeLevel::GetSetFuncColumnInfo(const char *qualifier, const char *name,
                                                      SQLVTColumnInfo *) {
    if (qualifier != nullptr && std::strcmp(qualifier, name_) != 0) return 0;
    SQLVTColumnInfo column;
    if (inner_->GetColumnInfo(nullptr, name, &column))
        ThrowNotGroupedTableColumn(WrittenName(qualifier, name));
    return 0;
}

void SQLVTDerivedTableScopeLevel::GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) {
    inner_->GetColumnInfoByPos(columnId, info);
    info->correlationName = name_;
    info->isTableColumn = 0;
}

void SQLVTDerivedTableScopeLevel::GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                                    SQLVTUnrefSpecRefPtr *unrefSpec) {
    inner_->GetColumnNullSpec(columnId, unrefAction, unrefSpec);
}

const SQLColumnDescriptor *SQLVTDerivedTableScopeLevel::GetColumnDescriptor(int columnId) {
    return inner_->GetColumnDescriptor(columnId);
}

int SQLVTDerivedTableScopeLevel::GetNumCols() {
    return inner_->GetNumCols();
}

int SQLVTDerivedTableScopeLevel::GetCombinedColumnInfo(const char *, const char *,
                                                       SQLVTColumnInfo *) {
    return 0;
}

void SQLVTDerivedTableScopeLevel::FillTableLookup(SQLVTTableLookupInfo *info) {
    info->table = nullptr;
    info->derivedLevel = this;
    info->firstColumn = 0;
    info->isGrouped = 0;
    info->inGroupList = 0;
    info->unrefAction = 0;
    info->unrefSpec.ReleaseRef();
}

int SQLVTDerivedTableScopeLevel::GetTableInfo(const char *name, SQLVTTableLookupInfo *info) {
    if (std::strcmp(name, name_) != 0) return 0;
    FillTableLookup(info);
    return 1;
}

void SQLVTDerivedTableScopeLevel::GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) {
    if (position != 0)
        SQL_INTERNAL_ERROR("SQLVTDerivedTableScopeLevel::GetTableInfoByPos(%d) out of range",
                           position);
    FillTableLookup(info);
}
