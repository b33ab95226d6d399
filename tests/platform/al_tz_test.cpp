// Time zones: zone files, TZ rule strings, local/UTC conversion, mktime and strftime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/al_date.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_tz.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_date.h"
#include "zdb_khu.h"

using namespace std::chrono;

namespace {

// --- Compiled zone files built byte by byte --------------------------------------------------

struct ZoneType {
    int32_t utoff;
    uint8_t isdst;
    std::string abbr;
};

std::string be(uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// A zone file of version '2' (the default): the 32-bit block, the 64-bit block with the same data,
// and a footer; or of version 0: the 32-bit block alone.
std::string zone_file(const std::vector<int64_t> &ats, const std::vector<uint8_t> &idx,
                      const std::vector<ZoneType> &types, const std::string &footer,
                      char version = '2') {
    std::string chars;
    std::vector<uint8_t> abbrind;
    for (const ZoneType &t : types) {
        size_t at = chars.find(t.abbr + '\0');
        if (at == std::string::npos) {
            at = chars.size();
            chars += t.abbr + '\0';
        }
        abbrind.push_back(static_cast<uint8_t>(at));
    }
    auto block = [&](int timesize) {
        std::string s = "TZif" + std::string(1, version) + std::string(15, '\0');
        for (uint32_t c :
             {0u, 0u, 0u, static_cast<uint32_t>(ats.size()), static_cast<uint32_t>(types.size()),
              static_cast<uint32_t>(chars.size())})
            s += be(c, 4);
        for (int64_t a : ats) s += be(static_cast<uint64_t>(a), timesize);
        for (uint8_t i : idx) s += static_cast<char>(i);
        for (size_t i = 0; i < types.size(); ++i)
            s += be(static_cast<uint32_t>(types[i].utoff), 4) + static_cast<char>(types[i].isdst) +
                 static_cast<char>(abbrind[i]);
        return s + chars;
    };
    if (version == '\0') return block(4);
    return block(4) + block(8) + "\n" + footer + "\n";
}

int64_t utc_seconds(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * int64_t{86400} +
           h * 3600 + mi * 60 + s;
}

// Transitions of a central European zone for 2020..2025 (last Sundays of March and October at
// 01:00 UTC), with the rule footer that carries it on afterwards.
std::string euro_zone(char version = '2') {
    std::vector<int64_t> ats;
    std::vector<uint8_t> idx;
    for (int y = 2020; y <= 2025; ++y) {
        for (unsigned m : {3u, 10u}) {
            sys_days d{year{y} / month{m} / Sunday[last]};
            ats.push_back(d.time_since_epoch().count() * int64_t{86400} + 3600);
            idx.push_back(m == 3 ? 1 : 0);
        }
    }
    return zone_file(ats, idx, {{3600, 0, "CET"}, {7200, 1, "CEST"}}, "CET-1CEST,M3.5.0,M10.5.0/3",
                     version);
}

std::string fixed_zone(int32_t utoff, const std::string &abbr) {
    return zone_file({}, {}, {{utoff, 0, abbr}}, "");
}

// Day number and seconds of the day of a UTC time.
void day_seconds(int64_t t, int *date, int *secs) {
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    *date = static_cast<int>(days + AL_DATE_1970);
    *secs = static_cast<int>(t - days * 86400);
}

int64_t from_day_seconds(int date, int secs) {
    return (static_cast<int64_t>(date) - AL_DATE_1970) * 86400 + secs;
}

class TzTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        unsetenv("VORNTZ");
        vorn_timezone_set("");
        tz_forget_rules();
    }
    void TearDown() override {
        vorn_timezone_set("");
        tz_forget_rules();
    }
    void zone(const std::string &name, const std::string &bytes) {
        khu.write("lib/zoneinfo/" + name, bytes);
    }
    // al_local_to_utc as one UTC time value; INT64_MIN when it fails.
    static int64_t local_to_utc(int y, unsigned m, unsigned d, int secs) {
        int ud = 0, us = 0;
        int local = date_to_num(y, static_cast<int>(m), static_cast<int>(d));
        if (al_local_to_utc(&ud, &us, local, secs) != 0) return INT64_MIN;
        return from_day_seconds(ud, us);
    }
    // al_utc_to_local of a UTC time, as local wall-clock seconds since 1970.
    static int64_t utc_to_local(int64_t t) {
        int date, secs, ld = 0, ls = 0;
        day_seconds(t, &date, &secs);
        if (al_utc_to_local(&ld, &ls, date, secs) != 0) return INT64_MIN;
        return from_day_seconds(ld, ls);
    }
};

// --- Local and UTC in a zone file with daylight saving -------------------------------------

TEST_F(TzTest, GapAndOverlapOfAEuropeanZone) {
    zone("Test/Euro", euro_zone());
    vorn_timezone_set("Test/Euro");
    const int h = 3600;
    struct Case {
        int y;
        unsigned m, d;
        int local_secs;
        int64_t want_utc;
    } cases[] = {
        {2024, 1, 15, 12 * h, utc_seconds(2024, 1, 15, 11)},
        {2024, 7, 15, 12 * h, utc_seconds(2024, 7, 15, 10)},
        // Spring: 02:00 to 03:00 does not exist; it is read with the offset in force before.
        {2024, 3, 31, 2 * h - 1, utc_seconds(2024, 3, 31, 0, 59, 59)},
        {2024, 3, 31, 2 * h + 1800, utc_seconds(2024, 3, 31, 1, 30)},
        {2024, 3, 31, 3 * h, utc_seconds(2024, 3, 31, 1)},
        // Autumn: 02:00 to 03:00 happens twice; the earlier (summer-time) instant is taken.
        {2024, 10, 27, 2 * h - 1, utc_seconds(2024, 10, 26, 23, 59, 59)},
        {2024, 10, 27, 2 * h + 1800, utc_seconds(2024, 10, 27, 0, 30)},
        {2024, 10, 27, 3 * h, utc_seconds(2024, 10, 27, 2)},
        // Seconds outside the day run into the neighbouring days before conversion.
        {2024, 1, 15, 86400, utc_seconds(2024, 1, 15, 23)},
        {2024, 7, 1, -1, utc_seconds(2024, 6, 30, 21, 59, 59)},
        // After the file's last transition the footer rule goes on, also past 2038.
        {2040, 7, 1, 12 * h, utc_seconds(2040, 7, 1, 10)},
        {2040, 12, 1, 12 * h, utc_seconds(2040, 12, 1, 11)},
        {2040, 3, 25, 2 * h + 1800, utc_seconds(2040, 3, 25, 1, 30)},
        {9999, 12, 31, 86399, utc_seconds(9999, 12, 31, 22, 59, 59)},
        // Before the first transition: standard time.
        {1950, 7, 1, 12 * h, utc_seconds(1950, 7, 1, 11)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(local_to_utc(c.y, c.m, c.d, c.local_secs), c.want_utc)
            << c.y << "-" << c.m << "-" << c.d << " " << c.local_secs;

    // The way back: both instants of the autumn overlap show 02:30.
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 10, 27, 0, 30)), utc_seconds(2024, 10, 27, 2, 30));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 10, 27, 1, 30)), utc_seconds(2024, 10, 27, 2, 30));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 3, 31, 1)), utc_seconds(2024, 3, 31, 3));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 3, 31, 1) - 1), utc_seconds(2024, 3, 31, 1, 59, 59));
    EXPECT_EQ(utc_to_local(utc_seconds(2051, 8, 1)), utc_seconds(2051, 8, 1, 2));

    // The calendar's ends: no day before day 1 or after day 3652059.
    int d = 0, s = 0;
    EXPECT_EQ(al_local_to_utc(&d, &s, 1, 0), 1);
    EXPECT_EQ(al_utc_to_local(&d, &s, AL_DATE_MAX, 86399), 1);
    EXPECT_EQ(al_local_to_utc(&d, &s, 0, 0), 1);
    EXPECT_EQ(al_utc_to_local(&d, &s, AL_DATE_MAX + 1, 0), 1);
    EXPECT_EQ(d + s, 0) << "outputs untouched on failure";
}

