// TSS text as UTF-16 for the ICU operations (see tss_icu_reader.h for what this stand-in covers).
#include "text/tss_icu_reader.h"

#include <cstring>

#include "text/tss_index.h"

namespace {

// Converts text both ways between TSS bytes and UTF-16. On the reading side fill decodes one
// character at a time, put_value turns it into one or two units, and these wait in the
// TssIcuReader until tss_icu_reader_take removes them. Only has_unit and peek call fill, so one of
// them has to run before each take. The produced count goes on growing after room has run out,
// which lets finish report the needed size. The way back is one loop that shares just the
// line-drawing table with the reader.
constexpr uint16_t kNoUnit = 0xFFFF;
constexpr uint16_t kBlank = 0x20;

// The eleven line-drawing bytes 0x80-0x8A.
constexpr uint16_t kLineDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                       0x251C, 0x2534, 0x2500, 0x2502, 0x253C};

// The Unicode value of a character of a single-byte table (0 when it has none).
uint32_t table_unicode(const TssCodeSetTable *table, int local) {
    // A third byte below 0x40 gives a negative local index (0x3F gives -1), which the cast below
    // would turn into a large positive one.
    if (local < 0) return 0;
    return TssIndexToUnicode(TssLocalToIndex(table, static_cast<uint16_t>(local)));
}

bool unbounded(int64_t v) {
    return v < 0;
}

// A unit (or a blank) becomes pending; a unit already pending can only be a flushed blank.
void make_pending(TssIcuReader *r, uint16_t unit) {
    // With two withheld blanks before 'b', the first blank sits in unit1, the second moves it to
    // pending_blanks, and 'b' moves the second there too, leaving two pending blanks and 'b' in
    // unit1.
    if (r->state == 1) ++r->pending_blanks;
    r->unit1 = unit;
    r->state = 1;
    r->has_unit = 1;
}

bool take_room(TssIcuReader *r, int64_t units) {
    if (unbounded(r->room)) return true;
    if (r->room < units) {
        // Dropping the leftover room keeps the output a prefix of the text: when a pair meets room
        // for one unit, a shorter character after it must not slip in.
        r->room = 0;
        return false;
    }
    r->room -= units;
    return true;
}

// Runs when a non-blank follows, which proves the withheld blanks were not trailing. They count as
// produced even when they no longer fit.
void flush_withheld(TssIcuReader *r) {
    for (; r->withheld_blanks > 0; --r->withheld_blanks) {
        ++r->produced;
        if (take_room(r, 1)) make_pending(r, kBlank);
    }
}

void put_value(TssIcuReader *r, uint32_t value) {
    // Blanks still withheld when the source ends are never flushed, so they are neither handed out
    // nor counted.
    if (value == kBlank && r->trim_blanks) {
        ++r->withheld_blanks;
        return;
    }
    flush_withheld(r);
    if (value <= 0xFFFF) {
        ++r->produced;
        if (take_room(r, 1)) make_pending(r, static_cast<uint16_t>(value));
        return;
    }
    r->produced += 2;
    // Room is taken for both halves at once, so a pair is never split at the end of the target.
    if (!take_room(r, 2)) return;
    if (r->state == 1) ++r->pending_blanks;
    // U+1F600 leaves 0xF600 after the subtraction: the top bits 0x3D give 0xD83D and the low ten
    // bits 0x200 give 0xDE00.
    r->unit1 = static_cast<uint16_t>(0xD800 | ((value - 0x10000) >> 10));
    r->unit2 = static_cast<uint16_t>(0xDC00 | (value & 0x3FF));
    r->state = 2;
    r->has_unit = 1;
}

void finish_step(TssIcuReader *r) {
    r->done = 1;
    // Padding replaces the terminator and needs a bounded target; without a bound the flag has no
    // effect and the terminator rule applies. Neither padding nor terminator is added to produced.
    if (r->pad_blanks && !unbounded(r->room)) {
        if (r->room > 0) {
            r->pending_blanks += static_cast<uint32_t>(r->room);
            r->room = 0;
            r->has_unit = 1;
        }
    } else if (!r->no_terminator && take_room(r, 1)) {
        make_pending(r, 0);
    }
}

void consume(TssIcuReader *r, int bytes) {
    r->position += bytes;
    // A bounded count stops at exactly 0, because the decoder never uses more bytes than are
    // available; a value below 0 would read as no bound.
    if (!unbounded(r->units_left)) r->units_left -= bytes;
}

