// The SET clauses of an UPDATE statement: parse-tree objects that pair a column name with the
// value expression assigned to it. The UPDATE node (SQLVTUpdate) resolves the names against its
// target table during name resolution and reads the column ids and expressions afterwards.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/List.h"

class SQLVTScope;
class SQLVTSCIdentifier;
class SQLVTSCValueExpr;

class SQLVTSetClause : public SQLVTObject {
  public:
    // Owns both from the call on (the grammar sets the line number afterwards).
    SQLVTSetClause(SQLVTSCIdentifier *column, SQLVTSCValueExpr *value);
    SQLVTSetClause(const SQLVTSetClause &) = delete;
    SQLVTSetClause &operator=(const SQLVTSetClause &) = delete;
    // Deletes the column identifier (while unresolved) and the value.
    ~SQLVTSetClause() override;

    // Resolves the column name against the innermost level of `scope` (the target table's):
    // SQLExSyntaxError at the identifier's line "42I03" "Unknown column '<name>'"; "42I63"
    // "Combined column '<name>' used in SET clause" for a combined column of several parts (one
    // of one part resolves to that part); "QP060" for rcd_utc, which the UPDATE sets itself:
    // "Update on column 'rcd_utc' is not allowed" when `flags` holds 0x100 or the table has its
    // own rcd_utc, "Unknown column 'rcd_utc'" when the schema only supplies it. On success the
    // identifier is deleted and columnId set; on failure the clause is unchanged.
    void MapColumnNamesToIds(SQLVTScope *scope, int flags);
    // "SetClause(" + the identifier's text (unresolved) or the column id + "," + the value + ")".
    void Print();

    SQLVTSCIdentifier *column;
    SQLVTSCValueExpr *value;
    int32_t columnId;
};

class SQLVTSetClauseList : public SQLVTObject {
  public:
    SQLVTSetClauseList() {}
    SQLVTSetClauseList(const SQLVTSetClauseList &) = delete;
    SQLVTSetClauseList &operator=(const SQLVTSetClauseList &) = delete;
    // Deletes every clause.
    ~SQLVTSetClauseList() override;

    // Appends at the tail and owns the clause from then on; on std::bad_alloc the clause stays
    // with the caller.
    void Append(SQLVTSetClause *clause) { clauses.Append(clause); }
    // Each clause's MapColumnNamesToIds in order; the first error ends it.
    void MapColumnNamesToIds(SQLVTScope *scope, int flags);
    // "SetClauseList(" + the clauses' prints separated by "," + ")".
    void Print();

    List<SQLVTSetClause *> clauses;
};
