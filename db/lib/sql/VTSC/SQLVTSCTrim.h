// TRIM([LEADING | TRAILING | BOTH] [characters] FROM source): the source STRING without the
// given characters (blanks when none are written) at its start, its end, or both.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCTrim : public SQLVTSCValueExpr {
  public:
    enum { kLeading = 0, kTrailing = 1, kBoth = 2 };

    // Takes the operands; characters may be null.
    SQLVTSCTrim(int kind, SQLVTSCValueExpr *characters, SQLVTSCValueExpr *source)
        : kind_(kind), characters_(characters), source_(source) {}
    ~SQLVTSCTrim() override;

    // Passes type and allowConversion to the characters (when present) and the source; returns
    // this node. A type other than STRING fails in the operands' Cast.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A deep copy (characters and source cloned).
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCTrim(kind, characters or null, source); on failure what was built is deleted.
    SQLRSSCValueExpr *CreateRSSC() override;
    // STRING. The characters must allow STRING ("42T30" "Invalid type for trim character in trim
    // operator. Expected type STRING"), so must the source ("42T30" "Invalid type for operand of
    // trim operator. Expected type STRING").
    void AddTypes(SQLTypeSet &set) override;
    // "Trim(" kind name, the characters or "NULL" right after it, "," source ")".
    void Print() override;
    // Passed to the characters (when present) and the source.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Characters (when present) then source, both without flag 0x200; a combined column raises
    // "42I10" "Combined column '<name>' used in expression".
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    void CheckTypes() override;
    // The operands' CheckArrays; an array operand raises "42I50" "Array value not allowed in trim
    // expression".
    void CheckArrays() override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Same kind, characters both absent or equal, equal sources.
    int IsEqualTo(SQLVTSCTrim *other) override;

  private:
    int32_t kind_;
    SQLVTSCValueExpr *characters_;
    SQLVTSCValueExpr *source_;
};
