// One element of an array column: array(index), written explicitly as x(i)(...) or as a name
// with an index suffix. The array operand keeps its element type; the index is an INTEGER.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCIndexing : public SQLVTSCValueExpr {
  public:
    // Takes both operands.
    SQLVTSCIndexing(SQLVTSCValueExpr *array, SQLVTSCValueExpr *index)
        : array_(array), index_(index) {}
    ~SQLVTSCIndexing() override;

    // When the array's types hold `type`, or allowConversion is 1 and they accept it, the index
    // is cast to INTEGER (the array operand is not cast) and this node returned. Else
    // SQLExSyntaxError "42T10" "Type conflict on indexing expression. Type <type> expected".
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // Copies of both operands in a new node.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCIndexing(array, index); an operand's failure passes on.
    SQLRSSCValueExpr *CreateRSSC() override;
    // The array's types (the element type).
    void AddTypes(SQLTypeSet &set) override;
    // "Indexing(" array "," index ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Resolves the array, then the index (flags unchanged); a combined column as either raises
    // "42I09" "Combined column '<name>' in indexing expression". Returns this node.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // The index's CheckTypes; the index must allow INTEGER, else "42T07" "Invalid type for array
    // index. Expextected type INTEGER" (this text is kept as callers know it).
    void CheckTypes() override;
    // The index's CheckArrays; the array must not be scalar, else "42I06" "Array indexing
    // operator applied to non array column".
    void CheckArrays() override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    int IsEqualTo(SQLVTSCIndexing *other) override;

    SQLVTSCValueExpr *GetArray() { return array_; }
    SQLVTSCValueExpr *GetIndex() { return index_; }

  private:
    SQLVTSCValueExpr *array_;
    SQLVTSCValueExpr *index_;
};
