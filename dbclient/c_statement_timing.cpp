#include "dbclient/c_statement_timing.h"

namespace {

SQLTimingBeginFunc g_timingBegin = nullptr;
SQLTimingEndFunc g_timingEnd = nullptr;
SQLTimingLocationFunc g_timingLocation = nullptr;
SQLTimingForgetFunc g_timingForget = nullptr;

}  // namespace

void SQLSetStatementTiming(SQLTimingBeginFunc begin, SQLTimingEndFunc end,
                           SQLTimingLocationFunc location) {
    g_timingBegin = begin;
    g_timingEnd = end;
    g_timingLocation = location;
}

void SQLStatementTimingBegin(int statementId, int operation) {
    if (g_timingBegin != nullptr) g_timingBegin(statementId, operation);
}

void SQLStatementTimingEnd(int operation, int statementId) {
    if (g_timingEnd != nullptr) g_timingEnd(operation, statementId);
}

void SQLStatementTimingLocation(int statementId, int sessionId, const char *text) {
    if (g_timingLocation != nullptr) g_timingLocation(statementId, sessionId, text);
}

void SQLSetStatementTimingForget(SQLTimingForgetFunc forget) {
    g_timingForget = forget;
}

void SQLStatementTimingForget(int statementId) {
    if (g_timingForget != nullptr) g_timingForget(statementId);
}
