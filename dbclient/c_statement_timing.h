// The statement methods' link to the statement timing of the database client.
//
// The timed methods of both query engines report the start and the end of each operation with
// the statement id and the operation code. The timing module (c_timing.h) installs its begin and
// end operations here; while none are installed nothing is timed and the methods pay one test of
// a pointer. The link sits beside the timing, below the engines that report to it.
#pragma once

// Operation codes of the timed statement methods.
enum SQLTimingOperation {
    SQL_TIMING_NONE = 0,  // the method is not timed
    SQL_TIMING_PREPARE = 1,
    SQL_TIMING_EXEC = 2,
    SQL_TIMING_FETCH = 3,  // Fetch and SkipRows
    SQL_TIMING_BREAK = 4,
    SQL_TIMING_CLOSE = 5,
    SQL_TIMING_RETRY = 9
};

// The statements of both engines share the timing's records, keyed by one id: SQL statements are
// numbered 1 .. SQL_TIMING_CLASSIC_FIRST_ID - 1 (then from 1 again), classic statements are timed
// from SQL_TIMING_CLASSIC_FIRST_ID up, so that neither engine's close forgets the other's record.
#define SQL_TIMING_CLASSIC_FIRST_ID 0x40000000

// The timing id of the classic query numbered `qid` (a query number wraps within the range).
inline int SQLClassicTimingId(int qid) {
    return SQL_TIMING_CLASSIC_FIRST_ID | (qid & (SQL_TIMING_CLASSIC_FIRST_ID - 1));
}

typedef void (*SQLTimingBeginFunc)(int statementId, int operation);
typedef void (*SQLTimingEndFunc)(int operation, int statementId);
// Tells the timing where a statement was prepared: its id, its session and its text (borrowed
// for the call).
typedef void (*SQLTimingLocationFunc)(int statementId, int sessionId, const char *text);

// Tells the timing that a statement is gone, so that it can drop what it keeps for its id.
typedef void (*SQLTimingForgetFunc)(int statementId);

// Installs the begin, end and location operations (all null switch timing off). None may throw.
void SQLSetStatementTiming(SQLTimingBeginFunc begin, SQLTimingEndFunc end,
                           SQLTimingLocationFunc location);
// Installs the operation that the destructor of a statement calls (null: none). It may not throw.
void SQLSetStatementTimingForget(SQLTimingForgetFunc forget);

// Called by the method frame around a timed method; nothing while timing is off.
void SQLStatementTimingBegin(int statementId, int operation);
void SQLStatementTimingEnd(int operation, int statementId);
// Called by Prepare after its core; nothing while timing is off.
void SQLStatementTimingLocation(int statementId, int sessionId, const char *text);
// Called by the destructor of a statement; nothing while no forget operation is installed.
void SQLStatementTimingForget(int statementId);
