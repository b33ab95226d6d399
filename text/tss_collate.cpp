// Collation of TSS strings in code-set mode; UTF-T mode hands over to the ICU collator.
#include "text/tss_collate.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/al_log.h"
#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_error.h"
#include "text/tss_icu.h"
#include "text/tss_init.h"
#include "text/tss_convert.h"
#include "text/tss_convert_tables.h"

namespace {

constexpr unsigned kTssTrace = 0x100000;

bool utf_t() {
    return tss_mbstore_mode() == TSS_STORAGE_UTF_T;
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

// The bytes of the run, at most `common`, that both texts start with and that are single-byte
// characters (neither 0 nor 0x9B); sixteen (or eight) at a time where both texts can be loaded
// (bytes past `common` are loaded but not taken).
inline int equal_run(const tssmbs *s1, const tssmbs *s2, int common) {
    int i = 0;
#if defined(__SSE2__) && !defined(ZDB_SANITIZED)
    const __m128i zero = _mm_setzero_si128(), leads = _mm_set1_epi8(static_cast<char>(TSS_LEAD));
    // Both loads stay in the pages of s1 + i and s2 + i, which are readable.
    while (i < common && ((((reinterpret_cast<uintptr_t>(s1 + i) & 4095) > 4096 - 16) |
                           ((reinterpret_cast<uintptr_t>(s2 + i) & 4095) > 4096 - 16)) == 0)) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s2 + i));
        const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(a, leads));
        const unsigned taken = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) &
                               ~static_cast<unsigned>(_mm_movemask_epi8(end));
        if (taken != 0xFFFF) {
            i += std::countr_zero(~taken);
            return i < common ? i : common;
        }
        i += 16;
    }
#else
    constexpr uint64_t kLeads = 0x0101010101010101ull * TSS_LEAD;
    if constexpr (std::endian::native == std::endian::little) {
        while (i < common && tssconv::may_load8(s1 + i, 8, true) &&
               tssconv::may_load8(s2 + i, 8, true)) {
            const uint64_t a = tssconv::load8(s1 + i);
            const uint64_t differ =
                tssconv::zero_bytes(a ^ tssconv::load8(s2 + i)) ^ 0x8080808080808080ull;
            const uint64_t end = differ | tssconv::zero_bytes(a) | tssconv::zero_bytes(a ^ kLeads);
            if (end != 0) {
                i += std::countr_zero(end) / 8;
                return i < common ? i : common;
            }
            i += 8;
        }
    }
#endif
    if (i >= common) return common;
    while (i < common && s1[i] == s2[i] && s1[i] != 0 && s1[i] != TSS_LEAD) ++i;
    return i;
}

int order(uint32_t a, uint32_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// TssMbsNNCmp from where the texts stand: character by character, runs of equal single bytes at
// once; `fast` is the Latin-1 fast path.
[[gnu::noinline]] int padded_compare(const tssmbs *s1, int l1, const tssmbs *s2, int l2,
                                     bool fast) {
    for (;;) {
        const tsswc c1 = next_padded(s1, l1);
        const tsswc c2 = next_padded(s2, l2);
        if (c1 == c2) {
            if ((l1 <= 0 || *s1 == 0) && (l2 <= 0 || *s2 == 0)) return 0;  // both used up
            const int i = equal_run(s1, s2, l1 < l2 ? l1 : l2);
            s1 += i, s2 += i, l1 -= i, l2 -= i;
            continue;
        }
        if (fast && c1 < 0x100 && c2 < 0x100) return c1 < c2 ? -1 : 1;
        const int r = order(TSSwc_weight(c1), TSSwc_weight(c2));
        if (r != 0) return r;
    }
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

// TssMbsNNCmp in code-set mode, from where the texts stand (bounds applied).
[[gnu::noinline]] int mbs_compare_bounded(const tssmbs *s1, int l1, const tssmbs *s2, int l2,
                                          bool fast) {
    // Equal single bytes are by far the most common case: step over a run of them at once, up
    // to the character where the texts part, or one of them ends.
    const int i = equal_run(s1, s2, l1 < l2 ? l1 : l2);
    s1 += i, s2 += i, l1 -= i, l2 -= i;
    // Two single bytes that differ decide at once on the fast path.
    if (fast && l1 > 0 && l2 > 0) {
        const tssmbs c1 = *s1, c2 = *s2;
        if (c1 != c2 && c1 != 0 && c2 != 0 && c1 != TSS_LEAD && c2 != TSS_LEAD)
            return c1 < c2 ? -1 : 1;
    }
    return padded_compare(s1, l1, s2, l2, fast);
}

// TssMbsNNCmp in code-set mode byte by byte (the route the fast paths are held against).
[[gnu::noinline]] int mbs_compare_plain(const tssmbs *s1, int l1, const tssmbs *s2, int l2,
                                        bool fast) {
    for (;;) {
        if ((l1 <= 0 || *s1 == 0) && (l2 <= 0 || *s2 == 0)) return 0;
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

// TssMbsNNCmp in code-set mode. Texts that part within their first sixteen bytes, at two single
// bytes on the fast path, are decided here at once.
inline int mbs_compare_codeset(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    l1 = bound(l1);
    l2 = bound(l2);
    if (s1 == nullptr) l1 = 0;
    if (s2 == nullptr) l2 = 0;
    const bool fast = tss_latin1_fast_path();
    if (!tssconv::g_fast_paths) return mbs_compare_plain(s1, l1, s2, l2, fast);
#if defined(__SSE2__) && !defined(ZDB_SANITIZED)
    const int common = l1 < l2 ? l1 : l2;
    // Both loads stay in the pages of s1 and s2, which are readable.
    if (fast && common > 0 &&
        (((reinterpret_cast<uintptr_t>(s1) & 4095) > 4096 - 16) |
         ((reinterpret_cast<uintptr_t>(s2) & 4095) > 4096 - 16)) == 0) {
        const __m128i zero = _mm_setzero_si128(),
                      leads = _mm_set1_epi8(static_cast<char>(TSS_LEAD));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s2));
        const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        const unsigned end_a = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(a, leads))));
        const unsigned end_b = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(b, leads))));
        // The first byte that is not an equal single byte: two single bytes that differ there,
        // inside both bounds, decide.
        const unsigned stop = (~equal | end_a) & 0xFFFF;
        const int j = std::countr_zero(stop | 0x10000u);  // 16: none in the sixteen bytes
        if (j < 16 && j < common && ((end_a | end_b) >> j & 1) == 0) return s1[j] < s2[j] ? -1 : 1;
    }
#endif
    return mbs_compare_bounded(s1, l1, s2, l2, fast);
}

// TssMbsNNCmp while the mode is not known to be code-set mode.
[[gnu::noinline]] int mbs_compare_other_mode(const tssmbs *s1, int l1, const tssmbs *s2, int l2) {
    if (utf_t()) return ICUStringNNCmp(1, s1, l1, s2, l2, 0);
    return mbs_compare_codeset(s1, l1, s2, l2);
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
    // Only calls that end the function below: the common case needs no saved registers.
    if (tssinit::g_mode != TSS_STORAGE_CODESET) return mbs_compare_other_mode(s1, l1, s2, l2);
    return mbs_compare_codeset(s1, l1, s2, l2);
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
