// The join row source: joins two row sources inside the library (inner, left, right and full
// outer joins), as a nested loop whose inner input is re-executed per outer row with the outer
// columns that the condition reads bound to parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

class SQLVSBuffer;

// Rows: INNER gives every pair of an outer and an inner row whose condition is TRUE; LEFT and
// RIGHT also give each outer row without a partner once, the inner columns NULL (an ARRAY column
// keeps its length, each element NULL); FULL gives every left row with its partners (or once
// null-extended) and then every right row that found no partner, the left columns NULL. The
// outer input is the left one for INNER, LEFT and FULL, the right one for RIGHT.
//
// Stores: INNER hands out its inputs' stores; the outer joins hand out stores of their own for
// the null-extended side (FULL for every column), copied per row. They are valid until the next
// Fetch or Break.
class SQLRSJoin : public SQLRowSource {
  public:
    // Join type 0 INNER, 1 LEFT OUTER, 2 RIGHT OUTER, 3 FULL OUTER; owns both inputs and the
    // condition (null for none).
    SQLRSJoin(int joinType, SQLRowSource *left, SQLRowSource *right, SQLRSSCSearchCond *condition);
    // Deletes the inputs, the condition, every parameter in the parameter list and the runtime
    // arrays.
    ~SQLRSJoin() override;
    const char *ClassName() const override { return "SQLRSJoin"; }

    // Left, then right, then the condition.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // INNER: either input rejects; LEFT: the left input; RIGHT: the right input; FULL: both.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Records the condition's columns into `usage`, then simplifies the left input with the
    // usage of columns below L and the right input with the rest (renumbered from 0). Returns
    // this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Combines into one fetch when both inputs live with one driver (CombineJoin; the fetch that
    // replaces the join is pushed down and returned). Otherwise pushes both inputs down and,
    // unless FULL, hands the condition to the inner input as a filter in which the outer columns
    // it reads are parameters, bound per outer row. Returns the node that replaces the join.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    // Left, right, then the condition's Optimize.
    void OptimizeNode() override;
    void PushHints(const SQLHints *hints) override;
    // Conjuncts over the outer input's columns (or none) go to the outer input; for INNER the
    // others go to the inner input, the left columns they read bound as parameters; for LEFT and
    // RIGHT they stay above (the remainder). FULL takes nothing. What an input leaves stays in a
    // filter directly above it. Returns this.
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    // Refused with "Unexpected message SQLRSJoin::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // A sort over the outer input's columns only is offered to the outer input (renumbered for
    // RIGHT); its answer is returned (1: the list is the input's). FULL refuses every sort: its
    // unmatched right rows come last whatever the order of the left input. Otherwise 0.
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    // Refused: accepted 0, returns this.
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    // Hands each input plain references to the columns that the list, the condition and the
    // parameters read; the list is rebuilt as the inputs' new outputs (left, then right) in plain
    // references to the join's former column ids; exact becomes 0. Returns this.
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    int RowSetIsPrepared() override { return 0; }
    // A LEFT join under pending conditions that reject every null-extended row becomes INNER.
    // Both inputs are asked to combine; when they live with one driver (same instance, at most
    // 999 tables, an outer join's inner side a single table, the capabilities the type needs),
    // the join is replaced by the combined fetch: `combined` 1, the left record and the summed
    // table count. Otherwise `combined` 0, no record, and the join stays (with the inputs'
    // replacements).
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;

