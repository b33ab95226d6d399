// Collation, case mapping, character classes and display width of TSS strings through ICU.
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "text/tss_icu.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_convert_tables.h"
#include "text/tss_string.h"

namespace {

constexpr const char *kSource = "icustr";
constexpr TssIcuUChar32 kSentinel = -1;           // U_SENTINEL: no unit
constexpr TssIcuErrorCode kIndexOutOfBounds = 8;  // U_INDEX_OUTOFBOUNDS_ERROR

TssIcuCollator *g_collator = nullptr;
int g_last_nocase = -1;  // the case flag of the last comparison; -1 before the first

// Sets the open collator's strength for a comparison with or without case.
void set_strength(int nocase) {
    const int nocase_flag = nocase ? 1 : 0;
    if (nocase_flag != g_last_nocase) {
        tss_icu.ucol_setStrength(g_collator, nocase_flag ? TSS_ICU_PRIMARY : TSS_ICU_TERTIARY);
        g_last_nocase = nocase_flag;
    }
}

// --- the character iterator over a TSS string ---

TssIcuIterState *state_of(const TssIcuCharIterator *iter) {
    return static_cast<TssIcuIterState *>(const_cast<void *>(iter->context));
}

// Units of the whole text: the units taken so far plus what a copy of the reader still holds.
int32_t known_length(TssIcuCharIterator *iter) {
    TssIcuIterState *st = state_of(iter);
    if (st->length < 0) {
        TssUtf16Reader ahead = st->reader;  // a copy: the iterator's reader stays where it is
        int32_t count = st->delivered;
        while (ahead.HasUnit()) {
            ahead.Take();
            ++count;
        }
        st->length = count;
    }
    iter->length = iter->limit = st->length;
    return st->length;
}

// Takes units until `target` units were taken; false when the text ends first (its length is
// then known).
bool take_up_to(TssIcuIterState *st, int32_t target) {
    while (st->delivered < target) {
        if (!st->reader.HasUnit()) {
            if (st->length < 0) st->length = st->delivered;
            return false;
        }
        st->last_unit = st->reader.Take();
        ++st->delivered;
    }
    return true;
}

TssIcuUChar32 iter_current(TssIcuCharIterator *iter) {
    TssIcuIterState *st = state_of(iter);
    const int32_t index = iter->index;
    if (st->delivered > index + 1) {  // moved back by more than one unit: read again
        st->reader.Rewind();
        st->delivered = 0;
    }
    if (!take_up_to(st, index)) return kSentinel;
    if (st->delivered == index + 1) return st->last_unit;
    if (!st->reader.HasUnit()) {
        if (st->length < 0) st->length = index;
        return kSentinel;
    }
    return st->reader.Peek();
}

int32_t iter_get_index(TssIcuCharIterator *iter, int origin) {
    switch (origin) {
        case TSS_ICU_ITER_CURRENT:
            return iter->index;
        case TSS_ICU_ITER_LIMIT:
        case TSS_ICU_ITER_LENGTH:
            return known_length(iter);
        case TSS_ICU_ITER_START:
        case TSS_ICU_ITER_ZERO:
            return 0;
        default:
            return -1;
    }
}

int32_t iter_move(TssIcuCharIterator *iter, int32_t delta, int origin) {
    TssIcuIterState *st = state_of(iter);
    int64_t target;
    switch (origin) {
        case TSS_ICU_ITER_START:
        case TSS_ICU_ITER_ZERO:
            target = delta;
            break;
        case TSS_ICU_ITER_CURRENT:
            target = static_cast<int64_t>(iter->index) + delta;
            break;
        case TSS_ICU_ITER_LIMIT:
        case TSS_ICU_ITER_LENGTH: {
            const int32_t length = known_length(iter);
            target = delta <= 0 ? static_cast<int64_t>(length) + delta : length;
            break;
        }
        default:
            return -1;
    }
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    if (st->length < 0 && target > st->delivered) take_up_to(st, static_cast<int32_t>(target));
    if (st->length >= 0 && target > st->length) target = st->length;
    iter->index = static_cast<int32_t>(target);
    return iter->index;
}

TssIcuBool iter_has_next(TssIcuCharIterator *iter) {
    TssIcuIterState *st = state_of(iter);
    if (st->length >= 0) return iter->index < st->length;
    return iter_current(iter) != kSentinel;
}

TssIcuBool iter_has_previous(TssIcuCharIterator *iter) {
    return iter->index != 0;
}

TssIcuUChar32 iter_next(TssIcuCharIterator *iter) {
    const TssIcuUChar32 c = iter_current(iter);
    if (c != kSentinel) ++iter->index;
    return c;
}

TssIcuUChar32 iter_previous(TssIcuCharIterator *iter) {
    if (iter->index == 0) return kSentinel;
    --iter->index;
    return iter_current(iter);
}

int32_t iter_reserved(TssIcuCharIterator *, int32_t) {
    return 0;
}

uint32_t iter_get_state(const TssIcuCharIterator *iter) {
    return static_cast<uint32_t>(iter->index);
}

void iter_set_state(TssIcuCharIterator *iter, uint32_t state, TssIcuErrorCode *status) {
    if (status == nullptr || *status > 0) return;
    const TssIcuIterState *st = state_of(iter);
    if (state > INT32_MAX || (st->length >= 0 && state > static_cast<uint32_t>(st->length))) {
        *status = kIndexOutOfBounds;
        return;
    }
    iter->index = static_cast<int32_t>(state);
}

// The empty iterator: no units at all.
int32_t empty_get_index(TssIcuCharIterator *, int) {
    return 0;
}
int32_t empty_move(TssIcuCharIterator *, int32_t, int) {
    return 0;
}
TssIcuBool empty_has(TssIcuCharIterator *) {
    return 0;
}
TssIcuUChar32 empty_unit(TssIcuCharIterator *) {
    return kSentinel;
}
uint32_t empty_get_state(const TssIcuCharIterator *) {
    return 0;
}
void empty_set_state(TssIcuCharIterator *, uint32_t, TssIcuErrorCode *) {}

// Bounded length of a text for messages.
int shown_length(const tssmbs *s, int32_t length) {
    if (s == nullptr) return 0;
    const size_t limit = length < 0 ? SIZE_MAX : static_cast<size_t>(length);
    return static_cast<int>(strnlen(reinterpret_cast<const char *>(s), limit));
}

// The first `length` bytes of `s` (up to the NUL; -1: the whole text) for a log message. Whole
// characters are kept; a 0x9B without its three bytes and control bytes are written as \xNN, a
// double quote and a backslash with a backslash before them, so that a cut character cannot take
// the text after it into itself.
std::string escaped(const tssmbs *s, int32_t length) {
    std::string out;
    const int n = shown_length(s, length);
    for (int i = 0; i < n; ++i) {
        const tssmbs c = s[i];
        if (c == TSS_LEAD && i + 3 < n) {  // the three bytes are there and none is the NUL
            out.append(reinterpret_cast<const char *>(s + i), 4);
            i += 3;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == TSS_LEAD) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Orders two iterators by their UTF-16 units; used only when no collator can be opened.
int compare_units(TssIcuCharIterator *a, TssIcuCharIterator *b) {
    for (;;) {
        const TssIcuUChar32 x = iter_next(a), y = iter_next(b);
        if (x != y) return x < y ? -1 : 1;
        if (x == kSentinel) return 0;
    }
}

// --- the comparison of ready UTF-16 copies ---

// Units of the UTF-16 copies kept on the stack; longer copies use the thread's own buffers.
constexpr uint32_t kStackUnits = 256;

// The units of the Unicode TSS character at `s` (four bytes are there): their count (1 or 2),
// the units in *first and *second; 0 when the bytes are no Unicode TSS character of a Unicode
// value.
[[gnu::always_inline]] inline uint32_t unicode_units(const tssmbs *s, TssIcuUChar *first,
                                                     TssIcuUChar *second) {
    const uint32_t b1 = s[1];
    if (s[0] != TSS_LEAD || b1 < 0xBC || s[2] == 0 || s[3] == 0) return 0;
    const uint32_t low = (static_cast<uint32_t>(s[2] & 0x7F) << 7) | (s[3] & 0x7Fu);
    if (b1 >= 0xC0) {
        const uint32_t v = (b1 - 0xC0) << 14 | low;  // the code point less 0x10000
        *first = static_cast<TssIcuUChar>(0xD800 | (v >> 10));
        *second = static_cast<TssIcuUChar>(0xDC00 | (v & 0x3FF));
        return 2;
    }
    const uint32_t u = (b1 & 0x03) << 14 | low;
    if (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) return 0;  // U+0000 and surrogates: none
    *first = static_cast<TssIcuUChar>(u);
    return 1;
}

// Writes the UTF-16 units of `length` bytes of TSS text (none of them 0) into `out`, which has
// room for length + 8 units, when the text holds only ASCII and Unicode TSS characters of a
// Unicode value; *units receives their count. False for any other text.
bool simple_units(const tssmbs *s, uint32_t length, TssIcuUChar *out, uint32_t *units) {
    uint32_t i = 0, k = 0;
    while (length - i >= 8) {
        // A run of ASCII (of no bytes, up to eight) and the character after it, in the same steps
        // whatever the run (the room takes the surplus units).
        const uint64_t v = tssconv::load8(s + i);
        const uint64_t high = v & 0x8080808080808080ull;
        const uint32_t n = high == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(high)) / 8;
        tssconv::put_ascii8(out + k, v);
        i += n;
        k += n;
        if (n == 8 || length - i < 4) continue;
        TssIcuUChar first, second = 0;
        const uint32_t m = unicode_units(s + i, &first, &second);
        if (m == 0) return false;
        out[k] = first;
        out[k + 1] = second;
        i += 4;
        k += m;
    }
    while (i < length) {
        if (s[i] < 0x80) {
            if (length - i >= 8) {  // the leading ASCII bytes of eight at once
                const uint64_t v = tssconv::load8(s + i);
                const uint64_t high = v & 0x8080808080808080ull;
                const uint32_t n =
                    high == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(high)) / 8;
                tssconv::put_ascii8(out + k, v);  // the room takes the surplus
                i += n;
                k += n;
                continue;
            }
            out[k++] = s[i++];
            continue;
        }
        TssIcuUChar first, second = 0;
        const uint32_t m = length - i < 4 ? 0 : unicode_units(s + i, &first, &second);
        if (m == 0) return false;
        out[k] = first;
        out[k + 1] = second;  // the room takes the surplus
        i += 4;
        k += m;
    }
    *units = k;
    return true;
}

// The thread's buffer for long UTF-16 copies (`which` 0 or 1), of at least n units.
[[gnu::noinline]] TssIcuUChar *spare_units(int which, size_t n) {
    thread_local std::vector<TssIcuUChar> spare[2];
    if (spare[which].size() < n) spare[which].resize(n);
    return spare[which].data();
}

// The UTF-16 units of a Unicode TSS character whose four bytes are the 32-bit word `w` (first byte
// lowest), written to out[0] and out[1]: their count (1 or 2); 0 when the bytes are no Unicode TSS
// character of a Unicode value.
[[gnu::always_inline]] inline uint32_t unicode_units_of(uint32_t w, TssIcuUChar *out) {
    const uint32_t b1 = (w >> 8) & 0xFF;
    const bool lead =
        ((w & 0xFF) == TSS_LEAD) & (b1 >= 0xBC) & ((w & 0x00FF0000u) != 0) & (w >= 0x01000000u);
    if (!lead) return 0;
    const uint32_t low = ((w >> 9) & 0x3F80u) | ((w >> 24) & 0x7Fu);
    if (b1 >= 0xC0) {
        const uint32_t v = (b1 - 0xC0) << 14 | low;  // the code point less 0x10000
        out[0] = static_cast<TssIcuUChar>(0xD800 | (v >> 10));
        out[1] = static_cast<TssIcuUChar>(0xDC00 | (v & 0x3FF));
        return 2;
    }
    const uint32_t u = (b1 & 0x03) << 14 | low;
    if ((u == 0) | (u - 0xD800 < 0x800)) return 0;  // U+0000 and surrogates: none
    out[0] = static_cast<TssIcuUChar>(u);
    return 1;
}

// Texts up to this many bytes are copied by copy_texts; longer ones by compare_simple, which reads
// the bytes both texts start with once.
constexpr uint32_t kShortText = 64;

// A TSS text being copied into UTF-16 (see copy_step).
struct TextCopy {
    const tssmbs *s;
    uint32_t limit;      // bytes at most (the NUL may end the text sooner)
    uint32_t i;          // bytes read
    uint32_t k;          // units written; k <= i: one unit per byte at most
    TssIcuUChar *units;  // room for kShortText + 16 units
};

constexpr int kStepMore = 0;        // copy_step: the text goes on
constexpr int kStepEnd = 1;         // copy_step: the text is copied
constexpr int kStepNotSimple = -1;  // copy_step: the text holds other characters
constexpr int kStepLong = -2;       // copy_step: the text is longer than kShortText bytes

// One step of copying a TSS text into UTF-16: a run of ASCII (up to eight bytes) and the character
// after it. The text ends at its NUL or its bound; a character other than ASCII or a Unicode TSS
// character of a Unicode value, or one cut by the end, makes it not simple.
[[gnu::always_inline]] inline int copy_step(TextCopy &t) {
    if (t.i >= t.limit) return kStepEnd;
    if (t.i > kShortText) return kStepLong;
    const uint32_t avail = t.limit - t.i;
    const tssmbs *p = t.s + t.i;
    uint64_t v = 0;
    if (tssconv::may_load8(p, avail, true)) [[likely]] {
        v = tssconv::load8(p);
    } else {
        // Byte by byte up to the NUL, at most 8 and not past the bound; the bytes not read stay 0
        // and end the text like the NUL.
        const uint32_t n = avail < 8 ? avail : 8;
        for (uint32_t j = 0; j < n; ++j) {
            const uint64_t b = p[j];
            v |= b << (8 * j);
            if (b == 0) break;
        }
    }
    // Widened whole up to the first byte that is 0 or 0x80 and above (the room takes the surplus).
    const uint64_t stop =
        ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) | (v & 0x8080808080808080ull);
    TssIcuUChar *out = t.units + t.k;
    tssconv::put_ascii8(out, v);
    if (stop == 0) {
        t.i += 8;
        t.k += 8;
        return kStepMore;
    }
    const uint32_t n = static_cast<uint32_t>(std::countr_zero(stop)) / 8;
    t.i += n;
    t.k += n;
    const uint64_t rest = v >> (8 * n);
    if ((rest & 0xFF) == 0) return kStepEnd;   // the NUL or the bound
    if (n > 4) return kStepMore;               // the next step reads the character from its start
    if (avail - n < 4) return kStepNotSimple;  // cut by the bound
    const uint32_t m = unicode_units_of(static_cast<uint32_t>(rest), out + n);
    if (m == 0) return kStepNotSimple;
    t.i += 4;
    t.k += m;
    return kStepMore;
}

