// The scope level of a list of named result columns (a select list, a UNION): each column entry
// says what the column is called and, when it projects a column of a base table, which table and
// column it comes from. A level may keep the level its columns were computed from (its source),
// with a map from source column ids to its own, through which combined columns of the source stay
// visible as long as all their parts are projected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"
#include "db/lib/sql/include/Array.h"

class SQLVTSCCompnrSet;
class SQLVTTable;

// One result column of a column level. The entry owns its correlation name, its descriptor (and
// the descriptor's name when that is owned) and its specification reference; compnrSet, table and
// columnName are borrowed from the tree.
class SQLVTColumnScopeEntry {
  public:
    SQLVTColumnScopeEntry(const char *correlationName, const SQLColumnDescriptor &descriptor,
                          int32_t sourcePosition, SQLVTSCCompnrSet *compnrSet, SQLVTTable *table,
                          const char *columnName, int32_t unrefAction,
                          const SQLVTUnrefSpecRefPtr &unrefSpec)
        : correlationName(correlationName),
          descriptor(descriptor),
          sourcePosition(sourcePosition),
          compnrSet(compnrSet),
          table(table),
          columnName(columnName),
          unrefAction(unrefAction),
          unrefSpec(unrefSpec) {}

    String correlationName;          // "" for a computed column
    SQLColumnDescriptor descriptor;  // its name is the column's name for lookups
    int32_t sourcePosition;          // the source column it projects, -1 when computed
    SQLVTSCCompnrSet *compnrSet;
    SQLVTTable *table;
    const char *columnName;
    int32_t unrefAction;
    SQLVTUnrefSpecRefPtr unrefSpec;
};

class SQLVTColumnScopeLevel : public SQLVTScopeLevel {
  public:
    // Takes ownership of `columns`, of `source` (may be null) and of `idMap` (one entry per
    // source column: the id of the column of this level that projects it, or -1; may be null,
    // and is ignored without a source). An id outside the map counts as not projected.
    SQLVTColumnScopeLevel(Array<SQLVTColumnScopeEntry> *columns, SQLVTScopeLevel *source,
                          Array<int32_t> *idMap);
    ~SQLVTColumnScopeLevel() override;

    // Never answers.
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    // Entries of that name (and correlation name, with a qualifier) match; two matches throw
    // 42I02 "Ambiguous column reference '<written name>'" unless they are the same column of the
    // same table under the same correlation name (the later entry answers). A match that is
    // also a combined column of the source throws the same error. The first lookup indexes the
    // entries by name (time and memory linear in their number); every lookup after it costs the
    // same whatever the number of entries.
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override { return columns_->Count(); }
    int GetNumTables() override { return 0; }
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    // The level has no tables: never found. (A table name written in a query over the result
    // columns of the query below, the per-company query of a company list, is looked up here
    // on its way to the enclosing queries.)
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    // Not supported (there is no position): internal error
    // "SQLVTColumnScopeLevel::GetTableInfoByPos() called".
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

    SQLVTScopeLevel *GetSource() const { return source_; }
    const SQLVTColumnScopeEntry &GetEntry(int i) const { return (*columns_)[i]; }

  private:
    // The outcome of looking a name up among the entries: the first entry that matches, the
    // entry that answers (the last match, every match after the first being the same column as
    // it), or ambiguous (some later match is another column).
    struct Matches {
        int32_t first;
        int32_t answer;
        bool ambiguous;
    };
    typedef std::unordered_map<std::string, Matches> MatchIndex;
    // The outcomes of the lookups by name alone and by correlation name and name.
    struct Index {
        MatchIndex byName;
        MatchIndex byQualifiedName;  // key: correlation name, a NUL byte, name
    };

    void FillFromEntry(int i, SQLVTColumnInfo *info);
    // 1 when entry `later` is the same column as entry `first`: the same column of the same
    // table under the same (non-empty) correlation name.
    int SameColumn(int first, int later) const;
    // Builds index_ from the entries in order (when it is not built yet).
    void BuildIndex();
    // Adds entry `i` to the outcome stored under `key`.
    void AddMatch(MatchIndex *index, std::string key, int32_t i);

    Array<SQLVTColumnScopeEntry> *columns_;
    SQLVTScopeLevel *source_;
    Array<int32_t> *idMap_;
    // Built by the first GetColumnInfo; the entries do not change after construction.
    std::unique_ptr<Index> index_;
};
