// The FROM clause of a query specification as the parser fills it: its items (tables, joins of
// items), the company-number restrictions and REFERS TO predicates that the query specification
// took out of its WHERE condition, and the FOR UPDATE mark. It lives only until name resolution,
// which builds the real tree of tables and joins in its place, applies the company-number
// restrictions to the tables, reports the used tables and columns to the where-used callback,
// leaves one scope level for the whole clause and deletes the node.
//
// Without REFERS TO predicates the items are joined by inner joins without condition, in FROM
// order unless a table's company varies per row by another item's company-number join: the table's
// item then follows that item, whatever the written order (inner joins without a condition
// commute; names and stars still answer in FROM order). With them, every item must be one base
// table: the predicates become join conditions, PATH tables join as hidden tables, the tables are
// ordered by the reference graph (each referring table before the table it refers to) and every
// referred table is the inner side of a LEFT OUTER JOIN (an inner join under a filter for SKIP; a
// constant outer join for a reference from constants); see SQLVTMultiJoinRefers.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/include/Array.h"

class SQLParameter;
class SQLPTTable;
class SQLVTScopeLevel;
class SQLPTTableReference;

class SQLVTMultiJoin : public SQLVTNode {
  public:
    // No items, no restrictions, no predicates, column count 0.
    SQLVTMultiJoin();
    // Deletes every item, predicate and restriction still held.
    ~SQLVTMultiJoin() override;

    // Internal error "SQLVTMultiJoin::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // Never used (the node replaces itself during name resolution): null and 0.
    SQLRowSource *DoCreateRS() override { return nullptr; }
    const SQLColumnDescriptor *GetColumnDescriptor(int) override { return nullptr; }
    int GetNumCols() override { return 0; }
    // 1 after SetForUpdate, or when some base table (hidden ones included) is read FOR UPDATE.
    int IsForUpdate() override;
    // "VTMultiJoin(", "ForUpdate: ", "TableReferences:" with the items, "CompnrSpecs:" and
    // "References:" when there are any, ")".
    void Print() override;
    // Resolves the items in FROM order and returns the tree that stands in the node's place:
    // the items' nodes joined by inner joins without condition (JoinItems: in FROM order, except
    // that an item linked by a restriction to a company that varies per row by another item
    // follows that item, through a company-number join), under one level that pairs the items'
    // levels in FROM order; the tables get their first column positions again from 0, in the
    // tree's order. A star therefore lists the columns in FROM order. The node has then
    // deleted itself. The company-number restrictions become restrictions of the tables (before
    // the joins are made): "42I03" "Unknown column '<text>'" when no table has that
    // company-number column, "42I89" "Compnr restriction on outer column reference '<text>'" for
    // a number or parameter on an enclosing query's table, "42I89" "Compnr join between outer
    // column references '<a>' and '<b>'". With `whereUsed`, every base table is
    // reported with code 2 and its restricted company-number column with code 3, table by table in
    // FROM order. On failure the level and the nodes made here are deleted (a single table item
    // owns its table again), and the caller still owns the node.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    void DeriveTypes() override {}
    void CheckArrays() override {}
    // Gives each index hint's specification to the first visible base table of its correlation
    // name: "42I04" "Unknown table '<name>'" at the hint's line when there is none; "42I44" and
    // "42I45" of the table are raised again at that line. A hint keeps its table name (its hint
    // clause frees it) and gives up its specification.
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;

