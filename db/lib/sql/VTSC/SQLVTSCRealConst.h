// A REAL literal. It may stand, through a reinterpretation, for a date, a timestamp or an
// interval.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCRealConst : public SQLVTSCValueExpr {
  public:
    explicit SQLVTSCRealConst(double value) : value_(value) {}

    // REAL: this literal. DATE, TIMESTAMP, INTERVAL DAYS, INTERVAL SECONDS: a new
    // SQLVTSCReinterpretCast owning this literal. Any other type: SQLExSyntaxError "42T15"
    // "Type conflict on real constant. Type <type> expected" at the literal's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCRealConst of the value.
    SQLRSSCValueExpr *CreateRSSC() override;
    // REAL, DATE, TIMESTAMP, INTERVAL DAYS, INTERVAL SECONDS.
    void AddTypes(SQLTypeSet &set) override;
    // "RealConst(" value as "%lf" ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsConstant() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Equal as doubles.
    int IsEqualTo(SQLVTSCRealConst *other) override { return other->value_ == value_; }

    double GetValue() const { return value_; }

  private:
    double value_;
};
