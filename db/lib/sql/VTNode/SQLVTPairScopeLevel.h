// The scope level of two levels side by side (the two sides of a join): the left level's columns
// keep their ids, the right level's follow them, shifted by the left level's column count; the
// tables are numbered the same way. Owns both levels; their column and table counts are read once,
// when the pair is built.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"

class SQLVTPairScopeLevel : public SQLVTScopeLevel {
  public:
    // Takes ownership of both levels.
    SQLVTPairScopeLevel(SQLVTScopeLevel *left, SQLVTScopeLevel *right);
    ~SQLVTPairScopeLevel() override;

    // Asks both sides (either may throw) and never answers itself.
    int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                             SQLVTColumnInfo *info) override;
    const SQLColumnDescriptor *GetColumnDescriptor(int columnId) override;
    // Both sides answering throws 42I02 "Ambiguous column reference '<written name>'".
    int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) override;
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) override;
    void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                           SQLVTUnrefSpecRefPtr *unrefSpec) override;
    int GetNumCols() override { return leftCols_ + rightCols_; }
    int GetNumTables() override { return leftTables_ + rightTables_; }
    // Both sides answering, without a qualifier that picks one of them, throws 42I02
    // "Ambiguous column reference '<name>'" (the name without qualifier).
    int GetCombinedColumnInfo(const char *qualifier, const char *name,
                              SQLVTColumnInfo *info) override;
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) override;
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) override;

    SQLVTScopeLevel *GetLeft() const { return left_; }
    SQLVTScopeLevel *GetRight() const { return right_; }

  private:
    // Where a qualified name is looked up: the one-table level of that correlation name, and the
    // position of its first column in this pair's columns.
    struct Qualified {
        SQLVTScopeLevel *level;
        int32_t firstColumn;
    };
    typedef std::unordered_map<std::string, Qualified> QualifiedIndex;
    // The levels below the pairs, in table order: each with the position of its first table and
    // of its first column in this pair.
    struct Part {
        SQLVTScopeLevel *level;
        int32_t firstTable;
        int32_t firstColumn;
    };
    typedef std::vector<Part> Parts;
    // Takes the parts of `side` when it is a pair that still has them, else the side as one part.
    static std::unique_ptr<Parts> TakeParts(SQLVTScopeLevel *side);
    // The part that holds column `columnId` of this pair; null without parts or out of range.
    const Part *PartOfColumn(int columnId) const;
    // Builds parts_ from the sides' parts (a pair side gives them up), and index_ from the sides'
    // indexes (likewise) or their sole correlation names; no index_ when a side has neither or a
    // name repeats.
    void BuildIndex();
    // Takes the index of `side` when it is a pair, or makes one of its sole correlation name;
    // null when it has neither.
    static std::unique_ptr<QualifiedIndex> TakeIndex(SQLVTScopeLevel *side);

    SQLVTScopeLevel *left_;
    SQLVTScopeLevel *right_;
    int32_t leftCols_;
    int32_t rightCols_;
    int32_t leftTables_;
    int32_t rightTables_;
    // The qualified names of both sides, so that a qualified column is found without walking
    // every pair below (a chain of n joins is resolved in time linear in n). Null when a side
    // cannot be indexed, or after the pair that took this one as a side took the index over.
    std::unique_ptr<QualifiedIndex> index_;
    // The parts of both sides, so that a table is found by position without walking every pair
    // below. Null after the pair that took this one as a side took the parts over.
    std::unique_ptr<Parts> parts_;
};
