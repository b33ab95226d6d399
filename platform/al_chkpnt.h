/* Clocks, process times and the checkpoint log.
 *
 * The checkpoint log is a performance log switched on by the environment variable CHKPNT: one
 * line per measured step with its wall-clock time and the user and system CPU time spent since
 * the step began, nested by level. A step begins with chkpnt_sample and ends with chkpnt_log. */
#ifndef PLATFORM_AL_CHKPNT_H
#define PLATFORM_AL_CHKPNT_H

#include <stdint.h>

#include "zdb_export.h"

/* The header line written each time the checkpoint log is opened. */
#define CHKPNT_HEADER                                                                         \
    "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 " \
    ":message\n"

ZDB_BEGIN_DECLS

/* A point in time: seconds since 1970 and nanoseconds (0 to 999999999). */
typedef struct al_clock_time {
    int64_t seconds;
    int32_t nanoseconds;
} al_clock_time;

/* CPU times of the process in milliseconds; the children's fields are always 0. */
typedef struct al_process_times {
    int64_t user_ms;
    int64_t system_ms;
    int64_t children_user_ms;
    int64_t children_system_ms;
} al_process_times;

/* One checkpoint sample: the wall clock, the process's CPU times and the nesting level. */
typedef struct al_chkpnt_sample {
    int64_t seconds;
    int32_t nanoseconds; /* milliseconds x 1,000,000 */
    int64_t user_ms;
    int64_t system_ms;
    int32_t level;
} al_chkpnt_sample;

/* A replacement wall clock: fills the time and returns 0, or a negative value on failure. */
typedef int (*al_clock_fn)(al_clock_time *now);

/* The wall clock at millisecond resolution (nanoseconds are whole milliseconds). 0, or -1 with
 * errno set when the clock cannot be read or `now` is null. */
int al_clock_gettime(al_clock_time *now);
/* Makes `fn` the source of al_clock_gettime (null restores the system clock); returns the
 * previous replacement (null for the system clock). For tests that need a known time. */
al_clock_fn al_set_clock_source(al_clock_fn fn);
/* The high-resolution monotonic clock (not the wall clock: it counts from an arbitrary start);
 * the wall clock of al_clock_gettime when the system has none. 0, or -1 for a null argument. */
int al_clock_precise(al_clock_time *now);
/* Milliseconds since the first call (which records the start and returns 0). */
int64_t al_elapsed_ms(void);

/* Fills `times` with the user and system CPU time of the process in milliseconds (children 0)
 * and returns the system's monotonic millisecond tick count; -1 when the times cannot be read or
 * `times` is null. */
int64_t process_times(al_process_times *times);

/* Begins a measured step. On the first call of this module, CHKPNT decides whether the log is on
 * (its value begins with "1"); the log is then opened (CHKPNT_FILE, else
 * "<root>/log/chkpnt<pid>.log", appended to, created 0666), the header and a "Start" line with
 * "progname=<program>, pid=<pid>" are written. A log that cannot be opened is reported once as
 * "Failed to open file '<path>'" (warning, keyword "Chkpnt") and stays off. When the log is on,
 * fills `sample` with the clock, the CPU times and the current level, and raises the level; when
 * it is off the sample is left as it is. */
void chkpnt_sample(al_chkpnt_sample *sample);

/* Ends the step that began with `start`: when the log is on, writes one line with the level
 * start->level + 1, the wall-clock and CPU seconds since `start`, the process's total CPU seconds,
 * the tag and the printf-formatted message (trailing newlines removed), commits the file to disk,
 * and sets the current level back to start->level, which it returns. Returns 0 and writes nothing
 * when the log is off or `start` is null. Write failures are not reported. */
int chkpnt_log(const al_chkpnt_sample *start, const char *tag, const char *format, ...)
    ZDB_PRINTF(3, 4);

ZDB_END_DECLS

#endif
