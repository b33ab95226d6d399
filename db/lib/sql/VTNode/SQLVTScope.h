// The name scopes of one statement: a stack of scope levels (SQLVTScopeLevel) through which every
// column name, table name and company-number reference is resolved while the logical tree's
// MapColumnNamesToIds runs. Each node pushes the level of the columns it produces; a subquery
// sees the levels of the queries around it below its own.
//
// Depth: the innermost (most recently pushed) level has depth 0, the one below it -1, and so on;
// an answer from a negative depth is an outer reference to an enclosing query.
//
// The stack owns the levels on it and deletes those still on it when it is destroyed. It holds at
// most kMaxLevels levels (the nesting of queries and joins a statement may have); a deeper
// statement is refused with SQLException "QP999" "Statement too complex", never written past
// the stack. The statement's prepare step makes one empty stack per statement.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTTableLookupInfo.h"

class SQLColumnDescriptor;
class SQLVTSCCompnrSet;
class SQLVTSCIdentifier;

class SQLVTScope {
  public:
    static constexpr int kMaxLevels = 12;

    SQLVTScope() : count_(0) {}
    SQLVTScope(const SQLVTScope &) = delete;
    SQLVTScope &operator=(const SQLVTScope &) = delete;
    // Deletes every level still on the stack, innermost first.
    ~SQLVTScope();

    // Puts `level` above the innermost one; the stack owns it from the call on. A full stack
    // deletes the level and throws SQLException "QP999" (native 215) "Statement too complex";
    // the stack is unchanged then.
    void Push(SQLVTScopeLevel *level);
    // Takes the innermost level off; the caller owns it. An empty stack is an internal error.
    SQLVTScopeLevel *Pop();
    int GetCount() const { return count_; }
    // The level at `depth` (0 innermost, -1 ...); null when the stack is not that deep.
    SQLVTScopeLevel *GetLevel(int depth) const;

    // Resolves a column name. The name comes as its qualifier (null when none), its column part,
    // its whole text and `separateParts` (0 when it was written as one token holding a point),
    // all borrowed for the call; `lineNumber` is the name's line. Pass 1 looks up (qualifier,
    // column part); when it finds nothing and separateParts is 0, pass 2 looks up (no
    // qualifier, whole text). Each pass asks the levels from the innermost outward
    // (GetSetFuncColumnInfo when `inSetFunction` is set, else GetColumnInfo) and stops at the
    // first that answers, setting info->depth to its depth. Returns 1 when found, 0 when not.
    // An SQLExSyntaxError of a level passes on with its SQLSTATE and text at `lineNumber`. A name
    // found beyond a level marked nestedInRightItem fails with "42I89" "Outer column reference
    // '<qualifier>.<name>' in the ON condition of a join inside the right side of a join" at
    // `lineNumber` (no row source of the run would deliver it where the reference looks).
    int GetColumnInfo(const char *qualifier, const char *columnPart, const char *fullName,
                      int separateParts, int lineNumber, SQLVTColumnInfo *info, int inSetFunction);
    // The innermost level's AddSetFunction (SQLVTScopeLevel), then info->depth = 0.
    void AddSetFunction(const SQLVTSCValueExprRefPtr &argument, int kind, int argumentLine,
                        SQLVTColumnInfo *info);
    // The descriptor of column `columnId` of the level at `depth`; an absent level is an internal
    // error.
    const SQLColumnDescriptor *GetColumnDescriptor(int depth, int columnId);

    // The innermost level's operations (an empty stack is an internal error).
    void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info);
    void GetColumnNullSpec(int columnId, int32_t *unrefAction, SQLVTUnrefSpecRefPtr *unrefSpec);
    int GetNumCols();
    int GetNumTables();
    void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info);
    // 1 when the innermost level has no tables.
    int HasNoTables();

    // Finds a table by correlation name, asking every level from the innermost outward; the first
    // that answers wins and info->depth is its depth. 0 when none answers.
    int GetTableInfo(const char *name, SQLVTTableLookupInfo *info);
    // The company-number restriction set meant by the pseudo column "_compnr" ("company_nr" when
    // `ansi` is set) with the given qualifier (or none): FindCompnrSetInLevel on every level from
    // the innermost outward; the first set found, with its level's depth in *depth, or null.
    SQLVTSCCompnrSet *FindCompnrSet(const char *qualifier, int ansi, int *depth);
    // The set a company-number reference means in one level. With a qualifier: the set of the
    // base table of that correlation name, or for a derived table the set of its exposed
    // company-number column; null when no table has that name. Without: the set of an exposed
    // company-number column, or of the level's one base table; a second candidate throws
    // SQLExSyntaxError 42I02 "Ambiguous column reference '_compnr'" (same text in ANSI mode).
    static SQLVTSCCompnrSet *FindCompnrSetInLevel(const char *qualifier, SQLVTScopeLevel *level,
                                                  int ansi);
    // The same two lookups for a written company-number reference (its qualifier, if any):
    // an ambiguity is raised at the reference's line as 42I02 "Ambiguous column reference
    // '<name as written>'" ("company_nr" in ANSI mode).
    SQLVTSCCompnrSet *FindCompnrSetOf(const SQLVTSCIdentifier *reference, int ansi, int *depth);
    static SQLVTSCCompnrSet *FindCompnrSetInLevelOf(const SQLVTSCIdentifier *reference,
                                                    SQLVTScopeLevel *level, int ansi);

  private:
    SQLVTScopeLevel *Innermost() const;
    // One pass over the levels; 1 when a level answered.
    int Lookup(const char *qualifier, const char *name, SQLVTColumnInfo *info, int inSetFunction);

    int32_t count_;
    SQLVTScopeLevel *levels_[kMaxLevels];
};
