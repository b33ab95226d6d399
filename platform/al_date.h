/* Day numbers: calendar arithmetic, date pictures and week numbers.
 * The exported conversions are declared in zdb_date.h; everything here works on integers and
 * caller buffers and allocates nothing. */
#ifndef PLATFORM_AL_DATE_H
#define PLATFORM_AL_DATE_H

#include "zdb_date.h"
#include "zdb_export.h"

/* The largest valid day number: 31 December 9999. */
#define AL_DATE_MAX 3652059
/* The day number of 1 January 1970, the first day of time values. */
#define AL_DATE_1970 719163

ZDB_BEGIN_DECLS

/* 1 when the year is a Gregorian leap year, else 0. */
int is_leap_year(int year);
/* The number of days of years 1 to year (0 for year 0). */
long long days_before_year(long long year);

/* Today's day number in local time, and in UTC. */
int date_num_today(void);
int date_num_today_utc(void);

/* Writes the date through a picture of D, M and Y elements ("DD", "MM", "YY", "YYYY"; any other
 * character is copied) into out, which must hold strlen(picture) + 1 bytes; nothing is written
 * past that. An invalid date leaves the digit positions blank. Returns strlen(picture); -1, with
 * nothing written, for a null picture or buffer. */
int format_date_num(const char *picture, int date, char *out);

/* Reads a date written through a picture ("DDMMYY", "DDMMYYYY" ...). 0 for an empty text or the
 * text "0"; -1 for an invalid date: a field that is not two digits, a missing second half of a
 * four-digit year, a lone trailing character, or a date that does not exist. An element for
 * which the text has ended takes today's local value. A six-character text puts a two-digit year
 * in the 1900s. */
int scan_date_text(const char *picture, const char *text);

/* Week settings. day: 0 (Monday) .. 6 (Sunday) becomes the weekday numbered 1, and the day after
 * it begins numbered weeks (7 = Sunday when day is 6). Other values are ignored. */
void set_first_week_day(int day);
int get_first_week_day(void);
int get_week_start_day(void);

/* The day of January (4..10) on which week 1 of the year ends; -1 for year <= 0. */
int week_one_end_day(int year);
/* 52 or 53; -1 for year <= 0. */
int weeks_in_year(int year);

/* Week facts of a day number: weekday 1..7 counted from first_week_day, the 1-based day of the
 * year, the week number and (when week_year is given) the year that week belongs to, with
 * ISO-style moves of week 53 and week 0 into the neighbouring year. ddmmyy (7 bytes, may be null)
 * receives the last day of week 1 as DDMMYY. 0, or -1 for an invalid date or a null weekday,
 * day_of_year or week (nothing written). */
int date_week_info(int date, char *ddmmyy, int *weekday, int *day_of_year, int *week,
                   int *week_year);

/* The day number of a weekday (1..7) of a week (>= 1) of a year (>= 1), capped at AL_DATE_MAX;
 * -1 for arguments out of range, and for a day of week 1 of year 1 that falls before 1 January
 * of year 1 (weeks that do not begin on Monday). */
int date_of_week_day(int weekday, int week, int year);

/* format_date_num("DDMMYY", date_of_week_day(weekday, week, year), out); out holds 7 bytes. */
int format_week_day_date(char *out, int weekday, int week, int year);

/* Weekday, week and day of the year of a six-digit DDMMYY text (years below 80 are in the
 * 2000s); out (7 bytes, may be null) receives the last day of week 1 as DDMMYY. 0; -1 when the
 * text is null or not a valid date, with weekday, week and day_of_year set to 0; -1 with nothing
 * written when one of those three is null. */
int date_week_info_ddmmyy(const char *ddmmyy, char *out, int *weekday, int *week, int *day_of_year);

ZDB_END_DECLS

#endif
