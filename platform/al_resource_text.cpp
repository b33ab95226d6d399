// Small services of the resource module: word splitting, bounded copies, time stamps, the
// language of the message texts, file status wrappers and the compressor's current file.
#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/al_init.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"

namespace {

// Cuts text into null-ended vectors of words and offers small helpers for copies, time stamps,
// file status and the message language. The three splitters share one scanner, split_fields, which
// writes terminators into the text it scans; split_fields_alloc therefore gives it a private copy.
// The language and the compressor's file name are process-wide state without a lock. The scanner
// relies on this test being false for the terminator, which strchr would otherwise find in any
// set, so that its loops stop at the end of the text.
bool is_in(char c, const char *set) {
    return c != '\0' && set != nullptr && std::strchr(set, c);
}

al_text_loader_fn g_text_loader = nullptr;
// Real letters are stored as 0 to 255, so -1 matches none of them and the first request always
// gets past the comparison.
int g_text_letter = -1;  // the language last asked for; -1 before the first call
// An owned copy, released when the next name is set.
char *g_compress_file = nullptr;

}  // namespace

extern "C" {

// Works in place on text, or on copy when one is given, and the vector points into whichever was
// cut. With separators "," and blanks " ", the text " a , b" gives "a", "b" and a null end, with a
// count of 2. "a," gives one field, because the scan stops at the end of the text, while ",a"
// gives an empty field and "a".
char **split_fields(char *text, char *copy, char **vector, int vector_size, int copy_size,
                    const char *separators, const char *blanks, int flags, int *count) {
    // Set first, so that each failure return below leaves a count of 0.
    if (count != nullptr) *count = 0;
    if (text == nullptr || vector == nullptr || vector_size < 1) return nullptr;
    if (separators == nullptr) separators = "";
    if (blanks == nullptr) blanks = "";
    char *p = text;
    if (copy != nullptr) {
        size_t n = std::strlen(text);
        // The whole text must fit with its terminator; it is never cut short.
        if (copy_size < 1 || n + 1 > static_cast<size_t>(copy_size)) return nullptr;
        std::memcpy(copy, text, n + 1);
        p = copy;
    }
    int n = 0;
    while (*p != '\0') {
        while (is_in(*p, blanks)) ++p;
        char *word = p;
        char *end;
        // Inside quotes, separators and blanks are ordinary characters. Without a closing mark the
        // field runs to the end of the text.
        if ((flags & AL_SPLIT_QUOTES) && (*p == '"' || *p == '\'')) {
            char mark = *p++;
            word = p;
            while (*p != '\0' && *p != mark) ++p;
            end = p;
            if (*p == mark) ++p;
            while (*p != '\0' && !is_in(*p, separators)) ++p;  // text after the closing mark
        } else {
            while (*p != '\0' && !is_in(*p, separators)) ++p;
            end = p;
            while (end > word && is_in(end[-1], blanks)) --end;
        }
        // Must be read before the terminator is written: without trailing blanks, end and p are
        // the same place, and the write would wipe out the separator.
        bool at_separator = *p != '\0';
        if (at_separator) ++p;
        *end = '\0';
        if (!(word == end && (flags & AL_SPLIT_SKIP_EMPTY))) {
            // Keeps one slot for the null end, so a vector of 3 takes two fields. On this return
            // the text is already partly cut and the vector has no null end.
            if (n + 1 >= vector_size) return nullptr;
            vector[n++] = word;
        }
        // Blanks that are also separators collapse: the next field starts after the run.
        if (at_separator) {
            while (is_in(*p, blanks) && is_in(*p, separators)) ++p;
        }
    }
    vector[n] = nullptr;
    if (count != nullptr) *count = n;
    return vector;
}

// Blanks and separators are the same set, so a run counts as one gap: "a \t b" gives two words.
// The text is cut in place.
char **split_words(char **vector, char *text, int flags, int vector_size, int *count) {
    return split_fields(text, nullptr, vector, vector_size, 0, " \t", " \t", flags, count);
}

char **split_fields_alloc(const char *text, int32_t group, const char *separators,
                          const char *blanks, int flags) {
    if (text == nullptr) return nullptr;
    size_t len = std::strlen(text);
    // Each field takes at least one character of the text (empty fields their separator), so
    // there are at most len fields, and the vector needs room for its null end.
    size_t words = len + 1;
    // The vector comes first in the block to keep its pointers aligned, with the text copy behind
    // it. One al_free of the result releases both. With 8-byte pointers "a,b" takes 4 * 8 + 4 = 36
    // bytes.
    size_t vec_bytes = words * sizeof(char *);
    size_t total = vec_bytes + len + 1;
    if (total > INT32_MAX) return nullptr;
    uint32_t where = group != 0 ? AL_BY_ID : AL_DEFAULT;
    auto *block = static_cast<char *>(
        al_alloc(static_cast<int32_t>(total), where | AL_FREEABLE | AL_ZERO, group, nullptr));
    if (block == nullptr) return nullptr;
    auto **vector = reinterpret_cast<char **>(block);
    char *copy = block + vec_bytes;
    std::memcpy(copy, text, len + 1);
    if (split_fields(copy, nullptr, vector, static_cast<int>(words), 0, separators, blanks, flags,
                     nullptr) == nullptr) {
        al_free(block);
        return nullptr;
    }
    return vector;
}

// Writes up to n + 1 bytes, as n does not count the terminator. "abc" with n = 2 stores "ab" and
// returns destination + 3, where a next string can be packed.
char *bounded_strcpy(char *destination, const char *source, size_t n) {
    size_t i = 0;
    for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return destination + i + 1;
}

// The buffer needs 13 bytes: six pairs of digits and the terminator. The remainder by 100 keeps
// each part at two digits, so a tm_year of 124 gives "24".
char *al_timestamp_text(char *buffer) {
    const struct tm *now = al_getdate();  // local time by the library's own zone rules
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    std::snprintf(buffer, 13, "%02u%02u%02u%02u%02u%02u", two(now->tm_mon), two(now->tm_mday),
                  two(now->tm_year), two(now->tm_hour), two(now->tm_min), two(now->tm_sec));
    return buffer;
}

al_text_loader_fn al_text_set_language_loader(al_text_loader_fn loader) {
    al_text_loader_fn old = g_text_loader;
    g_text_loader = loader;
    return old;
}

int al_text_language(char letter) {
    const int asked = static_cast<unsigned char>(letter);
    if (asked == g_text_letter) return 0;
    // Recorded before the loader runs, so a repeated request for the same letter returns 0 without
    // another load, whatever the first one returned.
    g_text_letter = asked;
    return g_text_loader != nullptr ? g_text_loader(letter) : 0;
}

int al_stat(const char *path, struct stat *buffer) {
    if (path == nullptr || buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return stat(path, buffer);
}

// Null times are passed on, which utime takes as the current time.
int al_utime(const char *path, const struct utimbuf *times) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return utime(path, times);
}

void al_free_not_null(void *p) {
    if (p != nullptr) al_free(p);
}

// The text belongs to this module and is valid until the next al_compress_set_current_file; null
// when no name is set.
const char *al_compress_current_file(void) {
    return g_compress_file;
}

// The old copy is released before the new one is made, so name must be the caller's own text and
// not the pointer from al_compress_current_file. Null clears the name.
void al_compress_set_current_file(const char *name) {
    al_free_not_null(g_compress_file);
    g_compress_file = name != nullptr ? al_strdup(name, AL_DEFAULT | AL_FREEABLE, 0) : nullptr;
}
}
