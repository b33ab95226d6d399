// A RAW literal: an owned copy of its bytes with their count (no terminator).
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCRawConst : public SQLVTSCValueExpr {
  public:
    // Copies `length` bytes (a negative length counts as 0; null bytes give zero bytes).
    SQLVTSCRawConst(int length, const void *bytes);
    // Frees the bytes.
    ~SQLVTSCRawConst() override;

    // RAW: this literal. Any other type: SQLExSyntaxError "42T24" "Type conflict on raw
    // constant. Type <type> expected" at the literal's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCRawConst of the length and bytes.
    SQLRSSCValueExpr *CreateRSSC() override;
    // RAW.
    void AddTypes(SQLTypeSet &set) override;
    // "RawConst(" the bytes as upper-case hexadecimal (at most 5000 bytes) ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsConstant() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // The same length and the same bytes.
    int IsEqualTo(SQLVTSCRawConst *other) override;

    const unsigned char *GetBytes() const { return bytes_; }
    int GetLength() const { return length_; }

  private:
    unsigned char *bytes_;
    int32_t length_;
};
