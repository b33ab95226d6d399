/* Case and character classes of TSS text, and its display width.
 *
 * In code-set mode they use the locale's tables: to-upper and to-lower (256 entries, 0 = none),
 * and the white-space and digit bit sets. The tables start with the ISO 8859-1 letter pairs, the
 * white space " \t\r\n\v\f" and the ten digits; the locale's "lib/nlsinf" file changes them. In
 * UTF-T mode case, classes and widths of non-ASCII text go to ICU. */
#ifndef TEXT_TSS_CASE_H
#define TEXT_TSS_CASE_H

#include "text/tss_string.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* --- single bytes through the tables --- */
int TSStolower_c(int c);
int TSStoupper_c(int c);
/* In place, up to the NUL / at most n bytes; return `s`. */
char *TSStolower_str(char *s);
char *TSStoupper_str(char *s);
char *TSStolower_n(char *s, int n);
char *TSStoupper_n(char *s, int n);
int TSSislower_c(int c);
int TSSisupper_c(int c);
int TSSisspace_c(int c);
int TSSisdigit_c(int c);
void TSSset_tolower(int c, int value);
void TSSset_toupper(int c, int value);
void TSSset_space(int c);
void TSSset_digit(int c);
/* Emptying and resetting, for the NLS file reader. */
void TSSclear_case_tables(void);
void TSSclear_space_bits(void);
void TSSclear_digit_bits(void);
/* Marks " \t\r\n\v\f" and the ten digits. */
void TSSmark_default_classes(void);
/* Back to the built-in ISO 8859-1 tables (case pairs and default classes only). */
void TSSreset_case_tables(void);
int TSSget_tolower_entry(int c);
int TSSget_toupper_entry(int c);

/* --- wide characters --- */

/* Case of one TSS character: below 256 through the table; a four-byte character (in code-set
 * mode, once a single-byte code set has been current) through the table entry of its native
 * code when that code is one byte and the entry is another one-byte character; anything else
 * comes back unchanged. */
tsswc TSSwc_toupper(tsswc wc);
tsswc TSSwc_tolower(tsswc wc);
/* 1 when the character is white space: below 256 its bit; UTF-T mode ICU; else the bit of its
 * native code when that code is one byte of its own (never for a two-byte code); else 0. */
int TSSwc_isspace(tsswc wc);
/* Cuts the array after its last character that is not white space. */
void TSSwcs_rtrim(tsswc *wcs);

/* --- TSS strings --- */

/* Upper-cases (flag set) or lower-cases the first `n` bytes of `s` in place, up to the NUL.
 * 0, or the result of the ICU conversion in UTF-T mode. */
int TssStringConvertCase(tssmbs *s, int n, int upper);
/* 1 / 0 as the character at `c` is lower / upper case; ASCII by the runtime. -1 from ICU when
 * the character does not convert. */
int TssIsLower(const tssmbs *c);
int TssIsUpper(const tssmbs *c);

/* --- display width --- */

/* Columns of the first `n` bytes of `s` (up to the NUL); escape sequences count 0. */
int TSSmbswidth_n(const tssmbs *s, int n);
int TSSmbswidth_plain(const tssmbs *s, int n);
/* Columns of one character in the current code set. */
int TSSwc_width(tsswc wc);
int TSSwidth_of_value(tsswc wc);
int TSSnative_width(uint16_t code);
/* On tsswc arrays: the width of the first `count` values; the position at which the accumulated
 * width first exceeds `width` (-1 when never; the sum into *sum when given); the number of values
 * that fit in `width`. */
int TSSwcs_width(const tsswc *wcs, int count);
int TSSwcs_width_pos(const tsswc *wcs, int width, int *sum);
int TSSwcs_count_width(const tsswc *wcs, int width);
/* The same over a TSS string (at most 8191 characters are looked at). */
int TSSmbs_width_pos(const tssmbs *s, int width, int *sum);
int TSSmbs_count_width(const tssmbs *s, int width);

/* Limits and options of TSSmbs_fit_width. */
typedef struct TssFitWidth {
    int max_bytes;    /* room of the target in bytes, NUL included */
    int max_width;    /* columns that may be filled */
    int fill_byte;    /* written when a character would pass the width (0: none) */
    int drop_escapes; /* escape sequences are not copied */
    int skip_cf;      /* CF bytes (0x8B..0x9A) are not copied */
    int pad_blanks;   /* the remaining width is filled with blanks */
    int width_used;   /* out: columns filled */
    tssmbs *end;      /* out: where the copy ends (at its NUL when one was written) */
} TssFitWidth;
/* Copies `source` into `target` within the byte and width budget of `limits`, keeping four-byte
 * characters whole; returns the bytes written without the NUL. */
int TSSmbs_fit_width(const tssmbs *source, tssmbs *target, TssFitWidth *limits);

ZDB_END_DECLS

#endif