// The local/UTC conversions of a day plus seconds, taken the long way: the fields of a broken-down
// time read with al_mktime (daylight flag -1) and broken down again with al_gmtime, or read with
// al_timegm and broken down with al_localtime. 1 when the conversion fails, 2 when there is no
// 32-bit time value to go through.
int through_time_value(bool to_utc, int *out_date, int *out_secs, int date, int secs) {
    int y, m, d;
    if (num_to_date(date, &y, &m, &d) != 0) return 1;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = secs / 3600;
    tm.tm_min = secs % 3600 / 60;
    tm.tm_sec = secs % 60;
    tm.tm_isdst = to_utc ? -1 : 0;
    const int t = to_utc ? al_mktime(&tm) : al_timegm(&tm);
    if (t == -1) return 2;
    const struct tm *b = to_utc ? al_gmtime(&t) : al_localtime(&t);
    const int n = date_to_num(b->tm_year + 1900, b->tm_mon + 1, b->tm_mday);
    if (n < 0) return 1;
    *out_date = n;
    *out_secs = b->tm_hour * 3600 + b->tm_min * 60 + b->tm_sec;
    return 0;
}

TEST_F(TzTest, DaySecondConversionsAgreeWithTheWayThroughTimeValues) {
    // Zones with gaps and overlaps of an hour and of half an hour, in the northern and the
    // southern half of the year, at midnight and late in the day, from a file and from rules.
    // Each day of 2023..2027 (the file's transitions, then its footer) and the days where 32-bit
    // time values end: every 599 seconds from an hour before the day to an hour after it, and
    // each half hour with the seconds on either side of it.
    zone("Test/Euro", euro_zone());
    const char *zones[] = {"Test/Euro", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                           "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "<-03>3<-02>,M10.3.0/0,M2.3.0/0",
                           "XST-10XDT-11,J60/1,300/23:30"};
    std::vector<std::pair<int, int>> spans = {
        {date_to_num(2023, 1, 1), date_to_num(2027, 12, 31)},
        {date_to_num(1901, 12, 12), date_to_num(1901, 12, 15)},
        {date_to_num(2038, 1, 17), date_to_num(2038, 1, 20)}};
    std::vector<int> seconds;
    for (int secs = -3600; secs < 86400 + 3600; secs += 599) seconds.push_back(secs);
    for (int secs = -3600; secs <= 86400 + 3600; secs += 1800)
        for (int e : {-1, 0, 1}) seconds.push_back(secs + e);
    for (const char *z : zones) {
        vorn_timezone_set(z);
        for (const auto &[from, to] : spans) {
            for (int date = from; date <= to; ++date) {
                for (int secs : seconds) {
                    for (bool to_utc : {true, false}) {
                        int want_date = 0, want_secs = 0, got_date = 0, got_secs = 0;
                        const int want =
                            through_time_value(to_utc, &want_date, &want_secs, date, secs);
                        const int got = to_utc ? al_local_to_utc(&got_date, &got_secs, date, secs)
                                               : al_utc_to_local(&got_date, &got_secs, date, secs);
                        // Without a 32-bit time value the long way fails; the conversion
                        // does not.
                        ASSERT_EQ(got, 0) << z << " " << date << " " << secs << " " << to_utc;
                        if (want == 2) continue;
                        ASSERT_EQ(want, 0);
                        ASSERT_EQ(got_date, want_date)
                            << z << " " << date << " " << secs << " " << to_utc;
                        ASSERT_EQ(got_secs, want_secs)
                            << z << " " << date << " " << secs << " " << to_utc;
                    }
                }
            }
        }
    }
}

TEST_F(TzTest, MktimeWithDaylightFlags) {
    zone("Test/Euro", euro_zone());
    vorn_timezone_set("Test/Euro");
    struct Case {
        int y, mon, mday, hour, min, isdst;
        int64_t want;
        int want_hour, want_isdst;  // normalised fields
    } cases[] = {
        {2024, 10, 27, 2, 30, 0, utc_seconds(2024, 10, 27, 1, 30), 2, 0},
        {2024, 10, 27, 2, 30, 1, utc_seconds(2024, 10, 27, 0, 30), 2, 1},
        {2024, 10, 27, 2, 30, -1, utc_seconds(2024, 10, 27, 0, 30), 2, 1},
        {2024, 3, 31, 2, 30, -1, utc_seconds(2024, 3, 31, 1, 30), 3, 1},
        {2024, 3, 31, 2, 30, 0, utc_seconds(2024, 3, 31, 1, 30), 3, 1},
        {2024, 3, 31, 2, 30, 1, utc_seconds(2024, 3, 31, 0, 30), 1, 0},
        // Summer time asked for in winter: read as summer time, shown as winter time.
        {2024, 1, 15, 12, 0, 1, utc_seconds(2024, 1, 15, 10), 11, 0},
        {2024, 1, 15, 12, 0, 7, utc_seconds(2024, 1, 15, 10), 11, 0},  // > 1 counts as 1
        {2024, 7, 15, 12, 0, 0, utc_seconds(2024, 7, 15, 11), 13, 1},
    };
    for (const Case &c : cases) {
        struct tm tm {};
        tm.tm_year = c.y - 1900;
        tm.tm_mon = c.mon - 1;
        tm.tm_mday = c.mday;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        tm.tm_isdst = c.isdst;
        EXPECT_EQ(al_mktime(&tm), c.want)
            << c.mon << "-" << c.mday << " " << c.hour << " dst " << c.isdst;
        EXPECT_EQ(tm.tm_hour, c.want_hour);
        EXPECT_EQ(tm.tm_isdst, c.want_isdst);
    }

    // Out-of-range fields are normalised in place.
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = 13;   // February 2025
    tm.tm_mday = -1;  // 30 January 2025
    tm.tm_hour = 25;
    tm.tm_min = -30;
    tm.tm_sec = 3600;
    tm.tm_isdst = -1;
    EXPECT_EQ(al_mktime(&tm), utc_seconds(2025, 1, 31, 0, 30));  // 01:30 CET on 31 January
    EXPECT_EQ(tm.tm_year, 125);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 1);
    EXPECT_EQ(tm.tm_min, 30);
    EXPECT_EQ(tm.tm_wday, 5);
    EXPECT_EQ(tm.tm_yday, 30);

    // A time a 32-bit value cannot hold is "no time value", and the record stays as it was.
    struct tm late {};
    late.tm_year = 2040 - 1900;
    late.tm_mday = 1;
    late.tm_isdst = -1;
    EXPECT_EQ(al_mktime(&late), -1);
    EXPECT_EQ(late.tm_year, 140);
    EXPECT_EQ(late.tm_wday, 0);
    int64_t t64 = 0;
    EXPECT_EQ(tz_mktime64(&late, &t64), 0);
    EXPECT_EQ(t64, utc_seconds(2039, 12, 31, 23));
    struct tm huge {};
    huge.tm_year = INT_MAX;
    huge.tm_mon = 12;
    huge.tm_mday = 1;
    huge.tm_isdst = -1;
    EXPECT_EQ(tz_mktime64(&huge, &t64), -1) << "a year past INT_MAX does not fit";

    // The largest time value breaks down in local time.
    const int max = INT_MAX;
    struct tm *lt = al_localtime(&max);
    EXPECT_EQ(lt->tm_year, 138);
    EXPECT_EQ(lt->tm_hour, 4);
    EXPECT_EQ(lt->tm_min, 14);
    EXPECT_EQ(lt->tm_isdst, 0);
}

// A breakdown function of someone else's: the way back is not known for it.
struct tm *foreign_breakdown(const int *time_value, int offset, struct tm *out) {
    return tz_utc_breakdown(time_value, offset, out);
}

