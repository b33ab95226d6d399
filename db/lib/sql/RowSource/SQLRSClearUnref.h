// The clear/unref row source: in listed columns of every row of its input, a NULL value becomes
// the empty value of the column's type, texts filled with blanks (Clear) or with the
// unreference character (Unref), or chosen by the emptiness of foreign-key values (ClearUnref).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSClearUnref : public SQLRowSource {
  public:
    // One operation: the columns it applies to, the mode (0 Clear, 1 Unref, 2 ClearUnref), and
    // for mode 2 the foreign-key expressions with one store slot each. Owns all of them.
    class SQLRSClearUnrefOp {
      public:
        SQLRSClearUnrefOp(intList *columnIds, int mode, List<SQLRSSCValueExpr *> *foreignKeys)
            : columnIds(columnIds), mode(mode), foreignKeys(foreignKeys), slots(nullptr) {}
        SQLRSClearUnrefOp(const SQLRSClearUnrefOp &) = delete;
        SQLRSClearUnrefOp &operator=(const SQLRSClearUnrefOp &) = delete;
        ~SQLRSClearUnrefOp();
        // "SQLRSClearUnrefOp(", "ColIds: " with " <id>" per column, "Mode: " with "Clear",
        // "Unref" or "ClearUnref", for mode 2 "Foreign Key: " with the expressions, ")".
        void Print() const;

        intList *columnIds;
        int32_t mode;
        List<SQLRSSCValueExpr *> *foreignKeys;
        SQLValueStore **slots;
    };
    typedef List<SQLRSClearUnrefOp *> OperationList;

    // Owns the input, the list and its operations. The input's column count is read here. A NUL
    // fill character (an empty noref_ch setting) is taken as "*".
    SQLRSClearUnref(SQLRowSource *input, OperationList *operations, char fillCharacter);
    ~SQLRSClearUnref() override;
    const char *ClassName() const override { return "SQLRSClearUnref"; }

    // Refused with "Unexpected message SQLRSClearUnref::<operation>".
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Passed on to the input; the node stays (it takes part in no push-down).
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    void OptimizeNode() override { input_->OptimizeNode(); }
    void PushHints(const SQLHints *hints) override { input_->PushHints(hints); }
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
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;

    // Cannot be cloned: SQLException "QP000" (native 215) "Unexpected message
    // SQLRSClearUnref::DoClone".
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares the input, makes an own store for every column an operation names (an ARRAY of
    // depth elements for a column of depth 2 or more) and binds the foreign-key expressions over
    // the input's row. A column id outside the input's columns: SQLException "QP000" (215).
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return input_->GetNumCols(); }
    // A copy of the input's descriptor (the operations change values, not columns).
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    // The own store of a column some operation names, else the input's store.
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int rows) override { return input_->SetMaxRows(rows); }
    void DoExec() override { input_->Exec(); }
    // The input's next row with every operation applied in list order; the input's answer.
    int DoFetch() override;
    // The input's SkipRows: skipped rows are not processed.
    int DoSkipRows(int count) override { return input_->SkipRows(count); }
    int DoBreak() override { return input_->Break(); }
    // "SQLRSClearUnref(", one level deeper the operations, "Child:" with the input one level
    // deeper still, ")".
    void DoPrint() override;
    // The input, VisitClearUnref; the node replaces the input's entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetInput() const { return input_; }
    OperationList *GetOperations() const { return operations_; }
    char GetFillCharacter() const { return fillCharacter_; }

  private:
    void FreeStores();
    // Puts into `target` the copy of `source`, or for a NULL the empty value of `type` with
    // `length` fill characters.
    static void Fill(SQLValueStore &target, const SQLValueStore &source, int type, int length,
                     char fill);

    SQLRowSource *input_;
    OperationList *operations_;
    char fillCharacter_;
    int32_t columnCount_;
    SQLColumnDescriptor *descriptors_ = nullptr;  // new[] copies, made at the first request
    SQLValueStore *ownStores_ = nullptr;          // new[] columnCount_
    SQLValueStore **inputStores_ = nullptr;       // new[] columnCount_
    SQLValueStore **outputStores_ = nullptr;      // new[] columnCount_
};
