// A set function (MIN, MAX, SUM, AVG, COUNT or COUNT(*)) as the parser builds it in a select list,
// HAVING or ORDER BY clause. Name resolution registers it with the grouping level of the scope and
// replaces it by a column reference to the grouping node's output column for it; the grouping node
// (SQLVTGroup) types and computes it. A set function never survives name resolution, so Cast,
// Clone and CreateRSSC answer null.
//
// The argument is held through a counted reference shared with the grouping node, which keeps it
// after the set function has deleted itself.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCSetFuncSpec : public SQLVTSCValueExpr {
  public:
    enum Kind { kMin = 0, kMax = 1, kSum = 2, kAvg = 3, kCount = 4 };

    // COUNT(*): kind 4 without argument.
    SQLVTSCSetFuncSpec() : kind_(kCount) {}
    // `kind` over `argument`, taken into a new counted holder (deleted when the holder cannot be
    // made).
    SQLVTSCSetFuncSpec(int kind, SQLVTSCValueExpr *argument);
    // Releases the argument (deleted with its last reference).
    ~SQLVTSCSetFuncSpec() override {}

    SQLVTSCValueExpr *Cast(int, int) override { return nullptr; }
    SQLVTSCValueExpr *Clone() override { return nullptr; }
    SQLRSSCValueExpr *CreateRSSC() override { return nullptr; }
    void AddTypes(SQLTypeSet &) override {}
    // "SetFuncSpec(" function "(" argument or "*" "))".
    void Print() override;
    void MapColumnIds(int, SQLColumnIdMappingList *) override {}
    // 42I90 "Set function specification used in set function specification" at this line when
    // flags hold 0x20; otherwise resolves the argument with 0x20 added, registers the set
    // function with the innermost scope level (42I21 outside a grouped query, the group level's
    // errors pass on) and returns a new column reference to its output column, deleting itself.
    // On failure the set function is unchanged apart from its resolved argument and stays with
    // the caller.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    int IsSetFuncSpec() override { return 1; }
    SQLVTSCSetFuncSpec *AsSetFuncSpec() override { return this; }

    int GetKind() const { return kind_; }
    // The argument, borrowed; null for COUNT(*).
    SQLVTSCValueExpr *GetArgument() const { return argument_.Ptr(); }
    // The argument when it is an identifier, else null.
    SQLVTSCIdentifier *GetIdentifierArgument();

  private:
    int32_t kind_;
    SQLVTSCValueExprRefPtr argument_;
};
