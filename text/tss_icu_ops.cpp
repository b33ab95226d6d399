// Collation, case mapping, character classes and display width of TSS strings through ICU.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "text/tss_icu.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_string.h"

namespace {

constexpr const char *kSource = "icustr";
constexpr TssIcuUChar32 kSentinel = -1;           // U_SENTINEL: no unit
constexpr TssIcuErrorCode kIndexOutOfBounds = 8;  // U_INDEX_OUTOFBOUNDS_ERROR

TssIcuCollator *g_collator = nullptr;
int g_last_nocase = -1;  // the case flag of the last comparison; -1 before the first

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
    TssIcuIterState a, b;
    const TssConvertRequest r1{l1, -1, static_cast<uint32_t>(t1), flags, 0, 0, 0};
    const TssConvertRequest r2{l2, -1, static_cast<uint32_t>(t2), flags, 0, 0, 0};
    a.reader.Init(&r1, s1);
    b.reader.Init(&r2, s2);
    TssIcuCharIterator ia, ib;
    tss_uiter_init(&ia, &a);
    tss_uiter_init(&ib, &b);

    if (g_collator == nullptr && TssInitCollator() < 0) return compare_units(&ia, &ib);
    const int nocase_flag = nocase ? 1 : 0;
    if (nocase_flag != g_last_nocase) {
        tss_icu.ucol_setStrength(g_collator, nocase_flag ? TSS_ICU_PRIMARY : TSS_ICU_TERTIARY);
        g_last_nocase = nocase_flag;
    }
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