// Copies two short TSS texts (each up to its NUL or its bound) into UTF-16, step by step side by
// side so that the steps of one overlap those of the other. kStepEnd when both are copied (the
// counts of units are in a.k and b.k), kStepNotSimple when either holds anything but ASCII and
// Unicode TSS characters of a Unicode value, else kStepLong when either is longer than kShortText.
int copy_texts(TextCopy &a, TextCopy &b) {
    int ra = kStepMore, rb = kStepMore;
    while (ra == kStepMore && rb == kStepMore) {
        ra = copy_step(a);
        rb = copy_step(b);
    }
    while (ra == kStepMore) ra = copy_step(a);
    while (rb == kStepMore) rb = copy_step(b);
    if (ra == kStepNotSimple || rb == kStepNotSimple) return kStepNotSimple;
    return ra == kStepEnd && rb == kStepEnd ? kStepEnd : kStepLong;
}

// Copies two short TSS texts (each up to its NUL or its bound) into UTF-16: the characters both
// start with once, into both copies, then the rest of each; the results of copy_texts. The bytes
// and units of the shared start go to *shared_bytes and *shared_units.
int copy_pair(TextCopy &a, TextCopy &b, uint32_t *shared_bytes, uint32_t *shared_units) {
    uint32_t i = 0, k = 0;
    while (i <= kShortText && i < a.limit && i < b.limit) {
        const tssmbs *pa = a.s + i, *pb = b.s + i;
        if (!tssconv::may_load8(pa, a.limit - i, true) ||
            !tssconv::may_load8(pb, b.limit - i, true))
            break;
        const uint64_t v = tssconv::load8(pa), w = tssconv::load8(pb);
        // Up to the first byte where the texts part, or that is 0 or 0x80 and above.
        const uint64_t stop = (v ^ w) | (v & 0x8080808080808080ull) |
                              ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull);
        tssconv::put_ascii8(a.units + k, v);
        tssconv::put_ascii8(b.units + k, v);
        if (stop == 0) {
            i += 8;
            k += 8;
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(std::countr_zero(stop)) / 8;
        i += n;
        k += n;
        // A character both texts have, with its four bytes in view, is copied into both.
        const auto ca = static_cast<uint32_t>(v >> (8 * n)),
                   cb = static_cast<uint32_t>(w >> (8 * n));
        if (n > 4 || ca != cb || (ca & 0x80) == 0) break;
        const uint32_t m = unicode_units_of(ca, a.units + k);
        if (m == 0) return kStepNotSimple;
        b.units[k] = a.units[k];
        b.units[k + 1] = a.units[k + 1];
        i += 4;
        k += m;
    }
    a.i = b.i = i;
    a.k = b.k = k;
    *shared_bytes = i;
    *shared_units = k;
    return copy_texts(a, b);
}

