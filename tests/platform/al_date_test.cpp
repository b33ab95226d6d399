// Day numbers, date pictures, week numbers and UTC packing.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/al_date.h"
#include "platform/al_init.h"
#include "platform/al_tz.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_date.h"
#include "zdb_khu.h"

using namespace std::chrono;

namespace {

// The day number by the standard library's civil calendar, independent of ours.
int chrono_day_number(int y, unsigned m, unsigned d) {
    return static_cast<int>(sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count()) +
           AL_DATE_1970;
}

// A fixture with its own installation root and no zone chosen: local time is GMT.
class DateTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        unsetenv("VORNTZ");
        vorn_timezone_set("");
        tz_forget_rules();
    }
};

}  // namespace

TEST(DateNumbers, AgreeWithTheCivilCalendarForEveryDay) {
    // Every date of years 1..9999 against the standard library, and every day number back.
    int expected = 1;
    for (int y = 1; y <= 9999; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            const unsigned last =
                static_cast<unsigned>((year{y} / month{m} / std::chrono::last).day());
            for (unsigned d = 1; d <= last; ++d, ++expected) {
                int n = date_to_num(y, static_cast<int>(m), static_cast<int>(d));
                if (n != expected || n != chrono_day_number(y, m, d)) {
                    FAIL() << y << "-" << m << "-" << d << " gave " << n << ", want " << expected;
                }
                int yy = 0, mm = 0, dd = 0;
                if (num_to_date(n, &yy, &mm, &dd) != 0 || yy != y || mm != static_cast<int>(m) ||
                    dd != static_cast<int>(d)) {
                    FAIL() << "num_to_date(" << n << ") gave " << yy << "-" << mm << "-" << dd;
                }
            }
        }
    }
    EXPECT_EQ(expected - 1, AL_DATE_MAX);
}

