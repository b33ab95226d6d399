/* Library start-up and process identity, and the small services every module takes from the
 * platform: the fatal-error report, date and time, the pseudo-random generator, PATH set-up,
 * sleeps and the floating-point exception mask. */
#ifndef PLATFORM_AL_INIT_H
#define PLATFORM_AL_INIT_H

#include <stdint.h>
#include <time.h>

#include "zdb_export.h"

/* Longest program name and program path kept (without the terminator). */
#define AL_PROGNAME_MAX 1023
/* Longest process identity kept (without the terminator). */
#define AL_PROCESS_ID_MAX 127

ZDB_BEGIN_DECLS

/* Receives a fatal report: source file, line and the formatted message. */
typedef void (*al_fatal_hook_fn)(const char *source, int line, const char *message);

/* Fixes program name, path and identity on the first call; later calls do nothing. A null text
 * leaves name, path and identity empty. The program text is a path, optionally followed by
 * '+' and arguments; an identity written as "<user@host:pid>" anywhere in it is taken as is. */
void al_init(const char *program_text);
/* Whether al_init has run. */
int al_is_initialised(void);
/* The program name ("" before al_init). */
const char *al_get_progname(void);
/* The program path ("" when none was kept). */
const char *al_get_progpath(void);
/* Replaces the program path with a copy of `text` (cut at AL_PROGNAME_MAX characters). Returns
 * the position just after the copy's terminator, or null for a null text. */
char *al_set_progpath(const char *text);
/* The process identity string ("" before al_init with a program text). */
const char *al_get_process_id(void);

/* Formats the message (at most 1027 bytes), logs it under the keyword "Fatal" with flags 0 as
 * the reason of a fatal stop (log_fatal_mesg: on standard error too when the log has no
 * destination), then calls the fatal hook if one is set. Returns; the caller decides whether to
 * stop. */
void al_fatal(const char *source, int line, const char *format, ...) ZDB_PRINTF(3, 4);
/* Sets the fatal hook (null removes it). */
void al_set_fatal_hook(al_fatal_hook_fn hook);

/* The current local time, broken down, with tm_mon running 1 to 12 (not 0 to 11) and tm_year the
 * full year less 1900; tm_gmtoff holds the offset from UTC in seconds. Returns a static record
 * overwritten by the next call of either function. A clock that cannot be read is fatal: logged,
 * then the process exits with code 1. */
struct tm *al_getdate(void);
/* The same in UTC. */
struct tm *al_getdate_utc(void);
/* The broken-down form (month 1-12) of a given time in seconds since 1970, local (utc 0) or UTC;
 * into the same static record. Null when the time cannot be represented. */
struct tm *al_getdate_at(int64_t seconds, int utc);

/* The current time in seconds since 1970 (64 bits); while the process is attached to a
 * shared-memory region whose clock record is switched on, that clock's time instead. */
int64_t al_time(void);
/* The current time in seconds from the system clock, never from a shared clock. */
int64_t al_current_seconds(void);

/* The library's own pseudo-random generator (lagged subtractive generator, shuffled through an
 * LCG). Seeding is deterministic; the generator seeds itself with 0 on first use. */
void al_srandom(uint32_t seed);
/* The next number, 0 to 8388607 (23 bits). */
int32_t al_random(void);
/* The same step without the 23-bit mask. */
uint32_t al_random32(void);
/* A number 0 to 92. */
int al_random_93(void);
/* A double in [0, 1). */
double al_random_unit(void);
/* An exponentially distributed double with the given rate (> 0); 0.0 with errno EDOM for a rate
 * that is not a positive finite number. */
double al_random_exp(double rate);

/* Puts VORNHOME back into the environment (cut at 2048 characters, with a warning) when it is set,
 * then makes sure PATH holds `directory` as one of its ':'-separated elements: first when
 * `prepend` is 1, else last. Returns putenv's result (0 on success; -1 when no memory). */
int setSystemVars(const char *directory, int prepend);

/* Sleeps the given number of milliseconds (nothing for <= 0). */
void al_sleep_ms(int64_t milliseconds);
/* Sleeps the given number of microseconds through a select() on no descriptors. */
void al_sleep_us(int64_t microseconds);
/* Clears the floating-point status and traps division by zero and overflow only. */
void al_fpe_trap_div_overflow(void);

ZDB_END_DECLS

#endif
