// SUBSTRING(string FROM start [FOR length]), also written x(start, length): bytes of a STRING or
// RAW value from position `start` on, `length` of them or to the end.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCSubstr : public SQLVTSCValueExpr {
  public:
    // Takes the operands; length may be null (to the end).
    SQLVTSCSubstr(SQLVTSCValueExpr *string, SQLVTSCValueExpr *start, SQLVTSCValueExpr *length)
        : string_(string), start_(start), length_(length) {}
    ~SQLVTSCSubstr() override;

    // `type` must be STRING or RAW, else "42T09" "Type conflict on substring expression. Type
    // <type> expected"; the string is cast to it, start and length to INTEGER (with conversion).
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCSubstr(string, start, length or null); on failure what was built is deleted.
    SQLRSSCValueExpr *CreateRSSC() override;
    // STRING and/or RAW as the string allows; neither: "42T06" "Invalid type for operand of
    // substring operator. Expected type STRING or RAW".
    void AddTypes(SQLTypeSet &set) override;
    // "Substr(" string "," start "," length or "NULL" ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The string without flag 0x200, start and length with the flags unchanged; a combined
    // column raises "42I10" "Combined column '<name>' used in expression".
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // The operands' CheckTypes; start and length must allow INTEGER, else "42T06" "Invalid type
    // for operand of substring operator. Expected type INTEGER".
    void CheckTypes() override;
    // The operands' CheckArrays; an array operand raises "42I50" "Array value not allowed in
    // substring expression".
    void CheckArrays() override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    int IsEqualTo(SQLVTSCSubstr *other) override;

  private:
    SQLVTSCValueExpr *string_;
    SQLVTSCValueExpr *start_;
    SQLVTSCValueExpr *length_;
};
