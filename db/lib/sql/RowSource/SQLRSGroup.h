// The grouping row source: GROUP BY and the set functions MIN, MAX, SUM, AVG, COUNT and
// COUNT(*) computed in the library. Its output columns are described by the group
// specifications: a copy of a child column, a set function over an expression, or COUNT(*).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/include/Array.h"

class SQLSortSpecList;

// One group column: the child column and the language (-1 none; otherwise the data language whose
// text of a multi-language column is grouped).
class SQLRSGroupCol {
  public:
    SQLRSGroupCol(int column, int language) : column(column), language(language) {}
    // "GroupCol(" column [ ", language=" language ] ")".
    void Print() const;

    int32_t column;
    int32_t language;
};

// Set functions of a group specification.
enum SQLSetFunction {
    SQL_SET_MIN = 0,
    SQL_SET_MAX = 1,
    SQL_SET_SUM = 2,
    SQL_SET_AVG = 3,
    SQL_SET_COUNT = 4
};

// One output column of a group. Copies share the expression reference.
class SQLRSGroupSpec {
  public:
    enum Kind { kGroupColumn = 0, kSetFunction = 1, kCountStar = 2 };

    // A group column (kind 0).
    SQLRSGroupSpec(int language, int column)
        : column(column), language(language), kind(kGroupColumn), setFunction(0) {}
    // A set function over the expression (kind 1), held by a new counted reference (the
    // expression is deleted when the reference cannot be made).
    SQLRSGroupSpec(int setFunction, SQLRSSCValueExpr *argument);
    // COUNT(*) (kind 2).
    SQLRSGroupSpec() : column(-1), language(-1), kind(kCountStar), setFunction(0) {}

    // "GroupSpec(" column [ ", language=" language ] ")" for kind 0, "GroupSpec(" function "("
    // argument "))" for kind 1 ("?(" for an unknown function), "GroupSpec(COUNT(*))" for kind 2.
    void Print() const;

    SQLRSSCValueExprRefPtr expression;
    int32_t column;
    int32_t language;
    int32_t kind;
    int32_t setFunction;
};

// Reads every row of its child once (the first Fetch after Exec), keeps one entry per distinct
// combination of group values in a sorted map, updates that entry's set functions with each row
// and then hands out one row per group in the order of the group values (descending for the
// group columns whose key a taken-over sort says so; NULL groups after the data unless that sort
// asks for them first). Without group columns it hands out exactly one row, also for an empty
// input. Group values compare as the library compares values: texts by its collation, equal when
// they differ only by trailing blanks.
//
// Groups live in memory (rows of keys and aggregate slots) while the row-memory budget allows
// (SQLRSRowMemory), then in two SQLVSBuffers that spill to temporary files. The output stores
// hold the current group's row until the next Fetch or Break.
//
// Set functions: MIN and MAX by SQLValueStore::Compare; SUM by AddValueStores in the argument's
// type (an INTEGER sum wraps at 32 bits); AVG as a REAL sum and a count, divided at output;
// COUNT(e) counts non-NULL values, COUNT(*) rows. NULL arguments are skipped; a set function
// that saw no value gives NULL (COUNT 0).
class SQLRSGroup : public SQLRowSource {
  public:
    // Owns the child and both lists; NULLs sort after data, no sort specification.
    SQLRSGroup(SQLRowSource *child, List<SQLRSGroupCol> *groupColumns,
               List<SQLRSGroupSpec> *groupSpecs);
    ~SQLRSGroup() override;
    const char *ClassName() const override { return "SQLRSGroup"; }

