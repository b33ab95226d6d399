// Multi-language values: the check rules, their texts and the merge of a value written in one
// data language into the stored one.
#include "platform/al_mlv.h"

#include <cstdint>
#include <cstring>

#include "platform/al_mem.h"
#include "platform/al_user.h"

namespace {

using uchar = unsigned char;

// Upper bound on records: valid_languages rejects larger counts and mlv_language_count clamps to
// it. The indicator field has six bits, so it cannot express more than 64 values.
constexpr int kMaxLanguages = 64;

// One value of `n` records of L-byte descriptions.
struct Layout {
    // Length of the description alone; the status byte sits at offset L, right after it.
    int L;
    int n;
    // Widened before the addition and the multiplications, so offsets are computed in size_t. With
    // L = 10 a record takes 11 bytes and record 2 starts at offset 22.
    size_t record() const { return static_cast<size_t>(L) + 1; }
    size_t total() const { return record() * static_cast<size_t>(n); }
    const uchar *at(const uchar *v, int i) const { return v + record() * static_cast<size_t>(i); }
    uchar *at(uchar *v, int i) const { return v + record() * static_cast<size_t>(i); }
    uchar status(const uchar *v, int i) const { return at(v, i)[L]; }
    // The indicator, with one that names no language of the value read as "und".
    int indicator(const uchar *v, int i) const {
        // Depends on n: in a value of 3 records a status of 0x45 gives index 5, which is read as
        // MLV_UND. Code that needs the raw bits masks status() itself.
        const int x = status(v, i) & MLV_INDICATOR;
        return x < n ? x : MLV_UND;
    }
    // Bytes behind a NUL are ignored, so leftovers there do not make a description non-empty. With
    // L = 0 the result is true.
    bool empty(const uchar *v, int i) const {
        const uchar *d = at(v, i);
        for (int k = 0; k < L && d[k] != 0; ++k)
            if (d[k] != ' ') return false;
        return true;
    }
    // In the merge this combination marks a record whose text was not supplied for its own
    // language.
    bool und_with_text(const uchar *v, int i) const {
        return indicator(v, i) == MLV_UND && !empty(v, i);
    }
};

bool valid_languages(int languages) {
    return languages >= 1 && languages <= kMaxLanguages;
}

// The merge's work area: one freeable block of the default memory group, grown on demand and
// never freed.
uchar *g_work = nullptr;
// Usable bytes at g_work. It changes only together with the pointer after a successful al_realloc,
// so the two agree even when growing fails.
size_t g_work_size = 0;

// Returns a block of at least `size` bytes with unspecified contents; a later call may move it.
// Null means the request exceeds the int32_t size al_realloc takes, or memory ran out; the
// previous block is then kept.
uchar *work_area(size_t size) {
    if (size <= g_work_size) return g_work;
    if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
    void *grown = al_realloc(g_work, static_cast<int32_t>(size));
    if (grown == nullptr) return nullptr;
    g_work = static_cast<uchar *>(grown);
    g_work_size = size;
    return g_work;
}

}  // namespace

