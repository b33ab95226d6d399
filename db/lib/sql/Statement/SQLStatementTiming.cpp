/*
 * Forwards statement timing events to a pair of process-wide hooks; a null hook turns its event
 * off.
 */
#include "db/lib/sql/Statement/SQLStatementTiming.h"

namespace {

SQLTimingBeginFunc g_timingBegin = nullptr;
SQLTimingEndFunc g_timingEnd = nullptr;

}  // namespace

void SQLSetStatementTiming(SQLTimingBeginFunc begin, SQLTimingEndFunc end) {
    g_timingBegin = begin;
    g_timingEnd = end;
}

void SQLStatementTimingBegin(int statementId, int operation) {
    if (g_timingBegin != nullptr) g_timingBegin(statementId, operation);
}

// The operation comes first here, the reverse of the begin call; both are ints, so a swap compiles
// silently.
void SQLStatementTimingEnd(int operation, int statementId) {
    if (g_timingEnd != nullptr) g_timingEnd(operation, statementId);
}
