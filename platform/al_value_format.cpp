// Printing one value through a checked format.
#include "platform/al_value_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Prints one typed value through a printf format that is checked and rewritten before snprintf
// sees it. The checker copies the format into a bounded buffer, allows a single conversion and
// fits its length modifier to the argument that will be passed; its return value tells the kind of
// that conversion. The printer picks the argument by that kind and by the type of the value, and a
// pair that does not match leaves the result at -1. Both printing functions end in a shared step
// that turns snprintf's return value into the length really stored.
int kind_of(char conversion) {
    switch (conversion) {
        case 'd':
        case 'i':
            return AL_FORMAT_SIGNED;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return AL_FORMAT_UNSIGNED;
        case 'c':
            return AL_FORMAT_CHAR;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return AL_FORMAT_DOUBLE;
        case 's':
            return AL_FORMAT_TEXT;
        case 'p':
            return AL_FORMAT_POINTER;
        default:
            return AL_FORMAT_BAD;
    }
}

// Appends `n` bytes to the clean format; false when they do not fit (with the terminator).
bool put(char *clean, size_t size, size_t *used, const char *bytes, size_t n) {
    // The >= keeps one byte for the terminator: with size 4 and 2 bytes used, adding 2 more is
    // refused and adding 1 is taken.
    if (*used + n >= size) return false;
    std::memcpy(clean + *used, bytes, n);
    *used += n;
    clean[*used] = '\0';
    return true;
}

void pointer_text(char *out, size_t size, unsigned long long bits) {
    std::snprintf(out, size, "%016llX", bits);
}

// snprintf returns the length the whole text would have had, so a cut text is reported as size -
// 1: 12 characters into 8 bytes give 7. Callers must have ruled out size 0 before.
int finish(int n, char *out, size_t size) {
    if (n < 0) {
        out[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

}  // namespace

extern "C" {

int al_value_format_check(const char *format, char *clean, size_t size) {
    if (format == nullptr || clean == nullptr || size == 0) return AL_FORMAT_BAD;
    clean[0] = '\0';
    size_t used = 0;
    int kind = AL_FORMAT_BAD;
    for (const char *p = format; *p != '\0';) {
        if (*p != '%') {
            if (!put(clean, size, &used, p, 1)) return AL_FORMAT_BAD;
            ++p;
            continue;
        }
        if (p[1] == '%') {
            if (!put(clean, size, &used, "%%", 2)) return AL_FORMAT_BAD;
            p += 2;
            continue;
        }
        // kind doubles as the mark that a conversion was seen, so "%d %s" is refused at its second
        // '%'.
        if (kind != AL_FORMAT_BAD) return AL_FORMAT_BAD;  // a second conversion
        const char *start = p++;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // The length modifiers skipped next are left out of the copy: "%5.2hd" is copied as "%5.2"
        // and ends up as "%5.2lld".
        const char *spec_end = p;  // flags, width and precision end here
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) ++p;
        // A format that ends inside the conversion, such as "%5", gives the terminator here, which
        // kind_of refuses, so the scan does not run past the end.
        kind = kind_of(*p);
        if (kind == AL_FORMAT_BAD) return AL_FORMAT_BAD;
        if (!put(clean, size, &used, start, static_cast<size_t>(spec_end - start)))
            return AL_FORMAT_BAD;
        const bool integer = kind == AL_FORMAT_SIGNED || kind == AL_FORMAT_UNSIGNED;
        if (integer && !put(clean, size, &used, "ll", 2)) return AL_FORMAT_BAD;
        // A pointer is printed from ready-made digits, so its letter must be 's' to match the text
        // argument.
        const char letter = kind == AL_FORMAT_POINTER ? 's' : *p;
        if (!put(clean, size, &used, &letter, 1)) return AL_FORMAT_BAD;
        ++p;
    }
    return kind;
}

int al_format_value_default(char *out, size_t size, const al_value *value) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (value == nullptr) return 0;
    int n = 0;
    switch (value->type) {
        case AL_VALUE_SIGNED:
            n = std::snprintf(out, size, "%lld", value->s);
            break;
        case AL_VALUE_UNSIGNED:
            n = std::snprintf(out, size, "%llu", value->u);
            break;
        case AL_VALUE_DOUBLE:
            n = std::snprintf(out, size, "%f", value->d);
            break;
        case AL_VALUE_TEXT:
            n = std::snprintf(out, size, "%s", value->text != nullptr ? value->text : "(null)");
            break;
        case AL_VALUE_POINTER:
            pointer_text(out, size, reinterpret_cast<uintptr_t>(value->pointer));
            n = static_cast<int>(std::strlen(out));
            break;
        default:
            break;
    }
    return finish(n, out, size);
}

int al_format_value(char *out, size_t size, const char *format, const al_value *value) {
    if (out == nullptr || size == 0) return -1;
    out[0] = '\0';
    if (value == nullptr) return -1;
    char clean[256];
    const int kind = al_value_format_check(format, clean, sizeof clean);
    const int type = value->type;
    const bool integer = type == AL_VALUE_SIGNED || type == AL_VALUE_UNSIGNED;
    const long long as_signed =
        type == AL_VALUE_SIGNED ? value->s : static_cast<long long>(value->u);
    const unsigned long long as_unsigned =
        type == AL_VALUE_SIGNED ? static_cast<unsigned long long>(value->s) : value->u;
    char text[128];
    // Stays -1 for a bad format and for a kind and type that do not fit; finish then empties the
    // output.
    int n = -1;
    switch (kind) {
        case AL_FORMAT_SIGNED:
            if (integer) n = std::snprintf(out, size, clean, as_signed);
            break;
        case AL_FORMAT_UNSIGNED:
            if (integer) n = std::snprintf(out, size, clean, as_unsigned);
            break;
        case AL_FORMAT_CHAR:
            // "%c" takes an int, and the checked format has no "ll" for it, so the 64-bit value is
            // narrowed here.
            if (integer) n = std::snprintf(out, size, clean, static_cast<int>(as_signed));
            break;
        case AL_FORMAT_DOUBLE:
            if (type == AL_VALUE_DOUBLE)
                n = std::snprintf(out, size, clean, value->d);
            else if (type == AL_VALUE_SIGNED)
                n = std::snprintf(out, size, clean, static_cast<double>(value->s));
            else if (type == AL_VALUE_UNSIGNED)
                n = std::snprintf(out, size, clean, static_cast<double>(value->u));
            break;
        case AL_FORMAT_TEXT:
            if (type == AL_VALUE_TEXT) {
                n = std::snprintf(out, size, clean,
                                  value->text != nullptr ? value->text : "(null)");
            } else {
                al_format_value_default(text, sizeof text, value);
                n = std::snprintf(out, size, clean, text);
            }
            break;
        case AL_FORMAT_POINTER:
            if (type == AL_VALUE_POINTER || integer) {
                // Width and precision act on the digits as on a text: "%20p" is checked into
                // "%20s" and puts four spaces before the 16 digits.
                pointer_text(text, sizeof text,
                             type == AL_VALUE_POINTER
                                 ? static_cast<unsigned long long>(
                                       reinterpret_cast<uintptr_t>(value->pointer))
                                 : as_unsigned);
                n = std::snprintf(out, size, clean, text);
            }
            break;
        default:
            break;
    }
    return finish(n, out, size);
}
}
