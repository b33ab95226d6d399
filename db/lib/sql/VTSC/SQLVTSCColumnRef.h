// A resolved column: the column `columnId` of the scope level `level` (0 the query's own level,
// -1 the enclosing query, and so on), with a copy of the column's descriptor. Name resolution
// builds it in place of an identifier; it is never resolved again.
#pragma once

#include <cstdint>

#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCColumnRef : public SQLVTSCValueExpr {
  public:
    // Copies the descriptor (a descriptor that owns its name is copied with a duplicate of it).
    SQLVTSCColumnRef(const SQLColumnDescriptor &descriptor, int level, int columnId);

    // This reference when `type` is the column's type, or the column is INTEGER and REAL is
    // asked, or STRING and ML STRING is asked (allowConversion does not matter). Else
    // SQLExSyntaxError "42T12" "Type conflict on column '<column name>'. Type <type> expected" at
    // the reference's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A new reference with a copy of the descriptor, the same level and column id.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCColumnRef over the descriptor, level and column id.
    SQLRSSCValueExpr *CreateRSSC() override;
    // The column's type.
    void AddTypes(SQLTypeSet &set) override;
    // "ColumnRef(<level>,<columnId>)".
    void Print() override;
    // When `level` is this reference's level, the first record of `shifts` whose id range holds
    // the column id adds its shift to it; references of other levels stay.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Null: a column reference is never resolved again.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return nullptr;
    }
    // 1 for a multi-language column (one value in one language), else the column's depth.
    int GetDepth() override;
    int IsColumnRef() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Same level and column id.
    int IsEqualTo(SQLVTSCColumnRef *other) override;

    const SQLColumnDescriptor &GetDescriptor() const { return descriptor_; }
    int GetLevel() const { return level_; }
    int GetColumnId() const { return columnId_; }

  private:
    int32_t level_;
    int32_t columnId_;
    SQLColumnDescriptor descriptor_;
};
