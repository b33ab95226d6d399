// The pass that starts a new execution of a statement's tree: what the tree kept from the rows of
// its previous execution is dropped, so that the execution reads its subqueries anew. The
// statement runs it before every execution of its tree.
#pragma once

#include "db/lib/sql/Common/SQLVisitor.h"

// Every IN subquery predicate visited forgets its kept rows (SQLRSSCInSubquery::ForgetKeptRows);
// every company cloner lets the pass walk the clones it holds (a tree run again reuses them).
class SQLForgetKeptRowsVisitor : public SQLVisitor {
  public:
    SQLForgetKeptRowsVisitor() {}

    void VisitCloner(SQLRSCloner *cloner) override;
    void VisitInSubquery(SQLRSSCInSubquery *condition) override;
};
