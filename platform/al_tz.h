/* Time zones: the library's own local-time rules.
 *
 * The current zone is chosen by name (vorn_timezone_set, or the resource "timezone"); a name is
 * a compiled zone file under "<root>/lib/zoneinfo/" or an absolute path to one, else a POSIX TZ
 * rule string, else GMT. Rules are loaded lazily by al_tzset and reloaded only when the name
 * changes. Broken-down times are struct tm; its nine standard fields are the record, tm_gmtoff is
 * filled as a courtesy and tm_zone is left null.
 *
 * Time values handed in and out here are 32-bit; the work underneath is done in 64 bits (the
 * *64 forms), so conversions past January 2038 are exact: a zone file's rule footer, or the
 * rule of a TZ string, carries daylight saving on after the file's last transition. A result
 * that a 32-bit time value cannot hold is reported as "no time value" (-1). */
#ifndef PLATFORM_AL_TZ_H
#define PLATFORM_AL_TZ_H

#include <stdint.h>
#include <time.h>

#include "zdb_date.h"
#include "zdb_export.h"

/* Longest zone name kept as the current name. */
#define TZ_NAME_MAX 50

ZDB_BEGIN_DECLS

/* Copies the current zone name (at most 50 characters and a NUL) into out (51 bytes). */
void vorn_timezone_get(char *out);

/* 1 when name loads as a zone file or, unless it begins with ':', parses as a TZ rule string;
 * else 0. The current rules are not touched. */
int tz_name_valid(const char *name);

/* Applies the current zone name: loads its rules unless they are already loaded from that name. */
void al_tzset(void);
/* Applies the rules of a name of any length (null or "" = the default zone "localtime", else
 * GMT). A name longer than 50 characters is not remembered and is loaded again at every call. */
void al_tzset_name(const char *name);
/* Forgets the loaded local and GMT rules so the next operation reads the zone files again. */
void tz_forget_rules(void);

/* With on != 0, the operations here (except al_timegm and tz_timegm64) are handed to the C
 * library's own time functions, which follow its TZ variable rather than the current zone name;
 * al_utc_to_local then reads UTC fields through the C library's mktime and its zone offset.
 * 0 goes back to the library's own rules. Off at start. */
void tz_use_runtime_library(int on);
int tz_runtime_library_in_use(void);

/* Names and offsets of the applied zone: the standard (dst 0) or daylight (dst 1) abbreviation,
 * whether the zone knows daylight saving, and the standard offset in seconds west of UTC. */
const char *tz_abbreviation(int dst);
int tz_has_daylight(void);
int tz_standard_offset_west(void);

/* Local and UTC breakdowns into one static record shared by both (overwritten by the next call
 * of either). al_localtime applies the zone first. Never null. */
struct tm *al_localtime(const int *time_value);
struct tm *al_gmtime(const int *time_value);

/* Break *time_value + offset seconds down with the local (caller applies the zone) or GMT rules
 * into out, daylight flag included. Return out. */
struct tm *tz_local_breakdown(const int *time_value, int offset, struct tm *out);
struct tm *tz_utc_breakdown(const int *time_value, int offset, struct tm *out);

/* A breakdown function: tz_local_breakdown or tz_utc_breakdown. */
typedef struct tm *(*tz_breakdown_fn)(const int *time_value, int offset, struct tm *out);

/* The time value of the broken-down time tm read with the rules that `breakdown` breaks time
 * values down with: tz_local_breakdown for local time (the caller applies the zone first, and
 * with the C library's time functions switched on its mktime is asked) or tz_utc_breakdown for
 * UTC. Any field may be out of range; tm is normalised in place on success. A daylight flag of
 * -1 leaves the choice to the rules (a time in a gap is read with the offset before the gap, one
 * in an overlap is the earlier instant); 0 or 1 (a larger flag counts as 1) ask for standard or
 * daylight time and are honoured by moving the time across when the other kind is in force.
 * Returns -1 with tm untouched when no time value fits: a time outside the 32-bit range, or
 * fields that overflow, are logged under "utc" ("Bad or out-of-range,tmp=" and the asked time
 * normalised, as al_asctime writes it); a daylight flag that no type of the zone has is not. A
 * null tm or another function is refused with -1 and a log entry. */
int mktime_try_dst(struct tm *tm, tz_breakdown_fn breakdown);

/* mktime_try_dst with the local rules after applying the zone (al_mktime), or with the GMT rules
 * after setting the daylight flag to 0 (al_timegm). */
int al_mktime(struct tm *tm);
int al_timegm(struct tm *tm);

/* 64-bit forms: the same conversions for any year that fits tm_year. The breakdowns return out;
 * the reverse conversions store the time and return 0, or -1 when the fields overflow. */
struct tm *tz_localtime64(int64_t t, struct tm *out);
struct tm *tz_gmtime64(int64_t t, struct tm *out);
int tz_mktime64(struct tm *tm, int64_t *t);
int tz_timegm64(struct tm *tm, int64_t *t);

/* Wall-clock seconds are a date and time of day read as seconds since 1970-01-01 00:00:00. These
 * convert between them and time values with the local rules (local != 0, the zone applied first)
 * or the GMT rules, giving what the struct tm route gives: tz_mktime64 with tm_isdst -1 or
 * tz_timegm64, and tz_localtime64 or tz_gmtime64 with its fields read back as wall-clock
 * seconds. They return 1 with the result stored, 0 where that route finds no time value, and -1,
 * storing nothing, where the rules in force need that route itself: leap seconds, the C
 * library's time functions, or times more than a thousand million years away. */
int tz_wall_to_time(int64_t wall, int local, int64_t *t);
int tz_time_to_wall(int64_t t, int local, int64_t *wall);

/* Formats tm through format (null means "%c") in the POSIX locale. Returns the length written
 * (NUL-terminated), or 0 (buf emptied) when the text with its NUL does not fit size bytes. */
int al_strftime(char *buf, int size, const char *format, const struct tm *tm);

/* "Www Mmm dd hh:mm:ss yyyy\n" in a static text ("???" for a weekday or month out of range). */
char *al_asctime(const struct tm *tm);
char *al_ctime(const int *time_value);

ZDB_END_DECLS

#ifdef __cplusplus
/* Makes the zone that was current when it was built current again when it leaves its scope
 * (for work that sets a zone of its own for a while). */
class AlZoneRestorer {
  public:
    AlZoneRestorer() { vorn_timezone_get(saved_); }
    ~AlZoneRestorer() { vorn_timezone_set(saved_); }
    AlZoneRestorer(const AlZoneRestorer &) = delete;
    AlZoneRestorer &operator=(const AlZoneRestorer &) = delete;

  private:
    char saved_[TZ_NAME_MAX + 1];
};
#endif

#endif
