// Collation of TSS strings in code-set mode; UTF-T mode hands over to the ICU collator.
#include "text/tss_collate.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/al_log.h"
#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_error.h"
#include "text/tss_icu.h"
#include "text/tss_init.h"
#include "text/tss_convert.h"

namespace {

constexpr unsigned kTssTrace = 0x100000;

bool utf_t() {
    return TSSget_mbstore_mode() == TSS_STORAGE_UTF_T;
}

// Reads the next character of a bounded operand: a blank once it is used up (its length reached,
// its NUL, or a four-byte character cut short), which also sets its length to 0.
inline tsswc next_padded(const tssmbs *&s, int &left) {
    if (left <= 0 || *s == 0) {
        left = 0;
        return ' ';
    }
    if (*s != TSS_LEAD) {
        --left;
        return *s++;
    }
    if (left < 4 || s[1] == 0 || s[2] == 0 || s[3] == 0) {
        left = 0;
        return ' ';
    }
    const tsswc wc =
        TSS_WC_LEAD | static_cast<tsswc>(s[1]) << 16 | static_cast<tsswc>(s[2]) << 8 | s[3];
    s += 4;
    left -= 4;
    return wc;
}

// Reads the next character within `left` bytes (0 at the end); an incomplete four-byte character
// is reported and reads as 0.
tsswc next_char(const tssmbs *&s, int &left, const char *routine) {
    if (left <= 0 || *s == 0) return 0;
    if (*s != TSS_LEAD) {
        --left;
        return *s++;
    }
    if (left < 4 || s[1] == 0 || s[2] == 0 || s[3] == 0) {
        tss_error(TSS_SEV_WARNING, routine, TSS_MSG_INCOMPLETE);
        left = 0;
        return 0;
    }
    const tsswc wc = TSSmbs2wc(s);
    s += 4;
    left -= 4;
    return wc;
}

int order(uint32_t a, uint32_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The comparison buffers for the native form: kept for the process, they only grow.
struct NativeBuffer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(1024);
};
NativeBuffer g_native[2];

// Converts TSS text (at most `length` bytes, up to its NUL) into the current code set in buffer
// `which`; the buffer is NUL-terminated. Returns the native bytes.
const unsigned char *to_native(int which, const tssmbs *s, int length) {
    std::vector<unsigned char> &buf = g_native[which].bytes;
    for (int attempt = 0; attempt < 2; ++attempt) {
        TssConvertRequest r{};
        r.source_length = length;
        r.char_limit = -1;
        r.target_size = static_cast<uint32_t>(buf.size() - 1);
        r.flags = TSS_CONV_STOP_AT_NUL;
        TssConvertTssToNative(s, buf.data(), &r);
        if (r.target_used < buf.size()) {
            buf[r.target_used] = 0;
            return buf.data();
        }
        buf.resize(static_cast<size_t>(r.target_used) + 2);
    }
    buf[buf.size() - 1] = 0;
    return buf.data();
}

// The next byte of native text `byte` as a case-insensitive comparison sees it: both bytes of a
// two-byte character as they are (`in_pair` carries the lead byte over to its trail byte), the
// byte of a one-byte character through the to-lower table when the entry is itself a one-byte
// character of the code set.
int fold_native(const CDbcs_Converter *cv, unsigned char byte, bool &in_pair) {
    if (in_pair) {
        in_pair = false;
        return byte;
    }
    if (byte >= 0x80 && cv->double_byte) {
        const TssNativeChar c = {byte, 0, cv};
        if (cv->IsLeadByte(&c)) {
            in_pair = true;
            return byte;
        }
    }
    const int lower = TSStolower_c(byte);
    return lower == byte || tss_codeset_is_single_char(lower) ? lower : byte;
}

// Case-insensitive comparison of two NUL-terminated texts of the current code set over at most
// `n` bytes, walking each text character by character.
int native_casecmp(const unsigned char *a, const unsigned char *b, int n) {
    const CDbcs_Converter *cv = tss_codeset_converter();
    bool pair_a = false, pair_b = false;
    for (int i = 0; i < n; ++i) {
        const int x = fold_native(cv, a[i], pair_a), y = fold_native(cv, b[i], pair_b);
        if (x != y) return x - y;
        if (a[i] == 0) return 0;
    }
    return 0;
}

int native_compare(const tssmbs *s1, int l1, const tssmbs *s2, int l2, int n, bool nocase) {
    const unsigned char *a = to_native(0, s1, l1);
    const unsigned char *b = to_native(1, s2, l2);
    return nocase ? native_casecmp(a, b, n) : TSSstrncmp_raw(a, b, n);
}

// Character by character by weight, without padding; case-folded when asked.
int weight_compare(const tssmbs *s1, int l1, const tssmbs *s2, int l2, bool nocase) {
    for (;;) {
        tsswc c1 = next_char(s1, l1, "TssMbsNNCmpCase");
        tsswc c2 = next_char(s2, l2, "TssMbsNNCmpCase");
        if (nocase) {
            c1 = TSSwc_tolower(c1);
            c2 = TSSwc_tolower(c2);
        }
        if (c1 != c2) {
            const int r = order(TSSwc_weight(c1), TSSwc_weight(c2));
            if (r != 0) return r;
        }
        if (c1 == 0 || c2 == 0) return c1 == c2 ? 0 : (c1 == 0 ? -1 : 1);
    }
}

template <typename Fold>
int compare2(const tssmbs *s1, int l1, const tssmbs *s2, int l2, Fold fold) {
    for (int i = 0;; ++i) {
        const int a = i < l1 ? fold(s1[i]) : 0;
        const int b = i < l2 ? fold(s2[i]) : 0;
        if (a != b) return a - b;
        if (a == 0) return 0;
    }
}
int bound(int length) {
    return length < 0 ? TSS_NO_BOUND : length;
}

bool empty(const tssmbs *s, int length) {
    return s == nullptr || length == 0 || *s == 0;
}

}  // namespace