// The order of two texts when both hold only ASCII and Unicode TSS characters of a Unicode value
// (the units the iterators over them would hand out are then plain to see), compared as ready
// UTF-16 copies; with `pad`, each copy is followed by blanks up to `size` units. -2 when either
// text holds anything else. The bytes both texts start with are read once; the first `done_bytes`
// of them may have been copied already, into the `done_units` units at `done`.
int compare_simple(const tssmbs *s1, int32_t l1, const tssmbs *s2, int32_t l2, bool pad,
                   uint32_t size, const TssIcuUChar *done = nullptr, uint32_t done_bytes = 0,
                   uint32_t done_units = 0) {
    // The bytes before the NUL or the bound; as many units as bytes at most, and eight more for
    // the surplus of a step.
    const uint32_t n1 = static_cast<uint32_t>(shown_length(s1, l1));
    const uint32_t n2 = static_cast<uint32_t>(shown_length(s2, l2));
    const uint32_t room1 = (pad && size > n1 ? size : n1) + 8;
    const uint32_t room2 = (pad && size > n2 ? size : n2) + 8;
    TssIcuUChar stack1[kStackUnits], stack2[kStackUnits];
    TssIcuUChar *u1 = room1 <= kStackUnits ? stack1 : spare_units(0, room1);
    TssIcuUChar *u2 = room2 <= kStackUnits ? stack2 : spare_units(1, room2);
    // The characters both texts start with go into the first copy, and then into the second.
    const uint32_t common = n1 < n2 ? n1 : n2;
    uint32_t i = done_bytes, k = done_units;
    if (k != 0) std::memcpy(u1, done, k * sizeof(TssIcuUChar));
    while (common - i >= 8) {
        // A run of equal ASCII (of no bytes, up to eight) and the character after it, in the same
        // steps whatever the run (the room takes the surplus units).
        const uint64_t v = tssconv::load8(s1 + i);
        const uint64_t differ = (v ^ tssconv::load8(s2 + i)) | (v & 0x8080808080808080ull);
        const uint32_t n = differ == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(differ)) / 8;
        tssconv::put_ascii8(u1 + k, v);
        i += n;
        k += n;
        if (n == 8 || common - i < 4) continue;
        if (s1[i] < 0x80 || std::memcmp(s1 + i, s2 + i, 4) != 0) break;  // the texts part
        TssIcuUChar first, second = 0;
        const uint32_t m = unicode_units(s1 + i, &first, &second);
        if (m == 0) return -2;
        u1[k] = first;
        u1[k + 1] = second;
        i += 4;
        k += m;
    }
    while (i < common) {
        if (s1[i] != s2[i]) break;
        if (s1[i] < 0x80) {
            if (common - i >= 8) {  // the leading equal ASCII bytes of eight at once
                const uint64_t v = tssconv::load8(s1 + i);
                const uint64_t differ = (v ^ tssconv::load8(s2 + i)) | (v & 0x8080808080808080ull);
                const uint32_t n =
                    differ == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(differ)) / 8;
                tssconv::put_ascii8(u1 + k, v);  // the room takes the surplus
                i += n;
                k += n;
                continue;
            }
            u1[k++] = s1[i++];
            continue;
        }
        if (common - i < 4 || std::memcmp(s1 + i, s2 + i, 4) != 0) break;
        TssIcuUChar first, second = 0;
        const uint32_t m = unicode_units(s1 + i, &first, &second);
        if (m == 0) return -2;
        u1[k] = first;
        u1[k + 1] = second;  // the room takes the surplus
        i += 4;
        k += m;
    }
    std::memcpy(u2, u1, k * sizeof(TssIcuUChar));
    uint32_t t1, t2;
    if (!simple_units(s1 + i, n1 - i, u1 + k, &t1) || !simple_units(s2 + i, n2 - i, u2 + k, &t2))
        return -2;
    t1 += k;
    t2 += k;
    if (pad) {
        for (; t1 < size; ++t1) u1[t1] = ' ';
        for (; t2 < size; ++t2) u2[t2] = ' ';
    }
    const int order = tss_icu.ucol_strcoll(g_collator, u1, static_cast<int32_t>(t1), u2,
                                           static_cast<int32_t>(t2));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The order of two texts of ASCII and Unicode TSS characters of a Unicode value as UTF-16 copies
