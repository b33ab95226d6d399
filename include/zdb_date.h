/* Day numbers, UTC packing and the process time zone, as exported to programs.
 *
 * A day number counts days of the proleptic Gregorian calendar: 1 is 1 January of year 1 and
 * 3652059 is 31 December 9999, the largest valid day. A time value is a signed 32-bit count of
 * seconds since 1970-01-01 00:00:00 UTC. Local time follows the library's own zone rules, chosen
 * by name (vorn_timezone_set, or the resource "timezone"). */
#ifndef ZDB_DATE_H
#define ZDB_DATE_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The day number of a calendar date; -1 for a year outside 1..9999, a month outside 1..12, or a
 * day below 1 or beyond the month's length in that year. */
ZDB_API int date_to_num(int year, int month, int day);

/* Splits a day number into year, month (1..12) and day; 0, or -1 for a number outside
 * 1..3652059 or a null output (the outputs are then left untouched). */
ZDB_API int num_to_date(int date, int *year, int *month, int *day);

/* Converts a local day number plus seconds of the day (normalised into neighbouring days when
 * outside 0..86399) into the UTC day number and seconds of the day, with the current zone's
 * rules. A local time inside a daylight-saving gap is read with the offset in force before the
 * gap; one inside an overlap is the earlier of its two instants. 0, or 1 when the local date is
 * invalid, the UTC date falls outside 1..3652059 or an output is null (outputs untouched). Works
 * for every valid date, before 1970 and after 2038 alike. */
ZDB_API int al_local_to_utc(int *utc_date, int *utc_seconds, int local_date, int local_seconds);

/* The converse of al_local_to_utc: 0, or 1 when the UTC date is invalid, the local date falls
 * outside 1..3652059 or an output is null (outputs untouched). */
ZDB_API int al_utc_to_local(int *local_date, int *local_seconds, int utc_date, int utc_seconds);

/* Packs a UTC date and time into a time value. Accepts year 1970..2038, month 1..12, day 1..31
 * (days beyond the month's end run into the next month), hour 0..23, minute 0..59, second
 * 0..61, and a time_value to store into; otherwise -1 with *time_value untouched. A time that a
 * 32-bit time value cannot hold (after 2038-01-19 03:14:07) gives -1 and stores -1. 0 on
 * success. */
ZDB_API int al_pack_utc(int year, int month, int day, int hour, int minute, int second,
                        int *time_value);

/* Unpacks a time value into the UTC year, month (1..12), day, hour, minute and second; 0, or -1
 * for a negative time value or a null output (outputs untouched). */
ZDB_API int al_unpack_utc(int time_value, int *year, int *month, int *day, int *hour, int *minute,
                          int *second);

/* Makes the first 50 characters of name the process's current zone name (null or "" means the
 * default zone). Nothing is loaded here: the rules change at the next local-time operation. */
ZDB_API void vorn_timezone_set(const char *name);

ZDB_END_DECLS

#endif
