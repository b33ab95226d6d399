/*
 * Keeps ordered, owned lists of value expressions, resolves the names in them and turns them into
 * runtime lists. Resolution normally keeps the row, but an implicit row whose expression resolves
 * to a combined column is replaced by a new row of that column's parts, so callers must go on with
 * the returned pointer. A new expression belongs to a list only once Append has succeeded; until
 * then the code that created it deletes it on failure.
 */
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"

#include <cstring>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/VTSC/SQLVTSCPseudoColumnRef.h"

pSQLRSSCValueExprList *SQLVTSCCreateRSSCList(pSQLVTSCValueExprList *list, int from, int count) {
    pSQLRSSCValueExprList *result = new pSQLRSSCValueExprList();
    try {
        int position = 0;
        for (int more = list->First(); more && count > 0; more = list->Next(), ++position) {
            // With from 1 and count 2 over (a, b, c, d), a is skipped, b and c are converted, and
            // count reaching 0 ends the loop before d.
            if (position < from) continue;
            SQLRSSCValueExpr *value = (*list->Current())->CreateRSSC();
            try {
                result->Append(value);
            } catch (...) {
                // The value is not in the list yet, so the outer handler would not free it.
                delete value;
                throw;
            }
            --count;
        }
    } catch (...) {
        SQLRSSCDeleteList(result);
        throw;
    }
    return result;
}

void SQLVTSCPrintList(pSQLVTSCValueExprList *list) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "( ";
    int first = 1;
    for (int more = list->First(); more; more = list->Next()) {
        if (!first) trace << ", ";
        first = 0;
        (*list->Current())->Print();
    }
    trace << " )";
}

void SQLVTSCDeleteList(pSQLVTSCValueExprList *list) {
    if (list == nullptr) return;
    for (int more = list->First(); more; more = list->Next()) delete *list->Current();
    delete list;
}

SQLVTSCValueExpr *SQLVTSCSingleComponent(SQLVTSCValueExpr *operand, const char *sqlState,
                                         const char *text) {
    if (!operand->IsPseudoColumnRef()) return operand;
    SQLVTSCPseudoColumnRef *column = static_cast<SQLVTSCPseudoColumnRef *>(operand);
    if (column->Count() != 1) throw SQLExSyntaxError(sqlState, text, operand->lineNumber);
    // The reference is given up for its one part, so the caller must continue with the returned
    // pointer instead of operand.
    return column->TakeFirstPart();
}

// ---- the base ----

SQLVTSCRowValueConstr::SQLVTSCRowValueConstr() : members_(new pSQLVTSCValueExprList()) {}

SQLVTSCRowValueConstr::~SQLVTSCRowValueConstr() {
    SQLVTSCDeleteList(members_);
}

void SQLVTSCRowValueConstr::AdoptValues(pSQLVTSCValueExprList *members) {
    // The old members are deleted first, so `members` must not be the row's own list.
    SQLVTSCDeleteList(members_);
    members_ = members;
}

void SQLVTSCRowValueConstr::AppendValue(SQLVTSCValueExpr *value) {
    members_->Append(value);
}

void SQLVTSCRowValueConstr::MapMembers(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                       SQLWhereUsedFunc whereUsed) {
    for (int more = members_->First(); more; more = members_->Next()) {
        SQLVTSCValueExpr *member =
            (*members_->Current())->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
        // The resolved node is stored before it is checked, so that the row still owns it when
        // RejectPseudoColumn throws.
        members_->SetCurrent(member);
        SQLVTSCValueExpr::RejectPseudoColumn(member, "42I11", "' used in combined");
    }
}

SQLVTSCRowValueConstr *SQLVTSCRowValueConstr::MapColumnNamesToIds(SQLVTScope *scope,
                                                                  SQLParseInfo *parseInfo,
                                                                  int flags,
                                                                  SQLWhereUsedFunc whereUsed) {
    MapMembers(scope, parseInfo, flags, whereUsed);
    return this;
}

void SQLVTSCRowValueConstr::TruncateValues(int count) {
    int position = 0;
    for (int more = members_->First(); more; more = members_->Next(), ++position) {
        // With count 2 and four members, positions 0 and 1 stay while 2 and 3 are deleted and
        // unlinked.
        if (position < count) continue;
        delete *members_->Current();
        members_->RemoveCurrent();
    }
}

void SQLVTSCRowValueConstr::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    for (int more = members_->First(); more; more = members_->Next())
        (*members_->Current())->MapColumnIds(level, shifts);
}

pSQLRSSCValueExprList *SQLVTSCRowValueConstr::CreateRSSCList(int from, int count) {
    return SQLVTSCCreateRSSCList(members_, from, count);
}

