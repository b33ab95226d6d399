// TSS string primitives: walking, measuring, converting, searching, filling, reversing, mirroring.
#include "text/tss_string.h"

#include <cstring>
#include <vector>

#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "text/tss_error.h"

namespace {

constexpr unsigned char kCfFirst = 139;  // CF characters 139..154
constexpr unsigned char kCfLast = 154;
// Bounds the list of CF characters in TSSreverse_tssmbs and is the number its warning reports.
constexpr int kMaxCf = 256;

bool is_cf(unsigned char b) {
    return b >= kCfFirst && b <= kCfLast;
}

// Bytes a tsswc value takes in a TSS string.
int wc_bytes(tsswc wc) {
    return wc < 256 ? 1 : 4;
}

// Length of the character at s: 1, 4, or 0 when a four-byte character is cut by a NUL.
int char_length(const tssmbs *s) {
    if (s[0] != TSS_LEAD) return 1;
    // The tests run in order and stop at the first NUL, so no byte behind the end of the string is
    // read. They know nothing of a byte bound: a caller that has one must first check that four
    // bytes lie inside it.
    if (s[1] == 0 || s[2] == 0 || s[3] == 0) return 0;
    return 4;
}

tsswc four_byte_wc(const tssmbs *s) {
    // Needs a character that char_length found to be complete. The bytes 9B 01 02 03 give
    // 0x9B010203.
    return TSS_WC_LEAD | static_cast<tsswc>(s[1]) << 16 | static_cast<tsswc>(s[2]) << 8 | s[3];
}

// Byte length of s, at most n.
int bounded_length(const tssmbs *s, int n) {
    int len = 0;
    while (len < n && s[len] != 0) ++len;
    return len;
}

const char kDefaultMirror[] = "():{}:[]:<>";
// Points to the default table, to an empty literal or to g_mirror_copy. Only the copy may be
// freed, which is why it has a pointer of its own.
const char *g_mirror = kDefaultMirror;
char *g_mirror_copy = nullptr;  // freeable copy owned here, or null

uint32_t g_ultim[8];

}  // namespace

