// A STRING literal: an owned, NUL-terminated copy of the text with its byte count. A string
// literal is never widened to ML STRING.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCStringConst : public SQLVTSCValueExpr {
  public:
    // Copies `length` bytes of `text` (a NUL byte ends the copy and the remaining bytes become
    // NUL; a null text gives NUL bytes; a negative length counts as 0) and adds a terminator.
    SQLVTSCStringConst(int length, const char *text);
    // Frees the text.
    ~SQLVTSCStringConst() override;

    // STRING: this literal. Any other type (ML STRING too): SQLExSyntaxError "42T16" "Type
    // conflict on string constant. Type <type> expected" at the literal's line.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCStringConst of the length and text.
    SQLRSSCValueExpr *CreateRSSC() override;
    // STRING.
    void AddTypes(SQLTypeSet &set) override;
    // "StringConst(" text ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return this;
    }
    int IsStringConst() override { return 1; }
    int IsConstant() override { return 1; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // The same length and the same bytes.
    int IsEqualTo(SQLVTSCStringConst *other) override;

    // The text (null once taken).
    const char *GetText() const { return text_; }
    int GetLength() const { return length_; }
    // Returns the text (owned by the caller, delete[]) and deletes the literal.
    char *TakeText();

  private:
    char *text_;
    int32_t length_;
};
