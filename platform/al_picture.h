/* Number pictures: how a number is printed in reports and forms.
 *
 * A picture holds one position per printed character:
 *   9        a digit that always prints (0 when the number has none left for it)
 *   Z        a digit with suppression: the digit, else the pending sign once, then the fill
 *   + -      floating sign positions that act as Z; a "+" makes a non-negative number show "+"
 *   ( )      like Z; with either in the picture a negative number shows "(" and ")"
 *   V        the implied decimal point: divides integer and fraction digits, prints nothing
 *   D T      the decimal point and the thousands separator (resources radixchar and thousep),
 *            printed while digits or 9 positions remain on their side, else suppressed
 *   . ,      printed as they are under the same condition
 *   *        as first character: fill with "*" instead of blanks (not printed itself)
 * Any other character prints as it is. A number that does not fit prints as overflow characters
 * (resource overflow_ch, "!" when empty). */
#ifndef PLATFORM_AL_PICTURE_H
#define PLATFORM_AL_PICTURE_H

#include "zdb_export.h"

/* Bytes int_to_text writes at most (sign, 10 digits, NUL). */
#define INT_TEXT_MAX 12

ZDB_BEGIN_DECLS

/* Formats the number text `number` (blanks and leading zeros, an optional "-" anywhere, digits
 * and at most one "." or ","; a blank after the number ends it and is overwritten with a NUL, so
 * the text must be the caller's own; null counts as "") through `picture`. The result has one
 * character per picture character except a leading "*" and "V". During an expression evaluation
 * it is written at expr_work_pos when the work area has room for it; otherwise into a buffer of
 * this module that the next call overwrites. Returns the formatted text, or null when the number
 * does not fit: the text then consists of overflow characters only (a single one for a number
 * text that holds anything but digits, sign, separator and blanks). */
char *picture_format_number(const char *picture, char *number);

/* Fills one part of a picture: the `count` positions at `positions` into out[0..count-1] (one
 * slot per position), from the `digit_count` digits at `digits` (written left to right). Forward
 * (backward == 0, the fraction part) places the digits from the left, backward (the integer part)
 * from the right. `nines` is the number of 9 positions of the part, `fill` the fill character,
 * *pending the pending sign (updated: it becomes the fill character once printed) and
 * `trailing_sign` whether the picture ends in "+" or "-". Returns 1 when digits that are not all
 * zeros were left over (the number does not fit), else 0. */
int picture_fill_part(const char *digits, int digit_count, const char *positions, int count,
                      char *out, int backward, int nines, char fill, char *pending,
                      int trailing_sign);

/* Counts the digit positions (9, Z, + and -) of a picture before and after its V into
 * *integer_digits and *fraction_digits (either may be null) and returns their sum. Surrounding
 * white space is ignored; a sign as last character, or else as first character, is a sign
 * position and not counted. Null counts as "". */
int picture_count_digits(const char *picture, int *integer_digits, int *fraction_digits);

/* The printed width of a picture: its length in bytes, less one when it holds a V. */
int picture_width(const char *picture);

/* Writes the decimal text of `value` (with "-" when negative, INT_MIN included) into `out`
 * (INT_TEXT_MAX bytes) and returns out. */
char *int_to_text(int value, char *out);

ZDB_END_DECLS

#endif
