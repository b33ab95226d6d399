// The clear/unref node: the top of every query statement that comes through the SQL interface.
// A table that a REFERS TO predicate outer-joins yields NULL columns for rows whose reference
// found nothing; this node finds out which output columns of the query get which treatment and
// builds the SQLRSClearUnref row source that replaces those NULLs by empty values: blanks
// (Clear), the unreference character (Unref), or one of the two chosen by the emptiness of the
// referring foreign key (ClearUnref). Most queries have no such columns; the node then builds a
// row source without operations.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"

class SQLVTClearUnref : public SQLVTNode {
  public:
    // The output columns of one REFERS TO specification in ClearUnref mode (ascending ids) and a
    // counted reference to that specification, released by the destructor.
    class SQLVTClearUnrefSpec : public List<int> {
      public:
        explicit SQLVTClearUnrefSpec(const SQLVTUnrefSpecRefPtr &key) : key(key) {}
        ~SQLVTClearUnrefSpec() override = default;
        SQLVTUnrefSpecRefPtr key;
    };
    typedef List<SQLVTClearUnrefSpec *> SpecList;

    // Takes ownership of `child`; no lists, column count 0.
    explicit SQLVTClearUnref(SQLVTNode *child);
    // Deletes the child, the two column lists and every clear-unref group.
    ~SQLVTClearUnref() override;

    // Internal error "SQLVTClearUnref::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // SQLRSClearUnref over the child's row source with the operations Unref, Clear, then one
    // per group (each owning a copy of its column ids; a group's foreign-key expressions built
    // fresh), and the fill character of the setting "noref_ch" ("*" when it is 0). Owned by the
    // caller; on failure everything built here is deleted and the exception passes on.
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override {
        return child_->GetColumnDescriptor(position);
    }
    // The column count taken from the scope at name resolution.
    int GetNumCols() override { return columnCount_; }
    int IsForUpdate() override { return child_->IsForUpdate(); }
    // "VTClearUnref(", the ClearSpec, UnrefSpec and ClearUnrefSpec groups, "Child:" and the
    // child's print one level deeper, ")".
    void Print() override;
    // Resolves the child with flag 0x02 added (tables carry their unreferenced-row action into
    // the scope), takes the innermost level's column count and sorts every column into the clear
    // list, the unref list or the group of its REFERS TO specification. Returns this node; the
    // child's errors pass on (the lists then stay as they were).
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    void DeriveTypes() override { child_->DeriveTypes(); }
    void CheckArrays() override { child_->CheckArrays(); }
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override {
        child_->SetIndexHintsOnTables(indexHints);
    }

    SQLVTNode *GetChild() const { return child_; }
    const intList *GetClearColumnIds() const { return clearColumnIds_; }
    const intList *GetUnrefColumnIds() const { return unrefColumnIds_; }
    const SpecList *GetClearUnrefSpecs() const { return clearUnrefSpecs_; }

  private:
    SQLVTNode *child_;
    intList *clearColumnIds_;
    intList *unrefColumnIds_;
    SpecList *clearUnrefSpecs_;
    int32_t columnCount_;
};
