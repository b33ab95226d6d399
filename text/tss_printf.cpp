// Diagnostic print of TSS text to standard error.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "text/tss_error.h"
#include "text/tss_convert.h"
#include "text/tss_string.h"

namespace {

constexpr int kTextSize = 1024;      // format and formatted text
constexpr int kReadableSize = 4100;  // readable form of mode 2


// Writes TSS text in the current code set (up to its NUL, at most one buffer's worth); characters
// the code set lacks come out as its substitution character.
size_t write_native_text(const tssmbs *text, size_t) {
    unsigned char native[kTextSize];
    TssConvertRequest r{kTextSize, -1, kTextSize, TSS_CONV_STOP_AT_NUL, 0, 0, 0};
    TssConvertTssToNative(text, native, &r);
    size_t n = r.target_used < kTextSize ? r.target_used : kTextSize;
    tss_write_stderr(reinterpret_cast<const char *>(native), n);
    return n;
}

// A bounded appender for the readable form: pieces that do not fit are cut.
struct Readable {
    char buf[kReadableSize];
    size_t used = 0;
    void add(const char *format, ...) ZDB_PRINTF(2, 3) {
        if (used + 1 >= sizeof buf) return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(buf + used, sizeof buf - used, format, ap);
        va_end(ap);
        if (n > 0) used += std::min(static_cast<size_t>(n), sizeof buf - 1 - used);
    }
};

void add_readable(Readable &r, tsswc v) {
    if (v == 10)
        r.add("\n");
    else if (v < 31)
        r.add("^%c", static_cast<char>(v + 64));
    else if (v >= 32 && v <= 126)
        r.add("%c", static_cast<char>(v));
    else if (v >= 160 && v <= 255)
        r.add("<%02x>", v);
    else if (v >= 139 && v <= 154)
        r.add("CF(%d)", static_cast<int>(v - 139));
    else if (v >= 128 && v <= 138)
        r.add("LDC(%d)", static_cast<int>(v - 128));
    else if (v >= 512 && v <= 9299)
        r.add("[KEY:%d]", static_cast<int>(v));
    else if (v >= TSS_WC_LEAD)
        r.add("[%4x]", v);
    else if (v >= 256)
        r.add("<%4x?>", v);
    else
        r.add("<%02x?>", v);
}

}  // namespace

extern "C" int tss_printf(int mode, const char *format, ...) {
    if (format == nullptr) return 0;
    tssmbs protected_format[kTextSize];
    TSSswap_percent_n(kTextSize, reinterpret_cast<const tssmbs *>(format), protected_format, 1);
    char text[kTextSize];
    va_list ap;
    va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(text, sizeof text, reinterpret_cast<const char *>(protected_format), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    if (n < 0) return 0;
    // A text cut by the buffer may end inside a four-byte character; drop that piece.
    tssmbs *t = reinterpret_cast<tssmbs *>(text);
    TSSswap_percent_n(kTextSize, t, t, 0);
    size_t len = std::strlen(text);
    for (size_t i = 0; i < len;) {
        if (t[i] == TSS_LEAD && i + 4 > len) {
            t[i] = 0;
            len = i;
            break;
        }
        i += t[i] == TSS_LEAD ? 4 : 1;
    }
    switch (mode & 3) {
        case 1:
            return static_cast<int>(write_native_text(t, len));
        case 2: {
            tsswc values[kTextSize + 1];
            int count = TSSmbs2wcs_max(kTextSize, values, t);
            Readable r;
            TssEscState st{0, 0};
            bool inside = false;
            for (int i = 0; i < count; ++i) {
                tsswc v = values[i];
                int state = v < 256 ? TSSesc_state(&st, static_cast<unsigned char>(v)) : 0;
                if (v >= 256) st = TssEscState{0, 0};
                if (state != 0 && !inside) r.add("[ESC:");
                if (state == 0 && inside) r.add("]");
                inside = state != 0;
                add_readable(r, v);
            }
            if (inside) r.add("]");
            tss_write_stderr(r.buf, r.used);
            return static_cast<int>(r.used);
        }
        default:
            tss_write_stderr(text, len);
            return static_cast<int>(len);
    }
}