    // Clones of the inputs and the condition in a new join of the same type (no parameters or
    // runtime arrays).
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares both inputs, builds the stores of the null-extended side, the parameter sources
    // and (FULL) the buffer of right rows, and binds the condition over the output row.
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return left_->GetNumCols() + right_->GetNumCols(); }
    // The left input's columns, then the right input's; the null-extended side's are nullable.
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    // LEFT and FULL pass the limit to the left input, RIGHT to the right input; answers 0.
    int DoSetMaxRows(int rows) override;
    // Executes the outer input; FULL also reads every right row into the buffer.
    void DoExec() override;
    // The next joined row: 1, or 0 at the end.
    int DoFetch() override;
    int DoSkipRows(int count) override { return -1; }
    // Breaks the outer input (and the inner one while a pass over it is open), empties the buffer,
    // resets the condition.
    int DoBreak() override;
    // "SQLRSJoin(", one level deeper "JoinType: ", "LeftRS: ", "RightRS: " and "Join condition: "
    // (or "-- none --"), ")".
    void DoPrint() override;
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // Left, right (their entries replaced by the join), the condition, then VisitJoin.
    void DoAccept(SQLVisitor *visitor) override;

    int GetJoinType() const { return joinType_; }
    SQLRowSource *GetLeft() const { return left_; }
    SQLRowSource *GetRight() const { return right_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }
    // The parameters bound per outer row (owned) and the output column feeding each, in
    // matching order.
    List<SQLParameter *> &GetParameters() { return parameters_; }
    intList &GetOuterColumnIds() { return outerColumnIds_; }

  protected:
    int32_t joinType_;
    SQLRowSource *left_;
    SQLRowSource *right_;
    SQLRSSCSearchCond *condition_;
    List<SQLParameter *> parameters_;
    intList outerColumnIds_;

  private:
    // A new parameter typed like the join's column `column`, appended with the column's id.
    void AddParameter(int column);
    // Pushes `condition` into *input; a remainder goes into a new filter above it.
    static void PushInto(SQLRowSource **input, SQLRSSCSearchCond *condition);
    // The combination for a driver without nested joins: the inputs' filters move out (an outer
    // join's inner filter into its condition, the others above the combined fetch). Answers the
    // combined fetch (under its filter) with `fetched` 1, or with `fetched` 0 what replaces the
    // join in the library (itself, or itself under the conditions that moved out). `instance` is
    // the driver that would take the combined fetch.
    SQLRowSource *CombineFlat(const SQLDBInstance *instance, int *fetched);
    // Frees the runtime arrays of the last Prepare.
    void FreeRuntime();
    // Sets every own store in [from, to) NULL (an ARRAY keeps its length).
    void NullOwnStores(int from, int to);
    void CopyOwnStores(int from, int to);
    int FetchNestedLoop();
    int FetchFull();

    std::vector<SQLColumnDescriptor> descriptors_;
    // Own stores: LEFT the right columns, RIGHT the left columns, FULL every column.
    std::vector<std::unique_ptr<SQLValueStore>> ownStores_;
    std::vector<SQLValueStore *> sourceStores_;
    int ownBase_ = 0;  // the output column of own store 0
    int fetchState_ = 0;
    std::vector<SQLValueStore *> parameterSources_;
    std::unique_ptr<SQLVSBuffer> buffer_;
    std::vector<SQLValueStore *> bufferRowStores_;
    SQLValueStore statusStore_;
    SQLColumnDescriptor statusDescriptor_;
};

// The constant left outer join: every row of its input that satisfies the condition, or one row
// of NULLs when none does (an ARRAY column keeps its depth, each element NULL). Its columns are
// the input's, every one nullable. Optimisation hands it to the driver with the input's fetch
// (token 305) when the input combines; otherwise its condition moves into the input as a filter
// and the node only supplies the row of NULLs. The runtime operations are in
// SQLRSConstLeftOuterJoin.cpp.
//
// Stores: its own, copied from the input per row; valid until the next Fetch or Break.
class SQLRSConstLeftOuterJoin : public SQLRowSource {
  public:
    // Owns the input and the condition (null for none).
    SQLRSConstLeftOuterJoin(SQLRowSource *input, SQLRSSCSearchCond *condition)
        : input_(input), condition_(condition) {}
    ~SQLRSConstLeftOuterJoin() override;
    const char *ClassName() const override { return "SQLRSConstLeftOuterJoin"; }

    // The input's, then the condition's.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // 0: its one row of NULLs comes whatever its input gives.
    int RejectsAllOnNullifiedCols(int, List<Interval<int>> *) override { return 0; }
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Records the condition's columns into `usage` and passes the usage to the input. Returns
    // this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Combined with the input's fetch (CombineJoin): the fetch, pushed down, replaces the node.
    // Otherwise the input is pushed down and takes the condition as a filter (what it leaves goes
    // into a filter over it); the node keeps no condition. Returns the node that replaces it.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    void OptimizeNode() override;
    void PushHints(const SQLHints *hints) override;
    // Takes nothing: the whole condition is the remainder.
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    // Refused with "Unexpected message SQLRSConstLeftOuterJoin::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // Offered to the input: 1 when it took the sort.
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    // Refused: accepted 0, returns this.
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    // The input gets the list with plain references to the condition's columns added; the
    // condition is renumbered to the positions of the returned list. Returns this.
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    int RowSetIsPrepared() override { return input_->RowSetIsPrepared(); }
    // When the input combines into one fetch (fewer than 999 tables), the fetch absorbs the join
    // (with nested joins; without, the input's filter moves into a nullify step above the fetch):
    // `combined` 1, the input's record and its table count + 1, and the node is gone. A filter
    // that cannot give its whole condition to the fetch keeps the join in the library. Otherwise
    // `combined` 0 and no record.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;

    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares the input, binds the condition over the input's row and makes the own stores.
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return input_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int) override { return 0; }
    void DoExec() override;
    // The next input row that satisfies the condition; after the last, one row of NULLs when
    // none came since Exec. 1, or 0 at the end.
    int DoFetch() override;
    int DoSkipRows(int) override { return -1; }
    int DoBreak() override;
    // "SQLRSConstLeftOuterJoin(", one level deeper "ChildRS: " and "Join condition: " (or
    // "-- none --"), ")".
    void DoPrint() override;
    // The input (its entry replaced by this node), VisitConstLeftOuterJoin, then the condition.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetInput() const { return input_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }

  private:
    SQLRowSource *input_;
    SQLRSSCSearchCond *condition_;
    std::vector<SQLColumnDescriptor> descriptors_;
    std::vector<std::unique_ptr<SQLValueStore>> own_;
    std::vector<SQLValueStore *> inputStores_;
    int fetchState_ = 0;  // 0 finished, 1 executed and no row yet, 2 a row returned
};
