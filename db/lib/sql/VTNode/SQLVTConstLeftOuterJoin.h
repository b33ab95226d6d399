// The constant left outer join: a REFERS TO predicate whose referring side names no table of the
// FROM list (constants, parameters, outer references) still joins the referenced table, which
// gives at most one row for the one set of referring values, and the query goes on when it gives
// none. The FROM list builds this node over the referenced table with the reference condition
// (renumbered to the table's own columns) and joins it into its chain by an inner join without
// condition. Its row source, SQLRSConstLeftOuterJoin, gives the child's rows that satisfy the
// condition, or one row of NULLs when none does. Its columns are the child's.
//
// Also here: SQLVTReferenceEdge, the record the FROM list keeps per resolved reference.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLVTSCSearchCond;

class SQLVTConstLeftOuterJoin : public SQLVTNode {
  public:
    // Owns both from the call on; the condition is never null.
    SQLVTConstLeftOuterJoin(SQLVTNode *child, SQLVTSCSearchCond *condition)
        : child_(child), condition_(condition) {}
    // Deletes the child and the condition.
    ~SQLVTConstLeftOuterJoin() override;

    // Internal error "SQLVTConstLeftOuterJoin::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // A new SQLRSConstLeftOuterJoin over the child's row source and a new runtime condition; on
    // failure both are deleted and the exception passes on.
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override;
    // Internal error "SQLVTConstLeftOuterJoin::IsForUpdate() called".
    int IsForUpdate() override;
    // "VTConstLeftOuterJoin(", "Child:" with the child, "JoinCond:" with the condition, ")".
    void Print() override;
    // Internal error "SQLVTConstLeftOuterJoin::MapColumnNamesToIds() called": the node is made
    // after name resolution.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    // The child's, then the condition's CheckTypes.
    void DeriveTypes() override;
    // The child's, then the condition's CheckArrays.
    void CheckArrays() override;
    // Internal error "SQLVTConstLeftOuterJoin::SetIndexHintsOnTables() called".
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;
    int IsGroupByQuery() override { return 0; }

    SQLVTNode *GetChild() const { return child_; }
    SQLVTSCSearchCond *GetCondition() const { return condition_; }

  private:
    SQLVTNode *child_;
    SQLVTSCSearchCond *condition_;
};

// One resolved reference between the tables of a FROM list: the referring table's position (-1
// when the referring side is no FROM table), the referenced table's position, the join condition
// (owned until taken) and a kind word (always 2).
class SQLVTReferenceEdge {
  public:
    SQLVTReferenceEdge(int32_t fromPosition, int32_t toPosition, SQLVTSCSearchCond *condition)
        : fromPosition(fromPosition), toPosition(toPosition), condition(condition), kind(2) {}
    SQLVTReferenceEdge(const SQLVTReferenceEdge &) = delete;
    SQLVTReferenceEdge &operator=(const SQLVTReferenceEdge &) = delete;
    // Deletes the condition when the record still holds one.
    ~SQLVTReferenceEdge();

    int IsConstantReference() const { return fromPosition == -1; }
    // Hands the condition to the caller; the record holds none afterwards.
    SQLVTSCSearchCond *TakeCondition() {
        SQLVTSCSearchCond *taken = condition;
        condition = nullptr;
        return taken;
    }

    int32_t fromPosition;
    int32_t toPosition;
    SQLVTSCSearchCond *condition;
    int32_t kind;
};
