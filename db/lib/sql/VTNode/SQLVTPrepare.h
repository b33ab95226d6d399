// The logical node of AS PREPARED SET: it stands above the query (above its ORDER BY, below the
// clear/unref node), changes nothing in the logical tree and turns the query's row source into an
// SQLRSPrepare, which stores the query's rows before it delivers the first one.
#pragma once

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLVTPrepare : public SQLVTNode {
  public:
    // Takes the child.
    explicit SQLVTPrepare(SQLVTNode *child) : child_(child) {}
    ~SQLVTPrepare() override;

    // Internal error "SQLVTPrepare::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // SQLRSPrepare over the child's row source (deleted when that fails).
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override {
        return child_->GetColumnDescriptor(position);
    }
    int GetNumCols() override { return child_->GetNumCols(); }
    int IsForUpdate() override { return child_->IsForUpdate(); }
    // "VTPrepare(", "Child:" with the child's print, ")".
    void Print() override;
    // The child's, with the same arguments; returns this node.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    void DeriveTypes() override { child_->DeriveTypes(); }
    void CheckArrays() override { child_->CheckArrays(); }
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override {
        child_->SetIndexHintsOnTables(indexHints);
    }

    SQLVTNode *GetChild() const { return child_; }

  private:
    SQLVTNode *child_;
};
