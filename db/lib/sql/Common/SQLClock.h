// The one wall clock of the SQL engine: statement time-outs form their deadlines from it and the
// row sources check them against it. Whole seconds since 1970-01-01 00:00:00 UTC, in 64 bits, so
// that deadlines stay right after 2038. Tests may replace the clock.
#pragma once

#include <cstdint>

typedef int64_t (*SQLWallClockFunc)();

// The current time in whole seconds.
int64_t SQLWallClockSeconds();

// Installs another clock (null restores the system clock); returns the one installed before.
SQLWallClockFunc SQLSetWallClock(SQLWallClockFunc clock);
