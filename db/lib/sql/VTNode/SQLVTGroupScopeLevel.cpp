#include "db/lib/sql/VTNode/SQLVTGroupScopeLevel.h"

#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTNode/SQLVTDerivedTableScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLVTGroupScopeLevel::SQLVTGroupScopeLevel(SQLVTGroupRegistry *group, SQLVTScopeLevel *input)
    : input_(nullptr),
      group_(group),
      idMap_(input->GetNumCols() > 0 ? input->GetNumCols() : 1),
      numCols_(0),
      nameList_(nullptr),
      ungroupedName_(nullptr) {
    int count = input->GetNumCols();
    for (int i = 0; i < count; ++i) idMap_.Append(-1);
    input_ = input;
    RefreshNumCols();
}

SQLVTGroupScopeLevel::~SQLVTGroupScopeLevel() {
    FreeNameList();
    delete[] ungroupedName_;
    delete input_;
}

void SQLVTGroupScopeLevel::FreeNameList() {
    if (nameList_ == nullptr) return;
    for (int more = nameList_->First(); more; more = nameList_->Next())
        delete[] * nameList_->Current();
    delete nameList_;
    nameList_ = nullptr;
}

void SQLVTGroupScopeLevel::SetNameList(List<char *> *names) {
    if (names == nameList_) return;
    FreeNameList();
    nameList_ = names;
}

int SQLVTGroupScopeLevel::InNameList(const char *name) const {
    if (nameList_ == nullptr || name == nullptr) return 0;
    for (int more = nameList_->First(); more; more = nameList_->Next())
        if (std::strcmp(*nameList_->Current(), name) == 0) return 1;
    return 0;
}

void SQLVTGroupScopeLevel::RefreshNumCols() {
    numCols_ = group_->IsGrouped() ? group_->GetNumCols() : input_->GetNumCols();
}

int32_t SQLVTGroupScopeLevel::MapToOutput(int32_t columnId) {
    int32_t output = group_->AddGroupColumnSpec(columnId);
    if (columnId >= 0 && columnId < idMap_.Count()) idMap_.Set(columnId, output);
    return output;
}

void SQLVTGroupScopeLevel::ThroughGrouping(const String &written, int line, SQLVTColumnInfo *info) {
    info->isTableColumn = 0;
    if (!group_->IsGrouped()) {
        char *copy = SQLStrDup(written.Text());
        delete[] ungroupedName_;
        ungroupedName_ = copy;
    } else if (info->isCombined) {
        for (int i = 0; i < info->PartCount(); ++i)
            if (!group_->HasGroupColumn(info->PartId(i))) ThrowNotGroupingColumn(written, line);
        for (int i = 0; i < info->PartCount(); ++i)
            info->SetPartId(i, MapToOutput(info->PartId(i)));
    } else {
        if (!group_->HasGroupColumn(info->columnId)) ThrowNotGroupingColumn(written, line);
        info->columnId = MapToOutput(info->columnId);
        info->descriptor = *group_->GetColumnDescriptor(info->columnId);
    }
    if (info->unrefAction == 3) info->unrefAction = 1;
    RefreshNumCols();
}

int SQLVTGroupScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                        SQLVTColumnInfo *info) {
    if (!input_->GetColumnInfo(qualifier, name, info)) return 0;
    ThroughGrouping(WrittenName(qualifier, name), 0, info);
    return 1;
}

void SQLVTGroupScopeLevel::GetInputColumnInfoByPos(int position, int line, SQLVTColumnInfo *info) {
    input_->GetColumnInfoByPos(position, info);
    const char *correlation = info->correlationName.Text();
    const String written =
        WrittenName(correlation[0] != '\0' ? correlation : nullptr, info->descriptor.GetName());
    ThroughGrouping(written, line, info);
}

int SQLVTGroupScopeLevel::GetSetFuncColumnInfo(const char *qualifier, const char *name,
                                               SQLVTColumnInfo *info) {
    if (!input_->GetColumnInfo(qualifier, name, info)) return 0;
    if (info->isCombined)
        throw SQLExSyntaxError(
            "42I20",
            String("Aggregate function on combined column '") + WrittenName(qualifier, name) + "'",
            0);
    if (ungroupedName_ != nullptr) ThrowNotGroupingColumn(ungroupedName_, 0);
    group_->SetGrouped();
    RefreshNumCols();
    return 1;
}

void SQLVTGroupScopeLevel::AddSetFunction(const SQLVTSCValueExprRefPtr &argument, int kind,
                                          int argumentLine, SQLVTColumnInfo *info) {
    int32_t id = group_->AddSetFunctionSpec(argument, kind);
    info->Clear();
    info->descriptor = *group_->GetColumnDescriptor(id);
    info->columnId = id;
    info->unrefAction = 1;
    if (ungroupedName_ != nullptr)
        ThrowNotGroupingColumn(ungroupedName_, argument.IsNull() ? 0 : argumentLine);
    group_->SetGrouped();
    RefreshNumCols();
}

int SQLVTGroupScopeLevel::GetCombinedColumnInfo(const char *qualifier, const char *name,
                                                SQLVTColumnInfo *info) {
    if (!input_->GetCombinedColumnInfo(qualifier, name, info)) return 0;
    for (int i = 0; i < info->PartCount(); ++i) {
        int32_t part = info->PartId(i);
        int32_t output = part >= 0 && part < idMap_.Count() ? idMap_[part] : -1;
        if (output < 0) return 0;
        info->SetPartId(i, output);
    }
    if (info->unrefAction == 3) info->unrefAction = 1;
    return 1;
}

const SQLColumnDescriptor *SQLVTGroupScopeLevel::GetColumnDescriptor(int columnId) {
    if (!group_->IsGrouped()) return input_->GetColumnDescriptor(columnId);
    return group_->GetColumnDescriptor(columnId);
}

int SQLVTGroupScopeLevel::GetNumTables() {
    return input_->GetNumTables();
}

int SQLVTGroupScopeLevel::GetTableInfo(const char *name, SQLVTTableLookupInfo *info) {
    if (!input_->GetTableInfo(name, info)) return 0;
    info->isGrouped = 1;
    info->inGroupList = InNameList(name);
    if (info->unrefAction == 3) info->unrefAction = 1;
    return 1;
}

void SQLVTGroupScopeLevel::GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) {
    input_->GetTableInfoByPos(position, info);
    info->isGrouped = 1;
    const char *name = nullptr;
    if (info->table != nullptr)
        name = info->table->GetCorrelationName();
    else if (info->derivedLevel != nullptr)
        name = info->derivedLevel->GetName();
    info->inGroupList = InNameList(name);
}

void SQLVTGroupScopeLevel::GetColumnInfoByPos(int, SQLVTColumnInfo *) {
    SQL_INTERNAL_ERROR("SQLVTGroupScopeLevel::GetColumnInfoByPos() called");
}

void SQLVTGroupScopeLevel::GetColumnNullSpec(int, int32_t *, SQLVTUnrefSpecRefPtr *) {
    SQL_INTERNAL_ERROR("SQLVTGroupScopeLevel::GetColumnNullSpec() called");
}
