// The output form of a message text for the log destinations.
#include "text/tss_log_text.h"

#include <cstdio>
#include <cstring>

#include "platform/al_log.h"
#include "text/tss_convert.h"
#include "text/tss_init.h"

namespace {

constexpr size_t kMarkLength = sizeof(LOG_TRUNCATION_MARK) - 1;

int convert_tss(bool utf8, const tssmbs *source, unsigned char *target, TssConvertRequest *r) {
    return utf8 ? TssConvertTssToUtf8(source, target, r) : TssConvertTssToNative(source, target, r);
}

// Converts `length` bytes of TSS text one character at a time into at most `limit` bytes at `dst`
// (no terminator): bytes below 0x80 are copied, a character that does not convert is written as
// its bytes in hex ("[0x%02x%02x%02x%02x]" for a 4-byte character, "[%02x]" for a byte). Stops
// before the first character that does not fit whole. Returns the bytes written; *consumed gets
// the source bytes taken. With `report`, a hex form that does not fit the last 80 bytes of room is
// reported on standard error.
uint32_t convert_by_character(const tssmbs *src, int32_t length, unsigned char *dst, uint32_t limit,
                              bool utf8, bool report, int32_t *consumed) {
    uint32_t used = 0;
    int32_t pos = 0;
    while (pos < length && used < limit) {
        const tssmbs b = src[pos];
        if (b < 0x80) {
            dst[used++] = b;
            ++pos;
            continue;
        }
        TssConvertRequest one{
            length - pos, 1, limit - used, TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR, 0, 0, 0};
        const int result = convert_tss(utf8, src + pos, dst + used, &one);
        if (result >= 0) {
            used += one.target_used;
            pos += one.source_used > 0 ? one.source_used : 1;
            continue;
        }
        if (result == TSS_CONV_TOO_SMALL) break;
        char hex[16];
        int n;
        int32_t width = 1;
        if (b == TSS_LEAD) {
            tssmbs c[4] = {b, 0, 0, 0};
            for (int i = 1; i < 4 && pos + i < length; ++i) c[i] = src[pos + i];
            n = std::snprintf(hex, sizeof hex, "[0x%02x%02x%02x%02x]", c[0], c[1], c[2], c[3]);
            width = length - pos < 4 ? length - pos : 4;
        } else {
            n = std::snprintf(hex, sizeof hex, "[%02x]", b);
        }
        if (static_cast<uint32_t>(n) > limit - used) {
            if (report && limit - used < 81)
                std::fputs("Error in ConvertTssLogString during writing to logfile\n", stderr);
            break;
        }
        std::memcpy(dst + used, hex, static_cast<size_t>(n));
        used += static_cast<uint32_t>(n);
        pos += width;
    }
    *consumed = pos;
    return used;
}

}  // namespace

extern "C" {

int ConvertTssLogString(const char *text, char *out, int size) {
    // TSS text becomes text of the current code set, or UTF-8 when the text layer stores Unicode;
    // what the code set cannot show is written in hexadecimal.
    if (out == nullptr || size <= 0) return 0;
    if (text == nullptr) text = "";
    const tssmbs *src = reinterpret_cast<const tssmbs *>(text);
    unsigned char *dst = reinterpret_cast<unsigned char *>(out);
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    const uint32_t room = static_cast<uint32_t>(size) - 1;  // the NUL always fits after it
    const bool utf8 = TSSget_mbstore_mode() == TSS_STORAGE_UTF_T;
    TssConvertRequest r{length, -1, room, TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR, 0, 0, 0};
    const int result = convert_tss(utf8, src, dst, &r);
    if (result >= 0) {
        out[r.target_used] = '\0';
        return result;
    }
    if (result != TSS_CONV_SUBSTITUTED && result != TSS_CONV_TOO_SMALL) {
        if (length < size - 80)
            std::snprintf(
                out, static_cast<size_t>(size),
                "Error in ConvertTssLogString; return value was %d; input string was %s\n", result,
                text);
        else
            std::snprintf(out, static_cast<size_t>(size),
                          "Error in ConvertTssLogString; return value was %d\n", result);
        return static_cast<int>(std::strlen(out));
    }
    // Character by character: what still does not convert is written as its bytes in hex. A text
    // too long for the buffer keeps the whole characters that fit before the truncation mark.
    int32_t consumed = 0;
    uint32_t used = convert_by_character(src, length, dst, room, utf8, false, &consumed);
    if (consumed < length && room > kMarkLength) {
        used = convert_by_character(src, length, dst, room - kMarkLength, utf8, true, &consumed);
        std::memcpy(dst + used, LOG_TRUNCATION_MARK, kMarkLength);
        used += kMarkLength;
    }
    out[used] = '\0';
    return static_cast<int>(used);
}

}  // extern "C"
