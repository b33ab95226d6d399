// Case tables, character classes and case conversion of TSS text.
#include "text/tss_case.h"

#include <cctype>
#include <cstring>

#include "platform/al_bytes.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_icu.h"
#include "text/tss_init.h"

namespace {

struct Tables {
    unsigned char upper[256];
    unsigned char lower[256];
    uint32_t space[8];
    uint32_t digit[8];
};

// The ISO 8859-1 letter pairs: a-z / A-Z and 0xE0-0xFE / 0xC0-0xDE without 0xF7 / 0xD7; 0xDF
// and 0xFF have no upper-case partner and map to themselves.
constexpr Tables latin1_tables() {
    Tables t{};
    auto pair = [&t](int l, int u) {
        t.upper[l] = static_cast<unsigned char>(u);
        t.lower[u] = static_cast<unsigned char>(l);
        t.upper[u] = static_cast<unsigned char>(u);
        t.lower[l] = static_cast<unsigned char>(l);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
    for (int c = 0xE0; c <= 0xFE; ++c)
        if (c != 0xF7) pair(c, c - 32);
    t.upper[0xDF] = 0xDF;
    t.upper[0xFF] = 0xFF;
    return t;
}

Tables g_tables = latin1_tables();

void set_bit(uint32_t *bits, int c) {
    bits[(c & 0xFF) >> 5] |= 1u << (c & 31);
}
int get_bit(const uint32_t *bits, int c) {
    return (bits[(c & 0xFF) >> 5] >> (c & 31)) & 1;
}

bool utf_t() {
    return TSSget_mbstore_mode() == 2;
}

// The native code of a four-byte character in the current code set (one byte, or lead byte x 256
// + trail byte), or -1 when the code set lacks it: what would be written is then a substitution
// or a blank, which stands for another character. Not a valid TSS character: -1, nothing reported.
int native_code(tsswc wc) {
    if (!TSSiswc(wc)) return -1;
    tssmbs source[5];
    source[TSSwc2mbs(wc, source)] = 0;
    unsigned char native[4] = {};
    TssConvertRequest r{-1, 1, sizeof native, TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR, 0,
                        0,  0};
    const int result = TssConvertTssToNative(source, native, &r);
    if (result == 1) return native[0];
    if (result == 2) return al_get_be16(native);
    return -1;
}

// Case of one character through `table`. A four-byte character changes only when its native code
// is one byte and the table maps that byte to another one-byte character of the code set; the
// bytes of a two-byte code are never looked up in the table.
tsswc wide_case(tsswc wc, const unsigned char *table) {
    if (wc < 256) return table[wc] != 0 ? table[wc] : wc;
    if (!TSSsingle_byte_seen()) return wc;
    const int native = native_code(wc);
    if (native < 0 || native > 0xFF) return wc;
    const int mapped = table[native];
    if (mapped == 0 || mapped == native || !tss_codeset_is_single_char(mapped)) return wc;
    const tsswc back = TSSnative2wc(static_cast<uint16_t>(mapped));
    return back != 0 ? back : wc;
}

}  // namespace

extern "C" {

int TSStolower_c(int c) {
    const int e = g_tables.lower[c & 0xFF];
    return e != 0 ? e : c;
}
int TSStoupper_c(int c) {
    const int e = g_tables.upper[c & 0xFF];
    return e != 0 ? e : c;
}

char *TSStolower_str(char *s) {
    for (auto *p = reinterpret_cast<unsigned char *>(s); p != nullptr && *p != 0; ++p)
        *p = static_cast<unsigned char>(TSStolower_c(*p));
    return s;
}
char *TSStoupper_str(char *s) {
    for (auto *p = reinterpret_cast<unsigned char *>(s); p != nullptr && *p != 0; ++p)
        *p = static_cast<unsigned char>(TSStoupper_c(*p));
    return s;
}
char *TSStolower_n(char *s, int n) {
    auto *p = reinterpret_cast<unsigned char *>(s);
    for (int i = 0; p != nullptr && i < n && p[i] != 0; ++i)
        p[i] = static_cast<unsigned char>(TSStolower_c(p[i]));
    return s;
}
char *TSStoupper_n(char *s, int n) {
    auto *p = reinterpret_cast<unsigned char *>(s);
    for (int i = 0; p != nullptr && i < n && p[i] != 0; ++i)
        p[i] = static_cast<unsigned char>(TSStoupper_c(p[i]));
    return s;
}

int TSSislower_c(int c) {
    const int e = g_tables.upper[c & 0xFF];
    return e != 0 && e != (c & 0xFF) ? 1 : 0;
}
int TSSisupper_c(int c) {
    const int e = g_tables.lower[c & 0xFF];
    return e != 0 && e != (c & 0xFF) ? 1 : 0;
}
int TSSisspace_c(int c) {
    return get_bit(g_tables.space, c);
}
int TSSisdigit_c(int c) {
    return get_bit(g_tables.digit, c);
}
void TSSset_tolower(int c, int value) {
    g_tables.lower[c & 0xFF] = static_cast<unsigned char>(value);
}
void TSSset_toupper(int c, int value) {
    g_tables.upper[c & 0xFF] = static_cast<unsigned char>(value);
}
void TSSset_space(int c) {
    set_bit(g_tables.space, c);
}
void TSSset_digit(int c) {
    set_bit(g_tables.digit, c);
}
void TSSclear_case_tables(void) {
    std::memset(g_tables.upper, 0, sizeof g_tables.upper);
    std::memset(g_tables.lower, 0, sizeof g_tables.lower);
}
void TSSclear_space_bits(void) {
    std::memset(g_tables.space, 0, sizeof g_tables.space);
}
void TSSclear_digit_bits(void) {
    std::memset(g_tables.digit, 0, sizeof g_tables.digit);
}
void TSSmark_default_classes(void) {
    for (const char *p = " \t\r\n\v\f"; *p != '\0'; ++p) TSSset_space(*p);
    for (int c = '0'; c <= '9'; ++c) TSSset_digit(c);
}
void TSSreset_case_tables(void) {
    g_tables = latin1_tables();
    TSSmark_default_classes();
}
int TSSget_tolower_entry(int c) {
    return g_tables.lower[c & 0xFF];
}
int TSSget_toupper_entry(int c) {
    return g_tables.upper[c & 0xFF];
}

tsswc TSSwc_toupper(tsswc wc) {
    return wide_case(wc, g_tables.upper);
}
tsswc TSSwc_tolower(tsswc wc) {
    return wide_case(wc, g_tables.lower);
}

int TSSwc_isspace(tsswc wc) {
    if (wc < 256) return TSSisspace_c(static_cast<int>(wc));
    if (utf_t()) {
        tssmbs c[5];
        c[TSSwc2mbs(wc, c)] = 0;
        return ICUIsSpace(c) > 0 ? 1 : 0;
    }
    if (TSSsingle_byte_seen() && !TSSlatin1_fast_path() && (wc & 0xFFFFFF00u) != 0x9B9C9D00u) {
        const int native = native_code(wc);
        return native >= 0 && native <= 0xFF && TSSisspace_c(native) ? 1 : 0;
    }
    return 0;
}

void TSSwcs_rtrim(tsswc *wcs) {
    if (wcs == nullptr) return;
    int end = 0;
    for (int i = 0; wcs[i] != 0; ++i)
        if (!TSSwc_isspace(wcs[i])) end = i + 1;
    wcs[end] = 0;
}

int TssStringConvertCase(tssmbs *s, int n, int upper) {
    if (s == nullptr || n <= 0) return 0;
    const unsigned char *table = upper ? g_tables.upper : g_tables.lower;
    const bool high_ok = TSShigh_ascii_allowed() == 1;
    int i = 0;
    for (; i < n && s[i] != 0; ++i) {
        if (s[i] >= 0x80 && (s[i] == TSS_LEAD || !high_ok)) break;
        if (table[s[i]] != 0) s[i] = table[s[i]];
    }
    if (i >= n || s[i] == 0) return 0;
    if (utf_t()) return ICUTssStringConvertCase(s + i, n - i, upper);
    while (i < n && s[i] != 0) {
        if (s[i] != TSS_LEAD) {
            if (table[s[i]] != 0) s[i] = table[s[i]];
            ++i;
            continue;
        }
        if (i + 4 > n || s[i + 1] == 0 || s[i + 2] == 0 || s[i + 3] == 0) break;
        const tsswc wc = TSSmbs2wc(s + i);
        const tsswc mapped = upper ? TSSwc_toupper(wc) : TSSwc_tolower(wc);
        if (mapped >= 256)
            TSSwc2mbs(mapped, s + i);  // a single-byte result cannot replace four bytes
        i += 4;
    }
    return 0;
}

int TssIsLower(const tssmbs *c) {
    if (c == nullptr) return 0;
    if (*c < 0x80) return std::islower(*c) ? 1 : 0;
    if (utf_t()) return ICUIsLower(c);
    return TSSislower_c(*c);
}

int TssIsUpper(const tssmbs *c) {
    if (c == nullptr) return 0;
    if (*c < 0x80) return std::isupper(*c) ? 1 : 0;
    if (utf_t()) return ICUIsUpper(c);
    return TSSisupper_c(*c);
}

}  // extern "C"
