// Bounded copies into the fixed-size text fields of the connection layer's records. A text that
// does not fit is refused whole rather than cut: a cut host, user or program name would quietly
// name something else.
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

}  // namespace ipc_text
