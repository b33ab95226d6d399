/* Profile files: text files of "[section]" headers and "key=value" lines, read one value at a
 * time the way configuration programs of the system expect. */
#ifndef PLATFORM_AL_PROFILE_H
#define PLATFORM_AL_PROFILE_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The value of `key` in `section` of the file at `path` into `out` (`size` bytes, at least 1),
 * else a copy of `default_text` (null: ""). Section and key names compare without regard to case
 * and with surrounding blanks removed; the first match wins. The value is the text after the first
 * '=', with surrounding blanks and one pair of enclosing quotes (' or ") removed. Lines whose first
 * non-blank character is ';' or '#' are comments. A value longer than size - 1 is cut. A file that
 * cannot be read gives the default. Returns the number of characters written. */
int al_profile_string(const char *path, const char *section, const char *key,
                      const char *default_text, char *out, int size);

ZDB_END_DECLS

#endif
