#include "db/lib/sql/Common/SQLClock.h"

#include <ctime>

namespace {

int64_t SystemSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

SQLWallClockFunc g_clock = SystemSeconds;

}  // namespace

int64_t SQLWallClockSeconds() {
    return g_clock();
}

SQLWallClockFunc SQLSetWallClock(SQLWallClockFunc clock) {
    SQLWallClockFunc previous = g_clock;
    g_clock = clock != nullptr ? clock : SystemSeconds;
    return previous;
}
