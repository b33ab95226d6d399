/* TSS strings: the library's internal multibyte text form.
 *
 * A TSS string is NUL-terminated. Byte 0x9B opens a four-byte character 0x9B b1 b2 b3 (b1, b2, b3
 * not 0); every other byte is one character: 0x01-0x7F ASCII, 0x80-0x8A the eleven line-drawing
 * characters, 0x8B-0x9A the CF characters (U+F8E0..U+F8EF), 0x9C-0xFF characters of the current
 * code set's ISO 8859 set. A `tsswc` holds one character: the byte value, or
 * 0x9B000000 | b1 << 16 | b2 << 8 | b3. Arrays of tsswc end with 0.
 *
 * Malformed strings are never fatal: the walkers report a warning through tss_error and carry on
 * with the characters that are complete. Byte bounds named n count bytes; TSS_NO_BOUND (0x7FFF)
 * stands for "no bound". */
#ifndef TEXT_TSS_STRING_H
#define TEXT_TSS_STRING_H

#include <stdint.h>

#include "zdb_export.h"

typedef unsigned char tssmbs;
typedef uint32_t tsswc;

#define TSS_NO_BOUND 0x7FFF
#define TSS_LEAD 0x9B           /* opens a four-byte character */
#define TSS_WC_LEAD 0x9B000000u /* top byte of a four-byte tsswc */

/* Messages of the walkers (tss_error table numbers). */
#define TSS_MSG_PARTIAL 39     /* "Partial multibyte character at end of string" */
#define TSS_MSG_INCOMPLETE 40  /* "Incomplete multibyte character" */
#define TSS_MSG_TOO_MANY_CF 45 /* "Too many code features (>%d)" */

/* The escape-sequence recogniser: feed it every byte; start from {0, 0}. */
typedef struct TssEscState {
    int state; /* 0..5 */
    int count; /* pending bytes in state 2 */
} TssEscState;

ZDB_BEGIN_DECLS

/* Returns 1 when `byte` starts an escape sequence, 2 when it belongs to the one begun, 0 when it
 * is outside any sequence; advances `st`. */
int TSSesc_state(TssEscState *st, unsigned char byte);

/* --- single characters --- */

/* The tsswc of the character at `s`; 0 for the end of string, and 0 with warning 40 (routine
 * "TSSmbs2wc") for a four-byte character cut by a NUL. */
tsswc TSSmbs2wc(const tssmbs *s);
/* The next character after `s`; NULL at the end of the string (or for NULL), and NULL with
 * warning 40 when the character at `s` is an incomplete four-byte character. */
const tssmbs *TSSmbsinc(const tssmbs *s);
/* Writes `wc` as 1 byte (below 256) or 4 bytes (most significant first); returns 1 or 4. */
int TSSwc2mbs(tsswc wc, tssmbs *out);
/* 1 when `wc` is a valid TSS character (1..255 without 155, or 0x9B with three nonzero bytes). */
int TSSiswc(tsswc wc);

/* --- strings to tsswc arrays and back --- */

/* Every character of `s` into `out`, then 0; returns the count. `out` needs count + 1 slots. */
int TSSmbs2wcs(tsswc *out, const tssmbs *s);
/* At most `m` characters, then 0 (m + 1 slots); m < 1 writes only the 0. */
int TSSmbs2wcs_max(int m, tsswc *out, const tssmbs *s);
/* Reads at most `n` bytes of `s` into `out` of `m` slots (at most m - 1 values and the 0). A lead
 * byte without 3 bytes left inside n ends the conversion. NULL `s`, or m < 1: writes nothing and
 * returns 0; n < 1 writes only the 0. */
int TSSmbs2wcs_n(int n, tsswc *out, const tssmbs *s, int m);
/* All values of `wcs` as TSS bytes, then NUL; returns the bytes written without the NUL. */
int TSSwcs2mbs(const tsswc *wcs, tssmbs *out);
/* At most `n` values into `out` of `size` bytes: stops before a value that would not fit, writes
 * the NUL only when room is left (an exactly full output has none); returns the bytes written. */
