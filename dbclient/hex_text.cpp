// Hexadecimal digit text to bytes, for the dictionary's raw default values.
#include "dbclient/hex_text.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int dd_hex_digits_to_bytes(const char *text, unsigned char *out, int digits) {
    int n = 0;
    for (int i = 0; i < digits; i += 2) {
        int hi = hex_value(text[i]);
        if (hi < 0) return 0;
        int lo = 0;
        if (i + 1 < digits) {
            lo = hex_value(text[i + 1]);
            if (lo < 0) return 0;
        }
        out[n++] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return n;
}
