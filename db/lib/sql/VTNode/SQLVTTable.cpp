#include "db/lib/sql/VTNode/SQLVTTable.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"

namespace {

int32_t g_nextTableId = 0;

}  // namespace

SQLVTTable::SQLVTTable(char *tableName, char *alias)
    : parseInfo_(nullptr),
      tableName_(nullptr),
      alias_(nullptr),
      compnrParameter_(nullptr),
      schema_(SQLSchema::Lookup(tableName)),
      forUpdate_(0),
      indexHint_(nullptr),
      id_(g_nextTableId++) {
    tableName_ = tableName;
    alias_ = alias;
}

SQLVTTable::~SQLVTTable() {
    delete[] tableName_;
    delete[] alias_;
    delete indexHint_;
}

SQLVTNode *SQLVTTable::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTTable::BuildRetryFilter() called");
}

SQLRowSource *SQLVTTable::DoCreateRS() {
    SQL_NOT_IMPLEMENTED("SQLVTTable", "DoCreateRS");
}

const SQLColumnDescriptor *SQLVTTable::GetColumnDescriptor(int position) {
    return &schema_->GetColumnDescriptor(position);
}

int SQLVTTable::GetNumCols() {
    return schema_->GetColumnCount();
}

void SQLVTTable::Print() {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintOpen("VTTable");
    SQLVTPrintField("Id", id_);
    SQLVTPrintField("TableName", tableName_);
    SQLVTPrintField("Alias", alias_);
    SQLVTPrintBoolField("ForUpdate", forUpdate_);
    SQLVTPrintLabel("Compnr restrictions");
    compnrSet_.Print();
    SQLVTPrintLabel("Schema");
    schema_->Print();
    SQLVTPrintClose();
}

SQLVTNode *SQLVTTable::MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, List<const char *> *,
                                           SQLWhereUsedFunc) {
    SQL_NOT_IMPLEMENTED("SQLVTTable", "MapColumnNamesToIds");
}

void SQLVTTable::SetIndexHintsOnTables(List<SQLVTIndexHint> *) {
    SQL_INTERNAL_ERROR("SQLVTTable::SetIndexHintsOnTables() called");
}

void SQLVTTable::SetCompnrParameter(SQLParseInfo *parseInfo) {
    compnrParameter_ = parseInfo->GetCompnrValueStore();
}

void SQLVTTable::ResolveCompnrRestrictions() {
    if (!compnrSet_.Reduce())
        throw SQLExSyntaxError("42I89",
                               String("Conflict or unsupported combination in compnr restrictions "
                                      "on table '") +
                                   GetCorrelationName() + "'",
                               lineNumber);
}
