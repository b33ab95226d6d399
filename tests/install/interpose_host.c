/* A host program that defines functions of the same names as some of the library's: two internal
 * ones (the leap-year test and the day count behind the date functions) and two exported ones
 * (date_to_num and al_timegm, which the library's al_utc_to_local and al_pack_utc call). The
 * library's own calls must not reach the host's functions: its answers stay as they always are,
 * while the host's own calls reach the host's. Exits 0 when they do. */
#include <stdio.h>
#include <time.h>

#include "zdb_date.h"

int is_leap_year(int year) {
    (void)year;
    return 0;
}

long long days_before_year(long long year) {
    (void)year;
    return 0;
}

int date_to_num(int year, int month, int day) {
    (void)year, (void)month, (void)day;
    return -7;
}

int al_timegm(struct tm *tm) {
    (void)tm;
    return -1;
}

int main(void) {
    int failed = 0;
    /* 29 February 2024, 01:00 UTC: day 738945 of the library's count. */
    int date = 0, seconds = 0;
    const int converted = al_utc_to_local(&date, &seconds, 738945, 3600);
    if (converted != 0 || date < 738944 || date > 738946) {
        printf("al_utc_to_local reached the host's date_to_num: %d %d\n", converted, date);
        failed = 1;
    }
    int packed = 0;
    if (al_pack_utc(2024, 2, 29, 0, 0, 0, &packed) != 0 || packed != 1709164800) {
        printf("al_pack_utc reached the host's al_timegm: %d\n", packed);
        failed = 1;
    }
    int year = 0, month = 0, day = 0;
    if (num_to_date(739252, &year, &month, &day) != 0 || year != 2025 || month != 1 || day != 1) {
        printf("num_to_date answers %d-%d-%d\n", year, month, day);
        failed = 1;
    }
    /* The host's own functions still serve the host. */
    if (is_leap_year(2024) != 0 || date_to_num(2024, 2, 29) != -7) {
        printf("the host's own calls do not reach its functions\n");
        failed = 1;
    }
    if (failed) return 1;
    printf("ok\n");
    return 0;
}