// (with `pad`, up to `size` units); -2 when either text holds anything else. Without padding, short
// texts are copied in one pass, the characters both start with once; ICU itself passes over the
// units both copies start with.
int compare_copies(bool pad, const tssmbs *s1, int32_t l1, const tssmbs *s2, int32_t l2,
                   uint32_t size) {
    if (pad) return compare_simple(s1, l1, s2, l2, true, size);
    TssIcuUChar units1[kShortText + 16], units2[kShortText + 16];
    TextCopy a{s1, static_cast<uint32_t>(l1), 0, 0, units1};
    TextCopy b{s2, static_cast<uint32_t>(l2), 0, 0, units2};
    uint32_t shared_bytes = 0, shared_units = 0;
    const int copied = copy_pair(a, b, &shared_bytes, &shared_units);
    if (copied == kStepNotSimple) return -2;
    if (copied == kStepLong)  // goes on from the shared start, whose units stay in units1
        return compare_simple(s1, l1, s2, l2, false, size, units1, shared_bytes, shared_units);
    const auto n1 = static_cast<int32_t>(a.k), n2 = static_cast<int32_t>(b.k);
    const int order = tss_icu.ucol_strcoll(g_collator, units1, n1, units2, n2);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Tests one TSS character with an ICU property function.
template <typename Test>
int test_character(const tssmbs *c, const char *routine, Test test) {
    uint16_t units[2] = {0, 0};
    TssConvertRequest request{4, 1, 2, 0, 0, 0, 0};
    const int r = c == nullptr ? -1 : TssConvertTssToUtf16(c, units, &request);
    const uint32_t produced = request.target_used;
    if (r < 0) {
        Log_mesg(kSource, __LINE__, routine, 0, "Cannot convert to Utf16");
        return -1;
    }
    TssIcuUChar32 cp = units[0];
    if (produced >= 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
        units[1] <= 0xDFFF)
        cp = 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00);
    return test(cp) ? 1 : 0;
}

}  // namespace