int TSSwcs2mbs_n(int n, const tsswc *wcs, tssmbs *out, int size);
int TSSwcsn2mbs(int n, const tsswc *wcs, tssmbs *out);        /* size TSS_NO_BOUND */
int TSSwcs2mbs_size(const tsswc *wcs, tssmbs *out, int size); /* n TSS_NO_BOUND */
int TSSwcslen(const tsswc *wcs);
tsswc *TSSwcscpy(tsswc *dst, const tsswc *src);
/* The first value equal to `wc`, else NULL. */
tsswc *TSSwcschr(const tsswc *wcs, tsswc wc);
/* Bytes the values take as a TSS string, without the NUL. */
int TSSwcs_mbslen(const tsswc *wcs);

/* --- measuring and searching --- */

/* Complete characters in the first `n` bytes of `s` (up to the NUL); a four-byte character cut by
 * the NUL or by n is not counted and reported as warning 39 (routine "TSSmblen_n"). */
int TSSmblen_n(int n, const tssmbs *s);
int TSSmblen(const tssmbs *s);
/* Bytes that the first `c` characters of `s` take, or -1 when that is more than `n`. Characters
 * missing at the end of the string count one byte each (as padding). */
int TSSmbsnbytes(int c, const tssmbs *s, int n);
/* The first character of `s` equal (as tsswc) to the one at `c` / to `wc`, else NULL. */
const tssmbs *TSSmbschr(const tssmbs *s, const tssmbs *c);
const tssmbs *TSSmbschr_wc(const tssmbs *s, tsswc wc);
/* 1 when the first `n` bytes of `s` (up to the NUL) are all below 0x80. */
int TSSis_ascii_n(const tssmbs *s, int n);

/* --- filling, reversing, mirroring, protecting --- */

/* Fills `l` bytes of `buf` with the character at `c`: a one-byte character fills every byte; a
 * four-byte character is written l / 4 times, the remaining l % 4 bytes are spaces. No NUL. */
void TSSmbsfill(tssmbs *buf, int l, const tssmbs *c);
/* The ultimate characters used to pad keys (types 0..7); set at start-up, 0 until then. */
void TssStringSetUltimValue(int type, uint32_t value);
uint32_t TssStringGetUltimValue(int type);
/* Fills `length` bytes of `buf` with the ultimate character of `type`; an unknown type is logged
 * ("Unknown flag") and fills with NUL bytes. */
void TssStringSetUltim(int type, tssmbs *buf, int length);
/* Writes the first `n` bytes of `s` (up to the NUL) reversed for right-to-left display into `out`
 * (room for n + 1 bytes): four-byte characters and escape sequences keep their own byte order, CF
 * characters keep their left-to-right order. At most 256 CF characters are kept (warning 45). A
 * lead byte 0x9B without its three bytes inside the bound ends the text. */
void TSSreverse_tssmbs(tssmbs *out, const tssmbs *s, int n);
/* Replaces, in the first `n` bytes of `s` (up to the NUL), every single-byte character found in a
 * pair of the mirror table by its partner; returns the bytes looked at, 0 for an empty table. */
int TSSmirror_brackets(tssmbs *s, int n);
/* NULL or "": the default table "():{}:[]:<>"; "empty": no mirroring; else a copy of `text`. */
void TSSset_mirror_table(const char *text);
/* Copies at most n - 1 bytes of `src` and a NUL into `dst` (may be `src`); inside four-byte
 * characters turns '%' into 0x01 (flag set) or 0x01 back into '%' (flag clear). Returns the bytes
 * changed; NULL or empty `src` writes an empty string. */
int TSSswap_percent_n(int n, const tssmbs *src, tssmbs *dst, int flag);
/* Diagnostic print of a TSS format and its arguments to standard error. Mode 1: converted to the
 * current code set; mode 2: every character in a readable form; other modes: the text unchanged.
 * Texts are formatted into bounded buffers (1024 bytes, readable form 4100) and cut when longer.
 * Returns the bytes written. */
int tss_printf(int mode, const char *format, ...) ZDB_PRINTF(2, 3);

ZDB_END_DECLS

#endif
