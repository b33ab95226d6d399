/* The library's timers, run from the select loop.
 *
 * Timers are kept in a list sorted by expiry, measured in milliseconds on the timer clock: the time
 * since timers_init on a clock that neither a set-back nor a set-forward of the system's wall clock
 * moves (the monotonic clock; tests may put in a clock of their own with timer_set_clock_source).
 * Should the source still run backwards, the clock notices it and stands still instead of jumping.
 *
 * The input multiplexer shortens its wait to the time until the first timer expires (see
 * timer_next_wait) and calls handle_expired_timers after the wait; timer callbacks therefore run
 * inside the wait loop, one at a time, in expiry order (timers with the same expiry in the order
 * they were created). A callback may create and kill timers, itself included.
 *
 * Every step traces on standard error when bit AL_TIMER_TRACE of the resource debug_level is set.
 * Single-threaded: the list and the clock state are plain process-wide globals. */
#ifndef PLATFORM_AL_TIMER_H
#define PLATFORM_AL_TIMER_H

#include <stdint.h>

#include "zdb_export.h"

/* Timer types. */
#define AL_TIMER_REPEATING 1        /* "Repeating Timer" */
#define AL_TIMER_ALARM 2            /* "Alarm Timer": fires once */
#define AL_TIMER_REPEATING_SIGNAL 3 /* "Repeating Signal" */
#define AL_TIMER_ALARM_SIGNAL 4     /* "Alarm Signal": fires once */

/* Trace class of the timers (resource debug_level). */
#define AL_TIMER_TRACE 0x80

ZDB_BEGIN_DECLS

typedef struct al_timer al_timer;
/* Called with the timer's record when it expires; the record stays the list's. */
typedef void (*al_timer_fn)(al_timer *timer);

struct al_timer {
    int32_t owner;        /* the creator's id (the process or session it belongs to) */
    int32_t id;           /* from a process-wide counter: the first timer is 11 */
    int32_t interval;     /* milliseconds */
    int64_t expiry;       /* milliseconds on the timer clock */
    int32_t type;         /* AL_TIMER_* */
    al_timer_fn callback; /* or null */
};

/* A source for the timer clock: milliseconds from any fixed origin. */
typedef int64_t (*al_timer_clock_fn)(void);

/* Starts the timers once: the timer clock starts at 0 and the list is created (nothing when it
 * exists already). */
void timers_init(void);
/* Releases every timer and the list; timers_init may start them again. */
void timers_end(void);

/* Creates a timer that expires `interval_ms` from now and returns its id. -1 with EINVAL when the
 * timers are not started, the type is not one of AL_TIMER_*, the interval is negative, or a
 * repeating timer has an interval of 0; -1 with ENOMEM when memory cannot be had.
 * (Named apart from the C library's POSIX timer_create, which it must not hide.) */
int32_t al_timer_create(int32_t interval_ms, int32_t owner, int32_t type, al_timer_fn callback);
/* Kills a timer by id (its record is released); nothing when there is none. */
void timer_kill(int32_t timer_id);
/* Kills every timer of an owner / the owner's timers of types 3 and 4 only. */
void timer_kill_owner(int32_t owner);
void timer_kill_owner_signals(int32_t owner);

/* Runs the timers that have expired: for each, in expiry order, its callback; then an alarm is
 * killed and a repeating timer's expiry moves on by its interval (so one that fell behind by
 * several intervals fires once for each of them in the same pass). The clock is read once per
 * pass. Does nothing before timers_init or when called from a timer callback. */
void handle_expired_timers(void);

/* True when the timers are started, no expired timers are being handled and a timer exists. */
int timers_pending(void);
/* The first timer's expiry on the timer clock; 0 when there is none. */
int64_t timer_first_expiry(void);
/* Milliseconds since the timers started (0 before timers_init). */
int64_t timer_clock_ms(void);
/* Milliseconds until the first timer expires; 0 when there is none or it is overdue. */
int64_t timer_next_wait(void);

/* Replaces the source of the timer clock (null: the monotonic clock) and returns the previous one
 * (null for the monotonic clock). Meant for tests; change it only while the timers are ended. */
al_timer_clock_fn timer_set_clock_source(al_timer_clock_fn source);

ZDB_END_DECLS

#endif
