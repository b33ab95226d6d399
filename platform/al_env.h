/* Installation root and environment lookup. */
#ifndef PLATFORM_AL_ENV_H
#define PLATFORM_AL_ENV_H

#include <stddef.h>

#include "zdb_export.h"
#include "zdb_khu.h"

/* The longest installation root accepted (characters, without the NUL). */
#define KHU_ROOT_MAX 255
/* The size of the output buffer that khu_bin_path expects. */
#define KHU_PATH_MAX 1024

/* Options of get_khu_ex and get_khu_tmp. */
#define KHU_SLASH_FORM 0  /* '\' turned into '/', one trailing '/' removed */
#define KHU_NATIVE_FORM 1 /* as spelled, one trailing '/' removed */
#define KHU_RAW_FORM 2    /* the raw root itself (get_khu_ex only) */

ZDB_BEGIN_DECLS

/* The root in the form the option selects (see above); any other option is the '/' form. Never
 * null. The native form is cached apart from the '/' form; the raw form is not copied. */
const char *get_khu_ex(int options);

/* The temporary directory (option KHU_NATIVE_FORM: native form), cached per form. Candidates in
 * order: $KHU_TMP, the root followed by "/tmp", the system's temporary directory ($TMPDIR or
 * "/tmp"); each must be readable and writable, and one that is not is logged as a warning. Null
 * when none qualifies. */
const char *get_khu_tmp(int options);
/* The temporary directory in the slash form into `out` (`size` bytes), for a fatal signal's
 * handler: the directory get_khu_tmp found when it has run, else the first writable one of
 * $KHU_TMP, the root's "tmp" (once the root is known) and the system's; nothing is allocated or
 * logged. 1, or 0 when none is writable or `out` is too small. */
int khu_tmp_without_allocating(char *out, size_t size);

/* Copies `directory` (turning '\' into '/' unless `native`); when `warning_format` is given and
 * the directory is not readable and writable, logs the format with the directory as a warning and
 * returns null. Otherwise the copy becomes the cached temporary directory of its form and is
 * returned. Null for a null directory or when memory runs out. */
const char *try_khu_tmp(const char *directory, int native, const char *warning_format);

/* Replaces the cached '/' form of the temporary directory by a copy of `directory`, untested.
 * Null or empty does nothing. */
void set_khu_tmp(const char *directory);

/* The process environment's value of `name` (registry 0), or with registry 1 the installation's
 * registry "Environment" value first, else the process environment's. Registry values are cached
 * for the life of the process; a value beginning "%KHU%\" is rebased on the installation's own
 * root. Null when neither has it or the name is null. */
const char *al_getenv(const char *name, int registry);

/* Sets `name` to `value` in the process environment (a null or empty value removes it).
 * 0 on success, -1 with errno set (EINVAL for a null or empty name or one holding '='). */
int al_setenv(const char *name, const char *value);

/* The release number as "%1d.%1d" (tens and units digit), initially "6.2"; static buffer. */
const char *release_string(void);
/* Changes the release number used by release_string. */
void set_release_number(int number);

/* Looks for the program file "<dir>/<program><release>" first in $KHU_BIN (when set and not
 * empty), then in "<root>/bin". `out` must hold KHU_PATH_MAX bytes and receives the last path
 * tried. 1 when that file exists, else 0; a path that would not fit is not tried (errno
 * ENAMETOOLONG) and leaves `out` empty. */
int khu_bin_path(char *out, const char *program);

/* The installation root and temporary directories as cached now (for tests that change them and
 * put them back). */
typedef struct al_env_cache {
    char raw_root[KHU_ROOT_MAX + 1];
    int raw_loaded; /* 0: $KHU is taken on the next use */
    const char *root_slash, *root_native, *tmp_slash, *tmp_native;
} al_env_cache;
/* Copies the cache into *out. */
void al_env_cache_take(al_env_cache *out);
/* Makes *saved the cache again (the copies it names are not freed: callers may keep them). */
void al_env_cache_put_back(const al_env_cache *saved);

ZDB_END_DECLS

#endif
