// Internal to the time-zone module: the loaded rules of one zone and the operations on them that
// the zone-file reader, the rule parser and the conversions share.
#ifndef PLATFORM_AL_TZ_STATE_H
#define PLATFORM_AL_TZ_STATE_H

#include <cstdint>
#include <ctime>

namespace altz {

constexpr int kMaxLeaps = 50;
// Transitions of the 32-bit block of a version-1 file, and of the 64-bit block of a later one
// (which reaches back before 1901 and, without a rule footer, forward past 2038).
constexpr int kMaxTimesV1 = 370;
constexpr int kMaxTimes = 2000;
constexpr int kMaxTypes = 256;
constexpr int kMaxChars = 50;

struct ZoneType {
    int32_t utoff;    // seconds east of UTC
    uint8_t isdst;    // 0 or 1
    uint8_t abbrind;  // index of the abbreviation in chars
    uint8_t isstd;    // transition times given in standard time
    uint8_t isut;     // transition times given in UTC
};

struct LeapSecond {
    int64_t trans;  // time of the correction
    int64_t corr;   // cumulative correction from then on
};

// One end of a daylight-saving period of a POSIX rule.
struct DateRule {
    char kind;     // 'J' Julian day 1..365 (no 29 February), 'D' day 0..365, 'M' month.week.day
    int day;       // J/D: the day; M: weekday 0 (Sunday) .. 6
    int week;      // M: 1..5 (5 = last)
    int mon;       // M: 1..12
    int32_t time;  // seconds after local midnight (may be negative or beyond a day)
};

struct ZoneState {
    int leapcnt = 0;
    int timecnt = 0;
    int typecnt = 0;
    int charcnt = 0;
    int64_t ats[kMaxTimes];
    uint8_t types[kMaxTimes];
    ZoneType ttis[kMaxTypes];
    char chars[kMaxChars + 2];
    LeapSecond lsis[kMaxLeaps];
    // A yearly rule in force after the last transition (or throughout, when there are no
    // transitions) from the year rule_from_year on.
    bool has_rule = false;
    int64_t rule_from_year = 0;
    DateRule start{}, end{};
    int std_type = 0, dst_type = 0;

    // The last answer of type_at: type span_type is in force from span_lo up to, not including,
    // span_hi (none when span_lo > span_hi); and whether ats is in order (-1 not known yet).
    // Every load of rules into the state forgets them.
    mutable int64_t span_lo = 1, span_hi = 0;
    mutable int span_type = 0;
    mutable int8_t ats_sorted = -1;
    void forget_answers() const {
        span_lo = 1;
        span_hi = 0;
        ats_sorted = -1;
    }
};

// Loads a compiled zone file by name: the 32-bit block of a version-1 file, the 64-bit block and
// the rule footer of a version 2 or later one. False (state undefined) when the file cannot be
// read, a count is out of range or announces more bytes than the file has, or a value in the
// data is out of range.
bool load_zone_file(const char *name, ZoneState *sp);
// Parses a POSIX TZ rule string; in the last-ditch form the whole text (at most 50 characters) is
// the name of a zone at UTC without daylight saving. False when the text is not a rule.
bool parse_tz_rule(const char *name, ZoneState *sp, bool lastditch);
// The GMT rules: the zone file "GMT", else the last-ditch rule "GMT".
void load_gmt(ZoneState *sp);

// The type in force at time t (remembering the span of times it is in force over, when known).
int type_at(const ZoneState &sp, int64_t t);
// Time values whose wall-clock time is plain arithmetic (no year overflows a struct tm).
constexpr int64_t kPlainLimit = int64_t{1} << 55;
// The time value of the wall-clock seconds `wall` (a local date and time read as seconds since
// 1970-01-01) with the rules of sp and the daylight flag `want` (-1: the rules choose), as
// find_time finds it; false when find_time finds none. Only for rules without leap seconds and
// |wall| <= kPlainLimit.
bool plain_time_of_wall(const ZoneState &sp, int64_t wall, int want, int64_t *t);
// Breaks t down with the rules of sp (UTC when sp has no types); false when the year does not
// fit a struct tm.
bool breakdown(const ZoneState &sp, int64_t t, struct tm *out);
// Finds the time of a broken-down time read with the rules of sp; on success stores it and the
// normalised fields. False when the fields overflow or no time matches the daylight flag asked.
bool find_time(const ZoneState &sp, const struct tm &in, int64_t *t, struct tm *normalised);

// Calendar helpers on 64-bit day counts (day 0 = 1970-01-01).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
void civil_from_days(int64_t z, int64_t *y, int *m, int *d);
int64_t floor_div(int64_t a, int64_t b);

}  // namespace altz

#endif
