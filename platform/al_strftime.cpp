// Formatting broken-down times in the POSIX locale.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/al_tz.h"

namespace {

// Formats a broken-down time into a caller's buffer with English names in fixed POSIX layouts.
// al_strftime sets up the time zone first, then either hands the whole job to the C library's
// strftime or runs fmt, which walks the format and appends to one bounded Out. Composite
// conversions call fmt again on a fixed string with the same Out, so position and overflow carry
// through the nesting. Alongside the text, fmt raises a Warn level for two-digit years, which can
// end up as a message on stderr.
const char *const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char *const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

// How far a format yields only two digits of a year.
enum Warn { kInNone, kInSome, kInThis, kInAll };

// Bounded writer that keeps counting after the buffer is full, so overflow is judged once, in
// finish, and callers need no checks of their own.
class Out {
  public:
    Out(char *buf, int size) : buf_(buf), size_(size) {}
    void add(const char *s) {
        while (*s != '\0') put(*s++);
    }
    void put(char c) {
        // Characters past the end are dropped but still counted, which is how finish learns that
        // the text did not fit.
        if (pos_ < size_) buf_[pos_] = c;
        ++pos_;
    }
    // printf into the output; at most 63 characters per item.
    void num(const char *fmt, long long v) {
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, fmt, v);
        add(tmp);
    }
    int finish() {
        // The terminator needs a place too: with size 3, "ab" gives 2, while "abc" reaches
        // position 3, empties the buffer and gives 0.
        if (pos_ >= size_) {
            if (size_ > 0) buf_[0] = '\0';
            return 0;
        }
        buf_[pos_] = '\0';
        return pos_;
    }

  private:
    char *buf_;
    int size_;
    // Characters produced so far, including dropped ones, so it may exceed size_.
    int pos_ = 0;
};