void fill(TssIcuReader *r) {
    // A character may yield no unit (a withheld blank, or no room left), so the loop goes on until
    // something is pending or the source ends. With a full target it therefore runs through the
    // rest of the text just to count it.
    while (!r->has_unit && !r->done) {
        if (r->char_budget == 0 || r->units_left == 0) {
            finish_step(r);
            break;
        }
        // The NUL is consumed and so included in source_used. Without the flag it is decoded as an
        // ordinary U+0000.
        if (*r->position == 0 && r->stop_at_nul) {
            consume(r, 1);
            finish_step(r);
            break;
        }
        int used = 0, replaced = 0;
        const int32_t value = tss_icu_decode_char(r->position, r->units_left, &used, &replaced);
        consume(r, used);
        if (value < 0) {
            r->error = 1;
            finish_step(r);
            break;
        }
        if (!unbounded(r->char_budget)) --r->char_budget;
        if (replaced) r->substituted = 1;
        put_value(r, static_cast<uint32_t>(value));
    }
}

// Writes `count` bytes as one group when they fit; counts them either way.
void write_group(tssmbs *target, int64_t size, int64_t *used, bool *full, const tssmbs *bytes,
                 int count) {
    // A group that does not fit still advances *used past size, so nothing later is written
    // either: with size 3, a four-byte character leaves the target untouched and *used at 4.
    if (!*full && (size < 0 || *used + count <= size)) {
        if (target != nullptr) std::memcpy(target + *used, bytes, static_cast<size_t>(count));
    } else {
        *full = true;
    }
    *used += count;
}

}  // namespace

