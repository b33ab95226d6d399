// The form x(n): element n of x when x is an array (depth 2 or more), else the substring of x from
// position n to the end. The decision is taken again at every operation, so it follows the
// operand as resolved.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCSubstrOrIndexing : public SQLVTSCValueExpr {
  public:
    // Takes both operands.
    SQLVTSCSubstrOrIndexing(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *argument)
        : operand_(operand), argument_(argument) {}
    ~SQLVTSCSubstrOrIndexing() override;

    // 1 when the operand is an array, i.e. the node is an indexing.
    int IsIndexing() { return operand_->GetDepth() >= 2; }

    // As a substring: `type` must be STRING or RAW ("42T09" "Type conflict on substring
    // expression. Type <type> expected") and the operand is cast to it. As an indexing: the
    // operand's types must hold or (allowConversion) accept `type` ("42T10" "Type conflict on
    // indexing expression. Type <type> expected"); the operand is not cast. Then the argument is
    // cast to INTEGER.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCIndexing(operand, argument), or SQLRSSCSubstr(operand, argument, no length); on
    // failure what was built is deleted.
    SQLRSSCValueExpr *CreateRSSC() override;
    // As an indexing the operand's types; as a substring STRING and/or RAW ("42T06" when
    // neither).
    void AddTypes(SQLTypeSet &set) override;
    // "SubstrOrIndexing(" operand "," argument ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The operand without flag 0x200, the argument with the flags unchanged; a combined column
    // raises "42I09" "Combined column '<name>' in indexing or substring expression".
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // The operands' CheckTypes. As a substring: the argument must allow INTEGER, then the
    // operand STRING or RAW ("42T06" with "... Expected type INTEGER" / "... STRING or RAW"). As
    // an indexing: the argument must allow INTEGER ("42T07" "Invalid type for array index.
    // Expected type INTEGER").
    void CheckTypes() override;
    // The argument's CheckArrays; an array argument raises "42I50" "Index in array indexing
    // operator is an array value" or "Start of substring is an array value".
    void CheckArrays() override;
    int IsSubstrOrIndexing() override { return 1; }
    SQLVTSCSubstrOrIndexing *AsSubstrOrIndexing() override { return this; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    int IsEqualTo(SQLVTSCSubstrOrIndexing *other) override;

    SQLVTSCValueExpr *GetOperand() { return operand_; }
    SQLVTSCValueExpr *GetArgument() { return argument_; }

  private:
    SQLVTSCValueExpr *operand_;
    SQLVTSCValueExpr *argument_;
};
