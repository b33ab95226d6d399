// Text helpers of the connection layer's files: bounded copies into the fixed-size text fields of
// its records, and the line walk of its line-oriented files. A text that does not fit a field is
// refused whole rather than cut: a cut host, user or program name would quietly name something
// else.
#pragma once

#include <cstddef>
#include <cstring>

namespace ipc_text {

// Copies `length` bytes of `text` and a NUL into `out` of `size` bytes; false, with `out`
// untouched, when they do not fit.
inline bool copy_field(char *out, size_t size, const char *text, size_t length) {
    if (length >= size) return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// copy_field of a whole NUL-terminated text.
inline bool copy_text(char *out, size_t size, const char *text) {
    return copy_field(out, size, text, std::strlen(text));
}

// Walks the lines of a NUL-terminated text: a line ends at a line feed (a carriage return before
// it is dropped) and its leading blanks and tabs are dropped. Empty lines and comments ('#') are
// skipped; every other line is copied into `line` (`size` bytes, terminated) and handed to
// `take(number)`, with `number` counting every line of the text from 1, unless it does not fit,
// when `too_long(number)` gets it instead. The walk ends when `take` returns true (the result is
// then true) or at the end of the text (false).
template <typename Take, typename TooLong>
bool walk_lines(const char *text, char *line, size_t size, Take take, TooLong too_long) {
    int number = 0;
    for (const char *p = text; *p != '\0';) {
        ++number;
        const char *end = std::strchr(p, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        const char *next = end != nullptr ? end + 1 : p + length;
        while (length > 0 && (*p == ' ' || *p == '\t')) {
            ++p;
            --length;
        }
        if (length > 0 && p[length - 1] == '\r') --length;
        if (length > 0 && p[0] != '#') {
            if (length >= size) {
                too_long(number);
            } else {
                std::memcpy(line, p, length);
                line[length] = '\0';
                if (take(number)) return true;
            }
        }
        p = next;
    }
    return false;
}

}  // namespace ipc_text
