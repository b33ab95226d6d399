// Text duplicates and data-language masks of the SQL engine.
//
// A data-language mask has bit l (1 << l) set for data language index l; languages 64 and up
// have no bit.
#pragma once

#include <cstdint>

// A new[]-allocated copy of a NUL-terminated text (length + 1 bytes), owned by the caller and
// released with delete[]; null for null. Exhaustion raises std::bad_alloc.
char *SQLStrDup(const char *text);

// The number of configured data languages (0 when none is loaded).
int SQLDataLanguageCount();

// One bit for each of `count` languages: 0 for count <= 0, all 64 bits from 64 on.
inline uint64_t SQLLanguagesMaskOf(int count) {
    if (count <= 0) return 0;
    if (count >= 64) return ~uint64_t(0);
    return (uint64_t(1) << count) - 1;
}
// One bit for each configured data language.
inline uint64_t SQLAllLanguagesMask() {
    return SQLLanguagesMaskOf(SQLDataLanguageCount());
}

inline uint64_t SQLLanguageBit(int language) {
    return language >= 0 && language < 64 ? uint64_t(1) << language : 0;
}
inline uint64_t SQLMaskAddLanguage(uint64_t mask, int language) {
    return mask | SQLLanguageBit(language);
}
inline uint64_t SQLMaskUnion(uint64_t mask, uint64_t other) {
    return mask | other;
}
inline int SQLMaskHasLanguage(uint64_t mask, int language) {
    return (mask & SQLLanguageBit(language)) != 0;
}
inline int SQLMaskHasOtherLanguage(uint64_t mask, int language) {
    return (mask & ~SQLLanguageBit(language)) != 0;
}
// Against `all`, the mask of the configured languages.
inline int SQLMaskCoversLanguages(uint64_t mask, uint64_t all) {
    return (mask & all) == all;
}
inline int SQLMaskCoversAllLanguages(uint64_t mask) {
    return SQLMaskCoversLanguages(mask, SQLAllLanguagesMask());
}
