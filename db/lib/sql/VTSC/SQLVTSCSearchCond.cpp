/*
 * Supplies what the search conditions share: the choice of a common type for two compared
 * expressions, the joining of runtime conditions, the deletion of condition lists and the frame of
 * the trace output. The type choice walks one table from top to bottom and lets Compatible judge
 * each match after the first. The trace helpers belong together: PrintOpen indents and PrintClose
 * takes that indent back.
 */
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

#include <new>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// One row of the comparison table: the bit the left set must hold, the bit the right set must
// hold, and the common type.
struct ComparisonRow {
    int32_t left, right, result;
};

// The order matters because the first match gives the result. Left {INTEGER, REAL} against right
// {INTEGER} meets real/integer first and integer/integer later, which REAL accepts, so the type is
// REAL. With integer/integer ahead of it, the REAL row would count as a conflict.
constexpr ComparisonRow kComparisonTable[] = {
    {ZSQL_REAL, ZSQL_REAL, ZSQL_REAL},
    {ZSQL_REAL, ZSQL_INTEGER, ZSQL_REAL},
    {ZSQL_INTEGER, ZSQL_REAL, ZSQL_REAL},
    {ZSQL_INTEGER, ZSQL_INTEGER, ZSQL_INTEGER},
    {ZSQL_DATE, ZSQL_DATE, ZSQL_DATE},
    {ZSQL_TIMESTAMP, ZSQL_TIMESTAMP, ZSQL_TIMESTAMP},
    {ZSQL_INTERVAL_DAYS, ZSQL_INTERVAL_DAYS, ZSQL_INTERVAL_DAYS},
    {ZSQL_INTERVAL_SECONDS, ZSQL_INTERVAL_SECONDS, ZSQL_INTERVAL_SECONDS},
    {ZSQL_STRING, ZSQL_STRING, ZSQL_STRING},
    {ZSQL_RAW, ZSQL_RAW, ZSQL_RAW},
};

constexpr int32_t kDateTimeKinds =
    ZSQL_DATE | ZSQL_TIMESTAMP | ZSQL_INTERVAL_DAYS | ZSQL_INTERVAL_SECONDS;

// 1 when a later row's type `later` agrees with the type `found` of the first matching row.
int Compatible(int32_t found, int32_t later) {
    if (later == found) return 1;
    // Not symmetric: INTEGER followed by a DATE row agrees, while DATE followed by a TIMESTAMP or
    // STRING row is a conflict.
    if (found == ZSQL_INTEGER) return (later & kDateTimeKinds) != 0;
    if (found == ZSQL_REAL) return later == ZSQL_INTEGER || (later & kDateTimeKinds) != 0;
    return 0;
}

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

}  // namespace

int SQLVTSCSearchCond::ResolveComparisonType(SQLTypeSet left, SQLTypeSet right, int32_t *type) {
    int found = 0;
    int32_t result = 0;
    // The walk goes on after the first match, since a later row can still show that the two sets
    // are ambiguous.
    for (const ComparisonRow &row : kComparisonTable) {
        if (!left.Intersects(row.left) || !right.Intersects(row.right)) continue;
        if (!found) {
            found = 1;
            result = row.result;
        } else if (!Compatible(result, row.result)) {
            return 0;
        }
    }
    if (!found) return 0;
    *type = result;
    return 1;
}

int SQLVTSCSearchCond::AreComparable(SQLTypeSet left, SQLTypeSet right) {
    int32_t type = 0;
    return ResolveComparisonType(left, right, &type);
}

SQLTypeSet SQLVTSCSearchCond::MergeTypes(SQLTypeSet first, SQLTypeSet second) {
    // `first` is a by-value copy, so the caller's set keeps its types.
    first.IntersectWithPromotion(second);
    return first;
}

SQLRSSCSearchCond *SQLVTSCSearchCond::RuntimeAnd(SQLRSSCSearchCond *first,
                                                 SQLRSSCSearchCond *second) {
    if (first == nullptr) return second;
    if (second == nullptr) return first;
    // The AND's constructor deletes both when it fails; the memory is taken first so that a
    // failed allocation does not lose them either.
    void *memory;
    try {
        memory = ::operator new(sizeof(SQLRSSCAnd));
    } catch (...) {
        // The constructor has not run yet, so nothing else would delete the two conditions.
        delete first;
        delete second;
        throw;
    }
    // Here only the raw memory is given back; deleting the conditions as well would free them
    // twice.
    try {
        return new (memory) SQLRSSCAnd(first, second);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
}

void SQLVTSCSearchCond::DeleteList(pSQLVTSCSearchCondList *list) {
    if (list == nullptr) return;
    // The entries are plain pointers, so deleting a condition leaves the list itself intact for
    // Next.
    for (int more = list->First(); more; more = list->Next()) delete *list->Current();
    delete list;
}

void SQLVTSCSearchCond::PrintOpen(const char *name) {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << name << "(";
    trace.EndLine();
    trace.Indent();
}

void SQLVTSCSearchCond::PrintLabel(const char *label) {
    if (!Tracing()) return;
    PrintEndLine();
    SQLTraceStream::Instance() << label << ": ";
}

void SQLVTSCSearchCond::PrintEndLine() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    // A nested condition's PrintClose has already ended its line; the test keeps a label or
    // bracket after it from adding an empty one.
    if (!trace.AtLineStart()) trace.EndLine();
}

void SQLVTSCSearchCond::PrintClose() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    // The line is ended before the indent goes back, so that the bracket stands below the operands
    // at the level of the opening name.
    PrintEndLine();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}
