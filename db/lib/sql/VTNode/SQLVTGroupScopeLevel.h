// The scope level of a grouped query (GROUP BY, HAVING or set functions): the columns of the
// grouped input, restricted to its grouping columns once the query is grouped, and the results of
// the set functions. A column found through it stands for the grouping node's output column (the
// node adds one when it has none yet), and idMap remembers which output column stands for which
// input column. While the query is not (yet) grouped, the last name resolved is remembered: a
// set function arriving later makes that name an error, so a plain column and a set function
// cannot meet in a query without GROUP BY, whichever comes first.
//
// Owns the input level, the name list and its texts; the grouping node is borrowed and must
// outlive the level.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTGroupRegistry.h"
#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/List.h"

class SQLVTGroupScopeLevel : public SQLVTScopeLevel {
  public:
    // Borrows `group`; takes ownership of `input` once constructed (when construction fails,
    // std::bad_alloc passes on and `input` stays with the caller).
    SQLVTGroupScopeLevel(SQLVTGroupRegistry *group, SQLVTScopeLevel *input);
    ~SQLVTGroupScopeLevel() override;

    // The correlation names whose company number is grouped; the level takes ownership of the
    // list and of its texts (new[]), replacing (and freeing) any earlier list. May be null.
    void SetNameList(List<char *> *names);

    // Throws 42I20 "Aggregate function on combined column '<written name>'" for a combined
    // column, 42I19 "Column '<remembered name>' is not a grouping column" when a plain column was
    // resolved before; otherwise the query becomes grouped and the input column answers.
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    // Registers the set function with the grouping node and describes its output column; 42I19
    // "Column '<remembered name>' is not a grouping column" at `argumentLine` when a plain column
    // was resolved before.
    void AddSetFunction(const SQLVTSCValueExprRefPtr &argument, int kind, int argumentLine,
                        SQLVTColumnInfo *info) override;
    // Once grouped, the grouping node's output column; before, the input's column (the ids the
    // level hands out until then are the input's).
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    // Once grouped, a column that is no grouping column throws 42I19 "Column '<written name>' is
    // not a grouping column".
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    // The input's column at input position `position` (0 .. GetInput()->GetNumCols() - 1) as
    // GetColumnInfo answers for it, its written name being its correlation name, a point and its
    // name: once grouped, a column that is no grouping column throws 42I19 "Column
    // '<written name>' is not a grouping column" at `line`, any other answers as the grouping
    // node's output column; before, the input's column answers and its name is remembered.
    // For a star over an input that has no tables (the result columns of a query below).
    void GetInputColumnInfoByPos(int position, int line, SQLVTColumnInfo *info);
    // 1 when input column `columnId` is a grouping column of the grouping node, else 0.
    int IsGroupingColumn(int columnId) { return group_->HasGroupColumn(columnId); }
    // Not supported: internal errors "SQLVTGroupScopeLevel::GetColumnInfoByPos() called" and
    // "SQLVTGroupScopeLevel::GetColumnNullSpec() called".
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override { return numCols_; }
    int GetNumTables() override;
    // The input's combined column with its parts mapped to output columns; not found when a part
    // has no output column.
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

    SQLVTScopeLevel *GetInput() const { return input_; }
    // Hands the input level to the caller (the level no longer owns it); used when the grouping
    // node turns out to be redundant and the level must not outlive it.
    SQLVTScopeLevel *ReleaseInput() {
        SQLVTScopeLevel *input = input_;
        input_ = nullptr;
        return input;
    }
    // The last name resolved while the query was not grouped, or null.
    const char *GetUngroupedName() const { return ungroupedName_; }

  private:
    // Makes `info`, an answer of the input level, this level's answer (GetColumnInfo) for the
    // name `written`; a 42I19 is thrown at `line`.
    void ThroughGrouping(const String &written, int line, SQLVTColumnInfo *info);
    void RefreshNumCols();
    // The output column standing for input column `columnId`, registered with the grouping node
    // when new; recorded in idMap.
    int32_t MapToOutput(int32_t columnId);
    int InNameList(const char *name) const;
    void FreeNameList();

    SQLVTScopeLevel *input_;
    SQLVTGroupRegistry *group_;
    Array<int32_t> idMap_;
    int32_t numCols_;
    List<char *> *nameList_;
    char *ungroupedName_;
};
