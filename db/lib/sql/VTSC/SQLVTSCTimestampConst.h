// A TIMESTAMP literal: seconds since 1 January 1970 00:00 UTC, the engine's TIMESTAMP form, held
// as two 32-bit words (low word first).
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCTimestampConst : public SQLVTSCValueExpr {
  public:
    SQLVTSCTimestampConst(uint32_t low, int32_t high) : low_(low), high_(high) {}
    // The two words of `seconds`.
    static SQLVTSCTimestampConst *FromSeconds(int64_t seconds);

    // TIMESTAMP: this literal. Any other type: SQLExSyntaxError "42T25" "Type conflict on
    // timestamp constant. Type <type> expected" at the literal's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCTimestampConst of the value.
    SQLRSSCValueExpr *CreateRSSC() override;
    // TIMESTAMP.
    void AddTypes(SQLTypeSet &set) override;
    // "TimestampConst(" the 64-bit value in decimal ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsConstant() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Both words equal.
    int IsEqualTo(SQLVTSCTimestampConst *other) override {
        return other->low_ == low_ && other->high_ == high_;
    }

    int64_t GetSeconds() const {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high_)) << 32) |
                                    low_);
    }

  private:
    uint32_t low_;
    int32_t high_;
};