TEST_F(TzTest, MktimeTryDstIsTheGeneralForm) {
    zone("Test/Euro", euro_zone());
    vorn_timezone_set("Test/Euro");
    al_tzset();
    auto at = [](int y, int mon, int mday, int hour, int isdst) {
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mon - 1;
        tm.tm_mday = mday;
        tm.tm_hour = hour;
        tm.tm_isdst = isdst;
        return tm;
    };
    struct Case {
        struct tm tm;
        tz_breakdown_fn fn;
        int64_t want;
        int want_hour, want_isdst;
    } cases[] = {
        {at(2024, 7, 15, 12, -1), tz_local_breakdown, utc_seconds(2024, 7, 15, 10), 12, 1},
        {at(2024, 10, 27, 2, 0), tz_local_breakdown, utc_seconds(2024, 10, 27, 1), 2, 0},
        {at(2024, 1, 15, 12, 1), tz_local_breakdown, utc_seconds(2024, 1, 15, 10), 11, 0},
        {at(2024, 7, 15, 12, 0), tz_utc_breakdown, utc_seconds(2024, 7, 15, 12), 12, 0},
        {at(2024, 7, 15, 12, -1), tz_utc_breakdown, utc_seconds(2024, 7, 15, 12), 12, 0},
        // UTC has no daylight time to move across to.
        {at(2024, 7, 15, 12, 1), tz_utc_breakdown, -1, 12, 1},
    };
    for (Case &c : cases) {
        EXPECT_EQ(mktime_try_dst(&c.tm, c.fn), c.want) << c.tm.tm_mon << " " << c.tm.tm_isdst;
        EXPECT_EQ(c.tm.tm_hour, c.want_hour);
        EXPECT_EQ(c.tm.tm_isdst, c.want_isdst);
    }
}

TEST_F(TzTest, TimesOutsideTheRangeAreLoggedUnderUtc) {
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        setenv("KHU_USER", "tester", 1);
        log_set_progname("tz_test", LOG_TO_FILE, 0, 1);
        vorn_timezone_set("XST-1XDT,M3.5.0,M10.5.0/3");
        struct tm tm {};
        tm.tm_year = 2037 - 1900;
        tm.tm_mon = 24;  // January 2039
        tm.tm_mday = 1;
        tm.tm_isdst = -1;
        std::printf("%d ", al_mktime(&tm));
        std::printf("%d ", tm.tm_mon);  // untouched
        tm = {};
        tm.tm_year = 1901 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 13;
        tm.tm_hour = 20;
        tm.tm_min = 45;
        tm.tm_sec = 52;
        std::printf("%d ", al_timegm(&tm));  // the smallest time value: not logged
        tm.tm_sec = 51;
        std::printf("%d ", al_timegm(&tm));
        tm = {};
        tm.tm_year = INT_MAX;  // and a month beyond it: the year overflows
        tm.tm_mon = 12;
        tm.tm_mday = 1;
        std::printf("%d ", mktime_try_dst(&tm, tz_utc_breakdown));
        tm = {};
        tm.tm_year = 124;
        tm.tm_mday = 1;
        tm.tm_isdst = 1;
        std::printf("%d ", mktime_try_dst(&tm, tz_utc_breakdown));  // no daylight time: no log
        std::printf("%d ", mktime_try_dst(nullptr, tz_local_breakdown));
        std::printf("%d", mktime_try_dst(&tm, foreign_breakdown));
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "-1 24 -2147483648 -1 -1 -1 -1 -1");
    const std::string log = khu.read("log/tz_test.log");
    const std::string want[] = {
        "Bad or out-of-range,tmp=Sat Jan  1 00:00:00 2039",
        "Bad or out-of-range,tmp=Fri Dec 13 20:45:51 1901",
        "Bad or out-of-range,tmp=Sun ???  1 00:00:00 2147485547",  // as given
        "mktime_try_dst: no broken-down time",
        "mktime_try_dst: not a breakdown function of the time-zone module",
    };
    size_t from = 0;
    for (const std::string &w : want) {
        const size_t at = log.find(w, from);
        ASSERT_NE(at, std::string::npos) << w << "\n" << log;
        from = at + w.size();
    }
    int blocks = 0, utc = 0;
    for (size_t at = 0; (at = log.find("S T A R T", at)) != std::string::npos; ++at) ++blocks;
    for (size_t at = 0; (at = log.find("keyword: utc\n", at)) != std::string::npos; ++at) ++utc;
    EXPECT_EQ(blocks, 5) << log;
    EXPECT_EQ(utc, 5) << log;
}

TEST_F(TzTest, TimegmAndGmtime) {
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = 1;
    tm.tm_mday = 30;
    tm.tm_isdst = 1;
    EXPECT_EQ(al_timegm(&tm), utc_seconds(2024, 3, 1));
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_isdst, 0);

    // Every breakdown of a 32-bit value matches the C library, and timegm takes it back.
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        int v = i < 2 ? (i == 0 ? INT_MIN : INT_MAX) : static_cast<int>(rng());
        struct tm mine = *al_gmtime(&v);
        std::time_t tt = v;
        struct tm want;
        gmtime_r(&tt, &want);
        ASSERT_EQ(mine.tm_year, want.tm_year);
        ASSERT_EQ(mine.tm_yday, want.tm_yday);
        ASSERT_EQ(mine.tm_wday, want.tm_wday);
        ASSERT_EQ(mine.tm_mon * 100 + mine.tm_mday, want.tm_mon * 100 + want.tm_mday);
        ASSERT_EQ(mine.tm_hour * 3600 + mine.tm_min * 60 + mine.tm_sec,
                  want.tm_hour * 3600 + want.tm_min * 60 + want.tm_sec);
        ASSERT_EQ(al_timegm(&mine), v);
    }
}

// --- Choosing the zone ---------------------------------------------------------------------

TEST_F(TzTest, DefaultZoneResourceAndGmtFallback) {
    const int t = static_cast<int>(utc_seconds(2024, 7, 1, 12));
    // No name, no resource, no zone files: GMT without a file is offset 0 named GMT.
    EXPECT_EQ(al_localtime(&t)->tm_hour, 12);
    char buf[32];
    EXPECT_EQ(al_strftime(buf, sizeof buf, "%Z", al_localtime(&t)), 3);
    EXPECT_STREQ(buf, "GMT");

    // The zone file "localtime" is the default.
    zone("localtime", fixed_zone(5 * 3600, "FIVE"));
    tz_forget_rules();
    EXPECT_EQ(al_localtime(&t)->tm_hour, 17);
    EXPECT_STREQ(tz_abbreviation(0), "FIVE");

    // The resource names the zone when no name is set, and becomes the current name. A program
    // takes it from the installation's default resource file (or its override VORNTZ).
    zone("Test/Euro", euro_zone());
    khu.write("lib/defaults/all", "timezone: Test/Euro\n");
    for (bool from_environment : {false, true}) {
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            if (from_environment) {
                khu.write("lib/defaults/all", "timezone: Nowhere/Zone\n");
                setenv("VORNTZ", "Test/Euro", 1);
            }
            al_init("tz_test");
            al_load_default_resources();
            const int hour = al_localtime(&t)->tm_hour;
            char name[TZ_NAME_MAX + 1];
            vorn_timezone_get(name);
            std::printf("%d %s %s %s %d %d", hour, name, tz_abbreviation(0), tz_abbreviation(1),
                        tz_has_daylight(), tz_standard_offset_west());
        });
        EXPECT_EQ(r.out, "14 Test/Euro CET CEST 1 -3600") << from_environment << r.err;
    }

    // A name that is neither a file nor a rule silently gives GMT.
    vorn_timezone_set("Nowhere/Zone");
    EXPECT_EQ(al_localtime(&t)->tm_hour, 12);
    EXPECT_STREQ(tz_abbreviation(0), "GMT");
    // A zone file "GMT" is used for GMT when there is one.
    zone("GMT", fixed_zone(0, "UTCX"));
    tz_forget_rules();
    vorn_timezone_set("Nowhere/Else");
    EXPECT_EQ(al_strftime(buf, sizeof buf, "%Z", al_localtime(&t)), 4);
    EXPECT_STREQ(buf, "UTCX");
}

