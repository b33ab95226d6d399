// The method frame of SQLStatement: traces, timing, clearing, checks and the exception guard.
#include <cstdio>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "dbclient/c_statement_timing.h"

void SQLStatement::WritePrefix(SQLTraceStream &trace) const {
    trace << "[" << id_ << "] ";
}

// Runs one statement method inside its frame: entry trace, timing start, clearing, checks, guarded
// body, timing end, exit trace. The frame decides which of these apply, and a trace writer that is
// not set falls back to the method name.
int SQLStatement::RunMethod(const SQLMethodFrame &frame, SQLEntryTraceWriter writeEntry,
                            SQLMethodBody body, SQLExitTraceWriter writeExit) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() & frame.traceFlags) {
        WritePrefix(trace);
        if (writeEntry.IsSet())
            writeEntry(trace);
        else
            trace << "SQLStatement::" << frame.name << "()";
        trace.EndLine();
    }
    const int timed = frame.timingOperation != SQL_TIMING_NONE;
    if (timed) SQLStatementTimingBegin(id_, frame.timingOperation);

    // Must precede the checks, since CheckFrame reports a refusal through these same diagnostics.
    if (frame.clearsDiagnostics) diagnostics_.Clear();
    // A refused call returns -1 without running the body, yet still ends its timing and writes its
    // exit trace.
    const int result = CheckFrame(frame) ? RunGuarded(frame, body) : -1;

    if (timed) SQLStatementTimingEnd(frame.timingOperation, id_);
    if (trace.Flags() & frame.traceFlags) {
        WritePrefix(trace);
        if (writeExit.IsSet())
            writeExit(trace, result);
        else
            trace << "SQLStatement::" << frame.name << "() returns " << result;
        trace.EndLine();
    }
    return result;
}

// Returns 1 when the call may proceed. Otherwise it returns 0 after adding one record, because the
// first failed check ends the function; the order below therefore decides which error the caller
// sees.
int SQLStatement::CheckFrame(const SQLMethodFrame &frame) {
    // The texts are formatted into fixed buffers so that a check that fails for lack of memory
    // still leaves its codes in the diagnostics' spare record.
    char message[160];
    // On a statement that lacks the clause and is also in a wrong state, the FIRST flag yields
    // HYS03, whereas the plain flag yields HY010 because its test comes last.
    const int retryFirst = (frame.checks & SQL_CHECK_RETRY_CLAUSE_FIRST) != 0;
    const int retryCheck = retryFirst || (frame.checks & SQL_CHECK_RETRY_CLAUSE) != 0;
    auto noRetryClause = [&] {
        std::snprintf(message, sizeof message, "%s called on a statement without retry clause",
                      frame.name);
        diagnostics_.Add("HYS03", 0, message, 0);
        return 0;
    };

    if (retryFirst && !hasRetryClause_) return noRetryClause();
    if ((frame.acceptedStates & SQLInState(state_)) == 0) {
        std::snprintf(message, sizeof message,
                      "Function sequence error - %s called out of sequence",
                      frame.sequenceErrorName != nullptr ? frame.sequenceErrorName : frame.name);
        diagnostics_.Add("HY010", 0, message, 0);
        return 0;
    }
    if ((frame.checks & SQL_CHECK_NO_OPEN_CURSOR) && cursorOpen_) {
        diagnostics_.Add("24000", 0, "An open cursor is associated with the current statement", 0);
        return 0;
    }
    if ((frame.checks & SQL_CHECK_OPEN_CURSOR) && !cursorOpen_) {
        diagnostics_.Add("24000", 0,
                         "There is no open cursor associated with the current statement", 0);
        return 0;
    }
    if (retryCheck && !retryFirst && !hasRetryClause_) return noRetryClause();
    return 1;
}

// Turns exceptions from the body into a -1 result, as far as the frame's guard asks for it.
int SQLStatement::RunGuarded(const SQLMethodFrame &frame, SQLMethodBody body) {
    switch (frame.guard) {
        case SQL_GUARD_FULL:
            try {
                return body();
            } catch (const SQLExSyntaxError &e) {
                // This handler stands before the SQLException one so that the error position
                // reaches the record; the general handler passes 0.
                diagnostics_.Add(e.SqlState(), e.NativeError(), e.MessageText(), e.Position());
            } catch (const SQLException &e) {
                diagnostics_.Add(e.SqlState(), e.NativeError(), e.MessageText(), 0);
            } catch (const std::bad_alloc &) {
                diagnostics_.Add(SQL_STATE_OUT_OF_MEMORY, SQL_NATIVE_OUT_OF_MEMORY,
                                 SQLNoMoreMemoryText(), 0);
            } catch (...) {
            }
            // Reached after every caught exception. One of an unknown type adds no record, so -1
            // can come back with empty diagnostics.
            return -1;
        case SQL_GUARD_ANY:
            try {
                return body();
            } catch (...) {
                // Nothing is recorded under this guard; the caller learns of the failure from -1
                // alone.
                return -1;
            }
        default:
            // Without a guard an exception leaves through RunMethod to its caller, passing over
            // the timing end and the exit trace.
            return body();
    }
}
