// The hints row source: carries the hints written in a query (SQLHints) to the part of the tree
// below it. It exists only until optimisation, whose PushDown hands the hints down to the remote
// fetches and removes the node; an optimised tree never contains one. The other operations pass
// through to the child.
#pragma once

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLHints.h"

class SQLRSHints : public SQLRowSource {
  public:
    // Copies the hints (the string hint is duplicated) and owns the child from then on. When the
    // copy fails (std::bad_alloc) nothing is constructed and the child stays with the caller.
    SQLRSHints(const SQLHints &hints, SQLRowSource *child);
    // Deletes the child.
    ~SQLRSHints() override;

    const char *ClassName() const override { return "SQLRSHints"; }

    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // 1 when the child's answer is non-zero, else 0.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Passes the usage unchanged to the child; returns this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Forms the hints of the subtree (a copy of `hints` with this node's ordered, row-mode,
    // no-hints and string settings added; this node's own hints when none came from above),
    // pushes the child down with them, hands the node's own hints to the new child (PushHints),
    // deletes itself and returns the child.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    // The node never survives PushDown: these refuse with "Unexpected message SQLRSHints::<op>".
    void OptimizeNode() override;
    void PushHints(const SQLHints *hints) override;
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    // The child's answer.
    int RowSetIsPrepared() override;
    // The child becomes its CombineJoin result; returns this.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    void createQPsubquery() override;

    // A new hints node over the child's clone (the clone is deleted when the node cannot be
    // made).
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override;
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int rows) override;
    void DoExec() override;
    int DoFetch() override;
    int DoSkipRows(int count) override;
    int DoBreak() override;
    // "SQLRSHints(", one level deeper "Hints: " with the hints' dump and "Child: " with the
    // child's Print, then ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The child, then VisitHints; the node replaces the child's entry on the stack.
    void DoAccept(SQLVisitor *visitor) override;

    const SQLHints &GetHints() const { return hints_; }
    SQLRowSource *GetChild() const { return child_; }

  private:
    SQLHints hints_;
    SQLRowSource *child_;
};

// Appends one token per hint set in `hints`, in the drivers' order: array fetching (1011 on,
// 1012 off), its size (1013, bs4), ordered (1014), the string (1015, memory with its NUL), the row
// mode (1016 all rows, 1017 first rows), no hints (1018). The buffer size writes nothing. Used by
// the hints row source and by the fetch that takes the hints over.
void SQLAppendHintTokens(const SQLHints &hints, SQLTokenString *tokens);
