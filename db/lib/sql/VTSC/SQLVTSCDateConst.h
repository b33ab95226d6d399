// A DATE literal: a day number (1 is 1 January of year 1), the engine's DATE form.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCDateConst : public SQLVTSCValueExpr {
  public:
    explicit SQLVTSCDateConst(int32_t dayNumber) : value_(dayNumber) {}

    // DATE: this literal. Any other type: SQLExSyntaxError "42T17" "Type conflict on date
    // constant. Type <type> expected" at the literal's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCDateConst of the day number.
    SQLRSSCValueExpr *CreateRSSC() override;
    // DATE.
    void AddTypes(SQLTypeSet &set) override;
    // "DateConst(" day number ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsConstant() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    int IsEqualTo(SQLVTSCDateConst *other) override { return other->value_ == value_; }

    int32_t GetValue() const { return value_; }

  private:
    int32_t value_;
};
