/* TSS text as UTF-16 for the ICU operations: a pull reader that hands out a TSS string as UTF-16
 * units one at a time (with peek, rewind and copy), a whole-string TSS to UTF-16 conversion built
 * on it, and the way back from UTF-16 to TSS in UTF-T form.
 *
 * This is a stand-in, kept to what the ICU operations need, until the conversion entry points
 * (TssUtf16Reader, TssConvertTssToUtf16, TssConvertUtf16ToTss) exist; it hands out the same units
 * for the same request. What it does not do yet:
 *   - high single bytes 0x9C-0xFF are read as ISO 8859-1 and 0x9B 0x9C 0x9D b3 through the
 *     "non-ISO" table (the current code set is not consulted);
 *   - code-set four-byte characters (b1 below 0xBC, other than 0x9C 0x9D) have no Unicode value
 *     here: they come out as U+26A0 and count as substituted;
 *   - no combining-mark ordering, and malformed input is not reported through an error hook
 *     (the reader only records the error; the callers log their own failure);
 *   - U+007F and U+FFFD into TSS are written as '?' (no replacement hooks).
 *
 * Request values: `source_length` counts TSS bytes (UTF-16 units for the way back), `char_limit`
 * characters, `target_size` UTF-16 units (TSS bytes for the way back); a negative value means no
 * bound (with neither a source length nor a character limit the NUL ends the text). Result codes:
 * the units produced, or -1 (malformed source), -2 (target too small; the needed size is still
 * reported), -3 (characters replaced), checked in that order. */
#ifndef TEXT_TSS_ICU_READER_H
#define TEXT_TSS_ICU_READER_H

#include <stdint.h>

#include "text/tss_string.h"
#include "zdb_export.h"

/* Request flags (the values of the conversion pipeline's flags of the same meaning). */
#define TSS_ICU_STOP_AT_NUL 0x004   /* a NUL ends the source */
#define TSS_ICU_NO_TERMINATOR 0x008 /* no zero unit after the text */
#define TSS_ICU_TRIM_BLANKS 0x010   /* trailing blanks are dropped */
#define TSS_ICU_PAD_BLANKS 0x020    /* the rest of the target is filled with blanks */
#define TSS_ICU_NO_MARK_ORDER 0x100 /* accepted; marks are never reordered here */

/* A reader: a plain value owned by the caller; a copy is an independent reader at the same place.
 * Its fields are private to tss_icu_reader.cpp. */
typedef struct TssIcuReader {
    const tssmbs *start;
    const tssmbs *position;
    int64_t units_left; /* negative: no bound */
    int64_t char_budget;
    int64_t room;
    int32_t start_length, start_char_limit, start_target_size;
    uint32_t pending_blanks, withheld_blanks, produced;
    int32_t state; /* 0 nothing, 1 unit1, 2 pair (unit1 next), 3 pair (unit2 next) */
    uint16_t unit1, unit2;
    uint8_t has_unit, done, error, substituted;
    uint8_t stop_at_nul, no_terminator, trim_blanks, pad_blanks;
} TssIcuReader;

ZDB_BEGIN_DECLS

/* Decodes the TSS character at `s` (at most `available` bytes readable; negative: up to the
 * character's own end). Returns its Unicode scalar value and sets *used to its bytes; a character
 * without a Unicode value gives U+26A0 with *replaced set. A four-byte character cut short (by
 * `available` or a zero byte) returns -1 with *used the bytes consumed, the zero byte included. */
int32_t tss_icu_decode_char(const tssmbs *s, int64_t available, int *used, int *replaced);

/* Starts a reader over `s` with the request values and flags above. */
void tss_icu_reader_init(TssIcuReader *r, const tssmbs *s, int32_t source_length,
                         int32_t char_limit, int32_t target_size, int flags);
/* Whether a unit is ready (reads the source as far as needed). */
int tss_icu_reader_has_unit(TssIcuReader *r);
/* The next unit without taking it; 0xFFFF when there is none. */
uint16_t tss_icu_reader_peek(TssIcuReader *r);
/* Takes the unit made ready by has_unit or peek (it does not read the source); 0xFFFF when none
 * is ready. */
uint16_t tss_icu_reader_take(TssIcuReader *r);
/* Back to the state right after init. */
void tss_icu_reader_rewind(TssIcuReader *r);
/* The result code; the TSS bytes consumed and the units produced go to the non-null outputs. */
int tss_icu_reader_finish(const TssIcuReader *r, int32_t *source_used, int32_t *target_used);

/* TSS to UTF-16 in one call: units go to `target` (room for `target_size` units, which must not
 * be negative); returns the result code, *source_used and *target_used as for finish. */
int tss_icu_tss_to_utf16(const tssmbs *s, int32_t source_length, int32_t char_limit,
                         uint16_t *target, int32_t target_size, int flags, int32_t *source_used,
                         int32_t *target_used);

/* UTF-16 to TSS in UTF-T form (non-ASCII characters as Unicode TSS characters, the line-drawing
 * and private-use characters as their single bytes). A four-byte character is written whole or
 * not at all; bytes that do not fit are still counted in *target_used. Flags: STOP_AT_NUL,
 * NO_TERMINATOR. A lone surrogate is malformed (-1). */
int tss_icu_utf16_to_tss(const uint16_t *s, int32_t source_length, int32_t char_limit,
                         tssmbs *target, int32_t target_size, int flags, int32_t *source_used,
                         int32_t *target_used);

ZDB_END_DECLS

#endif
