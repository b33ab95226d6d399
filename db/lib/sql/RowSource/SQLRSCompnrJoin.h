// The company-number join: a join whose right side is read, for every left row, in the company
// that the row's listed columns name. The right side runs inside a company cloner keyed by the
// company-number parameters (and the data language); the join binds, per left row, the k-th listed
// left column into the k-th parameter before it executes its right side again, so the cloner runs
// the clone made for that company. Rows and stores are those of SQLRSJoin.
#pragma once

#include "db/lib/sql/RowSource/SQLRSJoin.h"

class SQLRSCloner;

class SQLRSCompnrJoin : public SQLRSJoin {
  public:
    // Owns the inputs and the condition (null for none); wraps `right` in a cloner over the
    // parameters (not owned: the statement's) and the data-language parameter. Each parameter
    // becomes an INTEGER of string length 0 and count 1, bound from the left column of the same
    // position in `columnIds` (equal lengths). When the construction fails, std::bad_alloc passes
    // on and the three inputs stay with the caller.
    SQLRSCompnrJoin(int joinType, SQLRowSource *left, SQLRowSource *right,
                    SQLRSSCSearchCond *condition, List<SQLParameter *> *parameters,
                    SQLParameter *dataLanguageParameter, List<int> *columnIds);
    // Deletes the binding parameters the join made for its condition's outer columns, never the
    // company-number parameters.
    ~SQLRSCompnrJoin() override;
    const char *ClassName() const override { return "SQLRSCompnrJoin"; }

    // The left input's answer for INNER and LEFT joins (the right side is never asked: its rows
    // come from clones made later); 0 otherwise.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // Switched off: `combined` 0, no record, the join itself.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    // Clones of the left input, the cloner (a cloner over a clone of its template) and the
    // condition in a new company-number join with the same pairs.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // "SQLRSCompnrJoin(", one level deeper "JoinType: ", a line "ColumnId: <id> Parameter: ..."
    // per pair, "LeftRS: ", "RightRS: ", "Join condition: " (or "-- none --"), ")".
    void DoPrint() override;

    // Never: the right side's rows come from the company its left row names.
    bool MayLookUpPartners() const override { return false; }

    List<int> &GetCompnrColumnIds() { return compnrColumnIds_; }
    List<SQLParameter *> &GetCompnrParameters() { return compnrParameters_; }
    SQLParameter *GetDataLanguageParameter() const { return dataLanguageParameter_; }

  private:
    struct Wrapped {};
    // As the public constructor over a right side that is a cloner already.
    SQLRSCompnrJoin(Wrapped, int joinType, SQLRowSource *left, SQLRSCloner *right,
                    SQLRSSCSearchCond *condition, List<SQLParameter *> *parameters,
                    SQLParameter *dataLanguageParameter, List<int> *columnIds);
    // Records the pairs; on failure gives the inputs back (and frees its own cloner when
    // `ownCloner`) before the exception passes on.
    void TakePairs(List<SQLParameter *> *parameters, List<int> *columnIds, int ownCloner);

    List<int> compnrColumnIds_;
    List<SQLParameter *> compnrParameters_;
    SQLParameter *dataLanguageParameter_;
};
