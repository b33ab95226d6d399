/* Number text helpers: decimal text to double without the locale, rounding and comparing with
 * tolerances that hide binary representation noise, compact printing, backslash escapes, key
 * descriptions and substring positions. */
#ifndef PLATFORM_AL_NUMTEXT_H
#define PLATFORM_AL_NUMTEXT_H

#include "zdb_export.h"

/* Output buffer sizes expected by the functions without a size argument. */
#define FORMAT_DOUBLE_MAX 400  /* bytes for every format_double* output */
#define ESCAPE_STRING_MAX 8192 /* characters escape_string writes at most (plus the NUL) */

/* Rounding modes. */
#define ROUND_TRUNCATE 0 /* toward zero */
#define ROUND_HALF 1     /* half away from zero */
#define ROUND_AWAY 2     /* away from zero */

ZDB_BEGIN_DECLS

/* Reads blanks, an optional sign, digits with an optional "." or "," and fraction digits, an
 * optional exponent ("e" with optional sign and digits) and blanks. 0.0 for anything else. */
double str_to_double(const char *text);

/* Spare digits of x: decimal digits still trusted after its integer part (14 for |x| < 1). */
int available_digits(double x);

/* Rounds x to `decimals` decimals in `mode` into *out. 0, or -1 (out untouched) when out is null,
 * decimals is negative, the mode is unknown or decimals exceed the spare digits of x. */
int round_double_to(double *out, double x, int decimals, int mode);
/* The rounded value, or x when rounding is not possible. */
double round_double(double x, int decimals, int mode);
/* round_double in mode ROUND_HALF. */
double round_double_default(double x, int decimals);
/* The single-precision variants (6 significant digits). */
int round_float_to(float *out, float x, int decimals, int mode);
float round_float(float x, int decimals, int mode);

/* 0 when a and b differ by less than 0.9999 * tolerance, else -1 (a < b) or 1. */
int compare_double(double a, double b, double tolerance);
/* -1, 0 or 1 with a tolerance chosen from the spare digits of a and b. */
int compare_double_auto(double a, double b);

/* base to the exponent by repeated squaring (wrapping on overflow); -1 for a negative exponent. */
int int_power(int base, int exponent);

/* Compact decimal text of x with at most `decimals` decimals: no trailing zeros, "0" for values
 * that round to zero or whose first significant digit lies beyond the 6th decimal. `out` holds
 * FORMAT_DOUBLE_MAX bytes. Returns the length. */
int format_double(double x, int decimals, char *out);
/* The same into `size` bytes; a text that does not fit leaves out empty, returns 0 and sets
 * errno to ENAMETOOLONG. */
int format_double_n(double x, int decimals, char *out, int size);

/* Fixed-point digits of |x| with `decimals` decimals (-1: 7); *sign (when given) is 1 for a
 * negative x, else 0. `out` holds FORMAT_DOUBLE_MAX bytes; a text that does not fit fails as
 * format_double_n does. Returns the length. */
int format_double_fixed(int decimals, char *out, double x, int *sign);
int format_double_fixed_n(int decimals, char *out, int size, double x, int *sign);

/* |x| as one digit, ".", `digits` digits (-1: 6), the letter, the exponent sign and at least two
 * exponent digits; *sign as above. Returns the length; failure as format_double_n. */
int format_double_exp(int digits, char *out, double x, char letter, int *sign);
int format_double_exp_n(int digits, char *out, int size, double x, char letter, int *sign);

/* |x| in fixed form with `digits` significant digits (-1: 6), or in exponent form when the
 * decimal exponent is below -4 or above `digits`; trailing zeros removed; *sign as above.
 * Returns the length; failure as format_double_n. */
int format_double_general(char *out, double x, int digits, char letter, int *sign);
int format_double_general_n(char *out, int size, double x, int digits, char letter, int *sign);

/* Expands backslash escapes and "^x" control characters of `text` into `out`, copying 4-byte
 * TSS characters whole; with `keep`, "\\" stays two backslashes and an escaped 0 stays "\0".
 * The output is never longer than the text: `out` must hold strlen(text) + 1 bytes. Returns the
 * output length (an escaped 0 without keep is written as a NUL byte and counted). */
int unescape_string(const char *text, char *out, int keep);
/* The same into `size` bytes; an output that does not fit leaves out empty, returns 0 and sets
 * errno to ENAMETOOLONG. */
int unescape_string_n(const char *text, char *out, int size, int keep);

/* Escapes `text` for display. mode = base + 100*a + 200*b + 300*c: c: only 128..154 are escaped
 * numerically, other bytes above 127 copied; b: 4-byte TSS characters copied whole; a: blanks
 * copied (else "\s"). The base selects numeric escapes: 10 "\%d", 8 "\0%o", else "\0x%x".
 * Writes at most ESCAPE_STRING_MAX characters (an escape that does not fit ends the output) into
 * `out`, which holds ESCAPE_STRING_MAX + 1 bytes. Returns the output length. */
int escape_string(char *out, const char *text, int mode);
/* The same into `size` bytes; an output that does not fit leaves out empty, returns 0 and sets
 * errno to ENAMETOOLONG. */
int escape_string_n(char *out, int size, const char *text, int mode);

/* The key code of a key description: an escape, "^x", "F<n>"/"f<n>" (n 0..20: 1043 + n or
 * 1023 + n), a leading "~" adding 2048, otherwise the first character's code. 0 for null or "". */
int key_code_from_text(const char *text);

/* 1-based position of the first (al_pos) or last (al_rpos) occurrence of t in s; 0 when absent,
 * when t is empty or either is null. */
int al_pos(const char *s, const char *t);
int al_rpos(const char *s, const char *t);

ZDB_END_DECLS

#endif
