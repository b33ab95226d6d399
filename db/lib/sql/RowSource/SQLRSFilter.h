// The filter row source: passes on the rows of its child for which its condition is true. Its
// result columns are the child's (it has no value stores of its own).
//
// During optimisation the filter offers its condition to the child (PushDown); what the child
// takes is evaluated there, the rest stays here, and a filter left without a condition removes
// itself. While it stays, it lends its condition to the nodes below (pending conditions) and lets
// sorts and projections pass through it.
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

    // The child's references, then the condition's.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // 1 when the condition cannot be true while the columns are NULL, else the child's answer
    // (as 1 or 0).
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // The child's, then the condition's.
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Records the columns the condition reads (every language) into `usage`, then simplifies the
    // child with it. Returns this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Lends the condition to the nodes below (in front of `pending`, which is as it was on
    // return), pushes the subtree down (a tree of inner joins first takes a better order of its
    // inputs, OrderJoinInputs: the projection over the filter that keeps the former order of the
    // columns is then pushed down and returned, and `pending` stays above it), then offers the
    // condition to the new child: with a remainder the filter keeps it and returns itself,
    // otherwise it deletes itself and returns the child.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    // The child's OptimizeNode, then the condition's Optimize (the result replaces it).
    void OptimizeNode() override;
    void PushHints(const SQLHints *hints) override;
    // Passes `condition` to the child; what the child leaves joins this filter's condition. The
    // remainder is always none.
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    // Hands the condition to the caller, deletes this node and returns the child.
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    // Both outputs none; returns this.
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // The child's answer (1 or 0).
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    // A grouping passes below the filter only when it has grouping columns and the condition
    // reads grouping columns alone (an ML STRING column only in the grouping language, never its
    // language indicator), counting what its subqueries read of the filtered row (outer
    // references, and the parameters a fetch made of them, which are renumbered with the
    // condition): the grouping columns the condition reads get a specification of their
    // own, the child is asked, and when it accepts the condition is renumbered onto the
    // specifications (the filter then acts on the grouped rows). Refused or not accepted:
    // accepted 0 and the specification list back at its former length. Returns this.
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    // Adds to `projection` every child column the condition reads that no plain column item
    // delivers (exact becomes 0), pushes it into the child and renumbers the condition's
    // references to the items that now deliver their columns. Returns this.
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    int RowSetIsPrepared() override { return child_->RowSetIsPrepared(); }
    // The condition joins the pending list in front while the child combines; returns this.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    // Pushes the condition into the child; with a remainder the filter keeps it, answers
    // `combined` 0 and returns itself, otherwise it deletes itself and returns the child's
    // answer.
    SQLRowSource *CreateLeftOuterJoin(int joinType, SQLRSFetch *right, SQLRSSCSearchCond *condition,
                                      int *combined) override;
    SQLRowSource *CreateJoin(int joinType, SQLRowSource **left, SQLRSSCSearchCond *condition,
                             int *combined) override;
    // Pushes the condition into the child. When the child takes all of it, the filter deletes
    // itself and returns the child's CreateConstLeftOuterJoin with `condition`. When a remainder
    // is left, the filter keeps it and refuses the combination: it answers null and stays in the
    // tree (the caller keeps its own join and condition), so no conjunct is lost.
    SQLRowSource *CreateConstLeftOuterJoin(SQLRSSCSearchCond *condition) override;

    // Clones of the child and the condition in a new filter (the clones are deleted when a step
    // fails).
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares the child and binds the condition over the child's row.
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    SQLValueStore *DoGetValueStoreAddr(int column) override {
        return child_->GetValueStoreAddr(column);
    }
    // Nothing: the wrapper counts the rows that pass.
    int DoSetMaxRows(int rows) override { return 0; }
    void DoExec() override { child_->Exec(); }
    // The next child row whose condition is TRUE: 1, or 0 when the child has no more rows. FALSE
    // and UNKNOWN rows are skipped (traced "Row rejected" under class 0x4).
    int DoFetch() override;
    // -1: the wrapper skips by fetching.
    int DoSkipRows(int count) override { return -1; }
    // The child's Break, then the condition's Reset.
    int DoBreak() override;
    // "SQLRSFilter(", one level deeper "Filter: " with the condition and "Child: " with the
    // child, ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The child, the condition, VisitFilter; the node replaces the child's stack entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }

  private:
    // Once per filter, before anything is pushed down: when the child is a tree of inner joins
    // whose inputs are better joined in another order than FROM's (SQLRSJoin::OrderInputs), the
    // tree is rebuilt in that order under this filter (which takes the joins' conditions) and a
    // new projection over the filter is answered that gives the columns in their former order.
    // Otherwise null.
    SQLRowSource *OrderJoinInputs();
    // Pushes the condition into the child. With a remainder the filter keeps it and null is
    // returned; otherwise the filter deletes itself and returns its former child (the caller's
    // from then on).
    SQLRowSource *PushConditionIntoChild();

    SQLRowSource *child_;
    SQLRSSCSearchCond *condition_;
    bool joinsOrdered_ = false;
};
