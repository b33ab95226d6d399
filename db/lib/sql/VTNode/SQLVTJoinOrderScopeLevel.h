// The scope level of a FROM list whose join tree takes its items in another order than the one
// written (a table whose company varies per row is joined after the item that feeds it). Names,
// tables and table positions are answered as the level of the items in FROM order answers them,
// so that a star still expands in FROM order; every column id handed out or taken is the join
// tree's. Each item's columns lie side by side in both orders, so an id moves by the difference
// between its item's first column in the tree and in FROM order.
//
// Owns the FROM-order level. Lookups cost the FROM-order level's plus a binary search over the
// items.
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"

class SQLVTJoinOrderScopeLevel : public SQLVTScopeLevel {
  public:
    // `fromOrder`: the level of the items in FROM order, owned from the call on (its
    // nestedInRightItem mark is taken over). `fromFirst` and `treeFirst`: per item in FROM order,
    // its first column in that level and in the join tree; `fromFirst` ascends, and the items'
    // column counts follow from it and the level's column count. Throws std::bad_alloc before it
    // takes `fromOrder`.
    SQLVTJoinOrderScopeLevel(SQLVTScopeLevel *fromOrder, const std::vector<int32_t> &fromFirst,
                             const std::vector<int32_t> &treeFirst);
    ~SQLVTJoinOrderScopeLevel() override;

    // The FROM-order level's answers, with the column ids (or part ids, first columns) moved to
    // the tree's and the ids taken moved back.
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override { return fromOrder_->GetNumCols(); }
    int GetNumTables() override { return fromOrder_->GetNumTables(); }
    const char *SoleCorrelationName() override { return fromOrder_->SoleCorrelationName(); }
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

  private:
    // The columns of one item from `first` on move by `shift`.
    struct Range {
        int32_t first;
        int32_t shift;
    };
    // The id `columnId` moved by the range of `ranges` (ascending by first) that holds it; an id
    // before every range stays.
    static int32_t Move(const std::vector<Range> &ranges, int32_t columnId);
    int32_t ToTree(int32_t columnId) const { return Move(toTree_, columnId); }
    int32_t ToFromOrder(int32_t columnId) const { return Move(toFromOrder_, columnId); }
    // Moves the ids of a column record filled by the FROM-order level to the tree's.
    void MoveToTree(SQLVTColumnInfo *info) const;

    SQLVTScopeLevel *fromOrder_;
    std::vector<Range> toTree_;       // by first column in FROM order
    std::vector<Range> toFromOrder_;  // by first column in the tree
};
