// Day numbers and local/UTC conversion beside the standard and C library equivalents.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "bench/bench_support.h"
#include "platform/al_date.h"
#include "platform/al_tz.h"
#include "zdb_date.h"

namespace {

// A central European rule, so that both sides convert with the same zone and need no files.
const char *const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Walks the days of 2000..2029 over and over.
int next_day(int date) {
    return date < date_to_num(2029, 12, 31) ? date + 1 : date_to_num(2000, 1, 1);
}

void BM_date_to_num(benchmark::State &state) {
    int y = 1, m = 1, d = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(date_to_num(y, m, d));
        if (++d > 28) {
            d = 1;
            if (++m > 12) m = 1, y = y % 9999 + 1;
        }
    }
}
BENCHMARK(BM_date_to_num);

void BM_chrono_days_from_civil(benchmark::State &state) {
    using namespace std::chrono;
    int y = 1;
    unsigned m = 1, d = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count());
        if (++d > 28) {
            d = 1;
            if (++m > 12) m = 1, y = y % 9999 + 1;
        }
    }
}
BENCHMARK(BM_chrono_days_from_civil);

void BM_num_to_date(benchmark::State &state) {
    int n = 1, y, m, d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(num_to_date(n, &y, &m, &d));
        n = n % AL_DATE_MAX + 7919;
    }
}
BENCHMARK(BM_num_to_date);

void BM_chrono_civil_from_days(benchmark::State &state) {
    using namespace std::chrono;
    int n = 1;
    for (auto _ : state) {
        year_month_day ymd{sys_days{days{n - AL_DATE_1970}}};
        benchmark::DoNotOptimize(ymd);
        n = n % AL_DATE_MAX + 7919;
    }
}
BENCHMARK(BM_chrono_civil_from_days);

void BM_al_utc_to_local(benchmark::State &state) {
    vorn_timezone_set(kZone);
    int date = date_to_num(2024, 1, 1), secs = 0, ld, ls;
    for (auto _ : state) {
        benchmark::DoNotOptimize(al_utc_to_local(&ld, &ls, date, secs));
        secs += 3607;
        if (secs >= 86400) secs -= 86400, date = next_day(date);
    }
}
BENCHMARK(BM_al_utc_to_local);

// The instants both localtime loops walk through: from 1700000000 on in steps of a day and 13
// seconds, back by the span before a 32-bit time would overflow.
constexpr int kInstantSpan = 400000000;
constexpr int kLastInstant = 2100000000;

void BM_al_localtime(benchmark::State &state) {
    vorn_timezone_set(kZone);
    int t = 1700000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(al_localtime(&t));
        t += 86413;
        if (t > kLastInstant) t -= kInstantSpan;
    }
}
BENCHMARK(BM_al_localtime);

void BM_libc_localtime_r(benchmark::State &state) {
    setenv("TZ", kZone, 1);
    tzset();
    std::time_t t = 1700000000;
    struct tm out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(localtime_r(&t, &out));
        t += 86413;
        if (t > kLastInstant) t -= kInstantSpan;
    }
}
BENCHMARK(BM_libc_localtime_r);

void BM_al_local_to_utc(benchmark::State &state) {
    vorn_timezone_set(kZone);
    int date = date_to_num(2024, 1, 1), secs = 0, ud, us;
    for (auto _ : state) {
        benchmark::DoNotOptimize(al_local_to_utc(&ud, &us, date, secs));
        secs += 3607;
        if (secs >= 86400) secs -= 86400, date = next_day(date);
    }
}
BENCHMARK(BM_al_local_to_utc);

void BM_libc_mktime(benchmark::State &state) {
    setenv("TZ", kZone, 1);
    tzset();
    int secs = 0, day = 1;
    for (auto _ : state) {
        struct tm tm {};
        tm.tm_year = 124;
        tm.tm_mday = day;
        tm.tm_sec = secs;
        tm.tm_isdst = -1;
        benchmark::DoNotOptimize(mktime(&tm));
        secs += 3607;
        if (secs >= 86400) secs -= 86400, ++day;
    }
}
BENCHMARK(BM_libc_mktime);

}  // namespace

ZDB_BENCH_MAIN({"BM_date_to_num", "BM_chrono_days_from_civil"},
               {"BM_num_to_date", "BM_chrono_civil_from_days"},
               {"BM_al_utc_to_local", "BM_libc_localtime_r"},
               {"BM_al_localtime", "BM_libc_localtime_r"}, {"BM_al_local_to_utc", "BM_libc_mktime"})
