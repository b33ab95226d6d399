// Adaptors over a TssNativeChar, and the error-detail texts of the conversion reports.
#include <stdio.h>

#include "text/tss_converter.h"

// Answers questions about one native character through the converter it carries, and formats the
// bracketed detail texts that error reports print. The adaptor functions dereference both the
// character and its converter unchecked, so both must be set. The native detail functions accept a
// null character or converter instead. The detail functions write into the caller's buffer and
// return that same pointer.
uint8_t TssNativePairDisplayWidth(const TssNativeChar *c) {
    return c->converter->PairDisplayWidth(c);
}
uint8_t TssNativeSingleCombiningClass(const TssNativeChar *c) {
    return c->converter->SingleCombiningClass(c);
}
uint8_t TssNativePairCombiningClass(const TssNativeChar *c) {
    return c->converter->PairCombiningClass(c);
}
// The caller's flag alone picks the lookup; c->second is not consulted. The result is a TSS index,
// translated from the converter's local one through its table.
uint16_t TssNativeCharToIndex(const TssNativeChar *c, bool pair) {
    const CDbcs_Converter *cv = c->converter;
    uint16_t local = pair ? cv->PairToIndex(c) : cv->SingleToIndex(c);
    return TssLocalToIndex(cv->table, local);
}

namespace {
const char *describe(const TssNativeChar *c) {
    return c != nullptr && c->converter != nullptr ? c->converter->description : "Unspecified DBCS";
}
char *finish(char *buf, size_t size, int n) {
    // A negative count means snprintf failed and the buffer content can't be relied on. A text
    // that was merely cut is already terminated and stays.
    if (size > 0 && n < 0) buf[0] = '\0';
    return buf;
}
}  // namespace

char *TssDetailNativeByte(char *buf, size_t size, const TssNativeChar *c) {
    unsigned first = c != nullptr ? c->first : 0;
    return finish(buf, size, snprintf(buf, size, "%02X (%s)", first, describe(c)));
}
char *TssDetailNativePair(char *buf, size_t size, const TssNativeChar *c) {
    unsigned first = c != nullptr ? c->first : 0, second = c != nullptr ? c->second : 0;
    return finish(buf, size, snprintf(buf, size, "%02X%02X (%s)", first, second, describe(c)));
}
char *TssDetailUtf16Unit(char *buf, size_t size, uint16_t unit) {
    return finish(buf, size,
                  snprintf(buf, size, "%04X (UTF-16 U+%04X)", unsigned{unit}, unsigned{unit}));
}
char *TssDetailUtf16Pair(char *buf, size_t size, uint16_t high, uint16_t low) {
    // Each surrogate gives its low ten bits: D83D DE00 yields 0x3D and 0x200, so 0xF600 + 0x10000
    // = 0x1F600, printed as U+01F600.
    unsigned cp = ((unsigned{high} & 0x3FF) << 10 | (unsigned{low} & 0x3FF)) + 0x10000;
    return finish(
        buf, size,
        snprintf(buf, size, "%04X%04X (UTF-16 U+%06X)", unsigned{high}, unsigned{low}, cp));
}
// The decoder passes a count that includes the offending byte, so 9B 21 followed by the end of the
// source prints as "9B2100 (TSS)".
char *TssDetailTss(char *buf, size_t size, const tssmbs *b, int count) {
    int n;
    switch (count) {
        case 1:
            n = snprintf(buf, size, "%02X (TSS)", b[0]);
            break;
        case 2:
            n = snprintf(buf, size, "%02X%02X (TSS)", b[0], b[1]);
            break;
        case 3:
            n = snprintf(buf, size, "%02X%02X%02X (TSS)", b[0], b[1], b[2]);
            break;
        case 4:
            n = snprintf(buf, size, "%02X%02X%02X%02X (TSS)", b[0], b[1], b[2], b[3]);
            break;
        // No byte of b is read for other counts.
        default:
            n = snprintf(buf, size, "(TSS)");
            break;
    }
    return finish(buf, size, n);
}
