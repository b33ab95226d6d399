/* A program built against an installed libzdb: converts a date both ways and reads the library's
 * version text. Prints "ok" and exits 0 when every answer is right. */
#include <stdio.h>
#include <string.h>

#include <zdb_date.h>
#include <zdb_version.h>

int main(void) {
    int year = 0, month = 0, day = 0;
    const int n = date_to_num(2024, 2, 29);
    if (n != 738945) {
        printf("date_to_num(2024, 2, 29) = %d\n", n);
        return 1;
    }
    if (num_to_date(n, &year, &month, &day) != 0 || year != 2024 || month != 2 || day != 29) {
        printf("num_to_date(%d) = %d-%d-%d\n", n, year, month, day);
        return 1;
    }
    const char *version = get_quillon_version(0);
    if (version == NULL || strlen(version) == 0) {
        printf("no version text\n");
        return 1;
    }
    printf("ok\n");
    return 0;
}
