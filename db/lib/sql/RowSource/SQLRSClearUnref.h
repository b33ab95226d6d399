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

    // Owns the input, the list and its operations. The input's column count is read here.
    SQLRSClearUnref(SQLRowSource *input, OperationList *operations, char fillCharacter);
    ~SQLRSClearUnref() override;
    const char *ClassName() const override { return "SQLRSClearUnref"; }

    // Refused with "Unexpected message SQLRSClearUnref::<operation>".
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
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
    int DoGetNumCols() override { return input_->GetNumCols(); }
    // The input's descriptors: the operations change values, not columns.
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return input_->GetColumnDescriptor(column);
    }
    // "SQLRSClearUnref(", one level deeper the operations, "Child:" with the input one level
    // deeper still, ")".
    void DoPrint() override;
    // The input, VisitClearUnref; the node replaces the input's entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetInput() const { return input_; }
    OperationList *GetOperations() const { return operations_; }
    char GetFillCharacter() const { return fillCharacter_; }

  private:
    SQLRowSource *input_;
    OperationList *operations_;
    char fillCharacter_;
    int32_t columnCount_;
};
