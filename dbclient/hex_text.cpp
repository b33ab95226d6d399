// Hexadecimal digit text to bytes, for the dictionary's raw default values.
#include "dbclient/hex_text.h"

#include "platform/al_hex_bytes.h"

extern "C" int dd_hex_digits_to_bytes(const char *text, unsigned char *out, int digits) {
    if (digits <= 0 || hex_to_bytes(text, out, digits) == 0) return 0;
    return (digits + 1) / 2;
}
