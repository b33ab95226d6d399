// Time zones: the process's current zone, breakdowns of time values in local time and UTC, and
// the way back from broken-down times to time values.
#include "platform/al_tz.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "platform/al_tz_state.h"

namespace altz {

constexpr int64_t kSecsPerDay = 86400;

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, any day).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t *y, int *m, int *d) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

namespace {

bool leap(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

const int kMonthLen[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                              {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Seconds from local midnight of 1 January of the year to the moment a rule names.
int64_t rule_time_in_year(const DateRule &r, int64_t year) {
    const bool lp = leap(year);
    int64_t day;  // 0-based day of the year
    if (r.kind == 'J') {
        day = r.day - 1;
        if (lp && r.day >= 60) ++day;
    } else if (r.kind == 'D') {
        day = r.day;
    } else {
        int64_t first = days_from_civil(year, r.mon, 1);
        int dow = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
        int d = r.day - dow;
        if (d < 0) d += 7;
        for (int i = 1; i < r.week; ++i) {
            if (d + 7 >= kMonthLen[lp][r.mon - 1]) break;
            d += 7;
        }
        day = first - days_from_civil(year, 1, 1) + d;
    }
    return day * kSecsPerDay + r.time;
}

// The type the yearly rule puts in force at t; [*lo, *hi) is narrowed to the times around t
// that have it too (within t's year of standard time).
int rule_type_at(const ZoneState &sp, int64_t t, int64_t *lo, int64_t *hi) {
    const int32_t std_off = sp.ttis[sp.std_type].utoff;
    const int32_t dst_off = sp.ttis[sp.dst_type].utoff;
    int64_t y;
    int m, d;
    civil_from_days(floor_div(t + std_off, kSecsPerDay), &y, &m, &d);
    const int64_t year_start = days_from_civil(y, 1, 1) * kSecsPerDay;
    *lo = std::max(*lo, year_start - std_off);
    *hi = std::min(*hi, days_from_civil(y + 1, 1, 1) * kSecsPerDay - std_off);
    if (y < sp.rule_from_year) return sp.std_type;
    const int64_t start = year_start + rule_time_in_year(sp.start, y) - std_off;
    const int64_t end = year_start + rule_time_in_year(sp.end, y) - dst_off;
    bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    // Within the year the answer changes only at start and end.
    const int64_t first = std::min(start, end), second = std::max(start, end);
    if (t < first) {
        *hi = std::min(*hi, first);
    } else if (t < second) {
        *lo = std::max(*lo, first);
        *hi = std::min(*hi, second);
    } else {
        *lo = std::max(*lo, second);
    }
    return dst ? sp.dst_type : sp.std_type;
}

// The type used before the first transition: the first standard-time type.
int default_type(const ZoneState &sp) {
    for (int i = 0; i < sp.typecnt; ++i)
        if (!sp.ttis[i].isdst) return i;
    return 0;
}

}  // namespace

namespace {

// The type in force at t, and the span [*lo, *hi) of times around t that have it too (empty when
// not known).
int type_span_at(const ZoneState &sp, int64_t t, int64_t *lo, int64_t *hi) {
    *lo = INT64_MIN;
    *hi = INT64_MAX;
    if (sp.timecnt == 0) return sp.has_rule ? rule_type_at(sp, t, lo, hi) : default_type(sp);
    if (sp.ats_sorted < 0) sp.ats_sorted = std::is_sorted(sp.ats, sp.ats + sp.timecnt) ? 1 : 0;
    // The spans below hold for transitions in order only; an empty span, [1, 0), stays empty as
    // it is narrowed.
    if (sp.ats_sorted == 0) *lo = 1, *hi = 0;
    if (t < sp.ats[0]) {
        *hi = std::min(*hi, sp.ats[0]);
        return default_type(sp);
    }
    const int last = sp.timecnt - 1;
    if (t >= sp.ats[last]) {
        *lo = std::max(*lo, sp.ats[last]);
        if (!sp.has_rule) return sp.types[last];
        if (t == sp.ats[last]) {
            *hi = std::min(*hi, t + 1);
            return sp.types[last];
        }
        *lo = std::max(*lo, sp.ats[last] + 1);  // the rule carries on after the last one
        return rule_type_at(sp, t, lo, hi);
    }
    int a = 0, b = last;  // ats[a] <= t < ats[b]
    while (b - a > 1) {
        int mid = a + (b - a) / 2;
        if (sp.ats[mid] <= t)
            a = mid;
        else
            b = mid;
    }
    *lo = std::max(*lo, sp.ats[a]);
    *hi = std::min(*hi, sp.ats[b]);
    return sp.types[a];
}

}  // namespace

int type_at(const ZoneState &sp, int64_t t) {
    if (t >= sp.span_lo && t < sp.span_hi) return sp.span_type;
    int64_t lo, hi;
    const int type = type_span_at(sp, t, &lo, &hi);
    sp.span_lo = lo;
    sp.span_hi = hi;
    sp.span_type = type;
    return type;
}

bool breakdown(const ZoneState &sp, int64_t t, struct tm *out) {
    // Far beyond any year a struct tm can hold; keeps the arithmetic below from overflowing.
    if (t > INT64_MAX / 4 || t < INT64_MIN / 4) return false;
    int32_t utoff = 0;
    int isdst = 0;
    if (sp.typecnt > 0) {
        const ZoneType &tt = sp.ttis[type_at(sp, t)];
        utoff = tt.utoff;
        isdst = tt.isdst;
    }
    int64_t corr = 0;
    int hit = 0;
    for (int i = sp.leapcnt - 1; i >= 0; --i) {
        if (t >= sp.lsis[i].trans) {
            corr = sp.lsis[i].corr;
            hit = (t == sp.lsis[i].trans && (i == 0 ? 0 : sp.lsis[i - 1].corr) < corr) ? 1 : 0;
            break;
        }
    }
    const int64_t s = t - corr + utoff;
    const int64_t days = floor_div(s, kSecsPerDay);
    const int64_t rem = s - days * kSecsPerDay;
    int64_t y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    if (y - 1900 > INT_MAX || y - 1900 < INT_MIN) return false;
    struct tm r {};
    r.tm_year = static_cast<int>(y - 1900);
    r.tm_mon = m - 1;
    r.tm_mday = d;
    r.tm_hour = static_cast<int>(rem / 3600);
    r.tm_min = static_cast<int>(rem % 3600 / 60);
    r.tm_sec = static_cast<int>(rem % 60) + hit;
    r.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    r.tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
    r.tm_isdst = isdst;
    r.tm_gmtoff = utoff;
    *out = r;
    return true;
}

namespace {

// The fields of a broken-down time as seconds since the epoch of a clock that reads them as UTC.
int64_t wall_seconds(const struct tm &tm) {
    int64_t y = tm.tm_year + int64_t{1900};
    int64_t mon = tm.tm_mon;
    y += floor_div(mon, 12);
    mon -= floor_div(mon, 12) * 12;
    const int64_t days = days_from_civil(y, mon + 1, 1) + (tm.tm_mday - int64_t{1});
    return days * kSecsPerDay + tm.tm_hour * int64_t{3600} + tm.tm_min * int64_t{60} + tm.tm_sec;
}

// The cumulative leap-second correction in force at t (0 without leap seconds).
int64_t leap_correction(const ZoneState &sp, int64_t t) {
    for (int i = sp.leapcnt - 1; i >= 0; --i)
        if (t >= sp.lsis[i].trans) return sp.lsis[i].corr;
    return 0;
}

// The earliest time whose breakdown shows the wall-clock seconds `wall` (with the daylight flag
// `want` unless it is negative).
bool exact_time(const ZoneState &sp, int64_t wall, int want, int64_t *t) {
    bool found = false;
    int32_t seen[kMaxTypes];
    int nseen = 0;
    const int ntypes = sp.typecnt > 0 ? sp.typecnt : 1;
    for (int i = 0; i < ntypes; ++i) {
        const int32_t off = sp.typecnt > 0 ? sp.ttis[i].utoff : 0;
        bool dup = false;
        for (int k = 0; k < nseen; ++k) dup = dup || seen[k] == off;
        if (dup) continue;
        seen[nseen++] = off;
        int64_t guess = wall - off;
        if (sp.leapcnt == 0 && guess >= -kPlainLimit && guess <= kPlainLimit) {
            // Without leap seconds guess shows the wall clock asked for exactly when the type in
            // force there has this offset: the breakdown below, without the struct tm.
            const int type = sp.typecnt > 0 ? type_at(sp, guess) : 0;
            const int32_t utoff = sp.typecnt > 0 ? sp.ttis[type].utoff : 0;
            const int isdst = sp.typecnt > 0 ? sp.ttis[type].isdst : 0;
            if (utoff == off && (want < 0 || isdst == want) && (!found || guess < *t)) {
                *t = guess;
                found = true;
            }
            continue;
        }
        // With leap seconds the time value runs ahead of the wall clock by the seconds inserted
        // so far; two refinements absorb what is left near a leap second itself.
        guess += leap_correction(sp, guess);
        const int steps = sp.leapcnt > 0 ? 3 : 1;
        for (int step = 0; step < steps; ++step) {
            struct tm b;
            if (!breakdown(sp, guess, &b)) break;
            int64_t diff = wall - wall_seconds(b);
            if (diff == 0 && b.tm_sec == 60) diff = 1;  // an inserted second is not :00
            if (diff == 0) {
                if ((want < 0 || b.tm_isdst == want) && (!found || guess < *t)) {
                    *t = guess;
                    found = true;
                }
                break;
            }
            guess += diff;
        }
    }
    return found;
}

}  // namespace

namespace {

// The time value of the wall-clock seconds `wall` with the daylight flag `want` (-1, 0 or 1), as
// find_time finds it before its breakdown; false when there is none.
bool time_of_wall(const ZoneState &sp, int64_t wall, int want, int64_t *t) {
    int64_t r = 0;
    bool ok;
    if (sp.leapcnt == 0 && sp.typecnt <= 1) {
        // One fixed offset (UTC above all): the answer is plain arithmetic.
        const int32_t off = sp.typecnt == 1 ? sp.ttis[0].utoff : 0;
        const int isdst = sp.typecnt == 1 ? sp.ttis[0].isdst : 0;
        r = wall - off;
        ok = want < 0 || want == isdst;
        if (!ok) return false;
    } else {
        ok = exact_time(sp, wall, want, &r);
    }
    if (!ok && want >= 0) {
        // The other kind of time is in force: move by the difference between a type of the kind
        // asked for and one of the other kind, and look for the other kind.
        for (int same = 0; same < sp.typecnt && !ok; ++same) {
            if (sp.ttis[same].isdst != want) continue;
            for (int other = 0; other < sp.typecnt && !ok; ++other) {
                if (sp.ttis[other].isdst == want) continue;
                const int64_t moved = wall + sp.ttis[other].utoff - sp.ttis[same].utoff;
                ok = exact_time(sp, moved, !want, &r);
            }
        }
    } else if (!ok) {
        // A wall-clock time skipped by a transition: read it with the offset in force before.
        int32_t max_off = 0;
        for (int i = 0; i < sp.typecnt; ++i)
            if (i == 0 || sp.ttis[i].utoff > max_off) max_off = sp.ttis[i].utoff;
        const int32_t before = sp.typecnt > 0 ? sp.ttis[type_at(sp, wall - max_off)].utoff : 0;
        r = wall - before;
        ok = true;
    }
    if (ok) *t = r;
    return ok;
}

}  // namespace

bool plain_time_of_wall(const ZoneState &sp, int64_t wall, int want, int64_t *t) {
    // Within the limit every time found breaks down, so find_time's breakdown cannot fail.
    return time_of_wall(sp, wall, want, t);
}

bool find_time(const ZoneState &sp, const struct tm &in, int64_t *t, struct tm *normalised) {
    const int want = in.tm_isdst > 1 ? 1 : in.tm_isdst;
    int64_t wall = wall_seconds(in);
    // With leap seconds, seconds outside 0..59 are set aside and added back at the end: the
    // minute is found first, so that 23:59:60 is the inserted second where there is one and an
    // inserted second cannot stand in for the next minute's first. Seconds within the minute
    // stay, as a transition need not fall on a whole minute.
    const int64_t saved = sp.leapcnt > 0 && (in.tm_sec < 0 || in.tm_sec > 59) ? in.tm_sec : 0;
    wall -= saved;
    int64_t r = 0;
    if (!time_of_wall(sp, wall, want, &r)) return false;
    r += saved;
    if (!breakdown(sp, r, normalised)) return false;
    *t = r;
    return true;
}

}  // namespace altz

using namespace altz;

namespace {

enum class Loaded { kNotYet, kNamed, kLongName, kDefault };

char g_current[TZ_NAME_MAX + 1];  // the current zone name
Loaded g_loaded = Loaded::kNotYet;
char g_loaded_name[TZ_NAME_MAX + 1];
ZoneState g_local;
ZoneState g_gmt;
bool g_gmt_loaded = false;
char g_names[2][kMaxChars + 2] = {"WILDABBR", "WILDABBR"};
int g_daylight = 0;
int g_std_west = 0;
struct tm g_static_tm;
// Hand the operations to the C library's own time functions (and its TZ variable).
bool g_runtime = false;
// The loaded rules are those of the current name (a name of 1 to 50 characters): al_tzset has
// nothing to do.
bool g_applied = false;
char g_asctime[96];

const ZoneState &gmt_rules() {
    if (!g_gmt_loaded) {
        load_gmt(&g_gmt);
        g_gmt_loaded = true;
    }
    return g_gmt;
}

void copy_name(char *dst, const char *src) {
    std::snprintf(dst, kMaxChars + 2, "%s", src);
}

// The abbreviations, daylight flag and standard offset of the freshly loaded local rules.
void set_names(void) {
    const ZoneState &sp = g_local;
    copy_name(g_names[0], "WILDABBR");
    copy_name(g_names[1], "WILDABBR");
    g_daylight = 0;
    g_std_west = sp.typecnt > 0 ? -sp.ttis[0].utoff : 0;
    for (int i = 0; i < sp.typecnt; ++i) {
        const ZoneType &t = sp.ttis[i];
        copy_name(g_names[t.isdst], sp.chars + t.abbrind);
        if (t.isdst)
            g_daylight = 1;
        else
            g_std_west = -t.utoff;
    }
    for (int i = 0; i < sp.timecnt; ++i) {
        const ZoneType &t = sp.ttis[sp.types[i]];
        copy_name(g_names[t.isdst], sp.chars + t.abbrind);
    }
}

// A breakdown by the C library.
struct tm *runtime_breakdown(int64_t t, bool local, struct tm *out) {
    std::time_t tt = static_cast<std::time_t>(t);
    if ((local ? localtime_r(&tt, out) : gmtime_r(&tt, out)) == nullptr) *out = tm{};
    return out;
}

void load_named(const char *name) {
    if (load_zone_file(name, &g_local)) return;
    if (name[0] != ':' && parse_tz_rule(name, &g_local, false)) return;
    g_local = gmt_rules();
}

// The time of tm read as local time (the zone already applied) or as UTC, in 64 bits; 0 with tm
// normalised, or -1 (tm untouched) when the fields overflow or no time matches the daylight flag.
int local_time64(struct tm *tm, int64_t *t) {
    if (g_runtime) {
        struct tm work = *tm;
        std::time_t r = ::mktime(&work);
        if (r == static_cast<std::time_t>(-1)) return -1;
        *tm = work;
        *t = r;
        return 0;
    }
    struct tm norm;
    if (!find_time(g_local, *tm, t, &norm)) return -1;
    *tm = norm;
    return 0;
}

int utc_time64(struct tm *tm, int64_t *t) {
    struct tm norm;
    if (!find_time(gmt_rules(), *tm, t, &norm)) return -1;
    *tm = norm;
    return 0;
}

// "Www Mmm dd hh:mm:ss yyyy\n" of tm into buf ("???" for a weekday or month out of range).
void asctime_into(const struct tm *tm, char *buf, size_t size) {
    static const char kDays[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char *wd = (tm->tm_wday >= 0 && tm->tm_wday < 7) ? kDays[tm->tm_wday] : "???";
    const char *mn = (tm->tm_mon >= 0 && tm->tm_mon < 12) ? kMonths[tm->tm_mon] : "???";
    std::snprintf(buf, size, "%.3s %.3s%3d %02d:%02d:%02d %lld\n", wd, mn, tm->tm_mday, tm->tm_hour,
                  tm->tm_min, tm->tm_sec, tm->tm_year + 1900LL);
}

// Rules without types or leap seconds: plain UTC arithmetic, whatever the zone files say.
const ZoneState &plain_utc() {
    static const ZoneState rules{};
    return rules;
}

// Whether the fields of tm, carried into one another, give a year that a struct tm cannot hold.
bool fields_overflow(const struct tm &tm) {
    struct tm norm;
    return !breakdown(plain_utc(), wall_seconds(tm), &norm);
}

// Logs that tm asks for a time outside the range of a time value, with the asked time normalised
// (as given when its fields overflow).
void log_out_of_range(const struct tm &tm) {
    struct tm norm;
    if (!breakdown(plain_utc(), wall_seconds(tm), &norm)) norm = tm;
    char text[96];
    asctime_into(&norm, text, sizeof text);
    Log_mesg(__FILE__, __LINE__, "utc", 0, "Bad or out-of-range,tmp=%s", text);
}

}  // namespace

extern "C" {

void vorn_timezone_set(const char *name) {
    std::snprintf(g_current, sizeof g_current, "%.50s", name != nullptr ? name : "");
    g_applied = false;
}

void vorn_timezone_get(char *out) {
    std::snprintf(out, TZ_NAME_MAX + 1, "%s", g_current);
}

int tz_name_valid(const char *name) {
    static ZoneState scratch;
    if (load_zone_file(name, &scratch)) return 1;
    return (name != nullptr && name[0] != ':' && parse_tz_rule(name, &scratch, false)) ? 1 : 0;
}

void al_tzset_name(const char *name) {
    g_applied = false;
    if (name == nullptr || *name == '\0') {
        if (g_loaded == Loaded::kDefault) return;
        if (!load_zone_file("localtime", &g_local)) g_local = gmt_rules();
        g_loaded = Loaded::kDefault;
        set_names();
        return;
    }
    if (g_loaded == Loaded::kNamed && std::strcmp(g_loaded_name, name) == 0) return;
    if (std::strlen(name) <= TZ_NAME_MAX) {
        g_loaded = Loaded::kNamed;
        std::snprintf(g_loaded_name, sizeof g_loaded_name, "%s", name);
    } else {
        g_loaded = Loaded::kLongName;
    }
    load_named(name);
    set_names();
}

void al_tzset(void) {
    if (g_runtime) {
        ::tzset();
        return;
    }
    if (g_applied) return;
    if (g_current[0] == '\0') {
        // The resource timezone (empty until the general resources are registered).
        if (al_res_timezone[0] != '\0') vorn_timezone_set(al_res_timezone);
    }
    al_tzset_name(g_current);
    g_applied = g_loaded == Loaded::kNamed;
}

void tz_use_runtime_library(int on) {
    g_runtime = on != 0;
}

int tz_runtime_library_in_use(void) {
    return g_runtime ? 1 : 0;
}

void tz_forget_rules(void) {
    g_loaded = Loaded::kNotYet;
    g_gmt_loaded = false;
    g_applied = false;
}

const char *tz_abbreviation(int dst) {
    return g_names[dst != 0 ? 1 : 0];
}
int tz_has_daylight(void) {
    return g_daylight;
}
int tz_standard_offset_west(void) {
    return g_std_west;
}

struct tm *tz_localtime64(int64_t t, struct tm *out) {
    al_tzset();
    if (g_runtime) return runtime_breakdown(t, true, out);
    if (!breakdown(g_local, t, out)) *out = tm{};
    return out;
}

struct tm *tz_gmtime64(int64_t t, struct tm *out) {
    if (g_runtime) return runtime_breakdown(t, false, out);
    if (!breakdown(gmt_rules(), t, out)) *out = tm{};
    return out;
}

int tz_mktime64(struct tm *tm, int64_t *t) {
    al_tzset();
    return local_time64(tm, t);
}

int tz_timegm64(struct tm *tm, int64_t *t) {
    tm->tm_isdst = 0;
    return utc_time64(tm, t);
}

struct tm *tz_local_breakdown(const int *time_value, int offset, struct tm *out) {
    if (g_runtime) return runtime_breakdown(int64_t{*time_value} + offset, true, out);
    if (!breakdown(g_local, int64_t{*time_value} + offset, out)) *out = tm{};
    return out;
}

struct tm *tz_utc_breakdown(const int *time_value, int offset, struct tm *out) {
    if (g_runtime) return runtime_breakdown(int64_t{*time_value} + offset, false, out);
    if (!breakdown(gmt_rules(), int64_t{*time_value} + offset, out)) *out = tm{};
    return out;
}

struct tm *al_localtime(const int *time_value) {
    return tz_localtime64(*time_value, &g_static_tm);
}

struct tm *al_gmtime(const int *time_value) {
    return tz_gmtime64(*time_value, &g_static_tm);
}

int mktime_try_dst(struct tm *tm, tz_breakdown_fn breakdown) {
    if (tm == nullptr) {
        Log_mesg(__FILE__, __LINE__, "utc", 0, "mktime_try_dst: no broken-down time");
        return -1;
    }
    const bool local = breakdown == tz_local_breakdown;
    if (!local && breakdown != tz_utc_breakdown) {
        Log_mesg(__FILE__, __LINE__, "utc", 0,
                 "mktime_try_dst: not a breakdown function of the time-zone module");
        return -1;
    }
    struct tm work = *tm;
    int64_t t;
    if ((local ? local_time64(&work, &t) : utc_time64(&work, &t)) != 0) {
        // No time at all: the fields overflow, or no time shows them with the daylight flag asked.
        if (fields_overflow(*tm)) log_out_of_range(*tm);
        return -1;
    }
    if (t < INT32_MIN || t > INT32_MAX) {
        log_out_of_range(*tm);
        return -1;
    }
    *tm = work;
    return static_cast<int>(t);
}

int al_mktime(struct tm *tm) {
    al_tzset();
    return mktime_try_dst(tm, tz_local_breakdown);
}

int al_timegm(struct tm *tm) {
    if (tm != nullptr) tm->tm_isdst = 0;
    return mktime_try_dst(tm, tz_utc_breakdown);
}

int tz_wall_to_time(int64_t wall, int local, int64_t *t) {
    if (local) al_tzset();
    if (g_runtime) return -1;
    const ZoneState &sp = local ? g_local : gmt_rules();
    if (sp.leapcnt != 0 || wall < -kPlainLimit || wall > kPlainLimit) return -1;
    return plain_time_of_wall(sp, wall, local ? -1 : 0, t) ? 1 : 0;
}

int tz_time_to_wall(int64_t t, int local, int64_t *wall) {
    if (local) al_tzset();
    if (g_runtime) return -1;
    const ZoneState &sp = local ? g_local : gmt_rules();
    if (sp.leapcnt != 0 || t < -kPlainLimit || t > kPlainLimit) return -1;
    *wall = t + (sp.typecnt > 0 ? sp.ttis[type_at(sp, t)].utoff : 0);
    return 1;
}

char *al_asctime(const struct tm *tm) {
    asctime_into(tm, g_asctime, sizeof g_asctime);
    return g_asctime;
}

char *al_ctime(const int *time_value) {
    return al_asctime(al_localtime(time_value));
}

}  // extern "C"