TEST_F(TzTest, NameLengthsAndReloading) {
    const int t = static_cast<int>(utc_seconds(2024, 1, 1, 12));
    char name[TZ_NAME_MAX + 1];
    vorn_timezone_set(std::string(60, 'A').c_str());
    vorn_timezone_get(name);
    EXPECT_EQ(std::string(name), std::string(50, 'A'));

    // A name of at most 50 characters is loaded once: a changed file is not read again.
    const std::string short_name = "Test/" + std::string(45, 's');
    zone(short_name, fixed_zone(3600, "ONE"));
    vorn_timezone_set(short_name.c_str());
    EXPECT_EQ(al_localtime(&t)->tm_hour, 13);
    zone(short_name, fixed_zone(2 * 3600, "TWO"));
    EXPECT_EQ(al_localtime(&t)->tm_hour, 13);

    // A longer name given to the zone code directly is loaded at every application.
    const std::string long_name = "Test/" + std::string(60, 'l');
    zone(long_name, fixed_zone(3600, "ONE"));
    al_tzset_name(long_name.c_str());
    struct tm out;
    EXPECT_EQ(tz_local_breakdown(&t, 0, &out)->tm_hour, 13);
    zone(long_name, fixed_zone(2 * 3600, "TWO"));
    al_tzset_name(long_name.c_str());
    EXPECT_EQ(tz_local_breakdown(&t, 0, &out)->tm_hour, 14);
    EXPECT_EQ(tz_local_breakdown(&t, 1800, &out)->tm_min, 30);
    EXPECT_EQ(tz_utc_breakdown(&t, -3600, &out)->tm_hour, 11);
}

TEST_F(TzTest, RuleStrings) {
    struct Valid {
        const char *name;
        int want;
    } names[] = {
        {"XST-1XDT,M3.5.0,M10.5.0/3", 1},
        {"EST5EDT,M3.2.0/2:00:00,M11.1.0", 1},
        {"<+03>-3", 1},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1},
        {"XST-1XDT-2,J60/1,300/23:30", 1},
        {"ABC", 0},      // no offset
        {"AB-1", 0},     // name too short
        {"ABC-1DE", 0},  // daylight name too short
        {"ABC168", 0},   // hours above 167
        {"ABC167", 1},
        {":ABC-1", 0},  // ':' names only files
        {"XST-1XDT,M13.1.0,M10.5.0", 0},
        {"XST-1XDT,M3.6.0,M10.5.0", 0},
        {"XST-1XDT,M3.5.7,M10.5.0", 0},
        {"XST-1XDT,J0,J365", 0},
        {"XST-1XDT,0,366", 0},
        {"XST-1XDT,M3.5.0", 0},
        {"XST-1XDT,M3.5.0,M10.5.0x", 0},
        {"XST-1XDT", 0},  // no dates and no "posixrules" file
        {"<+03-3", 0},
        {"", 0},
    };
    for (const Valid &v : names) EXPECT_EQ(tz_name_valid(v.name), v.want) << v.name;
    // The names and the abbreviations must fit the zone's character table.
    const std::string long_names = std::string(30, 'S') + "1" + std::string(20, 'D');
    EXPECT_EQ(tz_name_valid(long_names.c_str()), 0);

    vorn_timezone_set("XST-1XDT,M3.5.0,M10.5.0/3");
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 3, 31, 0, 59, 59)),
              utc_seconds(2024, 3, 31, 1, 59, 59));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 3, 31, 1)), utc_seconds(2024, 3, 31, 3));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 10, 27, 0, 59, 59)),
              utc_seconds(2024, 10, 27, 2, 59, 59));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 10, 27, 1)), utc_seconds(2024, 10, 27, 2));
    EXPECT_EQ(utc_to_local(utc_seconds(2100, 7, 1)), utc_seconds(2100, 7, 1, 2));
    EXPECT_EQ(utc_to_local(utc_seconds(1960, 7, 1)), utc_seconds(1960, 7, 1, 1))
        << "rules begin in 1970";
    EXPECT_STREQ(tz_abbreviation(1), "XDT");

    // A daylight name without dates takes the dates of the "posixrules" zone, moved to the
    // given offsets.
    zone("posixrules", euro_zone());
    EXPECT_EQ(tz_name_valid("XST-3XDT"), 1);
    vorn_timezone_set("XST-3XDT");
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 7, 1)), utc_seconds(2024, 7, 1, 4));
    // The change stays at 02:00 local standard time, which is now 23:00 UTC the day before.
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 3, 30, 23) - 1), utc_seconds(2024, 3, 31, 1, 59, 59));
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 3, 30, 23)), utc_seconds(2024, 3, 31, 3));
    EXPECT_EQ(utc_to_local(utc_seconds(2044, 7, 1)), utc_seconds(2044, 7, 1, 4));
}

