#include "db/lib/sql/VTNode/SQLVTColumnScopeLevel.h"

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"

SQLVTColumnScopeLevel::SQLVTColumnScopeLevel(Array<SQLVTColumnScopeEntry> *columns,
                                             SQLVTScopeLevel *source, Array<int32_t> *idMap)
    : columns_(columns), source_(source), idMap_(idMap) {}

SQLVTColumnScopeLevel::~SQLVTColumnScopeLevel() {
    delete idMap_;
    delete source_;
    delete columns_;
}

void SQLVTColumnScopeLevel::FillFromEntry(int i, SQLVTColumnInfo *info) {
    const SQLVTColumnScopeEntry &entry = (*columns_)[i];
    info->Clear();
    info->correlationName = entry.correlationName;
    info->columnId = i;
    info->descriptor = entry.descriptor;
    info->compnrSet = entry.compnrSet;
    info->table = entry.table;
    info->columnName = entry.columnName;
    info->unrefAction = entry.unrefAction;
    info->unrefSpec = entry.unrefSpec;
}

int SQLVTColumnScopeLevel::SameColumn(int first, int later) const {
    const SQLVTColumnScopeEntry &earlier = (*columns_)[first];
    const SQLVTColumnScopeEntry &entry = (*columns_)[later];
    return entry.correlationName.Length() > 0 && entry.correlationName == earlier.correlationName &&
           entry.table != nullptr && earlier.table != nullptr &&
           SameText(entry.table->GetTableName(), earlier.table->GetTableName()) &&
           SameText(entry.columnName, earlier.columnName);
}

void SQLVTColumnScopeLevel::AddMatch(MatchIndex *index, std::string key, int32_t i) {
    const auto added = index->emplace(std::move(key), Matches{i, i, false});
    if (added.second) return;
    Matches &m = added.first->second;
    if (m.ambiguous) return;
    // A further match is the same column only when it projects the same column of the same
    // table under the same correlation name; the later entry then answers.
    if (SameColumn(m.first, i))
        m.answer = i;
    else
        m.ambiguous = true;
}

void SQLVTColumnScopeLevel::BuildIndex() {
    if (index_ != nullptr) return;
    auto index = std::make_unique<Index>();
    for (int i = 0; i < columns_->Count(); ++i) {
        const SQLVTColumnScopeEntry &entry = (*columns_)[i];
        const char *name = entry.descriptor.GetName();
        if (name == nullptr) continue;  // matches no name
        AddMatch(&index->byName, name, i);
        std::string qualified(entry.correlationName.Text());
        qualified += '\0';
        qualified += name;
        AddMatch(&index->byQualifiedName, std::move(qualified), i);
    }
    index_ = std::move(index);
}

int SQLVTColumnScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                         SQLVTColumnInfo *info) {
    if (name == nullptr) return 0;
    BuildIndex();
    const MatchIndex &index = qualifier != nullptr ? index_->byQualifiedName : index_->byName;
    std::string key;
    if (qualifier != nullptr) {
        key = qualifier;
        key += '\0';
    }
    key += name;
    const auto found = index.find(key);
    if (found == index.end()) return 0;
    if (found->second.ambiguous) ThrowAmbiguous(WrittenName(qualifier, name));
    FillFromEntry(found->second.answer, info);
    SQLVTColumnInfo combined;
    if (GetCombinedColumnInfo(qualifier, name, &combined))
        ThrowAmbiguous(WrittenName(qualifier, name));
    return 1;
}

int SQLVTColumnScopeLevel::GetCombinedColumnInfo(const char *qualifier, const char *name,
                                                 SQLVTColumnInfo *info) {
    if (source_ == nullptr || idMap_ == nullptr) return 0;
    if (!source_->GetCombinedColumnInfo(qualifier, name, info)) return 0;
    for (int i = 0; i < info->PartCount(); ++i) {
        int32_t part = info->PartId(i);
        int32_t projected = part >= 0 && part < idMap_->Count() ? (*idMap_)[part] : -1;
        if (projected < 0) return 0;
        info->SetPartId(i, projected);
    }
    return 1;
}

int SQLVTColumnScopeLevel::GetSetFuncColumnInfo(const char *, const char *, SQLVTColumnInfo *) {
    return 0;
}

void SQLVTColumnScopeLevel::GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) {
    if (columnId < 0 || columnId >= columns_->Count())
        SQL_INTERNAL_ERROR("SQLVTColumnScopeLevel::GetColumnInfoByPos(%d) out of range", columnId);
    FillFromEntry(columnId, info);
}

void SQLVTColumnScopeLevel::GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                              SQLVTUnrefSpecRefPtr *unrefSpec) {
    if (columnId < 0 || columnId >= columns_->Count())
        SQL_INTERNAL_ERROR("SQLVTColumnScopeLevel::GetColumnNullSpec(%d) out of range", columnId);
    const SQLVTColumnScopeEntry &entry = (*columns_)[columnId];
    *unrefAction = entry.unrefAction;
    *unrefSpec = entry.unrefSpec;
}

const SQLColumnDescriptor *SQLVTColumnScopeLevel::GetColumnDescriptor(int columnId) {
    if (columnId < 0 || columnId >= columns_->Count()) return nullptr;
    return &(*columns_)[columnId].descriptor;
}

int SQLVTColumnScopeLevel::GetTableInfo(const char *, SQLVTTableLookupInfo *) {
    return 0;
}

void SQLVTColumnScopeLevel::GetTableInfoByPos(int, SQLVTTableLookupInfo *) {
    SQL_INTERNAL_ERROR("SQLVTColumnScopeLevel::GetTableInfoByPos() called");
}
