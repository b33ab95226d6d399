// The prepared row set: the whole result of its child is read and stored before the first row is
// handed out (unless the child can deliver a prepared set itself, when PushDown removes the
// node). The rows are kept in an SQLVSBuffer (a few row blocks cached, the rest spilled to a
// temporary file) with one id per row in arrival order. The child is not read after it has been
// drained, so its remote statement is finished before the first row is delivered. Fetch hands
// out the node's own result stores, valid until the next Fetch or Break.
#pragma once

#include <cstddef>
#include <vector>

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLVSBufferId.h"

class SQLVSBuffer;

class SQLRSPrepare : public SQLRowSource {
  public:
    // Owns the child.
    explicit SQLRSPrepare(SQLRowSource *child) : child_(child) {}
    // Deletes the child, the result stores, the buffer and the row list.
    ~SQLRSPrepare() override;
    const char *ClassName() const override { return "SQLRSPrepare"; }

    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override {
        child_->GetColumnRefs(levelOffset, mode, columnRefs);
    }
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override {
        return child_->RejectsAllOnNullifiedCols(level, nullifiedColumns) != 0;
    }
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override {
        child_->CRefs2ParameterRefs(level, columnIds, parameters);
    }
    // The usage passes unchanged to the child; returns this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Pushes the child down; when the child then delivers a prepared set by itself
    // (RowSetIsPrepared), the node deletes itself and returns the child.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    void OptimizeNode() override { child_->OptimizeNode(); }
    void PushHints(const SQLHints *hints) override { child_->PushHints(hints); }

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
    // Prepares the child; creates the result stores and the empty buffer and row list.
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int rows) override { return child_->SetMaxRows(rows); }
    // The rows stored by an earlier run are forgotten; the child runs again and the next Fetch
    // stores its rows.
    void DoExec() override;
    // The first call after Exec stores every row of the child; then the stored rows in arrival
    // order. 1, or 0 at the end. A failure while storing keeps the rows stored so far and the
    // child not drained.
    int DoFetch() override;
    // Before the child is drained: the child skips (those rows are never stored) and the rest is
    // stored. After: the read position moves past the next `count` stored rows (constant time).
    // Returns the rows skipped.
    int DoSkipRows(int count) override;
    // Forgets the stored rows, releasing the row list's memory, then the child's Break.
    int DoBreak() override;
    // "SQLRSPrepare(", one level deeper "Child: " with the child, ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The child, VisitPrepare; the node replaces the child's stack entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }

  private:
    void FreeRun();
    void Drain();

    SQLRowSource *child_;
    int32_t columnCount_ = 0;
    SQLValueStore *results_ = nullptr;   // new[], one per column
    SQLValueStore **sources_ = nullptr;  // new[], the child's stores (borrowed)
    SQLVSBuffer *buffer_ = nullptr;
    std::vector<SQLVSBufferId> rows_;  // the stored rows in arrival order
    size_t next_ = 0;                  // the index in rows_ of the row Fetch delivers next
    int32_t drained_ = 0;
};
