#include "db/lib/sql/include/SQLHelpers.h"

#include <cstring>

char *SQLStrDup(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = std::strlen(text) + 1;
    char *copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

// Interim: the data-language table of the platform services is not available to the engine yet;
// until it is, no data languages are configured.
int SQLDataLanguageCount() {
    return 0;
}