extern "C" {

uint32_t TSSwc_weight(tsswc c) {
    if (TSSlatin1_fast_path()) return (c & 0xFFFFFF00u) == 0x9B9C9D00u ? 0x20 : c;
    if (!TSSsingle_byte_seen()) {
        const uint32_t w = TSSwc2native(c);
        return w < 0x100 ? w << 24 : w << 16;
    }
    return c < 0x100 ? c : TSSwc2native(c);
}

int TSSwc_charcmp(tsswc a, tsswc b) {
    const uint32_t wa = TSSwc_weight(a), wb = TSSwc_weight(b);
    const int r = order(wa, wb);
    al_debug(kTssTrace, "TSSwc_charcmp(%08X, %08X) weights compare: %08X %c %08X\n", a, b, wa,
             r < 0    ? '<'
             : r == 0 ? '='
                      : '>',
             wb);
    return r;
}

int TssMbsNNCmp(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    if (utf_t()) return ICUStringNNCmp(1, s1, l1, s2, l2, 0);
    l1 = bound(l1);
    l2 = bound(l2);
    if (s1 == nullptr) l1 = 0;
    if (s2 == nullptr) l2 = 0;
    const bool fast = TSSlatin1_fast_path();
    for (;;) {
        if ((l1 <= 0 || *s1 == 0) && (l2 <= 0 || *s2 == 0)) return 0;
        // Equal single bytes are by far the most common case: step over a run of them at once.
        const int common = l1 < l2 ? l1 : l2;
        int i = 0;
        while (i < common && s1[i] == s2[i] && s1[i] != 0 && s1[i] != TSS_LEAD) ++i;
        if (i > 0) {
            s1 += i, s2 += i, l1 -= i, l2 -= i;
            continue;
        }
        const tsswc c1 = next_padded(s1, l1);
        const tsswc c2 = next_padded(s2, l2);
        if (c1 == c2) continue;
        if (fast && c1 < 0x100 && c2 < 0x100) return c1 < c2 ? -1 : 1;
        const int r = order(TSSwc_weight(c1), TSSwc_weight(c2));
        if (r != 0) return r;
    }
}

int TssBinaryNNCmp(const tssmbs *b1, const tssmbs *b2, int l1, int l2) {
    if (l1 < 0) l1 = 0;
    if (l2 < 0) l2 = 0;
    const int common = l1 < l2 ? l1 : l2;
    if (common > 0 && std::memcmp(b1, b2, static_cast<size_t>(common)) != 0) return 0;
    const tssmbs *rest = l1 > l2 ? b1 : b2;
    for (int i = common; i < (l1 > l2 ? l1 : l2); ++i)
        if (rest[i] != ' ') return 0;
    return 1;
}

int TssStrNCmp(const tssmbs *s1, const tssmbs *s2, int n, int collate) {
    if (n == 0) return 0;
    if (s1 == nullptr || *s1 == 0) return s2 != nullptr && *s2 != 0 ? -1 : 0;
    if (s2 == nullptr || *s2 == 0) return 1;
    if (utf_t()) return ICUStringNNCmp(0, s1, n, s2, n, 0);
    if (collate == 1) return TssMbsNCmpNative(s1, s2, n);
    return TSSstrncmp_raw(s1, s2, n);
}

int TssMbsNCmp(int n, const tssmbs *s1, const tssmbs *s2) {
    int l1 = n, l2 = n;
    if (s1 == nullptr) l1 = 0;
    if (s2 == nullptr) l2 = 0;
    while (l1 > 0 && l2 > 0) {
        const tsswc c1 = next_char(s1, l1, "TssMbsNCmp");
        const tsswc c2 = next_char(s2, l2, "TssMbsNCmp");
        if (c1 != c2) {
            const int r = order(TSSwc_weight(c1), TSSwc_weight(c2));
            if (r != 0) return r;
        }
        if (c1 == 0 || c2 == 0) return 0;
    }
    return 0;
}

int TssMbsNCmpNative(const tssmbs *s1, const tssmbs *s2, int n) {
    if (TSSlatin1_fast_path()) return TSSstrncmp_raw(s1, s2, n);
    if (!TSSsingle_byte_seen()) return TssMbsNCmp(n, s1, s2);
    return native_compare(s1, n, s2, n, n, false);
}

int TSSmbs_equal_n(int count, const tssmbs *s1, const tssmbs *s2) {
    for (int i = 0; i < count; ++i) {
        const tsswc c1 = TSSmbs2wc(s1), c2 = TSSmbs2wc(s2);
        if (c1 != c2) return 0;
        if (c1 == 0) return 1;
        s1 += c1 > 0xFF ? 4 : 1;
        s2 += c2 > 0xFF ? 4 : 1;
    }
    return 1;
}

int TssMbsNNCmpCase(const tssmbs *s1, int l1, const tssmbs *s2, int l2, int nocase) {
    l1 = bound(l1);
    l2 = bound(l2);
    if (TSSlatin1_fast_path())
        return nocase == 1 ? TSSstrncasecmp_raw2(s1, l1, s2, l2) : TSSstrncmp_raw2(s1, l1, s2, l2);
    if (!TSSsingle_byte_seen()) return weight_compare(s1, l1, s2, l2, nocase == 1);
    const int n = l1 > l2 ? l1 : l2;
    return native_compare(s1, l1, s2, l2, n, nocase == 1);
}

int TssStrNNCmp(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    const bool e1 = empty(s1, l1), e2 = empty(s2, l2);
    if (e1) return e2 ? 0 : -1;
    if (e2) return 1;
    if (utf_t()) return ICUStringNNCmp(0, s1, l1, s2, l2, 0);
    return TssMbsNNCmpCase(s1, l1, s2, l2, 0);
}

int TssStrNNCaseCmp(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    const bool e1 = empty(s1, l1), e2 = empty(s2, l2);
    if (e1) return e2 ? 0 : -1;
    if (e2) return 1;
    if (utf_t()) return ICUStringNNCmp(0, s1, l1, s2, l2, 1);
    return TssMbsNNCmpCase(s1, l1, s2, l2, 1);
}

int TssStrCmp(const tssmbs *s1, const tssmbs *s2) {
    return TssStrNNCmp(s1, -1, s2, -1);
}

int TssStrCaseCmp(const tssmbs *s1, const tssmbs *s2) {
    return TssStrNNCaseCmp(s1, -1, s2, -1);
}

int TSSstrcmp_raw(const tssmbs *s1, const tssmbs *s2) {
    while (*s1 != 0 && *s1 == *s2) ++s1, ++s2;
    return *s1 - *s2;
}

int TSSstrcasecmp_raw(const tssmbs *s1, const tssmbs *s2) {
    for (;; ++s1, ++s2) {
        const int a = TSStolower_c(*s1), b = std::tolower(*s2);
        if (a != b || *s1 == 0) return a - b;
    }
}

int TSSstrncmp_raw(const tssmbs *s1, const tssmbs *s2, int n) {
    for (int i = 0; i < n; ++i) {
        if (s1[i] != s2[i]) return s1[i] - s2[i];
        if (s1[i] == 0) return 0;
    }
    return 0;
}

int TSSstrncasecmp_raw2(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    return compare2(s1, l1, s2, l2, [](tssmbs c) { return TSStolower_c(c); });
}

int TSSstrncmp_raw2(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    return compare2(s1, l1, s2, l2, [](tssmbs c) { return static_cast<int>(c); });
}

}  // extern "C"
