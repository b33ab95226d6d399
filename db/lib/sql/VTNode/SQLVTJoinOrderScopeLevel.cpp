#include "db/lib/sql/VTNode/SQLVTJoinOrderScopeLevel.h"

#include <algorithm>

SQLVTJoinOrderScopeLevel::SQLVTJoinOrderScopeLevel(SQLVTScopeLevel *fromOrder,
                                                   const std::vector<int32_t> &fromFirst,
                                                   const std::vector<int32_t> &treeFirst)
    : fromOrder_(fromOrder) {
    const int32_t columns = fromOrder->GetNumCols();
    toTree_.reserve(fromFirst.size());
    toFromOrder_.reserve(fromFirst.size());
    for (size_t i = 0; i < fromFirst.size(); ++i) {
        const int32_t end = i + 1 < fromFirst.size() ? fromFirst[i + 1] : columns;
        if (end == fromFirst[i]) continue;  // an item without columns holds no id
        toTree_.push_back(Range{fromFirst[i], treeFirst[i] - fromFirst[i]});
        toFromOrder_.push_back(Range{treeFirst[i], fromFirst[i] - treeFirst[i]});
    }
    std::sort(toFromOrder_.begin(), toFromOrder_.end(),
              [](const Range &a, const Range &b) { return a.first < b.first; });
    nestedInRightItem = fromOrder->nestedInRightItem;
}

SQLVTJoinOrderScopeLevel::~SQLVTJoinOrderScopeLevel() {
    delete fromOrder_;
}

int32_t SQLVTJoinOrderScopeLevel::Move(const std::vector<Range> &ranges, int32_t columnId) {
    // The last range that begins at or before the id holds it.
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), columnId,
                         [](int32_t id, const Range &range) { return id < range.first; });
    return after == ranges.begin() ? columnId : columnId + (after - 1)->shift;
}

void SQLVTJoinOrderScopeLevel::MoveToTree(SQLVTColumnInfo *info) const {
    if (!info->isCombined) {
        info->columnId = ToTree(info->columnId);
        return;
    }
    for (int i = 0; i < info->PartCount(); ++i) info->SetPartId(i, ToTree(info->PartId(i)));
}

int SQLVTJoinOrderScopeLevel::GetSetFuncColumnInfo(const char *qualifier, const char *name,
                                                   SQLVTColumnInfo *info) {
    const int found = fromOrder_->GetSetFuncColumnInfo(qualifier, name, info);
    if (found) MoveToTree(info);
    return found;
}

const SQLColumnDescriptor *SQLVTJoinOrderScopeLevel::GetColumnDescriptor(int columnId) {
    return fromOrder_->GetColumnDescriptor(ToFromOrder(columnId));
}

int SQLVTJoinOrderScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                            SQLVTColumnInfo *info) {
    const int found = fromOrder_->GetColumnInfo(qualifier, name, info);
    if (found) MoveToTree(info);
    return found;
}

void SQLVTJoinOrderScopeLevel::GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) {
    fromOrder_->GetColumnInfoByPos(ToFromOrder(columnId), info);
    if (info->isCombined)
        MoveToTree(info);
    else
        info->columnId = columnId;
}

void SQLVTJoinOrderScopeLevel::GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                                 SQLVTUnrefSpecRefPtr *unrefSpec) {
    fromOrder_->GetColumnNullSpec(ToFromOrder(columnId), unrefAction, unrefSpec);
}

int SQLVTJoinOrderScopeLevel::GetCombinedColumnInfo(const char *qualifier, const char *name,
                                                    SQLVTColumnInfo *info) {
    const int found = fromOrder_->GetCombinedColumnInfo(qualifier, name, info);
    if (found) MoveToTree(info);
    return found;
}

int SQLVTJoinOrderScopeLevel::GetTableInfo(const char *name, SQLVTTableLookupInfo *info) {
    const int found = fromOrder_->GetTableInfo(name, info);
    if (found) info->firstColumn = ToTree(info->firstColumn);
    return found;
}

void SQLVTJoinOrderScopeLevel::GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) {
    fromOrder_->GetTableInfoByPos(position, info);
    info->firstColumn = ToTree(info->firstColumn);
}
