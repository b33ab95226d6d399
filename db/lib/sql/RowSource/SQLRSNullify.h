// The nullify row source: the null extension of an outer join that a driver joins without nested
// joins. For every row of its input it keeps a listed set of columns when its condition is TRUE
// and sets them NULL when the condition is FALSE or UNKNOWN (an ARRAY column keeps the length its
// first row after Exec had, each element NULL); the other columns pass through. Its columns are
// the input's, in the input's numbering, with the input's descriptors.
//
// Stores: the nullified columns are copies of its own, the others the input's; valid until the
// next Fetch or Break.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

class SQLRSNullify : public SQLRowSource {
  public:
    // Owns the input, the id list (new) and the condition.
    SQLRSNullify(SQLRowSource *input, intList *nullifiedIds, SQLRSSCSearchCond *condition)
        : input_(input), ids_(nullifiedIds), condition_(condition) {}
    ~SQLRSNullify() override;
    const char *ClassName() const override { return "SQLRSNullify"; }

    // The input's, then the condition's.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The input's answer.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Passes the usage unchanged to the input. Returns this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // The input's PushDown with the same pending conditions; the step stays.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    void OptimizeNode() override;
    void PushHints(const SQLHints *hints) override;
    // Conjuncts that read no nullified column pass below; those TRUE on nullified rows stay above
    // (the remainder). A conjunct that rejects every nullified row makes the step pointless: it is
    // dropped and every conjunct goes into the input together with the step's condition (what the
    // input leaves in a filter over it). Returns the step or what replaces it.
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    // Refused with "Unexpected message SQLRSNullify::PullFilter".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    // Hands over the id list and the condition, deletes the step and returns the input.
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // 0 when a sort column is nullified; otherwise the input's answer.
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    // A grouping that uses a nullified column is refused (accepted 0, the step stays); otherwise
    // it goes to the input, which replaces the step.
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    // Nullified columns that no item reads are dropped from the list; none left: the input takes
    // the list and replaces the step. Otherwise the input gets plain references to every column
    // the items and the condition read, and the condition and the ids are renumbered to them.
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    int RowSetIsPrepared() override { return input_->RowSetIsPrepared(); }
    // A null-extension step is done in the library: it never combines with another input of a
    // join (no instance, no tables, `combined` 0). Returns this.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    // Refused with "Unexpected message SQLRSNullify::<operation>".
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;

    // SQLException "QP000" 215 "Unexpected message SQLRSNullify::DoClone".
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares the input, binds the condition over its row and builds the stores.
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return input_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return input_->GetColumnDescriptor(column);
    }
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int rows) override { return input_->SetMaxRows(rows); }
    void DoExec() override;
    int DoFetch() override;
    int DoSkipRows(int count) override { return input_->SkipRows(count); }
    int DoBreak() override;
    // "SQLRSNullify(", one level deeper "Condition:", "Nullify column ids: <id> ...", "Child:",
    // then ")".
    void DoPrint() override;
    // The input, the condition, then VisitNullify.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetInput() const { return input_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }
    intList *GetNullifiedIds() const { return ids_; }

  private:
    bool Nullified(int column) const;

    SQLRowSource *input_;
    intList *ids_;
    SQLRSSCSearchCond *condition_;
    std::vector<std::unique_ptr<SQLValueStore>> own_;
    std::vector<int> arrayLengths_;
    std::vector<SQLValueStore *> output_;
    std::vector<SQLValueStore *> sources_;
    bool firstRow_ = false;
};
