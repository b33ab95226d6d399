// Fills in the column descriptors of the column references of a newly built execution tree.
//
// A column reference of level L (0 for the row the expression reads, -1 for the enclosing row and
// so on) reading column c takes a copy of the descriptor of column c of the row source that
// stands -L entries below the top of the visitor's row-source stack while the reference is
// visited. A company-number cloner is entered through its template: the template's references
// are filled in, and the cloner then stands in the template's place.
//
// Used as a local object: one Accept of the tree's root.
#pragma once

#include "db/lib/sql/Common/SQLVisitor.h"

class SQLRSLookupColDescsVisitor : public SQLVisitor {
  public:
    // The reference's descriptor becomes a copy of the descriptor of its column in the row source
    // it reads. A reference that reads no row source on the stack, or a column the row source
    // does not have or describe, is refused with SQLExUnsupported ("QP999", 215), never read
    // past the row source's columns (the analysis refuses the statements that could number a
    // reference wrongly; this is the last guard).
    void VisitColumnRef(SQLRSSCColumnRef *reference) override;
    // Visits the cloner's template with this visitor and removes the template's entry again.
    void VisitCloner(SQLRSCloner *cloner) override;
};
