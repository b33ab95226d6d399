// Whether an expression or a row-source subtree is constant for a whole execution: the constancy
// test of the runtime expressions (an uncorrelated subquery is evaluated once, a constant LIKE
// pattern translated once) walks the expression with it from depth 0.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"

// After the walk, GetResult is 1 when the tree reads no column of the current or an enclosing row
// (a column reference whose level plus the visitor's subquery depth is 0 or less), no parameter,
// and no fetch that is not constant at the visitor's depth (SQLRSFetch::IsConstant). It does not
// enter a company cloner's template: a cloner reads company-number parameters and runs clones
// made at execution, so a tree that holds one is never constant.
class SQLIsConstantVisitor : public SQLVisitor {
  public:
    SQLIsConstantVisitor() : result_(1) {}

    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    void VisitCloner(SQLRSCloner *cloner) override;
    void VisitColumnRef(SQLRSSCColumnRef *reference) override;
    void VisitParameterRef(SQLRSSCParameterRef *reference) override;

    int GetResult() const { return result_; }

  private:
    int32_t result_;
};
