#include "db/lib/sql/ValueStore/SQLValueText.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kLead = 0x9B;  // opens a four-byte character

// The next character of a text of `remaining` bytes as a 32-bit value, advancing the text; a
// blank once the text is used up (length reached or NUL), which also ends it. A four-byte
// character cut by the end of the text counts as its lead byte alone.
uint32_t NextCharacter(const unsigned char *&p, int &remaining) {
    if (remaining <= 0 || *p == 0) {
        remaining = 0;
        return ' ';
    }
    if (*p == kLead && remaining >= 4 && p[1] != 0 && p[2] != 0 && p[3] != 0) {
        uint32_t c = 0x9B000000u | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        p += 4;
        remaining -= 4;
        return c;
    }
    uint32_t c = *p++;
    --remaining;
    return c;
}

bool OnlyBlanks(const char *p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != ' ') return false;
    return true;
}

unsigned char ChangeCase(unsigned char c, int upper) {
    if (upper) {
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    } else {
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    }
    return c;
}

}  // namespace

int SQLTextEqual(const char *a, int lengthA, const char *b, int lengthB) {
    if (lengthA < 0) lengthA = 0;
    if (lengthB < 0) lengthB = 0;
    int common = lengthA < lengthB ? lengthA : lengthB;
    if (common > 0 && std::memcmp(a, b, static_cast<size_t>(common)) != 0) return 0;
    if (lengthA > common) return OnlyBlanks(a + common, lengthA - common);
    return OnlyBlanks(b + common, lengthB - common);
}

int SQLTextCollate(const char *a, int lengthA, const char *b, int lengthB) {
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
    if (lengthA < 0) lengthA = 0;
    if (lengthB < 0) lengthB = 0;
    for (;;) {
        if (lengthA <= 0 && lengthB <= 0) return 0;
        uint32_t ca = NextCharacter(pa, lengthA);
        uint32_t cb = NextCharacter(pb, lengthB);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

void SQLTextConvertCase(char *text, int length, int upper) {
    for (int i = 0; i < length && text[i] != 0; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == kLead) {
            // A four-byte character is kept whole.
            int skip = 3;
            while (skip-- > 0 && i + 1 < length && text[i + 1] != 0) ++i;
            continue;
        }
        text[i] = static_cast<char>(ChangeCase(c, upper));
    }
}

int SQLTextNativeToTss(const char *source, int length, char *target, int targetSize) {
    int written = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (c == 0) break;
        if (c >= 0x80 && c <= 0x9F) return SQL_TEXT_ILLEGAL_SEQUENCE;
        if (written >= targetSize) return SQL_TEXT_BUFFER_OVERFLOW;
        target[written++] = static_cast<char>(c);
    }
    return written;
}

int SQLTextUtf16ToTss(const char *source, int length, char *target, int targetSize) {
    if (length < 0) length = 0;
    if (length % 2 != 0) return SQL_TEXT_ILLEGAL_SEQUENCE;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(source);
    int written = 0;
    bool replaced = false;
    for (int i = 0; i + 1 < length; i += 2) {
        unsigned unit = p[i] | unsigned(p[i + 1]) << 8;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDFFF) return SQL_TEXT_ILLEGAL_SEQUENCE;
        if (unit > 0xFF || (unit >= 0x80 && unit < 0xA0)) {
            replaced = true;
            continue;
        }
        if (written >= targetSize) return SQL_TEXT_BUFFER_OVERFLOW;
        target[written++] = static_cast<char>(unit);
    }
    return replaced ? SQL_TEXT_REPLACEMENT_USED : written;
}
