// The sort row source: orders the rows of its child by a list of sort keys when no driver takes
// the sort. Blocking: the first Fetch after Exec drains the child.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLRowSource.h"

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

class SQLRSSort : public SQLRowSource {
  public:
    // Owns the child and the key list; keeps only the first key of each column (later keys of a
    // column already seen are removed from the list, whatever their language and direction).
    SQLRSSort(SQLRowSource *child, SQLSortSpecList *sortSpec, int nullsAfterData);
    ~SQLRSSort() override;
    const char *ClassName() const override { return "SQLRSSort"; }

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
    int DoGetNumCols() override { return child_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return child_->GetColumnDescriptor(column);
    }
    // "SQLRSSort(", one level deeper a line per key, "Sorts NULLs after data: " and "Child: ",
    // ")".
    void DoPrint() override;
    // The child, VisitSort; the node replaces the child's stack entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    SQLSortSpecList *GetSortSpec() const { return sortSpec_; }
    int SortsNullsAfterData() const { return nullsAfterData_; }

  private:
    SQLRowSource *child_;
    SQLSortSpecList *sortSpec_;
    int32_t nullsAfterData_;
};