extern "C" {

int mlv_language_count(void) {
    const int n = data_language_active_count();
    if (n < 1) return 1;
    return n > kMaxLanguages ? kMaxLanguages : n;
}

// Walks the records upwards and returns at the first failure, so both the record order and the
// order of tests within a record decide which number is reported.
int mlv_check_languages(const unsigned char *value, int L, int languages, int lenient) {
    if (value == nullptr || L < 0 || !valid_languages(languages)) return -1;
    const Layout v{L, languages};
    // Taken before its validity is known; the pass for i = 0 tests the status byte and the
    // indicator before later records are measured against it.
    const int base = v.status(value, 0) & MLV_INDICATOR;
    const bool base_empty = v.empty(value, 0);
    for (int i = 0; i < languages; ++i) {
        const uchar b = v.status(value, i);
        const int x = b & MLV_INDICATOR;
        const bool e = v.empty(value, i);
        if ((b & MLV_STATUS_VALID) == 0) return MLV_ERR_STATUS;
        if (x >= languages && x != MLV_UND) return MLV_ERR_INDICATOR;
        // With a base indicator of 0, record 2 may carry 2 or 0, but 1 is refused even when
        // language 1 exists.
        if (x != i && x != base) return MLV_ERR_FALLBACK;
        int target = x;
        if (x == MLV_UND) {
            // "und" is not an index, so its records are compared with the first record that is
            // "und" too. The search ends at i at the latest.
            for (target = 0; target < languages; ++target)
                if ((v.status(value, target) & MLV_INDICATOR) == MLV_UND) break;
        }
        // strncmp stops at a NUL or after L bytes: garbage behind the NUL is ignored, but "ab"
        // ended by NUL and "ab" padded with blanks count as different.
        if (target != i && target < languages &&
            std::strncmp(reinterpret_cast<const char *>(v.at(value, i)),
                         reinterpret_cast<const char *>(v.at(value, target)),
                         static_cast<size_t>(L)) != 0)
            return MLV_ERR_IDENTICAL;
        if ((b & MLV_STATUS_CHECK) != 0) {
            if (x != i) return MLV_ERR_CHECK_FALLBACK;
            if (i == 0) return MLV_ERR_CHECK_BASE;
        }
        // Comparing each record with the base is enough to prove that all records agree.
        if (i > 0 && e != base_empty) return MLV_ERR_EMPTY_MIX;
        if (e && x != MLV_UND) return MLV_ERR_EMPTY_NOT_UND;
        if (!lenient && !e && x == MLV_UND) return MLV_ERR_UND_NOT_EMPTY;
    }
    return MLV_OK;
}

// The record count comes from the installation, so the buffer must hold mlv_language_count() * (L
// + 1) bytes.
int mlv_check(const unsigned char *value, int L, int lenient) {
    return mlv_check_languages(value, L, mlv_language_count(), lenient);
}

int mlv_check_lenient(int L, const unsigned char *value) {
    return mlv_check(value, L, 1);
}

int mlv_check_strict(int L, const unsigned char *value) {
    return mlv_check(value, L, 0);
}

// A result of -1 becomes a large unsigned number and gets the default text.
const char *mlv_status_text(unsigned result) {
    switch (result) {
        case MLV_OK:
            return "no error in mlv";
        case MLV_ERR_FALLBACK:
            return "every language that falls back, falls back to the same language as the base "
                   "language";
        case MLV_ERR_IDENTICAL:
            return "identical language indicators imply identical descriptions";
        case MLV_ERR_CHECK_FALLBACK:
            return "fallback to a language that needs to be checked";
        case MLV_ERR_CHECK_BASE:
            return "base language never needs to be checked";
        case MLV_ERR_EMPTY_MIX:
            return "no mix of empty and non-empty descriptions within a record";
        case MLV_ERR_EMPTY_NOT_UND:
            return "empty description implies language indicator \"und\"";
        case MLV_ERR_UND_NOT_EMPTY:
            return "language indicator \"und\" implies an empty description";
        case MLV_ERR_STATUS:
            return "the status byte of this mlv value contains an error";
        case MLV_ERR_INDICATOR:
            return "the language indicator of this mlv value is not valid";
        default:
            return "missing a case label for input argument MLVStatus";
    }
}

// Both inputs are copied first and `out` is written last, which is what lets `out` be either
// input. The first loop chooses between new and stored records; the second refreshes marked
// records that fall back.
int mlv_resolve_fallbacks_languages(int L, int languages, const unsigned char *old_value,
                                    const unsigned char *new_value, unsigned char *out, int c) {
    if (old_value == nullptr || new_value == nullptr || out == nullptr || L < 0 ||
        !valid_languages(languages) || c < 0 || c >= languages)
        return -1;
    const Layout v{L, languages};
    // The work area holds two values, so a total above half of INT32_MAX is refused before it is
    // doubled.
    const size_t total = v.total();
    // The work value, then a copy of the new value in which record c may be adjusted.
    uchar *work = total <= static_cast<size_t>(INT32_MAX) / 2 ? work_area(2 * total) : nullptr;
    if (work == nullptr) return -1;
    uchar *fresh = work + total;
    std::memcpy(work, old_value, total);
    std::memcpy(fresh, new_value, total);

    // The language written in carries its own description even when it was sent as "und".
    if (v.und_with_text(fresh, c)) v.at(fresh, c)[L] = static_cast<uchar>(MLV_STATUS_VALID + c);
    // Evaluated after record c was adjusted, so writing in language 0 makes the base sound.
    // Otherwise it is unsound when the new base is "und" with a description.
    const bool base_sound = c == 0 || !v.und_with_text(fresh, 0);

    for (int i = 0; i < languages; ++i) {
        if (i == c || (i == 0 && base_sound) || v.indicator(fresh, i) != MLV_UND ||
            v.empty(fresh, i)) {
            // The whole record is taken, status byte included, so a check bit set in the new value
            // survives.
            std::memcpy(v.at(work, i), v.at(fresh, i), v.record());
            continue;
        }
        // New leaves this language "und" with a description: the stored record stays, and is
        // marked to be checked unless its source was itself left open.
        int source = v.indicator(old_value, i);
        // A stored record without a source of its own is treated as derived from the language
        // being written.
        if (source == MLV_UND) source = c;
        const bool source_open =
            !base_sound && (v.und_with_text(old_value, i) || v.und_with_text(fresh, source));
        // Work already holds the stored record, so only the bit is added. Writing language 0 over
        // statuses 0x40, 0x40, 0x42 with the others left "und" turns records 1 and 2 into 0xC0 and
        // 0xC2.
        if (!source_open) v.at(work, i)[L] |= MLV_STATUS_CHECK;
    }

    // The record the base draws on, or record c when the base is "und". The loop skips e, so the
    // source of the copies stays intact throughout.
    int e = v.indicator(work, 0);
    if (e == MLV_UND) e = c;
    // Continuing with 0xC0 and 0xC2: record 1 falls back on 0 and becomes a copy of record 0 with
    // status 0x40, while record 2 has its own text and stays marked.
    for (int i = 0; i < languages; ++i) {
        if ((v.status(work, i) & MLV_STATUS_CHECK) != 0 && v.indicator(work, i) != i && i != e)
            std::memcpy(v.at(work, i), v.at(work, e), v.record());
    }
    std::memcpy(out, work, total);
    return 0;
}

int mlv_resolve_fallbacks(int L, const unsigned char *old_value, const unsigned char *new_value,
                          unsigned char *out, int c) {
    return mlv_resolve_fallbacks_languages(L, mlv_language_count(), old_value, new_value, out, c);
}

// Passing old_value as the output works because the merge reads from its own copies.
int mlv_resolve_fallbacks_to_old(int L, unsigned char *old_value, const unsigned char *new_value,
                                 int c) {
    return mlv_resolve_fallbacks(L, old_value, new_value, old_value, c);
}

int mlv_resolve_fallbacks_to_new(int L, const unsigned char *old_value, unsigned char *new_value,
                                 int c) {
    return mlv_resolve_fallbacks(L, old_value, new_value, new_value, c);
}

int mlv_record_is_sound(const unsigned char *value, int L, int i) {
    if (value == nullptr || L < 0 || i < 0 || i >= mlv_language_count()) return 1;
    // i + 1 records suffice to address record i. The raw indicator is tested below, since
    // Layout::indicator would read any index above i as "und".
    const Layout v{L, i + 1};
    return (v.status(value, i) & MLV_INDICATOR) == MLV_UND && !v.empty(value, i) ? 0 : 1;
}

// The indicator is checked against 0-63 only, not against the number of languages. Setting 2 on a
// status of 0xC1 stores 0x42 and returns 1.
int mlv_set_indicator(unsigned char *value, int L, int i, int indicator) {
    if (value == nullptr || L < 0 || i < 0 || i >= mlv_language_count() || indicator < 0 ||
        indicator > MLV_UND)
        return -1;
    const Layout v{L, i + 1};
    uchar *status = v.at(value, i) + L;
    const int old = *status & MLV_INDICATOR;
    *status = static_cast<uchar>(MLV_STATUS_VALID + indicator);
    return old;
}

int mlv_resolve_und(int indicator, int default_indicator) {
    return indicator == MLV_UND ? default_indicator : indicator;
}

}  // extern "C"