extern "C" {

// States: 0 outside, 1 after the 27, 2 with `count` bytes still to come, 3 and 4 for two bytes
// passed over, 5 for a length byte. For example 27, 22, x, y, 35 leaves count at 35 - 32 = 3, so
// three more bytes belong to the sequence, eight in all; the last one sets the state back to 0.
int TSSesc_state(TssEscState *st, unsigned char c) {
    switch (st->state) {
        case 0:
            if (c == 27) {
                st->state = 1;
                return 1;
            }
            return 0;
        case 1:
            if ((c >= 3 && c <= 18) || (c >= 48 && c <= 55)) {
                st->state = 0;
                return 2;
            }
            if (c == 19 || c == 21 || c == 100) {
                st->state = 2;
                st->count = 1;
                return 2;
            }
            if (c == 20) {
                st->state = 2;
                st->count = 2;
                return 2;
            }
            if (c >= 22 && c <= 25) {
                st->state = 3;
                return 2;
            }
            // This byte does not continue a sequence, so it counts as outside. The 27 before it
            // has already been reported with 1 and stands as a sequence of one byte.
            st->state = 0;
            return 0;
        case 2:
            if (st->count > 0) {
                if (--st->count == 0) st->state = 0;
                return 2;
            }
            // Reached when the length byte was 32 or less and so left nothing pending: the
            // sequence ended with the length byte, and this byte is outside it.
            st->state = 0;
            return 0;
        case 3:
            st->state = 4;
            return 2;
        case 4:
            st->state = 5;
            return 2;
        case 5:
            st->state = 2;
            st->count = c - 32;
            return 2;
        default:
            st->state = 0;
            st->count = 0;
            return 0;
    }
}

tsswc TSSmbs2wc(const tssmbs *s) {
    if (s[0] != TSS_LEAD) return s[0];
    if (char_length(s) == 0) {
        tss_error(TSS_SEV_WARNING, "TSSmbs2wc", TSS_MSG_INCOMPLETE);
        return 0;
    }
    return four_byte_wc(s);
}

const tssmbs *TSSmbsinc(const tssmbs *s) {
    if (s == nullptr || s[0] == 0) return nullptr;
    int len = char_length(s);
    if (len == 0) {
        tss_error(TSS_SEV_WARNING, "TSSmbs2wc", TSS_MSG_INCOMPLETE);
        return nullptr;
    }
    // After the last character this is the address of the NUL, not null; only the next call
    // returns null. A loop must therefore test the byte as well as the pointer.
    return s + len;
}

int TSSwc2mbs(tsswc wc, tssmbs *out) {
    if (wc < 256) {
        out[0] = static_cast<tssmbs>(wc);
        return 1;
    }
    // Most significant byte first puts the lead byte 0x9B in front. The four bytes read back as
    // one character only if TSSiswc accepts `wc`. No NUL is added.
    al_put_be32(out, wc);
    return 4;
}

int TSSiswc(tsswc wc) {
    if (wc >= 1 && wc <= 255) return wc != TSS_LEAD;
    if ((wc & 0xFF000000u) != TSS_WC_LEAD) return 0;
    // A zero in any of the three low bytes would end the string in the middle of the character, so
    // 0x9B010002 is refused.
    return (wc & 0xFF0000u) != 0 && (wc & 0xFF00u) != 0 && (wc & 0xFFu) != 0;
}

int TSSmbs2wcs_max(int m, tsswc *out, const tssmbs *s) {
    int count = 0;
    const tssmbs *p = s;
    while (count < m && p != nullptr && *p != 0) {
        tsswc wc = TSSmbs2wc(p);
        if (wc == 0) break;  // incomplete character, already reported
        out[count++] = wc;
        p += wc_bytes(wc);
    }
    // Written even when m is 0 or negative, so `out` needs at least one slot in every case.
    out[count] = 0;
    return count;
}

int TSSmbs2wcs(tsswc *out, const tssmbs *s) {
    return TSSmbs2wcs_max(0x7FFFFFFF, out, s);
}

int TSSmbs2wcs_n(int n, tsswc *out, const tssmbs *s, int m) {
    if (s == nullptr || m < 1) return 0;
    int count = 0;
    int i = 0;
    while (count < m - 1 && i < n && s[i] != 0) {
        if (s[i] == TSS_LEAD) {
            // Tested before char_length so that nothing past n is read. With n = 5 and a lead byte
            // at i = 2 only two bytes follow, and the conversion ends there without a warning; a
            // character cut by a NUL is reported.
            if (n - i - 1 < 3) break;
            if (char_length(s + i) == 0) {
                tss_error(TSS_SEV_WARNING, "TSSmbs2wc", TSS_MSG_INCOMPLETE);
                break;
            }
            out[count++] = four_byte_wc(s + i);
            i += 4;
        } else {
            out[count++] = s[i++];
        }
    }
    out[count] = 0;
    return count;
}

int TSSwcs2mbs_n(int n, const tsswc *wcs, tssmbs *out, int size) {
    int used = 0;
    for (int i = 0; i < n && wcs[i] != 0; ++i) {
        // Stops at the first value that does not fit instead of trying shorter ones behind it, so
        // the output is always an unbroken beginning of the text.
        if (used + wc_bytes(wcs[i]) > size) break;
        used += TSSwc2mbs(wcs[i], out + used);
    }
    // With size 5, a one-byte and a four-byte character fill the buffer and no NUL follows. A
    // caller must compare the result with size before using `out` as a string.
    if (used < size) out[used] = 0;
    return used;
}

int TSSwcs2mbs(const tsswc *wcs, tssmbs *out) {
    return TSSwcs2mbs_n(0x7FFFFFFF, wcs, out, 0x7FFFFFFF);
}
int TSSwcsn2mbs(int n, const tsswc *wcs, tssmbs *out) {
    return TSSwcs2mbs_n(n, wcs, out, TSS_NO_BOUND);
}
int TSSwcs2mbs_size(const tsswc *wcs, tssmbs *out, int size) {
    return TSSwcs2mbs_n(TSS_NO_BOUND, wcs, out, size);
}

int TSSwcslen(const tsswc *wcs) {
    int n = 0;
    while (wcs[n] != 0) ++n;
    return n;
}

tsswc *TSSwcscpy(tsswc *dst, const tsswc *src) {
    int i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

// The terminator is not searched: looking for 0 gives null.
tsswc *TSSwcschr(const tsswc *wcs, tsswc wc) {
    for (; *wcs != 0; ++wcs)
        if (*wcs == wc) return const_cast<tsswc *>(wcs);
    return nullptr;
}

int TSSwcs_mbslen(const tsswc *wcs) {
    int n = 0;
    for (; *wcs != 0; ++wcs) n += wc_bytes(*wcs);
    return n;
}

int TSSmblen_n(int n, const tssmbs *s) {
    int count = 0;
    int i = 0;
    while (i < n && s[i] != 0) {
        if (s[i] != TSS_LEAD) {
            ++i;
            ++count;
            continue;
        }
        // The bound is tested first, which keeps char_length from reading past n.
        if (i + 4 > n || char_length(s + i) == 0) {
            tss_error(TSS_SEV_WARNING, "TSSmblen_n", TSS_MSG_PARTIAL);
            break;
        }
        i += 4;
        ++count;
    }
    return count;
}

int TSSmblen(const tssmbs *s) {
    return TSSmblen_n(TSS_NO_BOUND, s);
}

int TSSmbsnbytes(int c, const tssmbs *s, int n) {
    int used = 0;
    int chars = 0;
    while (chars < c && used < n && s[used] != 0) {
        int len = 1;
        if (s[used] == TSS_LEAD) {
            // Only the bytes inside the bound are looked at: a NUL among them cuts the
            // character (the rest counts as padding), else it must fit the bound whole.
            int k = 1;
            while (k < 4 && used + k < n && s[used + k] != 0) ++k;
            // A NUL cuts the character, so it and those after it become padding: for 9B 41 NUL
            // with c = 2 and enough room the result is 2.
            if (k < 4 && used + k < n) break;
            // The bound, not a NUL, ended the scan: the character is there but does not fit.
            if (k < 4) return -1;
            len = 4;
        }
        used += len;
        ++chars;
    }
    // "ab" with c = 5 takes 2 + 3 = 5 bytes, which fits n = 10 but gives -1 for n = 4.
    used += c - chars;  // padding for the characters the string lacks
    return used > n ? -1 : used;
}

const tssmbs *TSSmbschr_wc(const tssmbs *s, tsswc wc) {
    for (const tssmbs *p = s; *p != 0;) {
        int len = char_length(p);
        if (len == 0) return nullptr;
        tsswc here = len == 1 ? *p : four_byte_wc(p);
        if (here == wc) return p;
        // Stepping over whole characters keeps a trail byte from matching a one-byte `wc`.
        p += len;
    }
    return nullptr;
}

const tssmbs *TSSmbschr(const tssmbs *s, const tssmbs *c) {
    int len = char_length(c);
    if (len == 0 || c[0] == 0) return nullptr;
    return TSSmbschr_wc(s, len == 1 ? c[0] : four_byte_wc(c));
}

int TSSis_ascii_n(const tssmbs *s, int n) {
    for (int i = 0; i < n && s[i] != 0; ++i)
        if (s[i] >= 0x80) return 0;
    return 1;
}

void TSSmbsfill(tssmbs *buf, int l, const tssmbs *c) {
    if (l <= 0) return;
    if (c[0] != TSS_LEAD) {
        std::memset(buf, c[0], static_cast<size_t>(l));
        return;
    }
    int whole = l / 4;
    for (int i = 0; i < whole; ++i) std::memcpy(buf + 4 * i, c, 4);
    // A piece of a four-byte character would be malformed text, so the rest is blank: l = 10 gives
    // two characters and two spaces, and l below 4 gives spaces only.
    std::memset(buf + 4 * whole, ' ', static_cast<size_t>(l - 4 * whole));
}

void TssStringSetUltimValue(int type, uint32_t value) {
    if (type >= 0 && type < 8) g_ultim[type] = value;
}

uint32_t TssStringGetUltimValue(int type) {
    return type >= 0 && type < 8 ? g_ultim[type] : 0;
}

void TssStringSetUltim(int type, tssmbs *buf, int length) {
    if (length <= 0) return;
    if (type < 0 || type > 7) {
        Log_mesg(__FILE__, __LINE__, "TssStringSetUltim", 0, "Unknown flag\n");
        std::memset(buf, 0, static_cast<size_t>(length));
        return;
    }
    uint32_t value = g_ultim[type];
    tssmbs ch[4];
    // Types 2, 3, 6 and 7 have this bit set and use only the low byte of the value, however large
    // it is: 0x9B010203 fills with 0x03.
    if ((type & 2) != 0 || value < 256)
        ch[0] = static_cast<tssmbs>(value);
    else
        TSSwc2mbs(value, ch);
    TSSmbsfill(buf, length, ch);
}

// Works in two passes: forwards to mark what must stay together, then backwards to copy. `out` is
// filled from its start while `s` is still read from its end, so the two must not overlap. For
// example a, b, 27, 48, c becomes c, 27, 48, b, a.
void TSSreverse_tssmbs(tssmbs *out, const tssmbs *s, int n) {
    int len = bounded_length(s, n);
    // First pass: where the characters, escape sequences and CF characters are. Four-byte
    // characters are found walking forwards, so a trail byte that looks like a lead byte or a CF
    // byte is never taken for one.
    struct Seq {
        // Index of the last byte, inclusive; the sequence begins at end - length + 1. The list is
        // in ascending order, so the second pass takes it from the back.
        int end;
        int length;
    };
    std::vector<Seq> seqs;
    std::vector<unsigned char> four_end(static_cast<size_t>(len), 0);  // 1: last byte of a 4-byte
    unsigned char cf[kMaxCf];
    int cf_count = 0;
    bool cf_reported = false;
    TssEscState st{0, 0};
    for (int i = 0; i < len;) {
        unsigned char b = s[i];
        int r = TSSesc_state(&st, b);
        if (r == 1) {
            seqs.push_back({i, 1});
        } else if (r == 2 && !seqs.empty()) {
            seqs.back().end = i;
            ++seqs.back().length;
        } else if (b == TSS_LEAD) {
            if (i + 3 >= len) {
                len = i;  // a lead byte without its three bytes ends the text
                break;
            }
            four_end[static_cast<size_t>(i + 3)] = 1;
            // The three trail bytes are skipped without being fed to TSSesc_state, so a 27 among
            // them starts no sequence.
            i += 4;
            continue;
        } else if (r == 0 && is_cf(b)) {
            if (cf_count < kMaxCf) {
                cf[cf_count++] = b;
            } else if (!cf_reported) {
                cf_reported = true;
                tss_error(TSS_SEV_WARNING, "TSSreverse_tssmbs", TSS_MSG_TOO_MANY_CF, kMaxCf);
            }
        }
        ++i;
    }
    int o = 0;
    int next_seq = static_cast<int>(seqs.size()) - 1;
    // The list is read from its front while the text is walked from its end: 139, 'a', 140 comes
    // out as 139, 'a', 140.
    int cf_next = 0;
    for (int p = len - 1; p >= 0;) {
        // Tested first because a byte inside an escape sequence may have the value of a CF
        // character and must stay in its sequence.
        if (next_seq >= 0 && seqs[static_cast<size_t>(next_seq)].end == p) {
            const Seq &q = seqs[static_cast<size_t>(next_seq--)];
            std::memcpy(out + o, s + p - q.length + 1, static_cast<size_t>(q.length));
            o += q.length;
            p -= q.length;
        } else if (four_end[static_cast<size_t>(p)] != 0) {
            std::memcpy(out + o, s + p - 3, 4);
            o += 4;
            p -= 4;
        } else if (is_cf(s[p])) {
            // CF characters keep their left-to-right order at the mirrored positions; those that
            // did not fit the list are left out.
            if (cf_next < cf_count) out[o++] = cf[cf_next++];
            // Moves on even when the character was left out, or the loop would not end.
            --p;
        } else {
            out[o++] = s[p--];
        }
    }
    out[o] = 0;
}

int TSSmirror_brackets(tssmbs *s, int n) {
    const char *table = g_mirror;
    if (table == nullptr || table[0] == 0) return 0;
    size_t tlen = std::strlen(table);
    int i = 0;
    while (i < n && s[i] != 0) {
        // Bytes inside a four-byte character are not brackets; one cut by the bound is not
        // looked into past it.
        if (s[i] == TSS_LEAD && i + 4 <= n && char_length(s + i) == 4) {
            i += 4;
            continue;
        }
        // Pairs are the two-byte runs between ':' separators; the separator itself is left alone.
        size_t start = 0;
        while (start < tlen) {
            size_t end = start;
            while (end < tlen && table[end] != ':') ++end;
            if (end - start == 2) {
                if (s[i] == static_cast<tssmbs>(table[start])) {
                    s[i] = static_cast<tssmbs>(table[start + 1]);
                    // Leaving at once matters: the next test would find the partner just written
                    // and turn it back.
                    break;
                }
                if (s[i] == static_cast<tssmbs>(table[start + 1])) {
                    s[i] = static_cast<tssmbs>(table[start]);
                    break;
                }
            }
            start = end + 1;
        }
        ++i;
    }
    // Counts the bytes passed, whether or not they were replaced.
    return i;
}

void TSSset_mirror_table(const char *text) {
    // The old copy goes first, so `text` must not point into it. From here until g_mirror is set
    // again below it may point to freed memory, so every branch has to set it.
    if (g_mirror_copy != nullptr) {
        al_free(g_mirror_copy);
        g_mirror_copy = nullptr;
    }
    if (text == nullptr || text[0] == 0) {
        g_mirror = kDefaultMirror;
    } else if (std::strcmp(text, "empty") == 0) {
        g_mirror = "";
    } else {
        size_t len = std::strlen(text);
        g_mirror_copy = static_cast<char *>(
            al_alloc(static_cast<int32_t>(len + 1), AL_DEFAULT | AL_FREEABLE, 0, nullptr));
        if (g_mirror_copy == nullptr) {
            g_mirror = kDefaultMirror;
            return;
        }
        std::memcpy(g_mirror_copy, text, len + 1);
        g_mirror = g_mirror_copy;
    }
}

int TSSswap_percent_n(int n, const tssmbs *src, tssmbs *dst, int flag) {
    if (n < 1) return 0;
    if (src == nullptr) {
        dst[0] = 0;
        return 0;
    }
    int changed = 0;
    int inside = 0;  // bytes of a four-byte character still to come
    int i = 0;
    // Each byte is read before the same index is written and the length does not change, which is
    // what allows dst to be src. Stopping at n - 1 leaves room for the NUL.
    for (; i < n - 1 && src[i] != 0; ++i) {
        tssmbs b = src[i];
        if (inside > 0) {
            --inside;
            // printf would take a trail byte '%' for the start of a conversion. tss_printf
            // therefore hides such bytes before formatting and restores them afterwards; a '%'
            // outside four-byte characters is left to work as usual.
            if (flag != 0 && b == '%') {
                b = 0x01;
                ++changed;
            } else if (flag == 0 && b == 0x01) {
                b = '%';
                ++changed;
            }
        } else if (b == TSS_LEAD) {
            inside = 3;
        }
        dst[i] = b;
    }
    dst[i] = 0;
    return changed;
}

}  // extern "C"
