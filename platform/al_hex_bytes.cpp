// Binary keys as hexadecimal text and back.
#include "platform/al_hex_bytes.h"

#include "platform/al_hexcrypt.h"

extern "C" {

// Converts between bytes and hexadecimal digit pairs, high half first, with the caller providing
// output buffers large enough for the result.
int hex_to_bytes(const char *text, unsigned char *out, int digits) {
    if (digits <= 0) return 1;
    if (text == nullptr || out == nullptr) return 0;
    for (int i = 0; i < digits; i += 2) {
        const int high = hex_digit_value(text[i]);
        if (high < 0) return 0;
        // Stays 0 for an unpaired last digit: "A5F" with digits 3 gives A5 and F0.
        int low = 0;
        if (i + 1 < digits) {
            low = hex_digit_value(text[i + 1]);
            if (low < 0) return 0;
        }
        *out++ = static_cast<unsigned char>(high << 4 | low);
    }
    return 1;
}

// Returning the end position lets a caller append further text directly.
char *bytes_to_hex(char *out, int count, const unsigned char *data) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (out == nullptr || data == nullptr) return out;
    for (int i = 0; i < count; ++i) {
        *out++ = kDigits[data[i] >> 4];
        *out++ = kDigits[data[i] & 0x0F];
    }
    return out;
}

}  // extern "C"
