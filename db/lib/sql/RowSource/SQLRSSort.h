// The sort row source: orders the rows of its child by a list of sort keys when no driver takes
// the sort. Blocking: the first Fetch after Exec drains the child.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLRSRowMemory.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLVSBufferId.h"
#include <vector>

class SQLVSBuffer;

// One sort key: the column number in the child's result, the language (-1 none; otherwise the
// element compared when the value is an array, as multi-language columns are) and the direction
// (0 ascending, 1 descending).
struct SQLSortSpec {
    int32_t column;
    int32_t language;
    int32_t descending;

    // "SortSpec(" column "," [ "language=" language "," ] "ASCENDING" | "DESCENDING" ")".
    void Print() const;
};

class SQLSortSpecList : public List<SQLSortSpec> {};

// Rows are kept out of line: in memory while the row-memory budget allows (SQLRSRowMemory),
// then the key columns in one SQLVSBuffer and the other columns in another (spilling to a
// temporary file beyond their caches). The index holds a pair of row ids per row (plus the first
// key when it is an integer, so that most comparisons read no row) and is ordered once, by a
// stable O(n log n) merge sort, when the child is drained: rows with equal keys keep their
// arrival order. Fetch
// hands out the sort's own result stores, valid until the next Fetch or Break.
class SQLRSSort : public SQLRowSource {
  public:
    // Owns the child and the key list; keeps only the first key of each column (later keys of a
    // column already seen are removed from the list, whatever their language and direction).
    SQLRSSort(SQLRowSource *child, SQLSortSpecList *sortSpec, int nullsAfterData);
    // Deletes the child, the key list, the result stores, both buffers and the index.
    ~SQLRSSort() override;
    const char *ClassName() const override { return "SQLRSSort"; }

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
    // Passes the usage unchanged to the child; returns this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Pushes the child down (pending conditions pass through), then offers the keys to the new
    // child (PushSort): when it takes them, the sort deletes itself and returns the child.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    void OptimizeNode() override { child_->OptimizeNode(); }
    void PushHints(const SQLHints *hints) override { child_->PushHints(hints); }

    // Refused with "Unexpected message SQLRSSort::<operation>".
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    // A sorted result is a prepared row set.
    int RowSetIsPrepared() override { return 1; }

    // A sort cannot be cloned: SQLException "QP000" (native 215) "Unexpected message
    // SQLRSSort::DoClone".
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares the child and builds the empty buffers and index (the temporary arrays are freed
    // when a step fails; the exception passes on).
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    // Nothing: the wrapper applies the row limit.
    int DoSetMaxRows(int rows) override { return 0; }
    // Arms the drain, then executes the child.
    void DoExec() override;
    // The first call after Exec drains the child into the buffers and the index; every call
    // delivers the next row in key order: 1, or 0 after the last. Errors of the child and of the
    // buffers pass on (the rows kept so far stay until Break).
    int DoFetch() override;
    // -1: the wrapper skips by fetching.
    int DoSkipRows(int count) override { return -1; }
    // Empties the index and the buffers (removing a spill file), then the child's Break.
    int DoBreak() override;
    // "SQLRSSort(", one level deeper a line per key, "Sorts NULLs after data: " and "Child: ",
    // ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The child, VisitSort; the node replaces the child's stack entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    SQLSortSpecList *GetSortSpec() const { return sortSpec_; }
    int SortsNullsAfterData() const { return nullsAfterData_; }
    // 1 when the key buffer of the current run went to its spill file.
    int KeysSpilled() const;

    // The order of two key rows under the keys (negative, 0, positive); exposed for the index.
    struct KeyContext {
        SQLVSBuffer *keys;
        SQLSortSpec *specs;  // k keys, in order
        int32_t count;
        int32_t nullsAfterData;
    };
    // One row of the index.
    struct Entry {
        SQLVSBufferId key;
        SQLVSBufferId other;
        int64_t first;     // the first key's value when `hasFirst`
        int32_t hasFirst;  // the first key is a non-NULL INTEGER, DATE or TIMESTAMP
    };

  private:
    void FreeRun();

    SQLRowSource *child_;
    SQLSortSpecList *sortSpec_;
    int32_t nullsAfterData_;
    int32_t columnCount_ = 0;
    SQLValueStore *values_ = nullptr;  // new[] columnCount_
    int32_t drainPending_ = 0;
    SQLVSBuffer *keyBuffer_ = nullptr;
    int32_t *keyColumns_ = nullptr;
    SQLValueStore **keySources_ = nullptr;
    SQLVSBuffer *otherBuffer_ = nullptr;
    int32_t otherCount_ = 0;
    int32_t *otherColumns_ = nullptr;
    SQLValueStore **otherSources_ = nullptr;
    SQLSortSpec *specs_ = nullptr;
    KeyContext context_{};
    std::vector<Entry> index_;
    int64_t position_ = -1;  // the entry delivered last; -1 before the first and after the last
    SQLRSRowMemory memory_;
};
