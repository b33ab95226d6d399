// Whether an expression or a row-source subtree depends on the row being processed: the
// variability test of the runtime expressions (subquery predicates, the scalar subquery, LIKE)
// walks the expression with it from depth 0.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"

// After the walk, GetResult is 1 when the tree reads a column of the row being processed at the
// level where the walk started or of an enclosing level: a column reference whose level plus the
// visitor's subquery depth is 0 or less, or a fetch whose outer references reach that far
// (SQLRSFetch::IsVariable at the depth). Parameters do not make a tree variable. A company
// cloner does not lead visitors into its template, so this visitor enters the template itself.
class SQLIsVariableVisitor : public SQLVisitor {
  public:
    SQLIsVariableVisitor() : result_(0) {}

    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    // The template accepts the visitor; its entry is taken off the row-source stack again.
    void VisitCloner(SQLRSCloner *cloner) override;
    void VisitColumnRef(SQLRSSCColumnRef *reference) override;

    int GetResult() const { return result_; }

  private:
    int32_t result_;
};