extern "C" {

TssIcuCharIterator *tss_uiter_init(TssIcuCharIterator *iter, TssIcuIterState *state) {
    std::memset(iter, 0, sizeof *iter);
    iter->reservedFn = iter_reserved;
    if (state == nullptr) {
        iter->getIndex = empty_get_index;
        iter->move = empty_move;
        iter->hasNext = empty_has;
        iter->hasPrevious = empty_has;
        iter->current = empty_unit;
        iter->next = empty_unit;
        iter->previous = empty_unit;
        iter->getState = empty_get_state;
        iter->setState = empty_set_state;
        return iter;
    }
    state->delivered = 0;
    state->last_unit = kSentinel;
    state->length = -1;
    iter->context = state;
    iter->getIndex = iter_get_index;
    iter->move = iter_move;
    iter->hasNext = iter_has_next;
    iter->hasPrevious = iter_has_previous;
    iter->current = iter_current;
    iter->next = iter_next;
    iter->previous = iter_previous;
    iter->getState = iter_get_state;
    iter->setState = iter_set_state;
    return iter;
}

void tss_icu_forget_collator(void) {
    g_collator = nullptr;
    g_last_nocase = -1;
}

int TssInitCollator(void) {
    if (g_collator != nullptr) return 0;
    TssIcuErrorCode status = 0;
    TssIcuCollator *c = tss_icu.ucol_open("root", &status);
    if (status > 0 || c == nullptr) {
        Log_mesg(kSource, __LINE__, "TssInitCollator", 0, "Cannot open collator");
        return -1;
    }
    g_collator = c;
    g_last_nocase = -1;
    return 0;
}

int ICUStringNNCmp(int pad, const tssmbs *s1, int32_t l1, const tssmbs *s2, int32_t l2,
                   int nocase) {
    static const tssmbs kEmpty[1] = {0};
    if (s1 == nullptr) s1 = kEmpty, l1 = 0;
    if (s2 == nullptr) s2 = kEmpty, l2 = 0;
    if (l1 < 0) l1 = -1;
    if (l2 < 0) l2 = -1;
    int flags = TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR;
    int32_t t1 = l1, t2 = l2;
    if (pad) {
        if (l1 < 0) l1 = shown_length(s1, -1);
        if (l2 < 0) l2 = shown_length(s2, -1);
        flags |= TSS_CONV_TRIM_BLANKS | TSS_CONV_PAD_BLANKS;
        t1 = t2 = l1 > l2 ? l1 : l2;
    }
    if (tssconv::g_fast_paths && (g_collator != nullptr || TssInitCollator() == 0)) {
        // Texts of ASCII and Unicode TSS characters are compared as UTF-16 copies: the same units
        // the iterators would hand out (the longest is as long as its bytes).
        set_strength(nocase);
        const int order = compare_copies(pad != 0, s1, l1, s2, l2, static_cast<uint32_t>(t1));
        if (order != -2) return order;
    }
    TssIcuIterState a, b;
    const TssConvertRequest r1{l1, -1, static_cast<uint32_t>(t1), flags, 0, 0, 0};
    const TssConvertRequest r2{l2, -1, static_cast<uint32_t>(t2), flags, 0, 0, 0};
    a.reader.Init(&r1, s1);
    b.reader.Init(&r2, s2);
    TssIcuCharIterator ia, ib;
    tss_uiter_init(&ia, &a);
    tss_uiter_init(&ib, &b);

    if (g_collator == nullptr && TssInitCollator() < 0) return compare_units(&ia, &ib);
    set_strength(nocase);
    TssIcuErrorCode status = 0;
    const int order = tss_icu.ucol_strcollIter(g_collator, &ia, &ib, &status);
    if (status > 0)
        Log_mesg(kSource, __LINE__, "ICUStringNNCmp", 0,
                 "ICU returned error code %d (%s) on iteration of strings %s and %s\n", status,
                 tss_icu.u_errorName(status), escaped(s1, l1).c_str(), escaped(s2, l2).c_str());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int ICUIsLower(const tssmbs *c) {
    return test_character(c, "ICUIsLower", [](TssIcuUChar32 cp) {
        return tss_icu.u_hasBinaryProperty(cp, TSS_ICU_PROP_LOWERCASE) != 0;
    });
}

int ICUIsUpper(const tssmbs *c) {
    return test_character(c, "ICUIsUpper", [](TssIcuUChar32 cp) {
        return tss_icu.u_hasBinaryProperty(cp, TSS_ICU_PROP_UPPERCASE) != 0;
    });
}

int ICUIsSpace(const tssmbs *c) {
    return test_character(c, "ICUIsSpace",
                          [](TssIcuUChar32 cp) { return tss_icu.u_isWhitespace(cp) != 0; });
}

int ICUTssStringConvertCase(tssmbs *s, int n, int upper) {
    static const char kConvertKeyword[] = "ICUTssStringConvertCase";
    static const char kCaseKeyword[] = "ICUTssStringCaseConvert";
    if (s == nullptr || n < 0) return -1;
    if (n == 0 || s[0] == 0) return 0;

    // Source and case-mapped UTF-16, 2n + 1 units each.
    const int64_t capacity = 2 * static_cast<int64_t>(n) + 1;
    TssIcuUChar *units = nullptr;
    if (2 * capacity * static_cast<int64_t>(sizeof(TssIcuUChar)) <= INT32_MAX)
        units = static_cast<TssIcuUChar *>(
            al_alloc(static_cast<int32_t>(2 * capacity * sizeof(TssIcuUChar)),
                     AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (units == nullptr) {
        Log_mesg(kSource, __LINE__, kConvertKeyword, 0, "Cannot alloc memory");
        return -1;
    }
    TssIcuUChar *mapped = units + capacity;

    TssConvertRequest to16{n, n, static_cast<uint32_t>(capacity), TSS_CONV_STOP_AT_NUL, 0, 0, 0};
    const int length = TssConvertTssToUtf16(s, reinterpret_cast<uint16_t *>(units), &to16);
    const int32_t used = to16.source_used;
    if (length < 0) {
        Log_mesg(kSource, __LINE__, kConvertKeyword, 0, "Cannot convert \"%s\" to Utf16",
                 escaped(s, n).c_str());
        al_free(units);
        return -1;
    }
    const bool terminated = used > 0 && s[used - 1] == 0;

    TssIcuErrorCode status = 0;
    const int32_t mapped_length = upper
                                      ? tss_icu.u_strToUpper(mapped, static_cast<int32_t>(capacity),
                                                             units, length, "", &status)
                                      : tss_icu.u_strToLower(mapped, static_cast<int32_t>(capacity),
                                                             units, length, "", &status);
    if (status > 0 || mapped_length < 0 || mapped_length > capacity) {
        Log_mesg(kSource, __LINE__, kCaseKeyword, 0,
                 "ICU returned error code %d (%s). Cannot convert \"%s\" to %scase", status,
                 tss_icu.u_errorName(status), escaped(s, n).c_str(), upper ? "upper" : "lower");
        al_free(units);
        return -1;
    }

    // The TSS form of the result, whole, so that nothing is written before it is known to fit.
    tssmbs *bytes = static_cast<tssmbs *>(
        al_alloc(4 * mapped_length + 1, AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (bytes == nullptr) {
        Log_mesg(kSource, __LINE__, kCaseKeyword, 0, "Cannot alloc memory");
        al_free(units);
        return -1;
    }
    TssConvertRequest back{mapped_length,
                           mapped_length,
                           static_cast<uint32_t>(4 * mapped_length + 1),
                           TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR,
                           0,
                           0,
                           0};
    const int r = TssConvertUtf16ToTss(reinterpret_cast<const uint16_t *>(mapped), bytes, &back);
    const int32_t tss_length = static_cast<int32_t>(back.target_used);
    al_free(units);
    int result = 0;
    int32_t keep = tss_length;
    if (r == -1) {
        Log_mesg(kSource, __LINE__, kCaseKeyword, 0, "Cannot convert to Tss");
        result = -1;
    } else if (tss_length > n) {
        // Longer than the area: only trailing blanks may be lost.
        for (int32_t i = n; i < tss_length && result == 0; ++i)
            if (bytes[i] != ' ') result = -1;
        keep = n;
    }
    if (result == 0 && terminated && keep == n && bytes[n - 1] != 0 && bytes[n - 1] != ' ')
        result = -1;
    if (result == -1 && r != -1) Log_mesg(kSource, __LINE__, kCaseKeyword, 0, "String overflow");
    if (result == 0) {
        std::memcpy(s, bytes, static_cast<size_t>(keep));
        if (keep < n)
            std::memset(s + keep, 0, static_cast<size_t>(n - keep));
        else if (terminated)
            s[n - 1] = 0;
    }
    al_free(bytes);
    return result;
}

int ICUCharWidth(TssIcuUChar32 c) {
    const int type = tss_icu.u_charType(c);
    if (type == TSS_ICU_NON_SPACING_MARK || type == TSS_ICU_ENCLOSING_MARK ||
        type == TSS_ICU_CONTROL_CHAR)
        return 0;
    switch (tss_icu.u_getIntPropertyValue(c, TSS_ICU_PROP_EAST_ASIAN_WIDTH)) {
        case 1:  // ambiguous
            return tss_icu_codeset_max_bytes();
        case 3:  // fullwidth
        case 5:  // wide
            return 2;
        default:  // neutral, halfwidth, narrow and anything new
            return 1;
    }
}

int ICUMbsWidth_n(const tssmbs *s, int n) {
    if (s == nullptr || n <= 0) return 0;
    // The reader hands out one value per character, in source order; the walk over the bytes
    // beside it tells escape sequences, line-drawing and private-use bytes apart.
    const TssConvertRequest request{
        n,
        -1,
        0xFFFFFFFFu,
        TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR | TSS_CONV_NO_MARK_ORDER,
        0,
        0,
        0};
    TssUtf32Reader reader;
    reader.Init(&request, s);
    int width = 0;
    TssEscState esc{0, 0};
    for (int p = 0; p < n && s[p] != 0;) {
        const tssmbs c = s[p];
        if (!reader.HasUnit()) break;  // a four-byte character cut short ends the text
        const uint32_t value = reader.Take();
        if (c != TSS_LEAD && TSSesc_state(&esc, c) != 0) {
            ++p;
            continue;
        }
        if (c >= 0x80 && c <= 0x8A)
            ++width;
        else if (c < 0x8B || c > 0x9A)
            width += ICUCharWidth(static_cast<TssIcuUChar32>(value));
        p += c == TSS_LEAD ? 4 : 1;
    }
    return width;
}

int tss_icu_codeset_max_bytes(void) {
    return tss_codeset_max_bytes();
}

}  // extern "C"
