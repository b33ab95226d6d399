// Soft closing of idle statements: the settings, the policy applied at Break and Sweep.
#include <cstdint>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/Statement/SQLStatementRegistry.h"
#include "dbclient/c_dbres.h"

namespace {

constexpr int kCacheTrace = 0x40;

// -1 until the first Prepare of the process, then 0 (off) or 1 (on).
int g_softCloseSwitch = -1;
// Seconds; -1 while off.
int64_t g_softCloseDelay = -1;
// The smallest Break time recorded since the last Sweep walk; -1 when none.
int64_t g_earliestBreakTime = -1;

struct SweepPass {
    int64_t now;
    int64_t newEarliest;
};

void SweepStatement(SQLStatement *statement, void *context) {
    SweepPass &pass = *static_cast<SweepPass *>(context);
    const int64_t breakTime = statement->LastBreakTime();
    if (statement->State() != SQL_STMT_PREPARED || breakTime < 0) return;
    if (pass.now - breakTime > g_softCloseDelay) {
        SQLTraceStream &trace = SQLTraceStream::Instance();
        if (trace.Flags() & kCacheTrace)
            trace << "Statement " << statement->Id() << " timed out" << SQLEndLine;
        // A tree that fails to stop is this statement's trouble, not that of the Exec that swept:
        // it is logged, and the statement is soft-closed all the same.
        try {
            statement->SoftClose();
        } catch (...) {
            SQLLogStatementFailure(statement->Id(), "Soft close");
        }
    } else if (pass.newEarliest == -1 || pass.newEarliest >= breakTime) {
        pass.newEarliest = breakTime;
    }
}

}  // namespace

void SQLStatement::InitSweepSettings() {
    g_earliestBreakTime = -1;
    const int32_t delay = db_resource_soft_close_delay();
    if (delay == -1) {
        g_softCloseSwitch = 0;
        g_softCloseDelay = -1;
    } else {
        g_softCloseSwitch = 1;
        g_softCloseDelay = delay > 0 ? delay : 0;
    }
}

void SQLStatement::ApplySoftClosePolicy() {
    if (g_softCloseSwitch != 1) return;
    if (g_softCloseDelay == 0) {
        SoftClose();
    } else if (lastBreakTime_ == -2) {
        // Noted first: a soft close whose tree fails to close still counts as this first one.
        lastBreakTime_ = -1;
        SoftClose();
    } else {
        const int64_t now = SQLWallClockSeconds();
        lastBreakTime_ = now;
        if (g_earliestBreakTime == -1 || g_earliestBreakTime >= now) g_earliestBreakTime = now;
    }
}

int SQLStatement::Sweep() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() & kCacheTrace) trace << "[*] SQLStatement::Sweep()" << SQLEndLine;
    // Nothing more (not even the closing trace line) unless a statement can have been idle
    // longer than the delay.
    if (g_softCloseSwitch != 1 || g_softCloseDelay <= 0 || g_earliestBreakTime < 0) return 0;
    SweepPass pass{SQLWallClockSeconds(), -1};
    if (pass.now - g_earliestBreakTime <= g_softCloseDelay) return 0;
    SQLStatementRegistry::ForEach(SweepStatement, &pass);
    g_earliestBreakTime = pass.newEarliest;
    if (trace.Flags() & kCacheTrace) trace << "[*] SQLStatement::Sweep() done" << SQLEndLine;
    return 0;
}

int SQLStatementSoftCloseSwitch() {
    return g_softCloseSwitch;
}

int64_t SQLStatementEarliestBreakTime() {
    return g_earliestBreakTime;
}
