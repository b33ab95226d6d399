/* A host program that defines functions of the same names as two of the library's internal ones
 * (the leap-year test and the day count behind date_to_num). The library's own calls must not
 * reach them: date_to_num answers as it always does. Exits 0 when it does. */
#include <stdio.h>

#include "zdb_date.h"

int is_leap_year(int year) {
    (void)year;
    return 0;
}

long long days_before_year(long long year) {
    (void)year;
    return 0;
}

int main(void) {
    const int leap_day = date_to_num(2024, 2, 29);
    const int new_year = date_to_num(2025, 1, 1);
    if (leap_day != 738945 || new_year != 739252) {
        printf("date_to_num reached the host's functions: %d %d\n", leap_day, new_year);
        return 1;
    }
    /* The host's own functions still serve the host. */
    if (is_leap_year(2024) != 0) return 1;
    printf("ok\n");
    return 0;
}
