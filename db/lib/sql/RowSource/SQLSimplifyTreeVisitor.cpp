/*
 * Gathers which columns of one analysed row an expression reads, and writes that usage to the
 * trace. Plain column visits and multi-language function visits both end in SQLRecordColumnUsage,
 * which changes the caller's ColumnUsageInfo in place. Subquery visits leave that object alone and
 * start a separate Simplify with a null usage. The trace entry points share one line writer, which
 * tests the trace class before it writes or dumps anything.
 */
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"
#include "platform/al_user.h"

namespace {

constexpr int kTraceColumnUsage = 0x1000;

bool TracingUsage() {
    return (SQLTraceStream::Instance().Flags() & kTraceColumnUsage) != 0;
}

void TraceLine(const SQLRowSource *rowSource, const char *text, SQLRSSimplifyInfo *usage,
               const char *where) {
    // Returning here also skips SQLSimplifyDump, so the usage list is not walked while the class
    // is off.
    if (!TracingUsage()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "[" << rowSource->GetSerialId() << "]" << text << ": SQLRSSimplifyInfo (";
    if (usage != nullptr)
        trace << static_cast<const void *>(usage);
    else
        trace << "NULL";
    trace << ") (" << where << ")";
    if (usage != nullptr) {
        trace << ": ";
        SQLSimplifyDump(usage);
    } else {
        // SQLSimplifyDump ends the line itself; with a null usage it is not called, so the line is
        // ended here.
        trace.EndLine();
    }
}

}  // namespace

void SQLRecordColumnUsage(ColumnUsageInfo *usage, int column, uint64_t mask, int flag) {
    ColumnUsage entry;
    entry.languages = mask;
    // Any non-zero flag is stored as 1, the value the dump compares with before it writes langInd.
    entry.mark = flag ? 1 : 0;
    // Looked up without an exception: most columns are recorded for the first time.
    if (ColumnUsage *known = usage->List()->FindOrNull(column))
        known->Merge(entry);
    else
        usage->List()->Insert(column, entry);
}

void SQLSimplifyTreeVisitor::VisitColumnRef(SQLRSSCColumnRef *expression) {
    // The sum is 0 only for the analysed row. With level_ 0 and a subquery depth of 1, a reference
    // of level -1 is recorded, while one of level 0 gives 1 and is skipped.
    if (expression->GetLevel() + level_ + GetSubqueryDepth() == 0)
        SQLRecordColumnUsage(usage_, expression->GetColumn(), mask_, 0);
}

void SQLSimplifyTreeVisitor::RecordArgument(SQLRSSCValueExpr *argument, int language, int flag) {
    // The cast below relies on this test; a missing or computed argument records nothing here.
    if (argument == nullptr || !argument->IsColumnRef()) return;
    SQLRSSCColumnRef *ref = static_cast<SQLRSSCColumnRef *>(argument);
    if (ref->GetLevel() + level_ + GetSubqueryDepth() != 0) return;
    // When mask_ lacks the function's language the AND gives 0, yet the column is still recorded,
    // as read with no language.
    SQLRecordColumnUsage(usage_, ref->GetColumn(), mask_ & SQLLanguageBit(language), flag);
}

void SQLSimplifyTreeVisitor::VisitMLOneLang(SQLRSSCMLOneLang *expression) {
    RecordArgument(expression->GetArgument(0).Ptr(), expression->GetLanguage(), 0);
}
void SQLSimplifyTreeVisitor::VisitMLLangOf(SQLRSSCMLLangOf *expression) {
    RecordArgument(expression->GetArgument(0).Ptr(), expression->GetLanguage(), 1);
}
void SQLSimplifyTreeVisitor::VisitMLCheckInLang(SQLRSSCMLCheckInLang *expression) {
    RecordArgument(expression->GetArgument(0).Ptr(), expression->GetLanguage(), 0);
}

void SQLSimplifyTreeVisitor::VisitScalarSubquery(SQLRSSCScalarSubquery *expression) {
    expression->GetSubquery()->Simplify(nullptr);
}
void SQLSimplifyTreeVisitor::VisitExists(SQLRSSCExists *condition) {
    condition->GetSubquery()->Simplify(nullptr);
}
void SQLSimplifyTreeVisitor::VisitInSubquery(SQLRSSCInSubquery *condition) {
    condition->GetSubquery()->Simplify(nullptr);
}

void SQLSimplifyTraceIn(const SQLRowSource *rowSource, const char *text, SQLRSSimplifyInfo *usage) {
    TraceLine(rowSource, text, usage, "in");
}
void SQLSimplifyTraceOut(const SQLRowSource *rowSource, const char *text,
                         SQLRSSimplifyInfo *usage) {
    TraceLine(rowSource, text, usage, "out");
}
void SQLSimplifyTracePart(const SQLRowSource *rowSource, const char *text, SQLRSSimplifyInfo *usage,
                          const char *part) {
    TraceLine(rowSource, text, usage, part);
}

void SQLSimplifyDump(SQLRSSimplifyInfo *usage) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SQLRSSimplifyInfo:";
    trace.EndLine();
    trace.Indent();
    trace << "ColumnUsageInfo: ";
    ColumnUsageInfo *info = usage->Usage();
    const uint64_t all = SQLAllLanguagesMask();
    const int count = SQLDataLanguageCount();
    int first = 1;
    // An empty usage skips the loop and leaves just the two headings.
    for (int more = info->First(); more; more = info->Next()) {
        if (!first) trace << ",";
        first = 0;
        const ColumnUsage *entry = info->Usage();
        trace << info->ColumnId() << ":[";
        if (SQLMaskCoversLanguages(entry->languages, all)) {
            trace << "*";
        } else {
            int firstLanguage = 1;
            for (int i = 0; i < 64; ++i) {
                if (!SQLMaskHasLanguage(entry->languages, i)) continue;
                // Bits from the language count up to 62 stand for no configured language and are
                // left out. With a count of 3, only bits 0, 1, 2 and 63 can be printed.
                if (i != 63 && i >= count) continue;
                const char *code = i == 63 ? "und" : data_language_code(i);
                if (!firstLanguage) trace << ",";
                firstLanguage = 0;
                trace << (code != nullptr ? code : "und");
            }
        }
        trace << "]";
        if (entry->mark == 1) trace << ":langInd";
    }
    trace.EndLine();
    trace.Unindent();
}
