// A scalar subquery: a parenthesised query used as a value. It owns its query node, which is
// resolved, checked and turned into a row source like any query, and yields the single value of
// its single column (more than one row at execution is the runtime's concern).
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCScalarSubquery : public SQLVTSCValueExpr {
  public:
    // Takes the query node.
    explicit SQLVTSCScalarSubquery(SQLVTNode *subquery) : subquery_(subquery) {}
    // Deletes the query node.
    ~SQLVTSCScalarSubquery() override;

    // This expression, unchanged, when `type` is the type of the query's column or REAL asked of
    // an INTEGER column; else SQLExSyntaxError "42T19" "Invalid type <type> for scalar subquery"
    // at this line. Nothing is converted.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    SQLVTSCValueExpr *Clone() override { return nullptr; }
    // The query's row source (with its hints) inside a new SQLRSSCScalarSubquery; the row source
    // is deleted when the wrapper cannot be made. Each call builds a row source of its own.
    SQLRSSCValueExpr *CreateRSSC() override;
    // The type of the query's first column.
    void AddTypes(SQLTypeSet &set) override;
    // "ScalarSubquery(", a line end, the query one level deeper, ")".
    void Print() override;
    // Internal error: a scalar subquery is never renumbered.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // 42I90 "Subquery used in set function specification" at the query's line when flags hold
    // 0x20; otherwise resolves the query with only the flags 0x08, 0x10 and 0x100, drops the level
    // it leaves, and raises 42I25 "SELECT clause of scalar subquery contains more than 1 item" at
    // the query's line unless it has exactly one column. Returns this expression.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // 1 for a multi-language column, else the column's depth.
    int GetDepth() override;
    // The query's DeriveTypes.
    void CheckTypes() override;
    // The query's CheckArrays.
    void CheckArrays() override;

    SQLVTNode *GetSubquery() const { return subquery_; }

  private:
    SQLVTNode *subquery_;
};
