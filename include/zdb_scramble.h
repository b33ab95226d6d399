/* The string scrambler: a short secret text as 32 printable characters. */
#ifndef ZDB_SCRAMBLE_H
#define ZDB_SCRAMBLE_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Scrambles `text` into `out` (33 bytes): a seed character and 31 shifted characters, codes 33 to
 * 126, then a NUL. Characters below 33 (as a signed byte, so every byte of 128 or more too), 127
 * and a trailing backslash travel as "><code}" escapes; everything else as it is, so a text that
 * itself holds such an escape unscrambles with the escape decoded. 0, or -1 when the text needs
 * more than 31 characters (out is then empty). */
ZDB_API int vorn_encrypt(const char *text, char *out);

ZDB_END_DECLS

#endif
