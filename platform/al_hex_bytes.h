/* Binary keys as hexadecimal text and back. */
#ifndef PLATFORM_AL_HEX_BYTES_H
#define PLATFORM_AL_HEX_BYTES_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Converts the first `digits` characters of `text`, pairs of hexadecimal digits (either case),
 * into (digits + 1) / 2 bytes of `out`; an odd last digit becomes the high half of a last byte
 * whose low half is 0. Returns 1, or 0 at the first character that is not a hexadecimal digit
 * (a NUL before `digits` characters included; the bytes before it are written) and for a null
 * text or output. `digits` of 0 or less converts nothing and returns 1. */
int hex_to_bytes(const char *text, unsigned char *out, int digits);

/* Writes the `count` bytes of `data` as two upper-case hexadecimal digits each into `out`, without
 * a terminator. Returns the position after the last digit (`out` itself for a count of 0 or
 * less, or for null data). */
char *bytes_to_hex(char *out, int count, const unsigned char *data);

ZDB_END_DECLS

#endif
