// The logical node of a search condition applied to the rows of its child: the WHERE clause above
// the FROM part, the HAVING clause above the grouping node, and what join ordering leaves of a
// WHERE clause. Questions about columns go to the child; the condition is resolved in the scope
// the child leaves; the node becomes an SQLRSFilter.
#pragma once

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLVTSCSearchCond;

class SQLVTFilter : public SQLVTNode {
  public:
    // Takes the child and the condition (never null).
    SQLVTFilter(SQLVTNode *child, SQLVTSCSearchCond *condition)
        : child_(child), condition_(condition) {}
    // Deletes the condition, then the child.
    ~SQLVTFilter() override;

    // Internal error "SQLVTFilter::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // A new SQLRSFilter over the child's row source and a new runtime condition; on failure both
    // are deleted and the exception passes on.
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override;
    int IsForUpdate() override;
    // "VTFilter(", "SearchCond: " with the condition, "Child: " with the child, ")".
    void Print() override;
    // Resolves the child, then the condition in the level the child left (flag 0x200 cleared, no
    // table-name list). Returns this node. Errors of either pass on.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    // The child's, then the condition's CheckTypes.
    void DeriveTypes() override;
    // The child's, then the condition's CheckArrays.
    void CheckArrays() override;
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;
    int IsGroupByQuery() override;

    SQLVTNode *GetChild() const { return child_; }
    SQLVTSCSearchCond *GetCondition() const { return condition_; }

  private:
    SQLVTNode *child_;
    SQLVTSCSearchCond *condition_;
};
