#include "db/lib/sql/VTNode/SQLVTPairScopeLevel.h"

SQLVTPairScopeLevel::SQLVTPairScopeLevel(SQLVTScopeLevel *left, SQLVTScopeLevel *right)
    : left_(left),
      right_(right),
      leftCols_(left->GetNumCols()),
      rightCols_(right->GetNumCols()),
      leftTables_(left->GetNumTables()),
      rightTables_(right->GetNumTables()) {}

SQLVTPairScopeLevel::~SQLVTPairScopeLevel() {
    delete left_;
    delete right_;
}

int SQLVTPairScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                       SQLVTColumnInfo *info) {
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

void SQLVTPairScopeLevel::GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) {
    if (columnId < leftCols_) {
        left_->GetColumnInfoByPos(columnId, info);
        return;
    }
    right_->GetColumnInfoByPos(columnId - leftCols_, info);
    info->columnId = columnId;
}

void SQLVTPairScopeLevel::GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                            SQLVTUnrefSpecRefPtr *unrefSpec) {
    if (columnId < leftCols_)
        left_->GetColumnNullSpec(columnId, unrefAction, unrefSpec);
    else
        right_->GetColumnNullSpec(columnId - leftCols_, unrefAction, unrefSpec);
}

const SQLColumnDescriptor *SQLVTPairScopeLevel::GetColumnDescriptor(int columnId) {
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
    if (position < leftTables_) {
        left_->GetTableInfoByPos(position, info);
        return;
    }
    right_->GetTableInfoByPos(position - leftTables_, info);
    info->firstColumn += leftCols_;
}