    // The child's references, then those of the set functions' arguments.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The child's answer when there are group columns; 0 without them (the one group is
    // returned whatever the child gives).
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // The child, then the set functions' arguments.
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // Hands the child the usage of the group columns and of the used outputs' sources (a
    // group column with a language records only that language); returns this.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Pushes the child down with no pending conditions, then offers the grouping to the new
    // child (PushGroup): when it takes it (with both lists), the group deletes itself and
    // returns the child.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    // Optimize of every set function's argument, then the child's OptimizeNode.
    void OptimizeNode() override;
    void PushHints(const SQLHints *hints) override { child_->PushHints(hints); }
    // Takes the condition. Conjuncts that read only group columns without a language (or no
    // column of the group) go below the group, renumbered to the child's columns, when there
    // are group columns; what the child leaves of them stays as a filter between the group and
    // the child. The other conjuncts come back in `remainder` (null, one, or an AND). Returns
    // this.
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    // Refused with "Unexpected message SQLRSGroup::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // Takes a sort whose keys all name group columns (without an element language): they become
    // the leading group columns, in key order, and their directions apply; the group takes the
    // key list and returns 1. Otherwise 0 and nothing changes. `nullOrder` 1 asks for NULLs
    // before the data; 4 (either) is answered with 2.
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    // Refused: *accepted = 0, returns this.
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    // Drops the outputs the projection does not use and asks the child only for the columns the
    // rest reads. Afterwards the k-th element of `projection` is a column reference naming (by
    // its number before the call) the output that became column k. No DISTINCT is taken
    // (*exact = 0). With no output used, the group keeps one COUNT(*) column.
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    int RowSetIsPrepared() override { return 1; }
    // The child's CombineJoin with no conditions; a success counts as one table. Returns this.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;

    // The child's clone, a copy of the group columns and of the specifications with cloned
    // expressions; no sort specification.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Prepares the child, binds the set functions' arguments and the language expressions over
    // its columns, and makes the slots, the buffers and the empty group map. A specification
    // outside the known kinds and functions stops with an internal error.
    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override { return groupSpecs_->Count(); }
    // The output descriptor of `column` (null outside the specifications), all made at the first
    // call: a grouping column's is a copy of the child column's (a text of STRING type, depth 1,
    // for a multi-language column grouped in one language); MIN, MAX and SUM take the argument's
    // type without a name, nullable; AVG is a nullable REAL; COUNT and COUNT(*) a not nullable
    // INTEGER. A grouping column outside the child, an unknown kind or function stop with an
    // internal error.
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    // The output store of `column` (valid after Prepare).
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    // Nothing: the wrapper applies the row limit.
    int DoSetMaxRows(int rows) override { return 0; }
    // Arms the build, then executes the child.
    void DoExec() override;
    // The first call after Exec reads the whole input into the groups; every call hands out the
    // next group: 1, or 0 after the last. Errors of the child, of argument evaluation and of the
    // buffers pass on (what was built is emptied by Break).
    int DoFetch() override;
    // -1: the wrapper skips by fetching.
    int DoSkipRows(int count) override { return -1; }
    // Empties the groups and the buffers (removing spill files), resets the language
    // expressions, then the child's Break.
    int DoBreak() override;
    // "SQLRSGroup(", one level deeper the group columns, the sort keys when there are any, the
    // specifications and the child, ")".
    void DoPrint() override;
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // The child, every set function's argument, VisitGroup; the node replaces the child's entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    List<SQLRSGroupCol> *GetGroupColumns() const { return groupColumns_; }
    List<SQLRSGroupSpec> *GetGroupSpecs() const { return groupSpecs_; }
    SQLSortSpecList *GetSortSpec() const { return sortSpec_; }
    int SortsNullsAfterData() const { return nullsAfterData_; }
    // 1 when the current run's groups went to the spill file of their buffers.
    int GroupsSpilled() const;

    struct Run;  // the state of one prepared run (SQLRSGroup.cpp)

  private:
    void FreeRun();
    void MakeDescriptors();
    void Build();

    SQLRowSource *child_;
    List<SQLRSGroupCol> *groupColumns_;
    Array<SQLRSSCValueExpr *> languageExpressions_;
    List<SQLRSGroupSpec> *groupSpecs_;
    SQLSortSpecList *sortSpec_;
    int32_t nullsAfterData_;
    Array<SQLColumnDescriptor> *descriptors_;  // the output descriptors once made, owned
    SQLValueStore *outputs_ = nullptr;         // new[], one per group spec (SQLRSGroupSpec)
    int32_t buildPending_ = 0;
    Run *run_ = nullptr;
};
