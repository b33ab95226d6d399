#include "db/lib/sql/VTNode/SQLVTPairScopeLevel.h"

#include <algorithm>

SQLVTPairScopeLevel::SQLVTPairScopeLevel(SQLVTScopeLevel *left, SQLVTScopeLevel *right)
    : left_(left),
      right_(right),
      leftCols_(left->GetNumCols()),
      rightCols_(right->GetNumCols()),
      leftTables_(left->GetNumTables()),
      rightTables_(right->GetNumTables()) {
    BuildIndex();
}

std::unique_ptr<SQLVTPairScopeLevel::QualifiedIndex> SQLVTPairScopeLevel::TakeIndex(
    SQLVTScopeLevel *side) {
    if (auto *pair = dynamic_cast<SQLVTPairScopeLevel *>(side)) return std::move(pair->index_);
    const char *name = side->SoleCorrelationName();
    if (name == nullptr) return nullptr;
    auto index = std::make_unique<QualifiedIndex>();
    index->emplace(name, Qualified{side, 0});
    return index;
}

std::unique_ptr<SQLVTPairScopeLevel::Parts> SQLVTPairScopeLevel::TakeParts(SQLVTScopeLevel *side) {
    if (auto *pair = dynamic_cast<SQLVTPairScopeLevel *>(side))
        if (pair->parts_ != nullptr) return std::move(pair->parts_);
    auto parts = std::make_unique<Parts>();
    parts->push_back(Part{side, 0, 0});
    return parts;
}

void SQLVTPairScopeLevel::BuildIndex() {
    // The left side's parts stay where they are; the right side's follow them.
    parts_ = TakeParts(left_);
    std::unique_ptr<Parts> rightParts = TakeParts(right_);
    for (const Part &part : *rightParts)
        parts_->push_back(
            Part{part.level, part.firstTable + leftTables_, part.firstColumn + leftCols_});

    std::unique_ptr<QualifiedIndex> left = TakeIndex(left_);
    std::unique_ptr<QualifiedIndex> right = TakeIndex(right_);
    if (left == nullptr || right == nullptr) return;
    // The left side's positions stay; the right side's follow the left side's columns.
    for (const auto &[name, where] : *right)
        if (!left->emplace(name, Qualified{where.level, where.firstColumn + leftCols_}).second)
            return;
    index_ = std::move(left);
}

SQLVTPairScopeLevel::~SQLVTPairScopeLevel() {
    delete left_;
    delete right_;
}

int SQLVTPairScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                       SQLVTColumnInfo *info) {
    if (qualifier != nullptr && index_ != nullptr) {
        // Only the table of that correlation name can answer.
        const auto found = index_->find(qualifier);
        if (found == index_->end()) return 0;
        if (!found->second.level->GetColumnInfo(qualifier, name, info)) return 0;
        if (info->isCombined)
            info->ShiftPartIds(found->second.firstColumn);
        else
            info->columnId += found->second.firstColumn;
        return 1;
    }
    // The right side answers into a record of its own, so that its lookup cannot disturb an
    // answer of the left side.
    int inLeft = left_->GetColumnInfo(qualifier, name, info);
    SQLVTColumnInfo right;
    int inRight = right_->GetColumnInfo(qualifier, name, &right);
    if (inLeft && inRight) ThrowAmbiguous(WrittenName(qualifier, name));
    if (inRight) {
        *info = right;
        if (info->isCombined)
            info->ShiftPartIds(leftCols_);
        else
            info->columnId += leftCols_;
    }
    return inLeft || inRight;
}

int SQLVTPairScopeLevel::GetCombinedColumnInfo(const char *qualifier, const char *name,
                                               SQLVTColumnInfo *info) {
    int inLeft = left_->GetCombinedColumnInfo(qualifier, name, info);
    if (inLeft && SameText(qualifier, info->correlationName.Text())) return 1;
    SQLVTColumnInfo right;
    if (!right_->GetCombinedColumnInfo(qualifier, name, &right)) return inLeft;
    if (inLeft && !SameText(qualifier, right.correlationName.Text())) ThrowAmbiguous(String(name));
    *info = right;
    info->ShiftPartIds(leftCols_);
    return 1;
}

int SQLVTPairScopeLevel::GetSetFuncColumnInfo(const char *qualifier, const char *name,
                                              SQLVTColumnInfo *info) {
    left_->GetSetFuncColumnInfo(qualifier, name, info);
    SQLVTColumnInfo right;
    right_->GetSetFuncColumnInfo(qualifier, name, &right);
    return 0;
}

const SQLVTPairScopeLevel::Part *SQLVTPairScopeLevel::PartOfColumn(int columnId) const {
    if (parts_ == nullptr || columnId < 0 || columnId >= leftCols_ + rightCols_) return nullptr;
    // The last part that begins at or before the column holds it.
    const auto after =
        std::upper_bound(parts_->begin(), parts_->end(), columnId,
                         [](int c, const Part &part) { return c < part.firstColumn; });
    return &*(after - 1);
}

void SQLVTPairScopeLevel::GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) {
    if (const Part *part = PartOfColumn(columnId)) {
        part->level->GetColumnInfoByPos(columnId - part->firstColumn, info);
        info->columnId = columnId;
        return;
    }
    if (columnId < leftCols_) {
        left_->GetColumnInfoByPos(columnId, info);
        return;
    }
    right_->GetColumnInfoByPos(columnId - leftCols_, info);
    info->columnId = columnId;
}

void SQLVTPairScopeLevel::GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                            SQLVTUnrefSpecRefPtr *unrefSpec) {
    if (const Part *part = PartOfColumn(columnId)) {
        part->level->GetColumnNullSpec(columnId - part->firstColumn, unrefAction, unrefSpec);
        return;
    }
    if (columnId < leftCols_)
        left_->GetColumnNullSpec(columnId, unrefAction, unrefSpec);
    else
        right_->GetColumnNullSpec(columnId - leftCols_, unrefAction, unrefSpec);
}

const SQLColumnDescriptor *SQLVTPairScopeLevel::GetColumnDescriptor(int columnId) {
    if (const Part *part = PartOfColumn(columnId))
        return part->level->GetColumnDescriptor(columnId - part->firstColumn);
    if (columnId < leftCols_) return left_->GetColumnDescriptor(columnId);
    return right_->GetColumnDescriptor(columnId - leftCols_);
}

int SQLVTPairScopeLevel::GetTableInfo(const char *name, SQLVTTableLookupInfo *info) {
    if (left_->GetTableInfo(name, info)) return 1;
    if (!right_->GetTableInfo(name, info)) return 0;
    info->firstColumn += leftCols_;
    return 1;
}

void SQLVTPairScopeLevel::GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) {
    if (parts_ != nullptr && position >= 0 && position < leftTables_ + rightTables_) {
        // The last part that begins at or before the position holds it.
        const auto after =
            std::upper_bound(parts_->begin(), parts_->end(), position,
                             [](int p, const Part &part) { return p < part.firstTable; });
        const Part &part = *(after - 1);
        part.level->GetTableInfoByPos(position - part.firstTable, info);
        info->firstColumn += part.firstColumn;
        return;
    }
    if (position < leftTables_) {
        left_->GetTableInfoByPos(position, info);
        return;
    }
    right_->GetTableInfoByPos(position - leftTables_, info);
    info->firstColumn += leftCols_;
}