TEST(DateNumbers, EdgesAndInvalidDates) {
    struct Case {
        int y, m, d, want;
    } cases[] = {
        {1, 1, 1, 1},
        {9999, 12, 31, AL_DATE_MAX},
        {1970, 1, 1, AL_DATE_1970},
        {1900, 2, 29, -1},
        {2000, 2, 29, 730179},
        {2100, 2, 29, -1},
        {2024, 2, 30, -1},
        {2024, 4, 31, -1},
        {2024, 1, 0, -1},
        {2024, 0, 1, -1},
        {2024, 13, 1, -1},
        {0, 12, 31, -1},
        {10000, 1, 1, -1},
        {-5, 1, 1, -1},
        {INT_MAX, 1, 1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(date_to_num(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;

    // 1 January 2024 is a Monday and follows 31 December 2023.
    const int jan1 = date_to_num(2024, 1, 1);
    EXPECT_EQ((jan1 - 1) % 7, 0);
    EXPECT_EQ(jan1, date_to_num(2023, 12, 31) + 1);

    for (int bad : {0, -1, AL_DATE_MAX + 1, INT_MIN}) {
        int y = 7, m = 7, d = 7;
        EXPECT_EQ(num_to_date(bad, &y, &m, &d), -1) << bad;
        EXPECT_EQ(y * 100 + m * 10 + d, 777) << "outputs must stay untouched";
    }
}

TEST(DateNumbers, ExportedConversionsRefuseAMissingOutput) {
    // Each output left out in turn: the failure value, and the other outputs untouched.
    for (int missing = 0; missing < 6; ++missing) {
        int v[6] = {7, 7, 7, 7, 7, 7};
        int *p[6];
        for (int i = 0; i < 6; ++i) p[i] = i == missing ? nullptr : &v[i];
        if (missing < 3) {
            EXPECT_EQ(num_to_date(1, p[0], p[1], p[2]), -1) << missing;
        }
        if (missing < 2) {
            EXPECT_EQ(al_local_to_utc(p[0], p[1], 1000, 0), 1) << missing;
            EXPECT_EQ(al_utc_to_local(p[0], p[1], 1000, 0), 1) << missing;
        }
        if (missing == 0) {
            EXPECT_EQ(al_pack_utc(2000, 1, 1, 0, 0, 0, nullptr), -1);
        }
        EXPECT_EQ(al_unpack_utc(0, p[0], p[1], p[2], p[3], p[4], p[5]), -1) << missing;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], 7) << missing;
    }
}

TEST(DateNumbers, RefuseEveryDateOutsideTheCalendar) {
    // Days -1..33 of months -1..14 of years -1..10001: a date of years 1..9999 that exists has
    // the civil calendar's number, every other one is refused; so are the smallest and largest
    // integers, whose unsigned forms wrap around, as days, months and years.
    for (int y = -1; y <= 10001; ++y) {
        if (date_to_num(y, INT_MIN, 1) != -1 || date_to_num(y, INT_MAX, 1) != -1)
            FAIL() << y << " accepts a month outside 1..12";
        for (int m = -1; m <= 14; ++m) {
            if (date_to_num(y, m, INT_MIN) != -1 || date_to_num(y, m, INT_MAX) != -1)
                FAIL() << y << "-" << m << " accepts a day outside 1..31";
            const bool known = y >= 1 && y <= 9999 && m >= 1 && m <= 12;
            const int last =
                known ? static_cast<int>(static_cast<unsigned>(
                            (year{y} / month{static_cast<unsigned>(m)} / std::chrono::last).day()))
                      : 0;
            for (int d = -1; d <= 33; ++d) {
                const int want =
                    d >= 1 && d <= last
                        ? chrono_day_number(y, static_cast<unsigned>(m), static_cast<unsigned>(d))
                        : -1;
                if (date_to_num(y, m, d) != want)
                    FAIL() << y << "-" << m << "-" << d << " gave " << date_to_num(y, m, d)
                           << ", want " << want;
            }
        }
    }
    for (int big : {INT_MIN, INT_MAX}) EXPECT_EQ(date_to_num(big, 1, 1), -1) << big;
}

TEST(DatePictures, Format) {
    const int d = date_to_num(2024, 3, 5);
    struct Case {
        const char *picture;
        int date;
        const char *want;
    } cases[] = {
        {"DD-MM-YYYY", d, "05-03-2024"}, {"DD-MM-YYYY", 0, "  -  -    "},
        {"DDMMYY", d, "050324"},         {"MMDDYYYY ", d, "03052024 "},
        {"YY/MM/DD", d, "24/03/05"},     {"DDMMYY", date_to_num(1, 1, 1), "010101"},
        {"YYYY", AL_DATE_MAX, "9999"},   {"D", d, "0"},
        {"DDMMY", d, "05032"},           {"", d, ""},
    };
    for (const Case &c : cases) {
        // Exactly as large as the picture asks, so a write past it is caught by the sanitizer.
        std::vector<char> out(std::strlen(c.picture) + 1, 'x');
        EXPECT_EQ(format_date_num(c.picture, c.date, out.data()),
                  static_cast<int>(std::strlen(c.picture)));
        EXPECT_STREQ(out.data(), c.want) << c.picture;
    }
    // Without a picture or a buffer nothing is written.
    char out[4] = "xyz";
    EXPECT_EQ(format_date_num(nullptr, d, out), -1);
    EXPECT_STREQ(out, "xyz");
    EXPECT_EQ(format_date_num("DD", d, nullptr), -1);
}

TEST_F(DateTest, ScanDateText) {
    struct Case {
        const char *picture, *text;
        int want;
    } cases[] = {
        {"DDMMYY", "050324", date_to_num(1924, 3, 5)},
        {"DDMMYYYY", "05032024", date_to_num(2024, 3, 5)},
        {"DDMMYYYY", "050324", date_to_num(1924, 3, 5)},  // six characters: the 1900s
        {"YYYYMMDD", "20240305", date_to_num(2024, 3, 5)},
        {"DD-MM-YYYY", "05032024", date_to_num(2024, 3, 5)},  // separators take no text
        {"DDMMYY", "", 0},
        {"DDMMYY", "0", 0},
        {"DDMMYY", "310224", -1},     // 31 February
        {"DDMMYY", "050x24", -1},     // not a digit
        {"DDMMYY", "05 324", -1},     // not a digit
        {"DDMMYY", "05032", -1},      // half a year
        {"DDMMYYYY", "0503202", -1},  // the second half of the year is short
        {"DDMMYYYY", "050320x4", -1},
        {"DDMMYY", "000124", -1},  // day 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(scan_date_text(c.picture, c.text), c.want) << c.picture << " " << c.text;
    EXPECT_EQ(scan_date_text("DDMMYY", nullptr), -1);

    // Elements for which the text has ended come from today (GMT here), read between two
    // readings of the library's clock; asked again when a midnight passed meanwhile.
    for (;;) {
        const std::time_t before = static_cast<std::time_t>(al_current_seconds());
        const int scanned = scan_date_text("DDMMYY", "05");
        const int today = date_num_today(), today_utc = date_num_today_utc();
        const std::time_t after = static_cast<std::time_t>(al_current_seconds());
        struct tm g, h;
        gmtime_r(&before, &g);
        gmtime_r(&after, &h);
        if (g.tm_mday != h.tm_mday) continue;
        EXPECT_EQ(scanned, date_to_num(g.tm_year + 1900, g.tm_mon + 1, 5));
        EXPECT_EQ(today, date_to_num(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday));
        EXPECT_EQ(today_utc, today);
        break;
    }
}

TEST_F(DateTest, TodayIsTheDateOfTheZoneAndOfUtc) {
    // Fourteen hours east of UTC and twelve hours west, the local date differs from the UTC date
    // at every moment in one of the two zones.
    auto day_of = [](std::time_t t, int east) {
        const long long s = static_cast<long long>(t) + east;
        return static_cast<int>((s >= 0 ? s / 86400 : -((-s + 86399) / 86400)) + AL_DATE_1970);
    };
    const struct {
        const char *zone;
        int east;
    } zones[] = {{"XST-14", 14 * 3600}, {"YST12", -12 * 3600}};
    for (const auto &z : zones) {
        vorn_timezone_set(z.zone);
        for (;;) {
            // Between two readings of the library's own clock (time(2) follows a coarser one
            // that can still show the last second when the library already shows the next).
            const auto before = static_cast<std::time_t>(al_current_seconds());
            const int local = date_num_today(), utc = date_num_today_utc();
            const auto after = static_cast<std::time_t>(al_current_seconds());
            // Ask again when a midnight passed meanwhile.
            if (day_of(before, z.east) != day_of(after, z.east) ||
                day_of(before, 0) != day_of(after, 0))
                continue;
            EXPECT_EQ(local, day_of(before, z.east)) << z.zone;
            EXPECT_EQ(utc, day_of(before, 0)) << z.zone;
            break;
        }
    }
}

TEST_F(DateTest, PackAndUnpackUtc) {
    int t = 12345;
    EXPECT_EQ(al_pack_utc(1969, 12, 31, 23, 59, 59, &t), -1);
    EXPECT_EQ(t, 12345);
    EXPECT_EQ(al_pack_utc(2039, 1, 1, 0, 0, 0, &t), -1);
    EXPECT_EQ(t, 12345);
    struct Bad {
        int mo, d, h, mi, s;
    } bad[] = {{0, 1, 0, 0, 0},  {13, 1, 0, 0, 0}, {1, 0, 0, 0, 0},  {1, 32, 0, 0, 0},
               {1, 1, 24, 0, 0}, {1, 1, -1, 0, 0}, {1, 1, 0, 60, 0}, {1, 1, 0, 0, 62}};
    for (const Bad &b : bad) {
        EXPECT_EQ(al_pack_utc(2000, b.mo, b.d, b.h, b.mi, b.s, &t), -1);
        EXPECT_EQ(t, 12345);
    }

    struct Good {
        int y, mo, d, h, mi, s;
        long long want;
    } good[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2021, 2, 31, 0, 0, 0, 1614729600},  // runs into 3 March 2021
        {2038, 1, 19, 3, 14, 7, INT_MAX},
        {2000, 2, 29, 12, 0, 61, 951825661},  // second 61 runs into the next minute
    };
    for (const Good &g : good) {
        EXPECT_EQ(al_pack_utc(g.y, g.mo, g.d, g.h, g.mi, g.s, &t), 0);
        EXPECT_EQ(t, g.want);
    }
    // Past the last 32-bit second: reported, never wrapped.
    EXPECT_EQ(al_pack_utc(2038, 1, 19, 3, 14, 8, &t), -1);
    EXPECT_EQ(t, -1);
    EXPECT_EQ(al_pack_utc(2038, 12, 31, 0, 0, 0, &t), -1);

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(al_unpack_utc(-1, &y, &mo, &d, &h, &mi, &s), -1);
    EXPECT_EQ(y, 0);
    // Round trips over the whole range of non-negative time values against the C library.
    std::srand(7);
    for (int i = 0; i < 20000; ++i) {
        int v = i == 0 ? INT_MAX : (std::rand() & 0x7fffffff);
        ASSERT_EQ(al_unpack_utc(v, &y, &mo, &d, &h, &mi, &s), 0);
        std::time_t tt = v;
        struct tm g;
        gmtime_r(&tt, &g);
        ASSERT_EQ(y, g.tm_year + 1900);
        ASSERT_EQ(mo, g.tm_mon + 1);
        ASSERT_EQ(d, g.tm_mday);
        ASSERT_EQ(h * 3600 + mi * 60 + s, g.tm_hour * 3600 + g.tm_min * 60 + g.tm_sec);
        int back = 0;
        ASSERT_EQ(al_pack_utc(y, mo, d, h, mi, s, &back), 0);
        ASSERT_EQ(back, v);
    }
}

TEST(Weeks, YearFacts) {
    EXPECT_EQ(weeks_in_year(2015), 53);
    EXPECT_EQ(weeks_in_year(2020), 53);
    EXPECT_EQ(weeks_in_year(2021), 52);
    EXPECT_EQ(weeks_in_year(0), -1);
    EXPECT_EQ(week_one_end_day(2021), 10);
    EXPECT_EQ(week_one_end_day(2015), 4);
    EXPECT_EQ(week_one_end_day(0), -1);

    // 1 January 2021, a Friday: weekday 6 counted from Sunday, week 53 of 2020.
    char text[7] = "";
    int wd = 0, yday = 0, wk = 0, wy = 0;
    ASSERT_EQ(date_week_info(date_to_num(2021, 1, 1), text, &wd, &yday, &wk, &wy), 0);
    EXPECT_EQ(wd, 6);
    EXPECT_EQ(yday, 1);
    EXPECT_EQ(wk, 53);
    EXPECT_EQ(wy, 2020);
    EXPECT_STREQ(text, "100121");
    ASSERT_EQ(date_week_info(date_to_num(2021, 1, 1), nullptr, &wd, &yday, &wk, nullptr), 0);
    EXPECT_EQ(wk, 0) << "without a week year there is no move into the previous year";
    EXPECT_EQ(date_week_info(0, text, &wd, &yday, &wk, &wy), -1);

    // 31 December 2024 is a Tuesday: its week is week 1 of 2025.
    ASSERT_EQ(date_week_info(date_to_num(2024, 12, 31), nullptr, &wd, &yday, &wk, &wy), 0);
    EXPECT_EQ(wk, 1);
    EXPECT_EQ(wy, 2025);
    EXPECT_EQ(yday, 366);
}

TEST(Weeks, IsoWeeksAgreeWithTheCLibraryAndRoundTrip) {
    // With the initial settings, weeks are ISO 8601 weeks (checked against strftime %G %V) and
    // weekdays count from Sunday; date_of_week_day takes every day back.
    for (int n = date_to_num(1990, 1, 1); n <= date_to_num(2040, 12, 31); ++n) {
        int wd, yday, wk, wy;
        ASSERT_EQ(date_week_info(n, nullptr, &wd, &yday, &wk, &wy), 0);
        std::time_t t = static_cast<std::time_t>(n - AL_DATE_1970) * 86400;
        struct tm g;
        gmtime_r(&t, &g);
        char iso[32];
        std::strftime(iso, sizeof iso, "%G %V", &g);
        char mine[32];
        std::snprintf(mine, sizeof mine, "%d %02d", wy, wk);
        ASSERT_STREQ(mine, iso) << "day " << n;
        ASSERT_EQ(wd, g.tm_wday + 1);
        ASSERT_EQ(yday, g.tm_yday + 1);
        ASSERT_EQ(date_of_week_day(wd, wk, wy), n);
    }
    EXPECT_EQ(date_of_week_day(2, 1, 2021), date_to_num(2021, 1, 4));
    EXPECT_EQ(date_of_week_day(7, 60, 9999), AL_DATE_MAX);
    EXPECT_EQ(date_of_week_day(1, INT_MAX, INT_MAX), AL_DATE_MAX);
    for (auto args : {std::vector<int>{0, 1, 2021}, {8, 1, 2021}, {1, 0, 2021}, {1, 1, 0}})
        EXPECT_EQ(date_of_week_day(args[0], args[1], args[2]), -1);
    char out[7];
    EXPECT_EQ(format_week_day_date(out, 2, 1, 2021), 6);
    EXPECT_STREQ(out, "040121");
}

TEST(Weeks, EveryFirstWeekdayAgreesWithWeeksCountedFromTheirStartDay) {
    // With each first weekday, a week runs from its start day to the day before it a week later
    // and is the ISO week (strftime %G %V) of the Monday it holds; weekdays count from the first
    // weekday. date_of_week_day takes every day back, and a day of week 1 of year 1 that falls
    // before 1 January of year 1 does not exist. Days of 1990..2040 and of the calendar's first
    // and last months, whose weeks may belong to year 10000. The settings are process-wide: in a
    // child.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        auto mod7 = [](int v) { return ((v % 7) + 7) % 7; };
        std::vector<int> days;
        for (int n = 1; n <= 31; ++n) days.push_back(n);
        for (int n = date_to_num(1990, 1, 1); n <= date_to_num(2040, 12, 31); ++n)
            days.push_back(n);
        for (int n = date_to_num(9999, 12, 1); n <= AL_DATE_MAX; ++n) days.push_back(n);
        for (int first = 0; first <= 6; ++first) {
            set_first_week_day(first);
            const int start = get_week_start_day();  // 1 Monday .. 7 Sunday
            for (int n : days) {
                const int dow = (n - 1) % 7;  // 0 Monday .. 6 Sunday
                const int week_first = n - mod7(dow - (start - 1));
                const int monday = week_first + mod7(1 - start);
                std::time_t t = static_cast<std::time_t>(monday - AL_DATE_1970) * 86400;
                struct tm g;
                gmtime_r(&t, &g);
                char iso[32], mine[32];
                std::strftime(iso, sizeof iso, "%G %V", &g);
                int wd, yday, wk, wy;
                if (date_week_info(n, nullptr, &wd, &yday, &wk, &wy) != 0) std::_Exit(1);
                std::snprintf(mine, sizeof mine, "%d %02d", wy, wk);
                if (std::strcmp(mine, iso) != 0 || wd != mod7(dow - first) + 1 ||
                    date_of_week_day(wd, wk, wy) != n) {
                    std::printf("first %d day %d: %s weekday %d, want %s weekday %d\n", first, n,
                                mine, wd, iso, mod7(dow - first) + 1);
                    std::fflush(stdout);
                    std::_Exit(2);
                }
            }
            // Week 1 of year 1 holds Monday 1 January (day 1); its start day may lie before.
            const int week_first = 1 - mod7(-(start - 1));
            for (int wd = 1; wd <= 7; ++wd) {
                int day = week_first;
                while (mod7(day - 1 - first) + 1 != wd) ++day;
                const int want = day >= 1 ? day : -1;
                if (date_of_week_day(wd, 1, 1) != want) {
                    std::printf("first %d: weekday %d of week 1 of year 1 gave %d, want %d\n",
                                first, wd, date_of_week_day(wd, 1, 1), want);
                    std::fflush(stdout);
                    std::_Exit(3);
                }
            }
        }
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(Weeks, SixDigitDates) {
    char out[7] = "";
    int wd = -1, wk = -1, yday = -1;
    EXPECT_EQ(date_week_info_ddmmyy("010121", out, &wd, &wk, &yday), 0);
    EXPECT_EQ(wd, 6);
    EXPECT_EQ(wk, 0);
    EXPECT_EQ(yday, 1);
    EXPECT_STREQ(out, "100121");
    EXPECT_EQ(date_week_info_ddmmyy("311279", out, &wd, &wk, &yday), 0);  // 2079
    EXPECT_EQ(yday, 365);
    EXPECT_EQ(date_week_info_ddmmyy("290280", out, &wd, &wk, &yday), 0);  // 1980 was leap
    for (const char *bad : {"300221", "011321", "ab", "", static_cast<const char *>(nullptr)}) {
        wd = wk = yday = -1;
        EXPECT_EQ(date_week_info_ddmmyy(bad, nullptr, &wd, &wk, &yday), -1) << bad;
        EXPECT_EQ(wd + wk + yday, 0) << bad;
    }
}

// A missing output of the week operations is refused with -1, for valid and invalid dates alike;
// the outputs given are left as they were.
TEST(Weeks, NullOutputsAreRefused) {
    const int date = date_to_num(2021, 1, 1);
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        int v[3] = {-1, -1, -1};
        int *p[3] = {&v[0], &v[1], &v[2]};
        p[missing] = nullptr;
        int wy = -1;
        EXPECT_EQ(date_week_info(date, nullptr, p[0], p[1], p[2], &wy), -1);
        EXPECT_EQ(date_week_info(0, nullptr, p[0], p[1], p[2], nullptr), -1);
        EXPECT_EQ(date_week_info_ddmmyy("010121", nullptr, p[0], p[1], p[2]), -1);
        EXPECT_EQ(date_week_info_ddmmyy("300221", nullptr, p[0], p[1], p[2]), -1);
        EXPECT_EQ(v[0] & v[1] & v[2] & wy, -1);
    }
}

TEST(Weeks, WeeksStartingOnSunday) {
    // The settings are process-wide: change them in a child.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        set_first_week_day(6);  // Sunday is weekday 1 and begins the week
        if (get_week_start_day() != 7) std::_Exit(1);
        int wd, yday, wk, wy;
        // Saturday 2 January 2021 is still in week 53 of 2020; Sunday 3 January begins week 1.
        date_week_info(date_to_num(2021, 1, 2), nullptr, &wd, &yday, &wk, &wy);
        if (wk != 53 || wy != 2020 || wd != 7) std::_Exit(2);
        date_week_info(date_to_num(2021, 1, 3), nullptr, &wd, &yday, &wk, &wy);
        if (wk != 1 || wy != 2021 || wd != 1) std::_Exit(3);
        if (date_of_week_day(1, 1, 2021) != date_to_num(2021, 1, 3)) std::_Exit(4);
        if (date_of_week_day(7, 1, 2021) != date_to_num(2021, 1, 9)) std::_Exit(5);
        date_week_info(date_to_num(2021, 1, 3), nullptr, &wd, &yday, &wk, nullptr);
        if (wk != 1) std::_Exit(6);
        set_first_week_day(0);  // Monday first, ISO weeks
        date_week_info(date_to_num(2021, 1, 3), nullptr, &wd, &yday, &wk, &wy);
        if (wk != 53 || wy != 2020 || wd != 7) std::_Exit(7);
        set_first_week_day(9);  // ignored
        if (get_first_week_day() != 0 || get_week_start_day() != 1) std::_Exit(8);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}
