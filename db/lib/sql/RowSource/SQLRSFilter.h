// The filter row source: passes on the rows of its child for which its condition is true. Its
// result columns are the child's.
#pragma once

#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSFilter : public SQLRowSource {
  public:
    // Owns the child and the condition.
    SQLRSFilter(SQLRowSource *child, SQLRSSCSearchCond *condition)
        : child_(child), condition_(condition) {}
    // Deletes the condition and the child.
    ~SQLRSFilter() override;
    const char *ClassName() const override { return "SQLRSFilter"; }

    // Clones of the child and the condition in a new filter (the clones are deleted when a step
    // fails).
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    SQLValueStore *DoGetValueStoreAddr(int column) override {
        return child_->GetValueStoreAddr(column);
    }
    // "SQLRSFilter(", one level deeper "Filter: " with the condition and "Child: " with the
    // child, ")".
    void DoPrint() override;
    // The child, the condition, VisitFilter; the node replaces the child's stack entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }

  private:
    SQLRowSource *child_;
    SQLRSSCSearchCond *condition_;
};
