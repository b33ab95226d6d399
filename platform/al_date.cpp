// Day numbers: calendar arithmetic, date pictures, week numbers, local/UTC conversion of a day
// plus seconds, and packing of UTC times into 32-bit time values.
#include "platform/al_date.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_tz.h"

namespace {

// First weekday of a week in weekday numbers: 0 Monday .. 6 Sunday.
int g_first_week_day = 6;
// Day on which numbered weeks begin: 1 Monday .. 7 Sunday (1 gives ISO 8601 weeks).
int g_week_start_day = 1;

int mod7(long long v) {
    return static_cast<int>(((v % 7) + 7) % 7);
}

// The last day of week 1 (day f of January) as DDMMYY into out (7 bytes).
void week_one_text(char *out, int f, int year) {
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%02d01%02d", f % 100, year % 100);
    std::memcpy(out, tmp, 7);
    out[6] = '\0';
}

// Day number of 1 January of a year >= 1, without the 9999 limit of date_to_num.
long long first_day_of_year(long long year) {
    return days_before_year(year - 1) + 1;
}

// Local or UTC calendar date of now, from the start-up's current date (its months run 1-12).
void current_date(bool local, int *year, int *month, int *day) {
    const struct tm *now = local ? al_getdate() : al_getdate_utc();
    *year = now->tm_year + 1900;
    *month = now->tm_mon;
    *day = now->tm_mday;
}

// Two characters as a two-digit number; -1 when either is not a digit.
int two_digits(const char *p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// UTC fields to a time value when the C library's time functions are in use: read the fields as
// local time and correct by the library's standard offset and daylight saving.
int runtime_utc_time(struct tm *tm, int64_t *t) {
    tm->tm_isdst = -1;
    std::time_t r = std::mktime(tm);
    if (r == static_cast<std::time_t>(-1)) return -1;
    *t = static_cast<int64_t>(r) - ::timezone;
    if (tm->tm_isdst > 0)
        *t += 3600;
    else if (tm->tm_isdst < 0)
        Log_mesg(__FILE__, __LINE__, "time", 0, "Daylight Saving Time unknown");
    return 0;
}

// Local/UTC conversion of a day plus seconds through a broken-down time.
int convert_through_tm(int *out_date, int *out_seconds, int date, int seconds, bool to_utc) {
    int year, month, day;
    if (num_to_date(date, &year, &month, &day) != 0) return 1;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = seconds / 3600;
    tm.tm_min = (seconds % 3600) / 60;
    tm.tm_sec = seconds % 60;
    tm.tm_isdst = to_utc ? -1 : 0;
    int64_t t;
    int rc = to_utc                        ? tz_mktime64(&tm, &t)
             : tz_runtime_library_in_use() ? runtime_utc_time(&tm, &t)
                                           : tz_timegm64(&tm, &t);
    if (rc != 0) return 1;
    struct tm out {};
    if (to_utc)
        tz_gmtime64(t, &out);
    else
        tz_localtime64(t, &out);
    int n = date_to_num(out.tm_year + 1900, out.tm_mon + 1, out.tm_mday);
    if (n < 0) return 1;
    *out_date = n;
    *out_seconds = out.tm_hour * 3600 + out.tm_min * 60 + out.tm_sec;
    return 0;
}

// Local/UTC conversion of a day plus seconds: convert_through_tm, as wall-clock seconds where the
// zone rules allow it. The day and the fields of the time of day, normalised, read as wall-clock
// seconds are (date - 1970-01-01) days plus the seconds; a result is a date of years 1 to 9999
// exactly when its day number is 1 to AL_DATE_MAX.
int convert_day_seconds(int *out_date, int *out_seconds, int date, int seconds, bool to_utc) {
    if (date < 1 || date > AL_DATE_MAX || out_date == nullptr || out_seconds == nullptr) return 1;
    const int64_t wall = (int64_t{date} - AL_DATE_1970) * 86400 + seconds;
    int64_t t, out;
    const int found = tz_wall_to_time(wall, to_utc ? 1 : 0, &t);
    if (found == 0) return 1;
    if (found > 0) {
        const int shown = tz_time_to_wall(t, to_utc ? 0 : 1, &out);
        if (shown > 0) {
            const int64_t days = out >= 0 ? out / 86400 : -((-out + 86399) / 86400);
            if (days < 1 - AL_DATE_1970 || days > AL_DATE_MAX - AL_DATE_1970) return 1;
            *out_date = static_cast<int>(days + AL_DATE_1970);
            *out_seconds = static_cast<int>(out - days * 86400);
            return 0;
        }
    }
    return convert_through_tm(out_date, out_seconds, date, seconds, to_utc);
}

}  // namespace

extern "C" {

int is_leap_year(int year) {
    return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

long long days_before_year(long long year) {
    return year * 365 + year / 4 - year / 100 + year / 400;
}

int date_to_num(int year, int month, int day) {
    const auto y = static_cast<uint32_t>(year), m = static_cast<uint32_t>(month),
               d = static_cast<uint32_t>(day);
    if (y - 1 > 9998 || m - 1 > 11 || d - 1 > 30) return -1;
    // Days 29 to 31 exist in some months only: 30 days, one more in January, March, May, July,
    // August, October and December, two or three less in February.
    if (d > 28) [[unlikely]] {
        const uint32_t last =
            m == 2 ? 28 + ((y % 100 != 0 ? y : y / 100) % 4 == 0) : 30 + ((m ^ (m >> 3)) & 1);
        if (d > last) return -1;
    }
    // Neri and Schneider's calendar arithmetic: years counted from 1 March, so that February,
    // with its leap day, ends the year and the days before a month are a linear function of it.
    const uint32_t shifted = m <= 2;
    const uint32_t ys = y - shifted;           // year from March: 0 .. 9999
    const uint32_t ms = shifted ? m + 12 : m;  // 3 = March .. 14 = February
    const uint32_t century = ys / 100;
    const uint32_t days_before = 1461 * ys / 4 - century + century / 4 + (979 * ms - 2919) / 32;
    return static_cast<int>(days_before + d - 306);  // 1 January of year 1 is day 1
}

int num_to_date(int date, int *year, int *month, int *day) {
    if (date < 1 || date > AL_DATE_MAX || year == nullptr || month == nullptr || day == nullptr)
        return -1;
    // Neri and Schneider's calendar arithmetic on days since 1 March of year 0 (day 1 is 306
    // days later): years and days of the year are counted from March, so that February, with
    // its leap day, ends the year.
    const uint32_t n = static_cast<uint32_t>(date) + 305;
    const uint32_t n1 = 4 * n + 3;
    const uint32_t century = n1 / 146097;
    const uint32_t n2 = n1 % 146097 / 4 * 4 + 3;  // 4 * day of the century + 3
    const uint64_t p2 = uint64_t{2939745} * n2;
    const auto year_of_century = static_cast<uint32_t>(p2 >> 32);
    const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;  // 0 = 1 March
    const uint32_t n3 = 2141 * day_of_year + 197913;
    const uint32_t m = n3 >> 16;  // 3 = March .. 14 = February
    // January or February of the following year; arithmetic rather than a branch, which the
    // months of scattered days would mispredict.
    const uint32_t next = day_of_year >= 306;
    *year = static_cast<int>(100 * century + year_of_century + next);
    *month = static_cast<int>(m - 12 * next);
    *day = static_cast<int>((n3 & 0xffff) / 2141 + 1);
    return 0;
}

int date_num_today(void) {
    int y, m, d;
    current_date(true, &y, &m, &d);
    return date_to_num(y, m, d);
}

int date_num_today_utc(void) {
    int y, m, d;
    current_date(false, &y, &m, &d);
    return date_to_num(y, m, d);
}

int format_date_num(const char *picture, int date, char *out) {
    if (picture == nullptr || out == nullptr) return -1;
    int year = 0, month = 0, day = 0;
    bool valid = num_to_date(date, &year, &month, &day) == 0;
    const int len = static_cast<int>(std::strlen(picture));
    std::memset(out, ' ', static_cast<size_t>(len));
    out[len] = '\0';
    // Writes the digits of an element, never past the picture's length.
    auto put = [&](int pos, int width, int value) {
        if (!valid) return;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%0*d", width, value);
        for (int k = 0; k < width && pos + k < len; ++k) out[pos + k] = digits[k];
    };
    int i = 0;
    while (i < len) {
        switch (picture[i]) {
            case 'D':
                put(i, 2, day);
                i += 2;
                break;
            case 'M':
                put(i, 2, month);
                i += 2;
                break;
            case 'Y':
                if (i + 2 < len && picture[i + 2] == 'Y') {
                    put(i, 4, year);
                    i += 4;
                } else {
                    put(i, 2, year % 100);
                    i += 2;
                }
                break;
            default:
                out[i] = picture[i];
                ++i;
                break;
        }
    }
    return len;
}

int scan_date_text(const char *picture, const char *text) {
    if (picture == nullptr || text == nullptr) return -1;
    if (text[0] == '\0' || std::strcmp(text, "0") == 0) return 0;
    int year = 1900, month = 1, day = 1;
    const int text_len = static_cast<int>(std::strlen(text));
    const int pic_len = static_cast<int>(std::strlen(picture));
    int pos = 0;  // next unread character of text
    bool today_known = false;
    int today_y = 0, today_m = 0, today_d = 0;
    auto today = [&]() {
        if (!today_known) current_date(true, &today_y, &today_m, &today_d);
        today_known = true;
    };
    int i = 0;
    while (i < pic_len) {
        char c = picture[i];
        if (c != 'D' && c != 'M' && c != 'Y') {
            ++i;
            continue;
        }
        int number = -1;
        const int remaining = text_len - pos;
        if (remaining >= 2) {
            number = two_digits(text + pos);
            if (number < 0) return -1;
            pos += 2;
        } else if (remaining == 1) {
            return -1;  // half a field
        }
        if (c == 'D') {
            if (number < 0) today();
            day = number >= 0 ? number : today_d;
        } else if (c == 'M') {
            if (number < 0) today();
            month = number >= 0 ? number : today_m;
        } else {
            if (i + 3 < pic_len && picture[i + 2] == 'Y' && picture[i + 3] == 'Y') i += 2;
            if (number < 0) {
                today();
                year = today_y;
            } else if (text_len == 6) {
                year = 1900 + number;
            } else {
                if (text_len - pos < 2) return -1;
                int low = two_digits(text + pos);
                if (low < 0) return -1;
                pos += 2;
                year = number * 100 + low;
            }
        }
        i += 2;
    }
    return date_to_num(year, month, day);
}

int al_local_to_utc(int *utc_date, int *utc_seconds, int local_date, int local_seconds) {
    return convert_day_seconds(utc_date, utc_seconds, local_date, local_seconds, true);
}

int al_utc_to_local(int *local_date, int *local_seconds, int utc_date, int utc_seconds) {
    return convert_day_seconds(local_date, local_seconds, utc_date, utc_seconds, false);
}

int al_pack_utc(int year, int month, int day, int hour, int minute, int second, int *time_value) {
    if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 61 ||
        time_value == nullptr)
        return -1;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    int t = al_timegm(&tm);
    *time_value = t;
    return t == -1 ? -1 : 0;
}

int al_unpack_utc(int time_value, int *year, int *month, int *day, int *hour, int *minute,
                  int *second) {
    if (time_value < 0 || year == nullptr || month == nullptr || day == nullptr ||
        hour == nullptr || minute == nullptr || second == nullptr)
        return -1;
    struct tm tm {};
    tz_utc_breakdown(&time_value, 0, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
    *hour = tm.tm_hour;
    *minute = tm.tm_min;
    *second = tm.tm_sec;
    return 0;
}

void set_first_week_day(int day) {
    if (day < 0 || day > 6) return;
    g_first_week_day = day;
    g_week_start_day = day + 1 > 7 ? day - 6 : day + 1;
}

int get_first_week_day(void) {
    return g_first_week_day;
}
int get_week_start_day(void) {
    return g_week_start_day;
}

int week_one_end_day(int year) {
    if (year <= 0) return -1;
    long long n = first_day_of_year(year);
    long long s = (n + 6) / 7 * 7;  // the first Sunday on or after 1 January
    int k = static_cast<int>(s - n + 1);
    return k < 4 ? k + 7 : k;
}

int weeks_in_year(int year) {
    if (year <= 0) return -1;
    int v = is_leap_year(year) - week_one_end_day(year) + 365;
    return v % 7 < 4 ? v / 7 + 1 : v / 7 + 2;
}

int date_week_info(int date, char *ddmmyy, int *weekday, int *day_of_year, int *week,
                   int *week_year) {
    int year, month, day;
    if (weekday == nullptr || day_of_year == nullptr || week == nullptr ||
        num_to_date(date, &year, &month, &day) != 0)
        return -1;
    const int f = week_one_end_day(year);
    if (ddmmyy != nullptr) week_one_text(ddmmyy, f, year);
    const int yday = date - static_cast<int>(days_before_year(year - 1));
    const int w = mod7(yday - f + 13);  // 0 Monday .. 6 Sunday
    *day_of_year = yday;
    *weekday = mod7(w - g_first_week_day) + 1;
    // Days from the week-start day on count in the following ISO week.
    const int shift = g_week_start_day == 1 ? 0 : 7 - w - (w + 1 < g_week_start_day ? 7 : 0);
    if (week_year == nullptr) {
        *week = (yday - f + 13 + shift) / 7;
        return 0;
    }
    int wk_year = year, wk;
    if (shift == 0) {
        wk = (yday - f + 13) / 7;
    } else {
        // The moved day is a Monday within a week of the date, so in its year or a neighbouring
        // one; after 31 December 9999 it lies in year 10000, whose week 1 it may begin.
        const long long moved = static_cast<long long>(date) + shift;
        if (moved <= days_before_year(year - 1))
            --wk_year;
        else if (moved > days_before_year(year))
            ++wk_year;
        wk = static_cast<int>(moved - days_before_year(wk_year - 1) - week_one_end_day(wk_year) +
                              13) /
             7;
    }
    if (wk == 53) {
        // 31 December on a Monday, Tuesday or Wednesday: that week is week 1 of the next year.
        int dec31 = static_cast<int>(days_before_year(wk_year));
        if (mod7(dec31 - 1) <= 2) {
            wk = 1;
            ++wk_year;
        }
    } else if (wk == 0) {
        --wk_year;
        wk = wk_year >= 1 ? weeks_in_year(wk_year) : 52;
    }
    *week = wk;
    *week_year = wk_year;
    return 0;
}

int date_of_week_day(int weekday, int week, int year) {
    if (weekday < 1 || weekday > 7 || week < 1 || year < 1) return -1;
    int d = weekday + g_first_week_day;
    while (d > 7) d -= 7;
    while (d < 1) d += 7;
    int back = (g_week_start_day != 1 && d >= g_week_start_day) ? 1 : 0;
    long long r = days_before_year(static_cast<long long>(year) - 1) + week_one_end_day(year) + d +
                  7LL * (week - back) - 14;
    // Week 1 of year 1 may begin in December of year 0, before the first day number.
    if (r < 1) return -1;
    return r > AL_DATE_MAX ? AL_DATE_MAX : static_cast<int>(r);
}

int format_week_day_date(char *out, int weekday, int week, int year) {
    return format_date_num("DDMMYY", date_of_week_day(weekday, week, year), out);
}

int date_week_info_ddmmyy(const char *ddmmyy, char *out, int *weekday, int *week,
                          int *day_of_year) {
    int dd = 0, mm = 0, yy = 0;
    if (weekday == nullptr || week == nullptr || day_of_year == nullptr) return -1;
    if (ddmmyy == nullptr || std::sscanf(ddmmyy, "%2d%2d%2d", &dd, &mm, &yy) != 3 || yy < 0 ||
        yy > 99) {
        *weekday = *week = *day_of_year = 0;
        return -1;
    }
    int year = yy < 80 ? 2000 + yy : 1900 + yy;
    int date = date_to_num(year, mm, dd);
    if (date < 0) {
        *weekday = *week = *day_of_year = 0;
        return -1;
    }
    const int f = week_one_end_day(year);
    if (out != nullptr) week_one_text(out, f, year);
    const int yday = date - static_cast<int>(days_before_year(year - 1));
    *day_of_year = yday;
    *week = (yday - f + 13) / 7;
    *weekday = mod7(mod7(yday - f + 13) - g_first_week_day) + 1;
    return 0;
}

}  // extern "C"