TEST_F(TzTest, RuleStringsAgreeWithTheCLibrary) {
    const char *rules[] = {"XST-1XDT,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "<-03>3<-02>,M10.3.0/0,M2.3.0/0", "XST-10XDT-11,J60/1,300/23:30",
                           "<+0530>-5:30"};
    std::mt19937_64 rng(3);
    const int64_t lo = utc_seconds(1971, 1, 1), hi = utc_seconds(2099, 12, 31);
    for (const char *rule : rules) {
        vorn_timezone_set(rule);
        setenv("TZ", rule, 1);
        tzset();
        for (int i = 0; i < 4000; ++i) {
            const int64_t t = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo));
            std::time_t tt = t;
            struct tm want;
            localtime_r(&tt, &want);
            ASSERT_EQ(utc_to_local(t), t + want.tm_gmtoff) << rule << " at " << t;
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(TzTest, DamagedZoneFilesAreRejected) {
    // The counts of a header at 20 (UTC/local), 24 (standard/wall), 28 (leap), 32 (transitions),
    // 36 (types), 40 (characters); the data at 44: 12 transitions, 12 indexes, 2 types, 9 chars.
    // A version-1 file has one such block with 4-byte times; a later one is read through its
    // second block, with 8-byte times, after the first.
    for (char version : {'\0', '2'}) {
        const std::string good = euro_zone(version);
        const std::string v = version == '\0' ? "v1" : "v2";
        zone("Bad/" + v + "-good", good);
        ASSERT_EQ(tz_name_valid(("Bad/" + v + "-good").c_str()), 1);
        const size_t base = version == '\0' ? 0 : 44 + 12 * 5 + 2 * 6 + 9;
        const size_t timesize = version == '\0' ? 4 : 8;
        auto patched = [&](size_t at, const std::string &bytes) {
            std::string s = good;
            s.replace(base + at, bytes.size(), bytes);
            return s;
        };
        const size_t idx = 44 + 12 * timesize, types = idx + 12;
        struct Case {
            const char *name;
            std::string bytes;
        } cases[] = {
            {"leaps", patched(28, be(51, 4))},
            {"no-types", patched(36, be(0, 4))},
            {"many-types", patched(36, be(257, 4))},
            {"many-times", patched(32, be(version == '\0' ? 371 : 2001, 4))},
            {"many-chars", patched(40, be(51, 4))},
            {"std-count", patched(24, be(1, 4))},
            {"ut-count", patched(20, be(3, 4))},
            {"short", good.substr(0, base + types + 5)},
            {"header-only", good.substr(0, base + 30)},
            {"type-index", patched(idx + 3, std::string(1, '\x02'))},
            {"dst-flag", patched(types + 4, std::string(1, '\x02'))},
            {"abbr-index", patched(types + 5, std::string(1, '\x0a'))},
        };
        for (const Case &c : cases) {
            const std::string name = "Bad/" + v + "-" + c.name;
            zone(name, c.bytes);
            EXPECT_EQ(tz_name_valid(name.c_str()), 0) << name;
        }
    }
    // A later version whose first block announces more than the file holds, or that stops
    // after its first block, has no second block to read.
    std::string v2 = euro_zone('2');
    zone("Bad/v2-first-beyond", v2.substr(0, 32) + be(0x10000000, 4) + v2.substr(36));
    EXPECT_EQ(tz_name_valid("Bad/v2-first-beyond"), 0);
    zone("Bad/v2-first-only", v2.substr(0, 44 + 12 * 5 + 2 * 6 + 9));
    EXPECT_EQ(tz_name_valid("Bad/v2-first-only"), 0);
    std::string second_magic = v2;
    second_magic[44 + 12 * 5 + 2 * 6 + 9] = 'X';
    zone("Bad/v2-second-magic", second_magic);
    EXPECT_EQ(tz_name_valid("Bad/v2-second-magic"), 0);

    // The 64-bit block may hold more transitions than a version-1 file: here one a day.
    std::vector<int64_t> ats;
    std::vector<uint8_t> idx;
    for (int i = 0; i < 1000; ++i) {
        ats.push_back(utc_seconds(2024, 1, 1) + int64_t{i} * 86400);
        idx.push_back(static_cast<uint8_t>(i % 2));
    }
    zone("Test/Daily", zone_file(ats, idx, {{0, 0, "EVN"}, {3600, 1, "ODD"}}, ""));
    vorn_timezone_set("Test/Daily");
    EXPECT_EQ(utc_to_local(utc_seconds(2025, 1, 1, 12)), utc_seconds(2025, 1, 1, 12))
        << "day 366 is even";
    EXPECT_EQ(utc_to_local(utc_seconds(2025, 1, 2, 12)), utc_seconds(2025, 1, 2, 13));
    const std::string good = euro_zone();

    // A damaged file as the zone falls back to GMT.
    vorn_timezone_set("Bad/v2-dst-flag");
    EXPECT_EQ(utc_to_local(utc_seconds(2024, 7, 1)), utc_seconds(2024, 7, 1));

    // Names with '.' or an absolute path must be readable; a path too long is refused.
    zone("Bad/dotted.zone", good);
    EXPECT_EQ(tz_name_valid("Bad/dotted.zone"), 1);
    EXPECT_EQ(tz_name_valid(khu.at("lib/zoneinfo/Bad/v2-good").c_str()), 1);
    EXPECT_EQ(tz_name_valid(khu.at("lib/zoneinfo/Bad/missing").c_str()), 0);
    EXPECT_EQ(tz_name_valid((std::string(1100, 'x')).c_str()), 0);
}

TEST_F(TzTest, LeapSeconds) {
    // A version 1 file with one UTC type and two leap seconds, as the "right/" zones carry them.
    std::string f = "TZif" + std::string(16, '\0');
    for (uint32_t c : {0u, 0u, 2u, 0u, 1u, 4u}) f += be(c, 4);
    f += be(0, 4) + std::string(1, '\0') + std::string(1, '\0') + std::string("UTC\0", 4);
    f += be(78796800, 4) + be(1, 4) + be(94694401, 4) + be(2, 4);
    zone("right/UTC", f);
    vorn_timezone_set("right/UTC");
    struct Case {
        int t, mday, hour, min, sec;
    } cases[] = {
        {78796799, 30, 23, 59, 59},
        {78796800, 30, 23, 59, 60},  // the inserted second
        {78796801, 1, 0, 0, 0},
        {94694402, 1, 0, 0, 0},  // 1 January 1973 after the second leap second
    };
    for (const Case &c : cases) {
        struct tm tm = *al_localtime(&c.t);
        EXPECT_EQ(tm.tm_mday * 1000000 + tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec,
                  c.mday * 1000000 + c.hour * 10000 + c.min * 100 + c.sec)
            << c.t;
        tm.tm_isdst = -1;
        EXPECT_EQ(al_mktime(&tm), c.t);
    }
}

// --- Against the C library with the system's zone files -------------------------------------

TEST_F(TzTest, AgreesWithTheCLibraryInSystemZones) {
    const char *zones[] = {"Europe/Amsterdam", "America/New_York", "Australia/Sydney",
                           "Asia/Kolkata", "America/Sao_Paulo"};
    const std::string sys = "/usr/share/zoneinfo/";
    for (const char *z : zones)
        if (!std::filesystem::exists(sys + z)) GTEST_SKIP() << "no system zone files";
    std::mt19937_64 rng(5);
    // The years the 32-bit data of the files covers, then beyond 2038 through their footers.
    const int64_t lo = utc_seconds(1902, 1, 1), hi = utc_seconds(2037, 12, 31);
    const int64_t far = utc_seconds(2120, 1, 1);
    for (const char *z : zones) {
        std::filesystem::create_directories(
            std::filesystem::path(khu.at("lib/zoneinfo/" + std::string(z))).parent_path());
        std::filesystem::copy_file(sys + z, khu.at("lib/zoneinfo/" + std::string(z)));
        vorn_timezone_set(z);
        setenv("TZ", (":" + khu.at("lib/zoneinfo/" + std::string(z))).c_str(), 1);
        tzset();
        for (int i = 0; i < 20000; ++i) {
            const int64_t t =
                i % 10 == 9 ? hi + static_cast<int64_t>(rng() % static_cast<uint64_t>(far - hi))
                            : lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo));
            std::time_t tt = t;
            struct tm want;
            localtime_r(&tt, &want);
            const int64_t wall = t + want.tm_gmtoff;
            ASSERT_EQ(utc_to_local(t), wall) << z << " at " << t;
            if (t <= INT32_MAX) {
                const int v = static_cast<int>(t);
                struct tm *mine = al_localtime(&v);
                ASSERT_EQ(mine->tm_isdst, want.tm_isdst) << z << " at " << t;
                ASSERT_EQ(mine->tm_hour * 60 + mine->tm_min, want.tm_hour * 60 + want.tm_min);
            }
            // Back to UTC: the same instant, or the earlier one when the wall-clock time
            // happens twice.
            int ld, ls;
            day_seconds(wall, &ld, &ls);
            int ud = 0, us = 0;
            ASSERT_EQ(al_local_to_utc(&ud, &us, ld, ls), 0);
            const int64_t back = from_day_seconds(ud, us);
            if (back != t) {
                ASSERT_LT(back, t) << z << " at " << t;
                std::time_t bt = back;
                struct tm again;
                localtime_r(&bt, &again);
                ASSERT_EQ(back + again.tm_gmtoff, wall) << z << " at " << t;
            }
        }
    }
    // The spring gap and autumn overlap of a European zone from the system's data.
    vorn_timezone_set("Europe/Amsterdam");
    EXPECT_EQ(local_to_utc(2024, 3, 31, 2 * 3600 + 1800), utc_seconds(2024, 3, 31, 1, 30));
    EXPECT_EQ(local_to_utc(2024, 10, 27, 2 * 3600 + 1800), utc_seconds(2024, 10, 27, 0, 30));
    EXPECT_EQ(local_to_utc(2050, 10, 30, 2 * 3600 + 1800), utc_seconds(2050, 10, 30, 0, 30));
    unsetenv("TZ");
    tzset();
}

// A zone as the C library sees it, through TZ: the instants around which the offset in force
// changes, and the right answers at chosen instants.
struct ZoneProbes {
    std::string name;           // our zone name
    std::vector<int64_t> at;    // instants, in ascending order
    std::vector<int64_t> wall;  // local wall clock at each, as seconds since 1970
    std::vector<int> isdst;
    std::vector<int64_t> back;  // the earliest instant that shows the same wall clock
};

