/*
 * Turns the column names of an UPDATE's SET clauses into column ids. The list walks its clauses in
 * order, and each clause looks its name up, checks the answer and trades its identifier for an id.
 * A non-null column therefore marks a clause as unresolved, which printing relies on too.
 */
#include "db/lib/sql/VTNode/SQLVTSetClause.h"

#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"

namespace {
constexpr int kRcdUtcConstantFlag = 0x100;
const char *const kRcdUtc = "rcd_utc";
}  // namespace

SQLVTSetClause::SQLVTSetClause(SQLVTSCIdentifier *columnName, SQLVTSCValueExpr *valueExpr)
    : column(columnName), value(valueExpr), columnId(-1) {}

SQLVTSetClause::~SQLVTSetClause() {
    delete column;
    delete value;
}

// Runs once per clause: success leaves column null, and the line number is read through it.
void SQLVTSetClause::MapColumnNamesToIds(SQLVTScope *scope, int flags) {
    // Asking level 0 directly keeps names of enclosing levels out of reach.
    SQLVTScopeLevel *level = scope->GetLevel(0);
    SQLVTColumnInfo info;
    const int line = column->lineNumber;
    if (level == nullptr ||
        !level->GetColumnInfo(column->GetQualifier(), column->GetColumnPart(), &info))
        throw SQLExSyntaxError("42I03", String("Unknown column '") + column->GetFullName() + "'",
                               line);
    int id;
    if (info.isCombined) {
        if (info.PartCount() != 1)
            throw SQLExSyntaxError(
                "42I63",
                String("Combined column '") + column->GetFullName() + "' used in SET clause", line);
        // A combined column with the single part 4 resolves to id 4; with parts 4 and 5 it is
        // refused above.
        id = info.PartId(0);
    } else if (info.columnName != nullptr && std::strcmp(info.columnName, kRcdUtc) == 0) {
        const int own = info.table != nullptr && info.table->GetSchema()->HasOwnRecordTime();
        if ((flags & kRcdUtcConstantFlag) || own)
            throw SQLExSyntaxError(
                "QP060", String("Update on column '") + kRcdUtc + "' is not allowed", line);
        // Reached with 0x100 clear and no own record time: the column is then reported as unknown
        // although the level answered.
        throw SQLExSyntaxError("QP060", String("Unknown column '") + kRcdUtc + "'", line);
    } else {
        id = info.columnId;
    }
    // The errors above are thrown before this point, so a failing clause keeps its identifier and
    // its id of -1.
    columnId = id;
    delete column;
    column = nullptr;
}

void SQLVTSetClause::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SetClause(";
    if (column != nullptr)
        trace << column->GetFullName();
    else
        trace << static_cast<int>(columnId);
    trace << ",";
    value->Print();
    trace << ")";
}

SQLVTSetClauseList::~SQLVTSetClauseList() {
    for (int more = clauses.First(); more; more = clauses.Next()) delete *clauses.Current();
}

void SQLVTSetClauseList::MapColumnNamesToIds(SQLVTScope *scope, int flags) {
    // Clauses ahead of a failing one stay resolved.
    for (int more = clauses.First(); more; more = clauses.Next())
        (*clauses.Current())->MapColumnNamesToIds(scope, flags);
}

void SQLVTSetClauseList::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SetClauseList(";
    int first = 1;
    for (int more = clauses.First(); more; more = clauses.Next()) {
        if (!first) trace << ",";
        first = 0;
        (*clauses.Current())->Print();
    }
    trace << ")";
}
