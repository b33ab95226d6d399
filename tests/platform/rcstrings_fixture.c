/* A module with a string table, as the system's programs and libraries carry one. */
#include <stdint.h>

struct string_resource {
    int32_t id;
    const char *text;
};

__attribute__((visibility("default"))) const struct string_resource vorn_string_resources[] = {
    {1, "Hello %1, you have %2!d! new %3."},
    {2, "%2 before %1"},
    {3, "Rate %1!5.2f!%% of %2!lu! (%3!I64d!)"},
    {4, "line%nnext%ttab%r% %.%!"},
    {5, "stop%0 never shown"},
    {6, "%1!*s! and %1!n! stay as text"},
    {7, "plain text without inserts"},
    {8, "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
        "8901234567890123456789012345678901234567890123456789012345678901234567890123456789012345"
        "67890123456789012345678901234567890123456789012345678901234567890123456789012345678999"
        "cut off here"},
    {9, "%3 %1"},
    {0, 0},
};