// Probes of a zone: one second before, at and after every change of offset or daylight flag from
// 1970 to 2040, and around every new year in UTC from 1999 to 2041 (where the spans of a yearly
// rule end), from the C library with TZ set to `tz`.
ZoneProbes probe_zone(const std::string &name, const std::string &tz) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
    // The wall clock shown at t (from the fields: with leap seconds it is not t + tm_gmtoff).
    auto shown = [](int64_t t, int *isdst, int64_t *gmtoff) {
        std::time_t tt = t;
        struct tm out;
        localtime_r(&tt, &out);
        *isdst = out.tm_isdst;
        *gmtoff = out.tm_gmtoff;
        return utc_seconds(out.tm_year + 1900, static_cast<unsigned>(out.tm_mon + 1),
                           static_cast<unsigned>(out.tm_mday), out.tm_hour, out.tm_min, out.tm_sec);
    };
    std::vector<int64_t> at;
    std::vector<int64_t> offsets;
    int dst0 = 0, dst1 = 0;
    int64_t off0 = 0, off1 = 0;
    int64_t prev = utc_seconds(1970, 1, 1);
    shown(prev, &dst0, &off0);
    offsets.push_back(off0);
    for (int64_t t = prev + 86400; t <= utc_seconds(2040, 12, 31); t += 86400) {
        shown(t, &dst1, &off1);
        if (off1 != off0 || dst1 != dst0) {
            int64_t lo = prev, hi = t;  // lo shows the old offset and flag, hi the new ones
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                int d;
                int64_t o;
                shown(mid, &d, &o);
                (o == off0 && d == dst0 ? lo : hi) = mid;
            }
            for (int64_t k : {hi - 1, hi, hi + 1}) at.push_back(k);
            offsets.push_back(off1);
        }
        prev = t, off0 = off1, dst0 = dst1;
    }
    for (int y = 1999; y <= 2041; ++y)
        for (int h = -15; h <= 15; ++h)
            for (int k : {-1, 0, 1}) at.push_back(utc_seconds(y, 1, 1) + h * 3600 + k);
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    ZoneProbes z{name, at, {}, {}, {}};
    for (int64_t t : at) {
        int isdst, d;
        int64_t o;
        const int64_t wall = shown(t, &isdst, &o);
        // An earlier instant shows the same wall clock only across a change of offset.
        int64_t back = t;
        for (int64_t from : offsets)
            for (int64_t to : offsets)
                if (from > to && shown(t - (from - to), &d, &o) == wall)
                    back = std::min(back, t - (from - to));
        z.wall.push_back(wall);
        z.isdst.push_back(isdst);
        z.back.push_back(back);
    }
    return z;
}

// The answers of the conversions must not depend on what was asked before: a remembered span of
// a zone's rules must not outlive a change of zone, nor answer for an instant outside it. The
// zones take turns at random, and one zone's probes are visited now in order, now at random.
TEST_F(TzTest, AnswersDoNotDependOnEarlierQuestions) {
    const char *files[] = {"Europe/Amsterdam", "America/New_York", "Australia/Lord_Howe",
                           "Asia/Kolkata", "right/Europe/Berlin"};
    const char *rules[] = {"XST-1XDT,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                           "<-03>3<-02>,M10.3.0/0,M2.3.0/0", "XST-10XDT-11,J60/1,300/23:30"};
    const std::string sys = "/usr/share/zoneinfo/";
    for (const char *z : files)
        if (!std::filesystem::exists(sys + z)) GTEST_SKIP() << "no system zone files";
    std::vector<ZoneProbes> zones;
    for (const char *z : files) {
        const std::string path = khu.at("lib/zoneinfo/" + std::string(z));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(sys + z, path);
        zones.push_back(probe_zone(z, ":" + path));
    }
    for (const char *r : rules) zones.push_back(probe_zone(r, r));
    unsetenv("TZ");
    tzset();

    std::mt19937 rng(11);
    size_t zi = 0, pi = 0;
    for (int step = 0; step < 60000; ++step) {
        if (rng() % 3 == 0) zi = rng() % zones.size();
        const ZoneProbes &z = zones[zi];
        pi = rng() % 2 == 0 ? (pi + 1) % z.at.size() : rng() % z.at.size();
        vorn_timezone_set(z.name.c_str());
        const int64_t t = z.at[pi];
        ASSERT_EQ(utc_to_local(t), z.wall[pi]) << z.name << " at " << t << ", step " << step;
        int ld, ls, ud = 0, us = 0;
        day_seconds(z.wall[pi], &ld, &ls);
        ASSERT_EQ(al_local_to_utc(&ud, &us, ld, ls), 0);
        ASSERT_EQ(from_day_seconds(ud, us), z.back[pi]) << z.name << " at " << t;
        if (t >= INT32_MIN && t <= INT32_MAX) {
            const int v = static_cast<int>(t);
            ASSERT_EQ(al_localtime(&v)->tm_isdst, z.isdst[pi]) << z.name << " at " << t;
        }
    }
}

// Rules loaded again under the same name are the new rules, also for an instant asked about
// just before.
TEST_F(TzTest, ReloadedRulesReplaceTheOldAnswers) {
    const int64_t summer = utc_seconds(2024, 7, 1, 12);
    zone("Test/Swap", euro_zone());
    vorn_timezone_set("Test/Swap");
    EXPECT_EQ(utc_to_local(summer), summer + 7200);
    zone("Test/Swap", fixed_zone(-5 * 3600, "FIV"));
    tz_forget_rules();
    EXPECT_EQ(utc_to_local(summer), summer - 5 * 3600);

    // Another zone applied by name in between: the current name's rules come back.
    zone("Test/Other", fixed_zone(3 * 3600, "THR"));
    al_tzset_name("Test/Other");
    EXPECT_EQ(utc_to_local(summer), summer - 5 * 3600);
}

// --- Zone files compiled by zic from zone sources ------------------------------------------

// Zone sources with the features that matter to a reader: local mean time before 1901, summer
// time before 1970 and none around it, rules carried on by the footer, summer time across the new
// year, a footer with negative and beyond-midnight times, saving that ended for good, negative
// saving (the daylight flag in winter), and an empty footer.
const char kZoneSources[] = R"(
Rule	CE	1916	only	-	Apr	30	23:00	1:00	S
Rule	CE	1916	only	-	Oct	 1	 1:00	0	-
Rule	CE	1917	1918	-	Apr	Mon>=15	 2:00s	1:00	S
Rule	CE	1917	1918	-	Sep	Mon>=15	 2:00s	0	-
Rule	EU	1977	1980	-	Apr	Sun>=1	 1:00u	1:00	S
Rule	EU	1977	only	-	Sep	lastSun	 1:00u	0	-
Rule	EU	1978	only	-	Oct	 1	 1:00u	0	-
Rule	EU	1979	1995	-	Sep	lastSun	 1:00u	0	-
Rule	EU	1981	max	-	Mar	lastSun	 1:00u	1:00	S
Rule	EU	1996	max	-	Oct	lastSun	 1:00u	0	-
Zone	Test/Euro	0:19:32	-	LMT	1892 May
			1:00	CE	CE%sT	1977
			1:00	EU	CE%sT

Zone	Test/Kolkata	5:53:28	-	LMT	1854 Jun 28
			5:53:20	-	HMT	1870
			5:21:10	-	MMT	1906 Jan  1
			5:30	-	IST	1941 Oct
			5:30	1:00	+0630	1942 May 15
			5:30	-	IST	1942 Sep
			5:30	1:00	+0630	1945 Oct 15
			5:30	-	IST

Rule	AU	1971	1985	-	Oct	lastSun	2:00s	1:00	D
Rule	AU	1972	only	-	Feb	27	2:00s	0	S
Rule	AU	1973	1989	-	Mar	Sun>=1	2:00s	0	S
Rule	AU	1986	2007	-	Oct	lastSun	2:00s	1:00	D
Rule	AU	1990	2007	-	Mar	lastSun	2:00s	0	S
Rule	AU	2008	max	-	Apr	Sun>=1	2:00s	0	S
Rule	AU	2008	max	-	Oct	Sun>=1	2:00s	1:00	D
Zone	Test/Sydney	10:04:52 -	LMT	1895 Feb
			10:00	AU	AE%sT

Rule	GL	1980	only	-	Apr	 6	 1:00u	1:00	-
Rule	GL	1980	1995	-	Sep	lastSun	 1:00u	0	-
Rule	GL	1981	max	-	Mar	lastSun	 1:00u	1:00	-
Rule	GL	1996	max	-	Oct	lastSun	 1:00u	0	-
Zone	Test/Nuuk	-3:26:56 -	LMT	1916 Jul 28
			-3:00	-	-03	1980 Apr  6  2:00
			-3:00	GL	-03/-02	2023 Mar 26  1:00u
			-2:00	-	-02	2023 Oct 29  1:00u
			-2:00	GL	-02/-01

Rule	BR	2008	2017	-	Oct	Sun>=15	0:00	1:00	-
Rule	BR	2008	2019	-	Feb	Sun>=15	0:00	0	-
Rule	BR	2018	only	-	Nov	Sun>=1	0:00	1:00	-
Zone	Test/SaoPaulo	-3:06:28 -	LMT	1914
			-3:00	BR	-03/-02

Rule	IE	1972	max	-	Mar	lastSun	1:00u	0	-
Rule	IE	1971	max	-	Oct	lastSun	1:00u	-1:00	-
Zone	Test/Dublin	-0:25:21 -	LMT	1880 Aug  2
			0:00	-	GMT	1971 Oct 31  1:00u
			1:00	IE	IST/GMT

Rule	PD	2000	2029	-	Apr	 1	2:00	1:00	D
Rule	PD	2000	2029	-	Oct	 1	2:00	0	S
Rule	PD	2030	max	-	Jan	 1	0:00	1:00	D
Rule	PD	2030	max	-	Dec	31	24:00	1:00	D
Zone	Test/NoFooter	-5:00	PD	X%sT
)";

