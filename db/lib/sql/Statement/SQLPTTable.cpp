/*
 * Implements one entry of a FROM clause, which holds either a base table or a subquery under a
 * correlation name. kind_ tells them apart (1 base, 0 derived), and the accessors branch on it.
 * Name resolution can turn the first into the second: a base table that needs null extension is
 * wrapped in a project over all its columns and then takes the derived-table path. The item owns
 * its node until resolution has succeeded, so an exception leaves the tree with an owner;
 * afterwards it keeps only a borrowed pointer.
 */
#include "db/lib/sql/Statement/SQLPTTable.h"

#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTDerivedTableScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTProject.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"

namespace {

// Name-resolution flags of the FROM items.
constexpr int kNullExtended = 0x40;     // the table lies on the null-extended side of an outer join
constexpr int kNullExtendedUtc = 0x80;  // ... and a missing rcd_utc must read as a column
// Equals 0x200 | 0x100 | 0x10 | 0x08, so both null-extension flags are dropped: flags 0x50 reach
// the subquery as 0x10.
constexpr int kDerivedTableMask = 0x318;  // what a derived table's subquery keeps of the flags

char *CopyName(const char *name) {
    const size_t size = std::strlen(name) + 1;
    char *copy = new char[size];
    std::memcpy(copy, name, size);
    return copy;
}

}  // namespace

SQLPTTable::SQLPTTable(SQLVTTable *table, int isHidden)
    : incomingEdge(nullptr),
      secondLink(nullptr),
      unrefMode(0),
      isHidden_(isHidden),
      kind_(1),
      node_(table),
      correlationName_(nullptr),
      ownsNode_(1),
      columnOffset_(0),
      walkDone_(0),
      wrappedTable_(nullptr) {}

SQLPTTable::SQLPTTable(SQLVTNode *query, char *correlationName)
    : incomingEdge(nullptr),
      secondLink(nullptr),
      unrefMode(0),
      isHidden_(0),
      kind_(0),
      node_(query),
      correlationName_(correlationName),
      ownsNode_(1),
      columnOffset_(0),
      walkDone_(0),
      wrappedTable_(nullptr) {}

// The correlation name belongs to the item even after the node was handed over, so it is freed
// regardless of ownsNode_; for an unwrapped base table it is null.
SQLPTTable::~SQLPTTable() {
    if (ownsNode_) delete node_;
    delete[] correlationName_;
}

SQLVTTable *SQLPTTable::GetTable() const {
    return kind_ == 1 ? static_cast<SQLVTTable *>(node_) : nullptr;
}

const char *SQLPTTable::GetCorrelationName() {
    return kind_ == 1 ? GetTable()->GetCorrelationName() : correlationName_;
}

const char *SQLPTTable::GetTableName() const {
    if (kind_ == 1) return GetTable()->GetTableName();
    return wrappedTable_ != nullptr ? wrappedTable_->GetTableName() : nullptr;
}

// With first 4 and three columns the table takes positions 4 to 6 and returns 7, the start of the
// next item.
int SQLPTTable::AssignColumnOffset(int first) {
    columnOffset_ = first;
    return first + node_->GetNumCols();
}

// Wrapping sets kind_ to 0, so a marked table answers 0 from then on; read the mark before
// resolution.
int SQLPTTable::IsForUpdate() {
    return kind_ == 1 ? GetTable()->IsForUpdate() : 0;
}

void SQLPTTable::SetForUpdate(int forUpdate) {
    if (kind_ == 1) GetTable()->SetForUpdate(forUpdate);
}

SQLVTNode *SQLPTTable::TakeNode() {
    ownsNode_ = 0;
    return node_;
}

void SQLPTTable::SetIndexHint(SQLIndexSpec *indexHint) {
    // The caller has given the specification up, so a derived table must delete it.
    if (kind_ != 1) {
        delete indexHint;
        return;
    }
    GetTable()->SetIndexHint(indexHint);
}

void SQLPTTable::WrapAsDerivedTable() {
    SQLVTTable *table = GetTable();
    // Members change only after every allocation has succeeded, so a throw leaves an intact
    // base-table item.
    std::unique_ptr<char[]> name(CopyName(table->GetCorrelationName()));
    std::unique_ptr<SQLVTSelectList> list(new SQLVTSelectList);
    list->Append(new SQLVTSelectItem());
    auto *project = new SQLVTProject(table, list.get(), 0);
    list.release();
    project->lineNumber = table->lineNumber;
    node_ = project;
    kind_ = 0;
    correlationName_ = name.release();
    wrappedTable_ = table;
}

SQLVTNode *SQLPTTable::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                           List<const char *> *tableNames,
                                           SQLWhereUsedFunc whereUsed) {
    if (kind_ == 1) {
        const int noOwnRecordTime = !GetTable()->GetSchema()->HasOwnRecordTime();
        if ((flags & kNullExtended) || ((flags & kNullExtendedUtc) && noOwnRecordTime)) {
            // kind_ is now 0, and control falls through to the derived-table code below, which
            // resolves the new project.
            WrapAsDerivedTable();
        } else {
            // The item keeps the table until its resolution succeeded, so that a failure leaves
            // it with an owner.
            SQLVTNode *node =
                node_->MapColumnNamesToIds(scope, parseInfo, flags, tableNames, whereUsed);
            ownsNode_ = 0;
            node_ = node;
            return node;
        }
    }
    // The subquery sees a restriction of an enclosing query as unqualified when it is unqualified
    // or names this derived table.
    List<const char *> inner;
    // Stays null when the caller passed no list, which keeps "no list" distinct from an empty one.
    // For derived table "a", the entries null, "a", "b" become null, null.
    List<const char *> *innerNames = nullptr;
    if (tableNames != nullptr) {
        for (int more = tableNames->First(); more; more = tableNames->Next()) {
            const char *name = *tableNames->Current();
            if (name == nullptr || std::strcmp(name, correlationName_) == 0) inner.Append(nullptr);
        }
        innerNames = &inner;
    }
    SQLVTNode *node = node_->MapColumnNamesToIds(scope, parseInfo, flags & kDerivedTableMask,
                                                 innerNames, whereUsed);
    // Stored before the scope levels are exchanged: if that throws, the item still owns the
    // resolved root and deletes the right tree.
    node_ = node;
    SQLVTScopeLevel *level = scope->Pop();
    SQLVTScopeLevel *derived;
    try {
        derived = new SQLVTDerivedTableScopeLevel(correlationName_, level);
    } catch (...) {
        // Once popped, the level is no longer held by the scope, so it has to be deleted here.
        delete level;
        throw;
    }
    scope->Push(derived);
    ownsNode_ = 0;
    return node;
}

void SQLPTTable::Print() {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintOpen("PTTable");
    if (kind_ == 1) SQLVTPrintBoolField("IsHidden", isHidden_);
    SQLVTPrintField("Correlation name", GetCorrelationName());
    SQLVTPrintNewLine();
    node_->Print();
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}
