// Row value constructors: the ordered lists of value expressions that comparing predicates
// compare, written as a braced list ({a, b}) or as one bare expression (a row of one).
//
// Three kinds: the generic row of a braced list (and of an IN value list), the implicit row of a
// bare expression, which turns into the row of a combined column's parts when its expression
// names one, and that combined column's row. A row owns its members and deletes them with
// itself. Each row has one cursor over its members (FirstValue, NextValue); a routine that walks
// a row moves its caller's cursor.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class pSQLRSSCValueExprList;

// The kinds GetKind answers.
enum SQLVTSCRowKind { SQL_ROW_GENERIC = 0, SQL_ROW_IMPLICIT = 1, SQL_ROW_PSEUDO_COLUMN = 2 };

class SQLVTSCRowValueConstr : public SQLVTObject {
  public:
    SQLVTSCRowValueConstr(const SQLVTSCRowValueConstr &) = delete;
    SQLVTSCRowValueConstr &operator=(const SQLVTSCRowValueConstr &) = delete;
    // Deletes every member, then the list.
    ~SQLVTSCRowValueConstr() override;

    // SQLVTSCRowKind of the class.
    virtual int GetKind() = 0;
    // A deep copy (each member's Clone, in order) of the same kind, owned by the caller; on
    // std::bad_alloc the partial copy is deleted.
    virtual SQLVTSCRowValueConstr *Clone() = 0;
    // Appends `value` to the members and owns it. On std::bad_alloc the row is unchanged and the
    // caller still owns `value`.
    virtual void AppendValue(SQLVTSCValueExpr *value);
    // Resolves every member's names (last argument 0) and returns the row that stands in this
    // one's place from now on (this row, or, for an implicit row whose expression named a
    // combined column, the new row of its parts: this row is then deleted). In a generic or
    // combined-column row a member naming a combined column raises 42I11 "Combined column
    // '<name>' used in combined" at the member's line. On failure the row still owns every
    // member.
    virtual SQLVTSCRowValueConstr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                       int flags, SQLWhereUsedFunc whereUsed);

    // The cursor on the first (next) member: 1, or 0 at the end.
    int FirstValue() { return members_->First(); }
    int NextValue() { return members_->Next(); }
    // The member at the cursor.
    SQLVTSCValueExpr *CurrentValue() const { return *members_->Current(); }
    // Puts `value` at the cursor; the replaced member is the caller's from then on.
    void SetCurrentValue(SQLVTSCValueExpr *value) { members_->SetCurrent(value); }
    // Unlinks the member at the cursor without deleting it (the caller owns it).
    void RemoveCurrentValue() { members_->RemoveCurrent(); }
    int Count() const { return members_->Count(); }
    // Keeps the first `count` members and deletes the others.
    void TruncateValues(int count);
    // Each member's MapColumnIds.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts);
    // A new runtime list of the members' CreateRSSC results, in order, owned by the caller; on
    // failure what was built is deleted and the exception passes on.
    pSQLRSSCValueExprList *CreateRSSCList() { return CreateRSSCList(0, members_->Count()); }
    // The same for the members from position `from` (counted from 0), at most `count` of them.
    pSQLRSSCValueExprList *CreateRSSCList(int from, int count);
    // The member at `position` (counted from 0; null beyond the end); moves the cursor.
    SQLVTSCValueExpr *ValueAt(int position);
    // "( " the members ", "-separated " )", without a line end.
    void Print();
    // 1 when the row holds exactly one member and it is an identifier.
    int IsSingleIdentifier();
    // The first member as an identifier, or null when it is none (or the row is empty).
    SQLVTSCIdentifier *FirstAsIdentifier();

    // Deletes the members and takes `members` (with its expressions) in their place.
    void AdoptValues(pSQLVTSCValueExprList *members);

    // The members, still owned by the row.
    pSQLVTSCValueExprList *GetValues() { return members_; }

  protected:
    // An empty row.
    SQLVTSCRowValueConstr();
    // A row owning `members` and the expressions in it.
    explicit SQLVTSCRowValueConstr(pSQLVTSCValueExprList *members) : members_(members) {}
    // Appends a clone of every member to `copy`; on failure deletes `copy` and rethrows.
    SQLVTSCRowValueConstr *CloneMembersInto(SQLVTSCRowValueConstr *copy);
    // Resolves every member, rejecting combined columns with 42I11.
    void MapMembers(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                    SQLWhereUsedFunc whereUsed);

    pSQLVTSCValueExprList *members_;
};

// A braced list of expressions, and the values of an IN list; members follow through
// AppendValue.
class SQLVTSCGenericRowValueConstr : public SQLVTSCRowValueConstr {
  public:
    SQLVTSCGenericRowValueConstr() {}
    int GetKind() override { return SQL_ROW_GENERIC; }
    SQLVTSCRowValueConstr *Clone() override;
};

// One expression written without braces.
class SQLVTSCImplicitRowValueConstr : public SQLVTSCRowValueConstr {
  public:
    // Owns `value`; when the construction fails (std::bad_alloc) the caller still owns it.
    explicit SQLVTSCImplicitRowValueConstr(SQLVTSCValueExpr *value);
    int GetKind() override { return SQL_ROW_IMPLICIT; }
    SQLVTSCRowValueConstr *Clone() override;
    // The expression resolved; when it named a combined column, a new combined-column row of
    // the column's parts is returned and this row deleted.
    SQLVTSCRowValueConstr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                               int flags, SQLWhereUsedFunc whereUsed) override;
};

// The parts of a combined column, under the column's name.
class SQLVTSCPseudoColRowValueConstr : public SQLVTSCRowValueConstr {
  public:
    // The first 11 bytes of `name` (the width of a combined column's name) and an empty row.
    explicit SQLVTSCPseudoColRowValueConstr(const char *name);
    // The same, owning `members` and its expressions.
    SQLVTSCPseudoColRowValueConstr(const char *name, pSQLVTSCValueExprList *members);
    int GetKind() override { return SQL_ROW_PSEUDO_COLUMN; }
    SQLVTSCRowValueConstr *Clone() override;
    const char *GetName() const { return name_; }

  private:
    void SetName(const char *name);

    char name_[12];
};

// Runtime lists of bare expression lists: the CreateRSSC results of the members from `from`, at
// most `count` of them, in a new list owned by the caller (on failure what was built is deleted).
pSQLRSSCValueExprList *SQLVTSCCreateRSSCList(pSQLVTSCValueExprList *list, int from, int count);
// "( " the members ", "-separated " )", without a line end.
void SQLVTSCPrintList(pSQLVTSCValueExprList *list);
// Deletes every expression of `list`, then the list (null allowed).
void SQLVTSCDeleteList(pSQLVTSCValueExprList *list);

// The single-value predicates' rule for an operand that resolved to a combined column: a combined
// column of one part is replaced by that part (returned; the reference is deleted); any other
// operand is returned as it is. A combined column of another number of parts raises
// SQLExSyntaxError `sqlState` `text` at the operand's line, the operand unchanged.
SQLVTSCValueExpr *SQLVTSCSingleComponent(SQLVTSCValueExpr *operand, const char *sqlState,
                                         const char *text);