bool leap(long long y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Remainder in 0 to 6 for negative values as well, since the C++ operator takes the sign of the
// dividend: -1 gives 6.
int mod7(long long v) {
    return static_cast<int>(((v % 7) + 7) % 7);
}

// ISO 8601 week number and the year it belongs to.
void iso_week(const struct tm *t, long long *iso_year, int *week) {
    long long year = t->tm_year + 1900LL;
    long long yday = t->tm_yday;
    const int wday = mod7(t->tm_wday);
    for (int guard = 0; guard < 3; ++guard) {
        const int len = leap(year) ? 366 : 365;
        // Day of the year (0-based) of the Monday that begins week 1, from -3 to 3.
        const long long bot = mod7(yday + 11 - wday) - 3;
        // Becomes the day, counted from this year's January 1, of the Monday that begins week 1 of
        // the next year. For 2020 bot is -2 and len 366: -2 - 2 = -4 wraps to 3, and 3 + 366 =
        // 369, which is January 4, 2021.
        long long top = bot - len % 7;
        if (top < -3) top += 7;
        top += len;
        if (yday >= top) {
            *iso_year = year + 1;
            *week = 1;
            return;
        }
        if (yday >= bot) {
            *iso_year = year;
            *week = static_cast<int>(1 + (yday - bot) / 7);
            return;
        }
        // The date lies before week 1, so it is counted again as a day of the previous year.
        // Friday, January 1, 2021 has yday 0 and bot 3; in 2020 it becomes day 366 with bot -2,
        // giving week 1 + 368 / 7 = 53.
        --year;
        yday += leap(year) ? 366 : 365;
    }
    *iso_year = year;
    *week = 1;
}

// The double remainder keeps the result in 0 to 99 for negative years too: -1 gives 99.
void two_digit_year(Out &out, long long y) {
    out.num("%02lld", ((y % 100) + 100) % 100);
}

void fmt(const char *format, const struct tm *t, Out &out, Warn *warn) {
    // The name tables are indexed only after these range checks; a field out of range prints "?"
    // instead.
    const bool wday_ok = t->tm_wday >= 0 && t->tm_wday < 7;
    const bool mon_ok = t->tm_mon >= 0 && t->tm_mon < 12;
    const long long year = t->tm_year + 1900LL;
    for (; *format != '\0'; ++format) {
        if (*format != '%') {
            out.put(*format);
            continue;
        }
    again:
        switch (*++format) {
            case '\0':
                // Steps back so that the loop's own increment lands on the terminator again rather
                // than beyond it.
                --format;  // a lone '%' at the end is copied
                out.put('%');
                break;
            case 'E':
            case 'O':
                goto again;  // modifiers of alternative representations: ignored
            case 'A':
                out.add(wday_ok ? kWeekdays[t->tm_wday] : "?");
                break;
            case 'a':
                if (wday_ok) {
                    out.put(kWeekdays[t->tm_wday][0]);
                    out.put(kWeekdays[t->tm_wday][1]);
                    out.put(kWeekdays[t->tm_wday][2]);
                } else {
                    out.add("?");
                }
                break;
            case 'B':
                out.add(mon_ok ? kMonths[t->tm_mon] : "?");
                break;
            case 'b':
            case 'h':
                if (mon_ok) {
                    out.put(kMonths[t->tm_mon][0]);
                    out.put(kMonths[t->tm_mon][1]);
                    out.put(kMonths[t->tm_mon][2]);
                } else {
                    out.add("?");
                }
                break;
            case 'C':
                out.num("%02lld", year / 100);
                break;
            case 'c': {
                // The nested call reports into its own level, because the two-digit year here
                // comes from the locale's layout and not from the caller's format. The %y inside
                // raises w2 to kInAll, which is lowered to kInThis, and *warn is only ever raised,
                // so an earlier kInAll stays.
                Warn w2 = kInSome;
                fmt("%D %X", t, out, &w2);
                if (w2 == kInAll) w2 = kInThis;
                if (w2 > *warn) *warn = w2;
                break;
            }
            case 'D':
                fmt("%m/%d/%y", t, out, warn);
                break;
            case 'd':
                out.num("%02lld", t->tm_mday);
                break;
            case 'e':
                out.num("%2lld", t->tm_mday);
                break;
            case 'G':
            case 'g':
            case 'V': {
                long long iy;
                int w;
                // The ISO year can differ from the calendar year: for January 1, 2021, %G gives
                // 2020 and %g gives 20, while %Y gives 2021.
                iso_week(t, &iy, &w);
                if (*format == 'V') {
                    out.num("%02lld", w);
                } else if (*format == 'G') {
                    out.num("%lld", iy);
                } else {
                    *warn = kInAll;
                    two_digit_year(out, iy);
                }
                break;
            }
            case 'H':
                out.num("%02lld", t->tm_hour);
                break;
            case 'I':
                // Hours 0 and 12 both print as 12, and 13 prints as 01.
                out.num("%02lld", (t->tm_hour % 12) != 0 ? t->tm_hour % 12 : 12);
                break;
            case 'j':
                out.num("%03lld", t->tm_yday + 1LL);
                break;
            case 'k':
                out.num("%2lld", t->tm_hour);
                break;
            case 'l':
                out.num("%2lld", (t->tm_hour % 12) != 0 ? t->tm_hour % 12 : 12);
                break;
            case 'M':
                out.num("%02lld", t->tm_min);
                break;
            case 'm':
                out.num("%02lld", t->tm_mon + 1LL);
                break;
            case 'n':
                out.put('\n');
                break;
            case 'p':
                out.add(t->tm_hour >= 12 ? "PM" : "AM");
                break;
            case 'R':
                fmt("%H:%M", t, out, warn);
                break;
            case 'r':
                fmt("%I:%M:%S %p", t, out, warn);
                break;
            case 'S':
                out.num("%02lld", t->tm_sec);
                break;
            case 's': {
                // The conversion gets a copy because it takes a modifiable struct and t is const;
                // when it fails, nothing is printed.
                struct tm copy = *t;
                int64_t secs = 0;
                if (tz_mktime64(&copy, &secs) == 0) out.num("%lld", static_cast<long long>(secs));
                break;
            }
            case 'T':
                fmt("%H:%M:%S", t, out, warn);
                break;
            case 't':
                out.put('\t');
                break;
            case 'U':
                // Weeks begin on Sunday, and days before the first Sunday are week 0. If January 1
                // is a Monday, (0 + 7 - 1) / 7 is 0, and Sunday the 7th gives (6 + 7 - 0) / 7 = 1.
                out.num("%02lld", (t->tm_yday + 7LL - mod7(t->tm_wday)) / 7);
                break;
            case 'u':
                out.num("%lld", t->tm_wday == 0 ? 7 : t->tm_wday);
                break;
            case 'W':
                // As %U with weeks beginning on Monday: adding 6 turns the weekday into days since
                // Monday, so Sunday counts as 6.
                out.num("%02lld", (t->tm_yday + 7LL - mod7(t->tm_wday + 6LL)) / 7);
                break;
            case 'w':
                out.num("%lld", t->tm_wday);
                break;
            case 'v':
                fmt("%e-%b-%Y", t, out, warn);
                break;
            case 'X':
                fmt("%H:%M:%S", t, out, warn);
                break;
            case 'x': {
                Warn w2 = kInSome;
                fmt("%m/%d/%y", t, out, &w2);
                if (w2 == kInAll) w2 = kInThis;
                if (w2 > *warn) *warn = w2;
                break;
            }
            case 'Y':
                out.num("%lld", year);
                break;
            case 'y':
                *warn = kInAll;
                two_digit_year(out, year);
                break;
            case 'Z':
                // A negative tm_isdst means that daylight saving is unknown, so neither
                // abbreviation is chosen.
                out.add(t->tm_isdst == 0  ? tz_abbreviation(0)
                        : t->tm_isdst > 0 ? tz_abbreviation(1)
                                          : "?");
                break;
            case '+':
                fmt("%a %b %e %H:%M:%S %Z %Y", t, out, warn);
                break;
            default:  // '%' and unknown conversions: the character itself
                out.put(*format);
                break;
        }
    }
}

}  // namespace

// Returns the length without the terminator, or 0 with an empty string when the text does not fit.
// An empty result also gives 0, so callers cannot tell the two apart. A null format means "%c".
extern "C" int al_strftime(char *buf, int size, const char *format, const struct tm *tm) {
    if (buf == nullptr || size <= 0) return 0;
    if (tm == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    al_tzset();
    if (tz_runtime_library_in_use()) {
        size_t n =
            std::strftime(buf, static_cast<size_t>(size), format != nullptr ? format : "%c", tm);
        // The standard leaves the buffer contents unspecified when strftime returns 0, so it is
        // emptied to match the other path.
        if (n == 0) buf[0] = '\0';
        return static_cast<int>(n);
    }
    Warn warn = kInNone;
    Out out(buf, size);
    fmt(format != nullptr ? format : "%c", tm, out, &warn);
    // The variable only has to exist, whatever its value. The message goes to stderr and leaves
    // the formatted text unchanged; the C library path above returns before this check.
    if (warn != kInNone && std::getenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS") != nullptr) {
        std::fprintf(stderr, "\n");
        if (format == nullptr)
            std::fprintf(stderr, "NULL strftime format ");
        else
            std::fprintf(stderr, "strftime format \"%s\" ", format);
        std::fprintf(stderr, "yields only two digits of years in ");
        std::fprintf(stderr, "%s\n",
                     warn == kInSome   ? "some locales"
                     : warn == kInThis ? "the current locale"
                                       : "all locales");
    }
    return out.finish();
}
