/* Hexadecimal digit text to bytes, for the dictionary's raw default values. */
#ifndef DBCLIENT_HEX_TEXT_H
#define DBCLIENT_HEX_TEXT_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Converts `digits` hexadecimal digits of `text` (upper or lower case; an odd last digit is the
 * high half of a last byte whose low half is 0) into digits / 2 rounded up bytes of `out`.
 * Returns the number of bytes written, or 0 at the first character that is not a hexadecimal
 * digit (the bytes before it are written). */
int dd_hex_digits_to_bytes(const char *text, unsigned char *out, int digits);

ZDB_END_DECLS

#endif
