// The retry-point filter of a query whose ORDER BY carries a RETRY clause. The projection puts it
// directly below itself once the ORDER BY is resolved (SQLVTProject::BuildRetryFilter); it holds
// the retry condition, which restarts the query after (or, in mode 2, at) the row whose sort keys
// were saved, and applies it only while the statement builds the retry variant of its execution
// tree: the switch in the parse info tells which variant is being built.
//
// The retry condition over the keys k1 .. kn with the saved values p1 .. pn is
//   k1 > p1 OR (k1 = p1 AND (k2 > p2 OR (k2 = p2 AND ... kn > pn)))
// with "<" for a descending key, and ">=" ("<=") for the last key in mode 2 (REPEAT LAST ROW).
// A key that is NULL satisfies none of these comparisons.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLVTSCSearchCond;
struct SQLRetrySwitch;

class SQLVTRetryFilter : public SQLVTNode {
  public:
    // Takes the child (the projection's former child). Borrows `retrySwitch`, which lives in the
    // parse info of the statement that owns the tree (null: never activated). No condition yet.
    SQLVTRetryFilter(SQLVTNode *child, const SQLRetrySwitch *retrySwitch)
        : child_(child), condition_(nullptr), retrySwitch_(retrySwitch) {}
    // Deletes the condition (when set), then the child.
    ~SQLVTRetryFilter() override;

    // Internal error "SQLVTRetryFilter::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // The child's row source; while the switch is on, a new SQLRSFilter over it with a new
    // runtime form of the condition. On failure both are deleted and the exception passes on.
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override;
    int IsForUpdate() override;
    // "VTRetryFilter(", "Filter is activated" or "Filter is deactivated", "SearchCond: " with the
    // condition (or "-- none --"), "Child: " with the child, ")".
    void Print() override;
    // Null: the filter is inserted after name resolution and never resolved.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    // The child's, then (when set) the condition's CheckTypes.
    void DeriveTypes() override;
    // The child's, then (when set) the condition's CheckArrays.
    void CheckArrays() override;
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;

    // Takes the condition; a condition set before is deleted.
    void SetCondition(SQLVTSCSearchCond *condition);
    // 1 while the statement builds the retry variant of its execution tree, else 0.
    int IsActivated() const;

    SQLVTNode *GetChild() const { return child_; }
    SQLVTSCSearchCond *GetCondition() const { return condition_; }

    // The retry condition over the keys of `specs` (at least one, columnId filled in), each key a
    // column of `child` (the filter's child): see the file comment. `retryMode` 2 makes the last
    // comparison inclusive. A multi-language key is compared in the statement's data language
    // (ML_ONE_LANG with the parse info's data-language parameter; the parse info notes its use).
    // The right side of each comparison refers to the key's parameter. Returns a new condition
    // owned by the caller; on failure what was built is deleted.
    static SQLVTSCSearchCond *BuildRetryCondition(SQLVTNode *child, SQLParseInfo *parseInfo,
                                                  int retryMode, List<SQLRetrySpec> *specs);

  private:
    SQLVTNode *child_;
    SQLVTSCSearchCond *condition_;
    const SQLRetrySwitch *retrySwitch_;
};
