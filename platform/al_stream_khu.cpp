// Opening files under the installation root: each name becomes the local path under ${KHU} and,
// unless asked otherwise, the same path on the host named by KHU_REM.
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "platform/al_stream.h"

namespace {

// Appends a formatted piece; false when it does not fit.
bool append(char *out, int size, int *used, const char *a, const char *b) {
    // snprintf returns the length the piece would need, so a result equal to the room left already
    // means that its last character was cut off for the terminator. `used` moves just on success.
    int n = std::snprintf(out + *used, static_cast<size_t>(size - *used), "%s%s", a, b);
    if (n < 0 || n >= size - *used) return false;
    *used += n;
    return true;
}

}  // namespace

extern "C" {

// Turns each ';' part of `name` into one or two list entries. With flags 0, "a;b" becomes
// "${KHU}/a;${KHU_REM}!${KHU}/a;${KHU}/b;${KHU_REM}!${KHU}/b"; with flags 1 it is
// "${KHU}/a;${KHU}/b".
int sopen_khu_list(char *out, int size, int flags, const char *name) {
    if (out == nullptr || size <= 0 || name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    out[0] = '\0';
    int used = 0;
    const char *part = name;
    for (bool first = true;; first = false) {
        const char *semi = std::strchr(part, ';');
        size_t len = semi != nullptr ? static_cast<size_t>(semi - part) : std::strlen(part);
        char piece[512];
        if (len >= sizeof piece) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(piece, part, len);
        piece[len] = '\0';
        if (!append(out, size, &used, first ? "${KHU}/" : ";${KHU}/", piece) ||
            (!(flags & 1) && !append(out, size, &used, ";${KHU_REM}!${KHU}/", piece))) {
            // Half a list would name fewer places than asked for, so the result is emptied
            // instead.
            out[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        if (semi == nullptr) break;
        part = semi + 1;
    }
    return 0;
}

// The formatted name may hold 511 characters and the finished list 1023; either excess gives null
// with ENAMETOOLONG. The caller still owns `args` and has to end it.
al_stream *vsopen_khu(const char *mode, int flags, const char *format, va_list args) {
    char name[512];
    int n = std::vsnprintf(name, sizeof name, format, args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    char list[1024];
    if (sopen_khu_list(list, sizeof list, flags, name) < 0) return nullptr;
    return sopen_default(list, mode);
}

al_stream *sopen_khu(const char *mode, int flags, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    al_stream *s = vsopen_khu(mode, flags, format, ap);
    va_end(ap);
    return s;
}

al_stream *sopen_khu_text(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    al_stream *s = vsopen_khu("rt", 0, format, ap);
    va_end(ap);
    return s;
}

}  // extern "C"
