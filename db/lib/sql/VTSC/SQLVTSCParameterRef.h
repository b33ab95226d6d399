// A reference to a statement parameter (a parameter marker or one of the engine's pseudo
// parameters) inside a value expression. Casting the reference types the parameter itself: the
// first context that asks decides the type, a REAL typed under allowed conversion narrows to
// INTEGER when a later context asks for INTEGER, and contexts that need different types fail.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLParameter;

class SQLVTSCParameterRef : public SQLVTSCValueExpr {
  public:
    // Borrows the parameter: the parse info owns it and outlives every reference.
    explicit SQLVTSCParameterRef(SQLParameter *parameter) : parameter_(parameter) {}

    // Types the parameter (P its current type):
    //   P undefined: P := type, string length 0, count 1, allow-conversion flag := allowConversion;
    //   P == type: allowConversion 0 clears the parameter's allow-conversion flag;
    //   P REAL with the flag set, type INTEGER: P := INTEGER (length 0, count 1), the flag
    //   cleared when allowConversion is 0;
    //   P INTEGER, type REAL, allowConversion 1: unchanged;
    //   else SQLExSyntaxError "42T13" "Type conflict on parameter. Parameter type is <P>, type
    //   <type> expected" at the reference's line, the parameter unchanged.
    // Returns this reference.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A new reference to the same parameter.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCParameterRef over the same parameter.
    SQLRSSCValueExpr *CreateRSSC() override;
    // Every scalar type but ML STRING (0x17F), also once the parameter is typed.
    void AddTypes(SQLTypeSet &set) override;
    // "ParameterRef(" the parameter's own trace ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsConstant() override { return 1; }
    int IsParameterRef() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Both refer to the parameter with the same id.
    int IsEqualTo(SQLVTSCParameterRef *other) override;

    SQLParameter *GetParameter() const { return parameter_; }

  private:
    SQLParameter *parameter_;
};
