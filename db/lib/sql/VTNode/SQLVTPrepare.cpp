#include "db/lib/sql/VTNode/SQLVTPrepare.h"

#include <memory>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRSPrepare.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"

SQLVTPrepare::~SQLVTPrepare() {
    delete child_;
}

SQLVTNode *SQLVTPrepare::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTPrepare::BuildRetryFilter() called");
}

SQLRowSource *SQLVTPrepare::DoCreateRS() {
    std::unique_ptr<SQLRowSource> child(child_->CreateRS());
    SQLRowSource *prepare = new SQLRSPrepare(child.get());
    child.release();
    return prepare;
}

void SQLVTPrepare::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    SQLVTPrintOpen("VTPrepare");
    SQLVTPrintNewLine();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    child_->Print();
    trace.Unindent();
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}

SQLVTNode *SQLVTPrepare::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                             List<const char *> *tableNames,
                                             SQLWhereUsedFunc whereUsed) {
    child_ = child_->MapColumnNamesToIds(scope, parseInfo, flags, tableNames, whereUsed);
    return this;
}