SQLVTSCValueExpr *SQLVTSCRowValueConstr::ValueAt(int position) {
    // The position counts down to 0, so ValueAt(2) passes two members and returns the third; a
    // negative position never reaches 0 and gives null.
    for (int more = members_->First(); more; more = members_->Next(), --position)
        if (position == 0) return *members_->Current();
    return nullptr;
}

void SQLVTSCRowValueConstr::Print() {
    SQLVTSCPrintList(members_);
}

int SQLVTSCRowValueConstr::IsSingleIdentifier() {
    // First() is also needed for its effect: it puts the cursor on the member that Current()
    // reads.
    return members_->Count() == 1 && members_->First() && (*members_->Current())->IsIdentifier();
}

SQLVTSCIdentifier *SQLVTSCRowValueConstr::FirstAsIdentifier() {
    if (!members_->First()) return nullptr;
    return (*members_->Current())->AsIdentifier();
}

// The callers pass a fresh, empty row of their own kind, so the clones end up in the same order as
// the members here.
SQLVTSCRowValueConstr *SQLVTSCRowValueConstr::CloneMembersInto(SQLVTSCRowValueConstr *copy) {
    try {
        for (int more = members_->First(); more; more = members_->Next()) {
            SQLVTSCValueExpr *value = (*members_->Current())->Clone();
            try {
                copy->AppendValue(value);
            } catch (...) {
                delete value;
                throw;
            }
        }
    } catch (...) {
        delete copy;
        throw;
    }
    copy->lineNumber = lineNumber;
    return copy;
}

// ---- generic ----

SQLVTSCRowValueConstr *SQLVTSCGenericRowValueConstr::Clone() {
    return CloneMembersInto(new SQLVTSCGenericRowValueConstr());
}

// ---- implicit ----

SQLVTSCImplicitRowValueConstr::SQLVTSCImplicitRowValueConstr(SQLVTSCValueExpr *value) {
    members_->Append(value);
}

SQLVTSCRowValueConstr *SQLVTSCImplicitRowValueConstr::Clone() {
    SQLVTSCValueExpr *value = members_->First() ? (*members_->Current())->Clone() : nullptr;
    SQLVTSCRowValueConstr *copy;
    try {
        // The new row owns the cloned value once its constructor succeeds; the handler covers a
        // failed allocation before that.
        copy = new SQLVTSCImplicitRowValueConstr(value);
    } catch (const std::bad_alloc &) {
        delete value;
        throw;
    }
    copy->lineNumber = lineNumber;
    return copy;
}

SQLVTSCRowValueConstr *SQLVTSCImplicitRowValueConstr::MapColumnNamesToIds(
    SQLVTScope *scope, SQLParseInfo *parseInfo, int flags, SQLWhereUsedFunc whereUsed) {
    if (!members_->First()) return this;
    SQLVTSCValueExpr *member =
        (*members_->Current())->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    // The result is stored at once because resolution may have replaced the old expression.
    members_->SetCurrent(member);
    if (!member->IsPseudoColumnRef()) return this;
    // The row of the parts is made before anything is taken apart, so that a failed
    // allocation leaves this row owning the combined column.
    SQLVTSCPseudoColumnRef *column = static_cast<SQLVTSCPseudoColumnRef *>(member);
    SQLVTSCPseudoColRowValueConstr *row =
        new SQLVTSCPseudoColRowValueConstr(column->GetPseudoColumnName());
    row->lineNumber = lineNumber;
    members_->First();
    // Unlinks the column without deleting it, so that `delete this` below does not delete it along
    // with the row.
    members_->RemoveCurrent();
    // A null result leaves the new row with the empty list from its construction.
    if (pSQLVTSCValueExprList *parts = column->DetachParts()) row->AdoptValues(parts);
    // The row must live on the heap, and none of its members may be touched after this.
    delete this;
    return row;
}

// ---- combined column ----

SQLVTSCPseudoColRowValueConstr::SQLVTSCPseudoColRowValueConstr(const char *name) {
    SetName(name);
}

SQLVTSCPseudoColRowValueConstr::SQLVTSCPseudoColRowValueConstr(const char *name,
                                                               pSQLVTSCValueExprList *members)
    : SQLVTSCRowValueConstr(members) {
    SetName(name);
}

void SQLVTSCPseudoColRowValueConstr::SetName(const char *name) {
    std::memset(name_, 0, sizeof name_);
    // At most 11 bytes go into the zeroed 12-byte buffer, so the name stays terminated: a 14-byte
    // name keeps its first 11 bytes, and a null name leaves an empty string.
    if (name != nullptr) std::memcpy(name_, name, strnlen(name, sizeof name_ - 1));
}

SQLVTSCRowValueConstr *SQLVTSCPseudoColRowValueConstr::Clone() {
    return CloneMembersInto(new SQLVTSCPseudoColRowValueConstr(name_));
}
