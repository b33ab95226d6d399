// The projection row source: computes a list of value expressions over each row of its child and
// delivers them as its result columns, optionally dropping duplicate rows (DISTINCT).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSProject : public SQLRowSource {
  public:
    // Owns the child and the projection list (counted references to the expressions).
    SQLRSProject(SQLRowSource *child, SQLRSSCValueExprRefPtrList *projection, int distinct)
        : child_(child), projection_(projection), distinct_(distinct) {}
    ~SQLRSProject() override;
    const char *ClassName() const override { return "SQLRSProject"; }

    // Refused with "Unexpected message SQLRSProject::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;

    // Clones the child and every expression (each under a new reference), same DISTINCT flag.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return projection_->Count(); }
    // "SQLRSProject(", one level deeper "distinct" (when set), "Projection list: " with the
    // expressions separated by ", ", "Child: " with the child, ")".
    void DoPrint() override;
    // The child, every projected expression, VisitProject; the node replaces the child's entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    SQLRSSCValueExprRefPtrList *GetProjection() const { return projection_; }
    int IsDistinct() const { return distinct_; }

  private:
    SQLRowSource *child_;
    SQLRSSCValueExprRefPtrList *projection_;
    int32_t distinct_;
};