    // The walk over all tables (FirstTable) or the visible ones (FirstVisibleTable) of every
    // item in order; CurrentTable is null after the last.
    void FirstTable() { StartWalk(0); }
    void FirstVisibleTable() { StartWalk(1); }
    void NextTable();
    SQLPTTable *CurrentTable();
    // 1 when a visible table has the correlation name `name` (exact comparison). Does not move
    // the table walk.
    int HasTable(const char *name);
    // The first visible table of `right` whose correlation name a visible table of `left` also
    // has, or null.
    static SQLPTTable *FindDuplicateTableRef(SQLPTTableReference *left, SQLPTTableReference *right);
    // Marks every visible base table, and every table added later, for update.
    void SetForUpdate();
    // Appends `item` (owned from the call on) and returns its index. The first table whose
    // correlation name repeats one inside the item or one of the list is recorded
    // (GetFirstDuplicate); when `dropRepeated` is set and the item is that one base table, which
    // the list already holds under the same name, the item is deleted, nothing is recorded, and
    // -1 returned. A join item is never dropped. Time linear in the item's tables, whatever the
    // length of the list. On failure (no memory) the item is deleted and the list is unchanged.
    int AddTableReference(SQLPTTableReference *item, int dropRepeated);
    SQLPTTable *GetFirstDuplicate() const { return firstDuplicate_; }
    // The restrictions and predicates taken out of the WHERE condition (owned from the call
    // on, replacing none).
    void SetCompnrSpecs(SQLVTSCCompnrSpecArray *specs) { compnrSpecs_ = specs; }
    void SetRefers(SQLVTSCRefersArray *refers) { refers_ = refers; }
    int GetItemCount() const { return items_.Count(); }
    SQLPTTableReference *GetItem(int i) const { return items_[i]; }

  private:
    void StartWalk(int skipHidden);
    // Moves the walk to the first item from `index` on that has a table.
    void SettleWalk(int index);
    void ApplyCompnrSpecs(SQLVTScope *scope, int ansi);
    // The items' nodes (taken from `nodes` one by one) joined each to the tree of those before it
    // by an inner join without condition, in FROM order except that an item with a table whose
    // company varies per row, linked by a restriction of the WHERE condition to a company-number
    // join of another item, is joined after that item (and if they wait on each other, at the
    // end). Such a join is a company-number join (SQLVTCompnrJoin) that binds the parameter from
    // the feeding item's column. When the order differs from FROM order, the scope's innermost
    // level (the FROM-order level of `itemLevels`) is wrapped so that it hands out the tree's
    // column ids (SQLVTJoinOrderScopeLevel), and the tables get their first column positions in
    // the tree's order. Time linear in the items, their tables and the joins inside them. On
    // failure the nodes not joined yet stay in `nodes`.
    SQLVTNode *JoinItems(std::vector<std::unique_ptr<SQLVTNode>> *nodes,
                         const std::vector<SQLVTScopeLevel *> &itemLevels, SQLVTScope *scope,
                         SQLParseInfo *parseInfo, int ansi);
    void ReportWhereUsed(SQLWhereUsedFunc whereUsed);
    // The columns of the REFERS TO predicates: a foreign-key clause's table (code 2) and column,
    // the target's key and each PATH element's column (code 3; a combined column under its name,
    // then each stored column).
    void ReportRefersUsed(SQLWhereUsedFunc whereUsed);
    // The REFERS TO resolution and ordering: pushes one table level of the visible tables (their
    // unreferenced-row actions under flag 0x02) and returns the join tree; the items' tables
    // belong to the tree from then on. Errors: "42I12", "42I13", "42I70", "42I04", "42I03",
    // "42I18" (line 0), "42I17" (line 0) as SQLExSyntaxError; a dictionary reference mode 0 as
    // SQLException "QP999". On failure nothing is left on the scope and the items still own
    // their tables, except after a failed allocation while the tree is built (the tables are
    // then deleted with the tree).
    SQLVTNode *ResolveRefers(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed);

    // Takes the first `count` visible tables of `item` out of visibleTables_.
    void ForgetVisibleTables(SQLPTTableReference *item, int count);

    Array<SQLPTTableReference *> items_;
    // The visible tables of the items by correlation name, so that a repeated name is found
    // without walking every table before it (a FROM list of n tables is read in time linear in
    // n). Hidden tables are not in it.
    std::unordered_multimap<std::string, SQLPTTable *> visibleTables_;
    int32_t columnCount_;
    SQLVTSCRefersArray *refers_;
    SQLVTSCCompnrSpecArray *compnrSpecs_;
    int32_t forUpdate_;
    SQLPTTable *firstDuplicate_;
    int32_t walkItem_;
    int32_t walkSkipHidden_;
};
