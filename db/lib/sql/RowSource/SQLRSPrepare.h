// The prepared row set: the whole result of its child is read and stored before the first row is
// handed out (unless the child can deliver a prepared set itself).
#pragma once

#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSPrepare : public SQLRowSource {
  public:
    // Owns the child.
    explicit SQLRSPrepare(SQLRowSource *child) : child_(child) {}
    ~SQLRSPrepare() override;
    const char *ClassName() const override { return "SQLRSPrepare"; }

    // Refused with "Unexpected message SQLRSPrepare::<operation>".
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    int RowSetIsPrepared() override;
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;

    // A new prepared set over the child's clone.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    // "SQLRSPrepare(", one level deeper "Child: " with the child, ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The child, VisitPrepare; the node replaces the child's stack entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }

  private:
    SQLRowSource *child_;
};
