/* The exported text functions: locale selection and conversions between the library's internal
 * multibyte text (TSS) and the current code set or UTF-16.
 *
 * The four converters return the bytes written without the terminator, or -1 (bad source data,
 * or a target too small, reported as a text-layer warning) or -3 (characters had to be
 * substituted). */
#ifndef ZDB_TSS_H
#define ZDB_TSS_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Starts the text layer (once) and makes locale `name` current (NULL: the built-in default,
 * ISO 8859-1). `handler` receives every report of the text layer (severity, text). An unknown
 * name is no error: the default locale is taken. 0, or -1 when the locale file cannot be read or
 * the runtime refuses the locale's NLS name. */
ZDB_API int TSSsetlocale(const char *name, int (*handler)(int severity, const char *text));

/* Text of the current code set (`source_length` bytes, ending early at a NUL) into TSS in
 * `target` of `target_size` bytes. With `keep_partial` set, bad data and substitutions still
 * return the bytes written. With the Latin-1 locale the bytes are copied as they are and a NUL
 * is written after them: `target` then needs target_size + 1 bytes. */
ZDB_API int TSSextmbs_n2tssmbs_n(unsigned char *target, const unsigned char *source,
                                 int source_length, int target_size, int keep_partial);
/* TSS text into the current code set. */
ZDB_API int TSStssmbs_n2extmbs_n(unsigned char *target, const unsigned char *source,
                                 int source_length, int target_size);
/* UTF-16 as bytes into TSS; `flags` & 3 is the byte order (1: high byte first, else low first). */
ZDB_API int TSSunicode_n2tssmbs_n(unsigned char *target, const unsigned char *source,
                                  int target_size, int source_length, int flags);
/* TSS into UTF-16 as bytes; `flags` as above. */
ZDB_API int TSStssmbs_n2unicode_n(unsigned char *target, const unsigned char *source,
                                  int target_size, int source_length, int flags);
/* Does nothing; kept for programs that call it. */
ZDB_API void TSSdontreadunicode(void);

ZDB_END_DECLS

#endif
