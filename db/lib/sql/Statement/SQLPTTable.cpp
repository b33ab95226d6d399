#include "db/lib/sql/Statement/SQLPTTable.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"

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
      walkDone_(0) {}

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
    return kind_ == 1 ? GetTable()->GetTableName() : nullptr;
}

int SQLPTTable::AssignColumnOffset(int first) {
    columnOffset_ = first;
    return first + node_->GetNumCols();
}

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
    if (kind_ != 1) {
        delete indexHint;
        return;
    }
    GetTable()->SetIndexHint(indexHint);
}

SQLVTNode *SQLPTTable::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                           List<const char *> *tableNames,
                                           SQLWhereUsedFunc whereUsed) {
    // The item keeps the table until its resolution succeeded, so that a failure leaves it
    // with an owner.
    SQLVTNode *node = node_->MapColumnNamesToIds(scope, parseInfo, flags, tableNames, whereUsed);
    ownsNode_ = 0;
    node_ = node;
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
