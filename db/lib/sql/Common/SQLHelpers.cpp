#include "db/lib/sql/include/SQLHelpers.h"

#include <cstring>

#include "platform/al_user.h"

char *SQLStrDup(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = std::strlen(text) + 1;
    char *copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

// The configured data languages are the base and active ones of the user set-up's table.
int SQLDataLanguageCount() {
    const int count = data_language_active_count();
    return count > 0 ? count : 0;
}
