// The logical node of UNION and UNION ALL between two query expressions (each a projection or
// another union). Name resolution resolves both operands, checks that they deliver the same
// number of columns, derives one result column per position and leaves a column level of its own
// on the scope, so that an ORDER BY above the union sees the union's columns. The node becomes an
// SQLRSUnion row source.
#pragma once

#include <cstdint>

#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/include/Array.h"

class SQLVTUnion : public SQLVTNode {
  public:
    // Takes both operands; `all` 1 for UNION ALL, 0 for UNION (duplicates removed).
    SQLVTUnion(SQLVTNode *left, SQLVTNode *right, int all);
    // Deletes the result descriptors (their names are borrowed), then both operands.
    ~SQLVTUnion() override;

    // SQLExSyntaxError "42I74" "A RETRY clause cannot be used in a UNION query" (line 0).
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // SQLRSUnion over both operands' row sources; on failure what was built is deleted.
    SQLRowSource *DoCreateRS() override;
    // Result descriptor `position` (valid after name resolution).
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override { return left_->GetNumCols(); }
    int IsForUpdate() override { return 0; }
    // "VTUnion(", "All: " with the flag, "LeftChild:" and "RightChild:" with the operands, ")".
    void Print() override;
    // Resolves the left operand (keeping the top-level bit 0x1, so that the statement's select
    // targets are the left operand's) and the right one (without it); both without the
    // clear/unref bit 0x2 and, for UNION without ALL, without 0x200 (multi-language columns
    // arrive as one-language strings). Errors (SQLExSyntaxError at the union's line): "42I71"
    // "Queries in UNION have different number of result columns"; "42T21" "Incompatible types
    // for UNION column <n>" (equal types, INTEGER with REAL giving REAL and STRING with
    // multi-language giving multi-language are compatible); "42T22" "Incompatible array depth
    // for UNION column <n>". Pushes a column level of the result columns (linked to the operands'
    // company-number sets when a table list is handed down) and deletes the operands' levels.
    // Returns this node.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    void DeriveTypes() override;
    void CheckArrays() override;
    // Any index hint: SQLExSyntaxError "42I76" "Index hint specified on UNION query" at the
    // first hint's line.
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;
    int IsGroupByQuery() override { return 0; }

    SQLVTNode *GetLeft() const { return left_; }
    SQLVTNode *GetRight() const { return right_; }
    int IsAll() const { return all_; }

  private:
    SQLVTNode *left_;
    SQLVTNode *right_;
    int32_t all_;
    Array<SQLColumnDescriptor> *descriptors_;
};

// The result column of a union of the columns `left` and `right` at 1-based position `column`:
// SQLUnionColumnDescriptor's rule (the row source's), the name kept only when both names are
// equal. Raises 42T21 or 42T22 at `line` as SQLVTUnion's name resolution describes.
SQLColumnDescriptor SQLVTUnionColumn(const SQLColumnDescriptor &left,
                                     const SQLColumnDescriptor &right, int column, int line);
