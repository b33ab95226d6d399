// The join of two FROM items as the parser builds it from an explicit JOIN: the join type, the two
// items and the ON condition. It lets the FROM list walk the tables of nested joins in written
// order, and during name resolution it resolves both sides, analyses the company-number
// predicates of its ON condition and becomes a logical join (SQLVTJoin).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/lib/sql/Statement/SQLPTTable.h"

class SQLParameter;
class SQLVTSCCompnrSet;
class SQLVTSCCompnrSpec;
class SQLVTSCIdentifier;
class SQLVTSCSearchCond;
class SQLVTScopeLevel;

struct SQLPTJoinPairs;

class SQLPTJoin : public SQLPTTableReference {
  public:
    // Takes both items and the condition (null for none); `joinType` 0 INNER, 1 LEFT, 2 RIGHT,
    // 3 FULL. Records the first repeated correlation name inside the join (GetDuplicateTable):
    // the left item's, else the right item's, else the first visible table of the right item whose
    // correlation name a visible table of the left item has. The names of both items' visible
    // tables are kept in one set (the set of an item that is a join is taken over), so that a
    // chain of n joins is built in time linear in n.
    SQLPTJoin(SQLPTTableReference *left, SQLPTTableReference *right, int joinType,
              SQLVTSCSearchCond *condition);
    // Deletes both items and the condition (while the join still holds it).
    ~SQLPTJoin() override;

    // "PTJoin(JoinType: " with the type's name, the two items one level deeper, "On condition:"
    // with the condition one level deeper when there is one; no closing parenthesis, the depth
    // returns to where it was.
    void Print() override;
    // The walk visits the left item's tables, then the right item's.
    void FirstTable(int skipHidden) override;
    int AtEnd() override { return walkCurrent_ == nullptr; }
    void NextTable() override;
    SQLPTTable *CurrentTable() override { return walkCurrent_->CurrentTable(); }
    const char *GetCorrelationName() override { return walkCurrent_->GetCorrelationName(); }
    int GetLineNumber() override { return lineNumber_; }
    SQLPTTableReference *GetDuplicateTable() override { return duplicateTable_; }
    // The left item's positions from `first`, the right item's after them.
    int AssignColumnOffset(int first) override;
    int GetColumnOffset() override { return left_->GetColumnOffset(); }
    // Resolves the left item, then the right item (each level taken off the scope), reduces outer
    // joins that the enclosing query's company-number restrictions make impossible (ansi mode),
    // links the company-number sets that the ON condition equates, pushes the pair level of both
    // sides, resolves the ON condition in it (flag 0x200 cleared) and returns a new SQLVTJoin of
    // both nodes and the condition, owned by the caller.
    //
    // In the ansi mode (flag 0x10) the sides get the qualifiers of the enclosing restrictions
    // plus those of the ON condition's company-number columns (only the inner sides of an outer
    // join get the latter), and a side an outer join null-extends gets flag 0x40; with flag 0x100
    // it gets 0x80 as well.
    //
    // Errors (SQLExSyntaxError at the company-number column's line), with <name> "company_nr" in
    // the ansi mode and "_compnr" otherwise: "42I89" "<name> join predicate used in a FULL OUTER
    // join"; "42I02" "Ambiguous column reference '<column>'" when both sides have the column;
    // "42I03" "Unknown column '<column>'" when no level has it; "42I89" "Outer <name> column
    // reference '<column>'" when only an enclosing query has it; "42I89" "<name> join predicate on
    // columns '<a>' and '<b>' does not restrict the company set of the right branch of the LEFT
    // OUTER JOIN" (left branch ... RIGHT OUTER JOIN in the mirror case); "42I89" "<name> join
    // predicate is only supported in the ON clause of INNER and LEFT OUTER joins" for an ordinary
    // column in a RIGHT join. A join of a company that varies per row which no join parameter
    // can feed: "42I89" "Unsupported multi <name> join; the company of '<a>' varies per row and
    // cannot be joined with '<b>'".
    // On failure the nodes and levels made here are deleted, the scope is as it was, the items
    // keep what they still own and the join keeps its condition.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;

    int GetJoinType() const { return joinType_; }
    SQLPTTableReference *GetLeft() const { return left_; }
    SQLPTTableReference *GetRight() const { return right_; }

  private:
    // Which side holds the company-number column `column`: 0 left, 1 right; the set in *set.
    int LocateCompnrColumn(SQLVTSCIdentifier *column, SQLVTScopeLevel *left, SQLVTScopeLevel *right,
                           SQLVTScope *scope, int ansi, SQLVTSCCompnrSet **set);
    // The company-number analysis of one extracted predicate of the ON condition.
    // The pairs it makes (a join parameter and the left column of `leftNode`'s output that feeds
    // it) go into `pairs`, which owns the
    // parameters it makes until the parse info takes them.
    void AnalyseCompnrSpec(SQLVTSCCompnrSpec *spec, int joinType, SQLVTScopeLevel *left,
                           SQLVTScopeLevel *right, SQLVTScope *scope, int ansi, SQLVTNode *leftNode,
                           SQLPTJoinPairs *pairs);
    // Descends from `item` along the left items of joins to the first item that is not a join,
    // which becomes the walk's current item; the right items passed are kept to be walked later.
    void DescendWalk(SQLPTTableReference *item);
    // Moves the walk on from the current item while it has no table: to the next pending right
    // item, or to the end.
    void SettleWalk();
    // The correlation names of the visible tables of `item`: a join's own set, else `built`
    // filled by walking the item.
    static const std::unordered_set<std::string> &NamesOf(SQLPTTableReference *item,
                                                          std::unordered_set<std::string> *built);
    // Moves the names NamesOf gave for `item` (its set, or `built`) into names_: a join that
    // becomes an item of this one gives its set up (it is not asked for it again).
    void TakeNames(SQLPTTableReference *item, std::unordered_set<std::string> *built);

    int32_t joinType_;
    SQLPTTableReference *left_;
    SQLPTTableReference *right_;
    SQLVTSCSearchCond *onCondition_;
    SQLPTTableReference *duplicateTable_;
    int32_t walkSkipHidden_;
    // The item whose tables the walk is at (never a join), null at the end, and the right items
    // of the joins descended through that are still to be walked, the next one last. A walk of a
    // chain of n joins takes time linear in n.
    SQLPTTableReference *walkCurrent_;
    std::vector<SQLPTTableReference *> walkPending_;
    // The correlation names of the visible tables of both items, built once as the join is made.
    std::unordered_set<std::string> names_;
    // The left item's line, taken once (asking it walks the chain of left items).
    int32_t lineNumber_;
};
