// The items of a FROM clause as the parser builds them: SQLPTTableReference is an item that
// stands for one or more tables (a table, or a join of items), and SQLPTTable is one table of a
// FROM clause. The FROM list (SQLVTMultiJoin) walks the tables of its items, finds repeated
// correlation names, gives every table its first column position, and during name resolution has
// each item build its logical node and push its scope level.
//
// Here: the table item, a base table (a logical SQLVTTable) or a derived table (a subquery under a
// correlation name). The join of two items is SQLPTJoin.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"

class SQLPTTable;
class SQLVTTable;
struct SQLIndexSpec;

class SQLPTTableReference : public SQLVTObject {
  public:
    SQLPTTableReference() = default;
    SQLPTTableReference(const SQLPTTableReference &) = delete;
    SQLPTTableReference &operator=(const SQLPTTableReference &) = delete;
    ~SQLPTTableReference() override = default;

    // Trace output of the item.
    virtual void Print() = 0;
    virtual int IsTable() { return 0; }
    virtual SQLPTTable *AsTable() { return nullptr; }
    virtual int IsBaseTable() { return 0; }
    // The walk over the item's tables: FirstTable (hidden tables skipped when `skipHidden`),
    // then NextTable until AtEnd; CurrentTable is the table the walk stands on.
    virtual void FirstTable(int skipHidden) = 0;
    virtual int AtEnd() = 0;
    virtual void NextTable() = 0;
    virtual SQLPTTable *CurrentTable() = 0;
    // The correlation name of the current table (borrowed from the table).
    virtual const char *GetCorrelationName() = 0;
    virtual int GetLineNumber() = 0;
    // A table whose correlation name occurs twice inside the item, or null.
    virtual SQLPTTableReference *GetDuplicateTable() = 0;
    // Gives every table its first column position from `first`; returns the position after the
    // item's last column.
    virtual int AssignColumnOffset(int first) = 0;
    virtual int GetColumnOffset() = 0;
    // Builds the item's logical node and pushes its scope level; the node is handed to the
    // caller (the item no longer owns it). `tableNames` is the qualifier list of the enclosing
    // FROM list (null entry: an unqualified company-number restriction).
    virtual SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                           List<const char *> *tableNames,
                                           SQLWhereUsedFunc whereUsed) = 0;
};

class SQLPTTable : public SQLPTTableReference {
  public:
    // A base-table item that owns `table`; `isHidden` marks a table the engine added itself.
    SQLPTTable(SQLVTTable *table, int isHidden);
    // A derived-table item that owns the subquery's root node `query` and `correlationName`
    // (allocated with new[]), visible.
    SQLPTTable(SQLVTNode *query, char *correlationName);
    // Deletes the node while the item owns it, frees the correlation name and releases the unref
    // specification.
    ~SQLPTTable() override;

    // "PTTable(", for a base table "IsHidden: " True or False, "Correlation name: " with the
    // name, the node's print, ")".
    void Print() override;
    int IsTable() override { return 1; }
    SQLPTTable *AsTable() override { return this; }
    int IsBaseTable() override { return kind_; }
    void FirstTable(int skipHidden) override { walkDone_ = isHidden_ && skipHidden ? 1 : 0; }
    int AtEnd() override { return walkDone_; }
    void NextTable() override { walkDone_ = 1; }
    SQLPTTable *CurrentTable() override { return this; }
    // The table's alias, else its name.
    const char *GetCorrelationName() override;
    // A written derived table: the line of its name (the item's own line; its subquery's node
    // keeps the SELECT's line for the errors inside it). Otherwise the table node's line.
    int GetLineNumber() override {
        return kind_ == 0 && wrappedTable_ == nullptr ? lineNumber : node_->lineNumber;
    }
    SQLPTTableReference *GetDuplicateTable() override { return nullptr; }
    // Stores `first`; returns first plus the table's column count.
    int AssignColumnOffset(int first) override;
    int GetColumnOffset() override { return columnOffset_; }
    // Resolves the item and returns its node, which belongs to the caller from then on.
    // A base table resolves itself (a level of the table alone) unless flag 0x40 is set (it lies
    // on the null-extended side of an outer join in the ansi mode) or flag 0x80 is set and its
    // schema has no "rcd_utc" of its own: then the item first turns into a derived table that
    // selects every column of the table under the table's correlation name. A derived table
    // resolves its subquery with the flags masked to 0x318 and the qualifier entries that are null
    // or name the derived table (as null entries), and replaces the level the subquery left by a
    // derived-table level of its correlation name. On failure the item still owns its node.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;

    // The table's FOR UPDATE mark.
    int IsForUpdate();
    // Marks the table for update (base tables only).
    void SetForUpdate(int forUpdate);
    // Hands the node to the caller; the item keeps a borrowed pointer.
    SQLVTNode *TakeNode();
    // Gives ownership of the node back to the item (after TakeNode or a resolution whose
    // enclosing FROM list failed).
    void RestoreNode() { ownsNode_ = 1; }
    void SetLineNumber(int line) { node_->lineNumber = line; }
    // Hands the index specification to the table (SQLVTTable::SetIndexHint: owned from the call
    // on; "42I44" and "42I45" pass on).
    void SetIndexHint(SQLIndexSpec *indexHint);
    // The logical table (borrowed); null for a derived table.
    SQLVTTable *GetTable() const;
    // The base table's name; for a base table turned into a derived table by name resolution
    // still the name of the table it wraps; null for a written derived table.
    const char *GetTableName() const;
    int IsHidden() const { return isHidden_; }

    void *incomingEdge;
    void *secondLink;
    SQLVTUnrefSpecRefPtr unrefSpec;
    int32_t unrefMode;

  private:
    // Turns the base table into a derived table over SELECT * of it (the item keeps owning it).
    void WrapAsDerivedTable();

    int32_t isHidden_;
    int32_t kind_;
    SQLVTNode *node_;
    char *correlationName_;
    int32_t ownsNode_;
    int32_t columnOffset_;
    int32_t walkDone_;
    // The base table a wrapped item selects from (borrowed from its node), or null.
    SQLVTTable *wrappedTable_;
};
