/* In-place removal of trailing blanks and white space. */
#ifndef PLATFORM_AL_STRIP_H
#define PLATFORM_AL_STRIP_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Removes trailing ' ' characters (not other white space) in place; returns the text (null for
 * null). */
char *strip_trailing_blanks(char *text);
/* Cuts trailing white space (isspace) in place; returns the text (null for null). */
char *strip_trailing_space(char *text);

ZDB_END_DECLS

#endif
