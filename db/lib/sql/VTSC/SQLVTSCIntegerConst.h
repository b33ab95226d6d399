// Integer literals and the two interval literals derived from them. An integer literal may stand
// for a REAL (converted when the context allows no conversion) and, through a reinterpretation,
// for a date, a timestamp or an interval; the interval literals offer only their own type but
// are cast, printed and compared as integer literals (an interval and an integer literal of the
// same value are equal).
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCIntegerConst : public SQLVTSCValueExpr {
  public:
    explicit SQLVTSCIntegerConst(int32_t value) : value_(value) {}

    // INTEGER, or REAL with allowConversion 1: this literal. REAL with allowConversion 0: a new
    // SQLVTSCRealConst of the value (this literal deletes itself). DATE, TIMESTAMP, INTERVAL
    // DAYS, INTERVAL SECONDS: a new SQLVTSCReinterpretCast owning this literal. Any other type:
    // SQLExSyntaxError "42T14" "Type conflict on integer constant. Type <type> expected" at the
    // literal's line, the literal unchanged.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A literal of the same class and value.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCIntegerConst of the value (for the interval literals too).
    SQLRSSCValueExpr *CreateRSSC() override;
    // INTEGER, DATE, TIMESTAMP, INTERVAL DAYS, INTERVAL SECONDS.
    void AddTypes(SQLTypeSet &set) override;
    // "IntegerConst(" value ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsIntegerConst() override { return 1; }
    SQLVTSCIntegerConst *AsIntegerConst() override { return this; }
    int IsConstant() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // The same value.
    int IsEqualTo(SQLVTSCIntegerConst *other) override { return other->value_ == value_; }

    int32_t GetValue() const { return value_; }
    void SetValue(int32_t value) { value_ = value; }

  protected:
    // A new literal of this class with `value` (no line number).
    virtual SQLVTSCIntegerConst *Make(int32_t value) { return new SQLVTSCIntegerConst(value); }

  private:
    int32_t value_;
};

// A number of days.
class SQLVTSCIntervalDaysConst : public SQLVTSCIntegerConst {
  public:
    explicit SQLVTSCIntervalDaysConst(int32_t days) : SQLVTSCIntegerConst(days) {}
    // INTERVAL DAYS only.
    void AddTypes(SQLTypeSet &set) override;

  protected:
    SQLVTSCIntegerConst *Make(int32_t value) override {
        return new SQLVTSCIntervalDaysConst(value);
    }
};

// A number of seconds.
class SQLVTSCIntervalSecondsConst : public SQLVTSCIntegerConst {
  public:
    explicit SQLVTSCIntervalSecondsConst(int32_t seconds) : SQLVTSCIntegerConst(seconds) {}
    // INTERVAL SECONDS only.
    void AddTypes(SQLTypeSet &set) override;

  protected:
    SQLVTSCIntegerConst *Make(int32_t value) override {
        return new SQLVTSCIntervalSecondsConst(value);
    }
};