extern "C" {

// Reads s[0] without looking at `available`, so the caller must make sure at least one byte is
// there.
int32_t tss_icu_decode_char(const tssmbs *s, int64_t available, int *used, int *replaced) {
    *replaced = 0;
    const tssmbs c = s[0];
    *used = 1;
    if (c < 0x80) return c;
    if (c <= 0x8A) return kLineDrawing[c - 0x80];
    // Maps 0x8B-0x9A to U+F8E0-U+F8EF; 0x8C becomes U+F8E1.
    if (c < 0x9B) return 0xF8E0 + (c - 0x8B);
    uint32_t value = 0;
    if (c > 0x9B) {
        value = table_unicode(&tss_table_latin1, c - 0x80);
    } else {
        tssmbs b[3];
        for (int i = 0; i < 3; ++i) {
            // Checked before each read: with 3 bytes available the third trailing byte is not
            // touched and *used stays at 3.
            if (available >= 0 && available <= i + 1) return -1;
            b[i] = s[i + 1];
            ++*used;
            if (b[i] == 0) return -1;
        }
        // Bytes 0x9B 0xC3 0xEC 0x80 give 0x10000 + 0xC000 + 0x3600 = U+1F600.
        if (b[0] >= 0xC0) {
            value = 0x10000 + (static_cast<uint32_t>(b[0] - 0xC0) << 14) +
                    (static_cast<uint32_t>(b[1] & 0x7F) << 7) + (b[2] & 0x7F);
        } else if (b[0] >= 0xBC) {
            value = (static_cast<uint32_t>(b[0] & 0x03) << 14) |
                    (static_cast<uint32_t>(b[1] & 0x7F) << 7) | (b[2] & 0x7F);
        } else if (b[0] == 0x9C && b[1] == 0x9D) {
            value = table_unicode(&tss_table_noniso, b[2] - 0x40);
        }
    }
    // Zero stands for no value here, so U+0000 written in the four-byte form is replaced as well;
    // a plain zero byte has already returned above.
    if (value == 0) {
        *replaced = 1;
        return TSS_REPLACEMENT_CHARACTER;
    }
    return static_cast<int32_t>(value);
}

void tss_icu_reader_init(TssIcuReader *r, const tssmbs *s, int32_t source_length,
                         int32_t char_limit, int32_t target_size, int flags) {
    std::memset(r, 0, sizeof *r);
    r->start = s;
    r->start_length = source_length;
    r->start_char_limit = char_limit;
    r->start_target_size = target_size;
    // Without any bound the NUL has to end the text.
    r->stop_at_nul = (flags & TSS_ICU_STOP_AT_NUL) != 0 || (source_length < 0 && char_limit < 0);
    r->no_terminator = (flags & TSS_ICU_NO_TERMINATOR) != 0;
    r->trim_blanks = (flags & TSS_ICU_TRIM_BLANKS) != 0;
    r->pad_blanks = (flags & TSS_ICU_PAD_BLANKS) != 0;
    // The request was saved in the start fields first, because rewind loads the working counters
    // from them.
    tss_icu_reader_rewind(r);
}

int tss_icu_reader_has_unit(TssIcuReader *r) {
    fill(r);
    return r->has_unit;
}

uint16_t tss_icu_reader_peek(TssIcuReader *r) {
    fill(r);
    // Pending blanks precede unit1 in the text, so peek and take both serve them first.
    if (r->pending_blanks > 0) return kBlank;
    if (r->state == 1 || r->state == 2) return r->unit1;
    if (r->state == 3) return r->unit2;
    return kNoUnit;
}

uint16_t tss_icu_reader_take(TssIcuReader *r) {
    if (r->pending_blanks > 0) {
        // With state 0 these were padding blanks and nothing follows; otherwise unit1 is still
        // waiting and has_unit must stay set.
        if (--r->pending_blanks == 0 && r->state == 0) r->has_unit = 0;
        return kBlank;
    }
    switch (r->state) {
        case 1:
            r->state = 0;
            r->has_unit = 0;
            return r->unit1;
        case 2:
            r->state = 3;
            return r->unit1;
        case 3:
            r->state = 0;
            r->has_unit = 0;
            return r->unit2;
        default:
            return kNoUnit;
    }
}

void tss_icu_reader_rewind(TssIcuReader *r) {
    r->position = r->start;
    r->units_left = r->start_length;
    r->char_budget = r->start_char_limit;
    r->room = r->start_target_size;
    r->produced = r->withheld_blanks = r->pending_blanks = 0;
    r->state = 0;
    r->unit1 = r->unit2 = 0;
    r->has_unit = r->done = r->error = r->substituted = 0;
    // A null source counts as already finished: fill never reads it, and neither terminator nor
    // padding is handed out.
    if (r->start == nullptr) r->done = 1;
}

// Does not read the source itself, so the counts and code cover the whole text only once has_unit
// has returned 0.
int tss_icu_reader_finish(const TssIcuReader *r, int32_t *source_used, int32_t *target_used) {
    if (source_used != nullptr) *source_used = static_cast<int32_t>(r->position - r->start);
    if (target_used != nullptr) *target_used = static_cast<int32_t>(r->produced);
    if (r->error) return -1;
    // The terminator is not counted: "abc" into 3 units returns 3 without a zero unit, not -2.
    if (r->start_target_size >= 0 && static_cast<uint32_t>(r->start_target_size) < r->produced)
        return -2;
    if (r->substituted) return -3;
    return static_cast<int>(r->produced);
}

int tss_icu_tss_to_utf16(const tssmbs *s, int32_t source_length, int32_t char_limit,
                         uint16_t *target, int32_t target_size, int flags, int32_t *source_used,
                         int32_t *target_used) {
    TssIcuReader r;
    // A negative size would mean unlimited room to the reader and let the loop write past the
    // target, so it becomes 0.
    tss_icu_reader_init(&r, s, source_length, char_limit, target_size < 0 ? 0 : target_size, flags);
    int32_t written = 0;
    while (tss_icu_reader_has_unit(&r)) {
        const uint16_t unit = tss_icu_reader_take(&r);
        if (target != nullptr) target[written] = unit;
        ++written;
    }
    return tss_icu_reader_finish(&r, source_used, target_used);
}

int tss_icu_utf16_to_tss(const uint16_t *s, int32_t source_length, int32_t char_limit,
                         tssmbs *target, int32_t target_size, int flags, int32_t *source_used,
                         int32_t *target_used) {
    int64_t left = source_length, budget = char_limit, used = 0;
    int32_t i = 0;
    bool full = false, error = false;
    const bool stop_at_nul = (flags & TSS_ICU_STOP_AT_NUL) || (source_length < 0 && char_limit < 0);
    while (s != nullptr && budget != 0 && left != 0) {
        const uint16_t u = s[i++];
        // Only a positive count goes down; a negative one stays as no bound.
        if (left > 0) --left;
        if (u == 0 && stop_at_nul) break;
        tssmbs bytes[4];
        int count = 1;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            error = true;
            break;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate as the last unit of a bounded source has no partner to read.
            if (left == 0) {
                error = true;
                break;
            }
            const uint16_t v = s[i++];
            if (left > 0) --left;
            if (v < 0xDC00 || v > 0xDFFF || !TssSurrogatesToTssChar(u, v, bytes)) {
                error = true;
                break;
            }
            count = 4;
        } else if (u == 0x7F || u == 0xFFFD) {
            bytes[0] = '?';
        } else if (u < 0x80) {
            bytes[0] = static_cast<tssmbs>(u);
        } else if (u >= 0xF8E0 && u <= 0xF8EF) {
            // Undoes the decoder's mapping: U+F8E1 becomes 0x8C.
            bytes[0] = static_cast<tssmbs>(0x8B + (u & 0x0F));
        } else {
            count = 0;
            for (int k = 0; k < 11; ++k)
                if (kLineDrawing[k] == u) {
                    bytes[0] = static_cast<tssmbs>(0x80 + k);
                    count = 1;
                }
            // Surrogates were handled above, so this always yields four bytes.
            if (count == 0) count = TssUnicodeToTssChar(u, bytes);
        }
        if (budget > 0) --budget;
        write_group(target, target_size, &used, &full, bytes, count);
    }
    if (!(flags & TSS_ICU_NO_TERMINATOR) && !full && (target_size < 0 || used < target_size) &&
        target != nullptr)
        target[used] = 0;
    // Includes the NUL or the malformed unit that ended the loop.
    if (source_used != nullptr) *source_used = i;
    if (target_used != nullptr) *target_used = static_cast<int32_t>(used);
    if (error) return -1;
    if (target_size >= 0 && used > target_size) return -2;
    return static_cast<int>(used);
}

}  // extern "C"
