/* Path helpers: separators, base name, directory name and the absolute, normalised form. Both
 * "/" and "\" separate components. */
#ifndef PLATFORM_AL_PATH_H
#define PLATFORM_AL_PATH_H

#include "zdb_export.h"

/* The size of the output buffer that absolute_path expects. */
#define AL_PATH_MAX 1024
/* The size of the static buffer path_dirname uses when given no output. */
#define PATH_DIRNAME_STATIC 260

ZDB_BEGIN_DECLS

/* The last "/" or "\" of the path, or null (also for a null path). */
char *last_path_separator(const char *path);

/* The part after the last separator, after a leading "machine!" prefix; the path itself when it
 * has neither. Points into `path`; null for null. */
char *path_basename(char *path);

/* The directory part of a path into `out` (null: a static PATH_DIRNAME_STATIC-byte buffer, size
 * limited to it): "." without a separator, "/" when the only separator is the first character,
 * else the part before the last separator without trailing separators. Returns out, or null with
 * errno ENAMETOOLONG (out empty) when the result needs more than size - 1 characters, EINVAL for
 * a null path or a size below 1. */
char *path_dirname(int size, const char *path, char *out);

/* The absolute, normalised form of `path` into `out` (AL_PATH_MAX bytes): a path beginning with a
 * separator or a drive letter, ':' and a separator is taken as it is, any other is put after the
 * current directory; "." components are dropped, ".." removes the previous component, repeated
 * separators are merged, '/' separates. 0, or -1 with out empty: ".." above the root (EINVAL),
 * a result that does not fit (ENAMETOOLONG), an unreadable current directory. */
int absolute_path(const char *path, char *out);
/* The same into `size` bytes. */
int absolute_path_n(const char *path, char *out, int size);

ZDB_END_DECLS

#endif