const char kLeapSources[] =
    "Leap\t1972\tJun\t30\t23:59:60\t+\tS\n"
    "Leap\t1972\tDec\t31\t23:59:60\t+\tS\n"
    "Leap\t2016\tDec\t31\t23:59:60\t+\tS\n";

const char *const kZoneNames[] = {"Test/Euro",     "Test/Kolkata", "Test/Sydney",  "Test/Nuuk",
                                  "Test/SaoPaulo", "Test/Dublin",  "Test/NoFooter"};

// zic, the zone compiler of the C library (on Debian in the essential package libc-bin, under
// /usr/sbin, which a user's PATH may lack); "" when there is none.
std::string find_zic() {
    std::vector<std::string> dirs = {"/usr/sbin", "/sbin", "/usr/bin", "/usr/local/sbin"};
    if (const char *path = std::getenv("PATH")) {
        std::string p = path;
        for (size_t at = 0; at <= p.size();) {
            size_t end = p.find(':', at);
            if (end == std::string::npos) end = p.size();
            if (end > at) dirs.push_back(p.substr(at, end - at));
            at = end + 1;
        }
    }
    for (const std::string &d : dirs)
        if (access((d + "/zic").c_str(), X_OK) == 0) return d + "/zic";
    return "";
}

// Sets TZ for the C library for the life of the object.
struct CLibraryZone {
    explicit CLibraryZone(const std::string &tz) {
        setenv("TZ", tz.c_str(), 1);
        tzset();
    }
    ~CLibraryZone() {
        unsetenv("TZ");
        tzset();
    }
};

std::string fields(const struct tm &t) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d off %ld",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_wday, t.tm_yday, t.tm_isdst, static_cast<long>(t.tm_gmtoff));
    return buf;
}

class ZicZoneTest : public TzTest {
  protected:
    // Compiles the zone sources into lib/zoneinfo/<dir>/ of the root: `bloat` "slim" (the 32-bit
    // block empty, the footer carrying the rules) or "fat"; with leap seconds when asked.
    void compile(const std::string &dir, const char *bloat, bool leaps) {
        const std::string zic = find_zic();
        ASSERT_NE(zic, "") << "zic not found (Debian package libc-bin)";
        khu.write("src/zones", kZoneSources);
        khu.write("src/leaps", kLeapSources);
        std::vector<std::string> argv = {zic, "-b", bloat, "-d", khu.at("lib/zoneinfo/" + dir)};
        if (leaps) {
            argv.push_back("-L");
            argv.push_back(khu.at("src/leaps"));
        }
        argv.push_back(khu.at("src/zones"));
        zdbtest::ChildResult r = zdbtest::run_program(argv);
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    }

    // The times worth comparing in a zone: each change of offset or daylight flag the C library
    // sees between 1700 and 2300, with the seconds around it, and random times of that range.
    static std::vector<int64_t> probe_times() {
        std::vector<int64_t> times;
        const int64_t lo = utc_seconds(1700, 1, 1), hi = utc_seconds(2300, 1, 1);
        auto state = [](int64_t t) {
            std::time_t tt = t;
            struct tm r;
            localtime_r(&tt, &r);
            return r.tm_gmtoff * 2 + (r.tm_isdst > 0 ? 1 : 0);
        };
        int64_t prev = state(lo);
        for (int64_t day = lo; day < hi; day += 86400) {
            const int64_t next = state(day + 86400);
            if (next != prev) {
                int64_t a = day, b = day + 86400;  // state(a) == prev, state(b) != prev
                while (b - a > 1) {
                    const int64_t mid = a + (b - a) / 2;
                    (state(mid) == prev ? a : b) = mid;
                }
                for (int64_t d : {-7200, -3601, -3600, -1801, -1, 0, 1, 1800, 3599, 3600, 7200})
                    times.push_back(b + d);
            }
            prev = next;
        }
        // Around the leap seconds of the "right" variants (up to three corrections before them).
        for (int64_t at :
             {utc_seconds(1972, 7, 1), utc_seconds(1973, 1, 1), utc_seconds(2017, 1, 1)})
            for (int64_t d = -2; d <= 5; ++d) times.push_back(at + d);
        std::mt19937_64 rng(17);
        for (int i = 0; i < 5000; ++i)
            times.push_back(lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo)));
        return times;
    }

    // Every probe time broken down by the library agrees with the C library reading the same
    // file, and converts back to itself (or, in an overlap with one daylight flag, to the
    // earlier instant with the same wall-clock time).
    void agree_with_c_library(const std::string &name) {
        SCOPED_TRACE(name);
        vorn_timezone_set(name.c_str());
        CLibraryZone tz(":" + khu.at("lib/zoneinfo/" + name));
        const std::vector<int64_t> times = probe_times();
        ASSERT_GT(times.size(), 5000u);
        for (int64_t t : times) {
            std::time_t tt = t;
            struct tm want;
            ASSERT_NE(localtime_r(&tt, &want), nullptr);
            struct tm mine;
            tz_localtime64(t, &mine);
            ASSERT_EQ(fields(mine), fields(want)) << "at " << t;
            if (t >= INT32_MIN && t <= INT32_MAX) {
                const int v = static_cast<int>(t);
                ASSERT_EQ(fields(*al_localtime(&v)), fields(want)) << "at " << t;
            }
            struct tm back = want;
            int64_t bt = 0;
            ASSERT_EQ(tz_mktime64(&back, &bt), 0) << "at " << t;
            if (bt != t) {
                ASSERT_LT(bt, t) << fields(want);
                struct tm again;
                tz_localtime64(bt, &again);
                again.tm_gmtoff = want.tm_gmtoff;
                ASSERT_EQ(fields(again), fields(want)) << "at " << t;
            }
            if (t >= INT32_MIN && t <= INT32_MAX) {
                struct tm back32 = want;
                ASSERT_EQ(al_mktime(&back32), bt) << fields(want);
            }
        }
    }
};

TEST_F(ZicZoneTest, SlimAndFatFilesAgreeWithTheCLibrary) {
    for (const char *bloat : {"slim", "fat"}) {
        compile(bloat, bloat, false);
        for (const char *zone : kZoneNames) agree_with_c_library(std::string(bloat) + "/" + zone);
    }
}

TEST_F(ZicZoneTest, LeapSecondFilesAgreeWithTheCLibrary) {
    for (const char *bloat : {"slim", "fat"}) {
        const std::string dir = std::string("right-") + bloat;
        compile(dir, bloat, true);
        for (const char *zone : {"Test/Euro", "Test/Sydney", "Test/Kolkata"})
            agree_with_c_library(dir + "/" + zone);
    }
}

TEST_F(ZicZoneTest, SlimFilesAroundTheEpoch) {
    compile("slim", "slim", false);
    // No summer time in 1970 in central Europe; India is five and a half hours ahead.
    struct Case {
        const char *zone;
        int64_t utc, local;
        int isdst;
        const char *std_name, *dst_name;
    } cases[] = {
        {"slim/Test/Euro", utc_seconds(1970, 7, 1, 12), utc_seconds(1970, 7, 1, 13), 0, "CET",
         "CEST"},
        {"slim/Test/Euro", utc_seconds(1917, 7, 1, 12), utc_seconds(1917, 7, 1, 14), 1, "CET",
         "CEST"},
        {"slim/Test/Euro", utc_seconds(1850, 7, 1, 12), utc_seconds(1850, 7, 1, 12, 19, 32), 0,
         "CET", "CEST"},
        {"slim/Test/Kolkata", utc_seconds(1970, 7, 1, 12), utc_seconds(1970, 7, 1, 17, 30), 0,
         "IST", "+0630"},
        {"slim/Test/Kolkata", utc_seconds(2100, 1, 1), utc_seconds(2100, 1, 1, 5, 30), 0, "IST",
         "+0630"},
    };
    for (const Case &c : cases) {
        vorn_timezone_set(c.zone);
        struct tm mine;
        tz_localtime64(c.utc, &mine);
        EXPECT_EQ(mine.tm_isdst, c.isdst) << c.zone << " at " << c.utc;
        EXPECT_EQ(utc_to_local(c.utc), c.local) << c.zone << " at " << c.utc;
        EXPECT_STREQ(tz_abbreviation(0), c.std_name);
        EXPECT_STREQ(tz_abbreviation(1), c.dst_name);
    }
}

// --- Formatting ------------------------------------------------------------------------------

TEST_F(TzTest, StrftimeConversions) {
    vorn_timezone_set("XST-1XDT,M3.5.0,M10.5.0/3");
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_wday = 2;
    tm.tm_yday = 64;
    tm.tm_isdst = 0;
    struct Case {
        const char *format, *want;
    } cases[] = {
        {"%A %a %B %b %h", "Tuesday Tue March Mar Mar"},
        {"%C|%y|%Y|%G|%g|%V", "20|24|2024|2024|24|10"},
        {"%d|%e|%j|%m|%u|%w|%U|%W", "05| 5|065|03|2|2|09|10"},
        {"%H|%I|%k|%l|%M|%S|%p", "14|02|14| 2|07|09|PM"},
        {"%D|%R|%T|%r", "03/05/24|14:07|14:07:09|02:07:09 PM"},
        {"%c", "03/05/24 14:07:09"},
        {"%x|%X", "03/05/24|14:07:09"},
        {"%v", " 5-Mar-2024"},
        {"%+", "Tue Mar  5 14:07:09 XST 2024"},
        {"%Z %s", "XST 1709644029"},
        {"%n%t%%", "\n\t%"},
        {"%Ey %OH %q %", "24 14 q %"},
        {"plain", "plain"},
        {"", ""},
    };
    char buf[128];
    for (const Case &c : cases) {
        EXPECT_EQ(al_strftime(buf, sizeof buf, c.format, &tm),
                  static_cast<int>(std::strlen(c.want)))
            << c.format;
        EXPECT_STREQ(buf, c.want) << c.format;
    }
    EXPECT_EQ(al_strftime(buf, sizeof buf, nullptr, &tm), 17);
    EXPECT_STREQ(buf, "03/05/24 14:07:09");
    tm.tm_isdst = 1;
    al_strftime(buf, sizeof buf, "%Z", &tm);
    EXPECT_STREQ(buf, "XDT");
    tm.tm_isdst = -1;
    al_strftime(buf, sizeof buf, "%Z", &tm);
    EXPECT_STREQ(buf, "?");
    tm.tm_wday = 9;
    tm.tm_mon = -1;
    al_strftime(buf, sizeof buf, "%a %A %b %B", &tm);
    EXPECT_STREQ(buf, "? ? ? ?");
    EXPECT_STREQ(al_asctime(&tm), "??? ???  5 14:07:09 2024\n");
    tm.tm_wday = 2;
    tm.tm_mon = 2;
    EXPECT_STREQ(al_asctime(&tm), "Tue Mar  5 14:07:09 2024\n");
    const int t = 1709644029;
    EXPECT_STREQ(al_ctime(&t), "Tue Mar  5 14:07:09 2024\n");
}

TEST_F(TzTest, StrftimeAtTheSizeBoundary) {
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    for (int size : {0, 1, 9, 10, 11}) {
        std::vector<char> buf(static_cast<size_t>(size) + 1, 'x');  // room to see an overrun
        int n = al_strftime(buf.data(), size, "%Y-%m-%d", &tm);
        if (size <= 10) {
            EXPECT_EQ(n, 0) << size;
            if (size > 0) {
                EXPECT_EQ(buf[0], '\0');
            }
        } else {
            EXPECT_EQ(n, 10);
            EXPECT_STREQ(buf.data(), "2024-03-05");
        }
        EXPECT_EQ(buf[static_cast<size_t>(size)], 'x') << "written past size " << size;
    }
    char buf[8] = "x";
    EXPECT_EQ(al_strftime(nullptr, 8, "%Y", &tm), 0);
    EXPECT_EQ(al_strftime(buf, 8, "%Y", nullptr), 0);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(TzTest, StrftimeWeekNumbersAgreeWithTheCLibrary) {
    // Week-based conversions for every day of several decades, in the C locale.
    for (int64_t t = utc_seconds(1990, 1, 1); t < utc_seconds(2050, 1, 1); t += 86400) {
        std::time_t tt = t;
        struct tm g;
        gmtime_r(&tt, &g);
        char want[64], mine[64];
        const char *f = "%G %g %V %U %W %j %u %w %C %y";
        std::strftime(want, sizeof want, f, &g);
        al_strftime(mine, sizeof mine, f, &g);
        ASSERT_STREQ(mine, want);
    }
}

TEST(TzWarnings, TwoDigitYears) {
    struct Case {
        const char *format, *want;
    } cases[] = {
        {"%y", "\nstrftime format \"%y\" yields only two digits of years in all locales\n"},
        {"%x", "\nstrftime format \"%x\" yields only two digits of years in the current locale\n"},
        {nullptr, "\nNULL strftime format yields only two digits of years in the current locale\n"},
        {"%Y", ""},
    };
    for (const Case &c : cases) {
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            setenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS", "1", 1);
            struct tm tm {};
            char buf[64];
            al_strftime(buf, sizeof buf, c.format, &tm);
        });
        EXPECT_EQ(r.err, c.want);
    }
    // Without the variable nothing is written.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        unsetenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS");
        struct tm tm {};
        char buf[64];
        al_strftime(buf, sizeof buf, "%y", &tm);
    });
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

TEST(TzRuntimeLibrary, HandsOperationsToTheCLibrary) {
    // A process-wide switch: exercised in a child.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        setenv("TZ", "XST-1XDT,M3.5.0,M10.5.0/3", 1);
        vorn_timezone_set("Nowhere");  // the library's own rules would give GMT
        tz_use_runtime_library(1);
        const int winter = static_cast<int>(utc_seconds(2024, 1, 15, 12));
        const int summer = static_cast<int>(utc_seconds(2024, 7, 15, 12));
        if (al_localtime(&winter)->tm_hour != 13) std::_Exit(1);
        if (al_localtime(&summer)->tm_hour != 14) std::_Exit(2);
        char buf[16];
        if (al_strftime(buf, sizeof buf, "%Z", al_localtime(&summer)) != 3 ||
            std::strcmp(buf, "XDT") != 0)
            std::_Exit(3);
        int ld = 0, ls = 0;
        if (al_utc_to_local(&ld, &ls, date_to_num(2024, 7, 15), 12 * 3600) != 0 ||
            ld != date_to_num(2024, 7, 15) || ls != 14 * 3600)
            std::_Exit(4);
        if (al_utc_to_local(&ld, &ls, date_to_num(2024, 1, 15), 12 * 3600) != 0 || ls != 13 * 3600)
            std::_Exit(5);
        int ud = 0, us = 0;
        if (al_local_to_utc(&ud, &us, date_to_num(2024, 7, 15), 14 * 3600) != 0 || us != 12 * 3600)
            std::_Exit(6);
        struct tm tm {};
        tm.tm_year = 124;
        tm.tm_mon = 6;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        if (al_timegm(&tm) != summer) std::_Exit(7);
        tz_use_runtime_library(0);
        if (al_localtime(&summer)->tm_hour != 12) std::_Exit(8);  // back to GMT for "Nowhere"
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
