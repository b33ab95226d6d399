/* Logical file names.
 *
 * Programs name most files logically: a prefix such as F_OBJ, F_TABL or F_AUD, a colon and a
 * name; several alternatives separated by ';'; options in braces in front ("{nolog}",
 * "{nosyslog}", "{nofdlog}", "{package=pkg}", "{cnum=n}"); and ${NAME} variable references in
 * plain paths. Exploding a name turns it into real paths, one per call, through the definition
 * files of the installation:
 *   - the package file "lib/fd<release>.<package>" for F_OBJ, F_FORM, F_MENU, F_BRDD, F_SRC and
 *     F_ADDF (the directories of each package's objects, forms, sources ...);
 *   - "lib/isamdef<release>" for F_TABL (the data directories of each table and company);
 *   - "lib/auditdef<release>" for F_AUD (the audit directories).
 * A definition line is  [ "{" user { "," user } "}" ] keys ":" [ company ":" ] directories
 * with ','-separated keys and ':'-separated directories; the company field (isamdef and auditdef
 * only) is a three-digit company number or "*". A '#' in a directory stands for the company
 * number ("%03d").
 *
 * The path of a name n in a directory d (n6 and n5: its first 6 and 5 characters, n+k: n from
 * its character k + 1 on, v: the version character, c: the company as "%03d"):
 *   F_OBJ   d/n6v/o(n+3)v        n starts with 'o'; an 'r' name is the 'o' name followed by v;
 *                                a ".dbg" suffix stays at the end of the path
 *   F_FORM  d/n6v/<n[0]>(n+3)v   v is the 16th character of a 16-character name, else the
 *   F_MENU                       language resource
 *   F_BRDD  d/n6/n
 *   F_SRC   d/n6/<n[0]>(n+3)
 *   F_ADDF  d/n6/b(n+3)
 *   F_AUD   d/a<n5>/a(n+2)c.inf  a 9-character name loses its first character first
 *   F_TABL  d/t<n5>/t(n+2)c      likewise
 * A name its kind cannot place (an F_OBJ name that starts with another letter) and a name that
 * holds a '/' or '\' are their own path.
 *
 * Definition files are read once per process and kept. Not thread-safe (the library is
 * single-threaded). */
#ifndef PLATFORM_AL_FNAME_H
#define PLATFORM_AL_FNAME_H

#include <stddef.h>

#include "zdb_export.h"

/* Room for one exploded path: at most 255 characters and the terminator. Every function here
 * that takes an output buffer without a size expects at least this much, except expand_path_vars
 * (EXPAND_PATH_MAX). */
#define EXPLODE_PATH_MAX 256
/* Room that expand_path_vars expects in its output. */
#define EXPAND_PATH_MAX 1024
/* Longest line of a definition file (characters). */
#define FNAME_DEF_LINE_MAX 4095

/* Flags of explode_state. */
#define EXPLODE_STARTED 0x01
#define EXPLODE_NOLOG 0x02    /* "{nolog}": no message at the end of the iteration */
#define EXPLODE_NOSYSLOG 0x04 /* "{nosyslog}": no message for system errors */
#define EXPLODE_NOFDLOG 0x08  /* "{nofdlog}": no message for missing definitions */
#define EXPLODE_DONE 0x10     /* the alternatives are used up or the caller finished */

/* Kind bits of the logical prefixes. */
#define FNAME_F_OBJ 1
#define FNAME_F_FORM 2
#define FNAME_F_MENU 4
#define FNAME_F_BRDD 8
#define FNAME_F_SRC 16
#define FNAME_F_AUD 32
#define FNAME_F_TABL 64
#define FNAME_F_ADDF 128

ZDB_BEGIN_DECLS

/* The iteration over the paths of one name. Owned by the caller and zeroed before the first
 * call; the explosion keeps its place in it between calls. */
typedef struct explode_state {
    int flags;        /* EXPLODE_* */
    int company;      /* the company for this name: the option, else the compnr resource */
    char package[10]; /* the package of a "{package=...}" option, else empty */
    int alternative;  /* offset of the current alternative in the name, -1 when none is left */
    int tried;        /* directories of the current alternative used so far */
    const void *node; /* the definition entry of the current alternative (internal) */
    int prefix_seen;  /* a logical prefix was met in some alternative */
    char host[32];    /* host part of the current alternative ("" when local) */
    char last[EXPLODE_PATH_MAX]; /* the last path given */
} explode_state;

/* Provider of the DYN_PATH_ELEMS value: a ':'-separated list, or null / "" for none. */
typedef const char *(*al_dyn_path_fn)(void);

/* Gives the next path of `name` in `out` (EXPLODE_PATH_MAX bytes). `context` names the caller in
 * traces and messages. Returns 1 with a path (which also becomes the last resolved path of the
 * streams; errno is cleared), or 0 when none is left. At the end of an iteration a failure is
 * logged unless silenced by the options: "Error during ..." for a system error in errno, "No
 * definition in definition file for ..." when a logical name found nothing; errno keeps its
 * value. With `finish` set the iteration ends at once: 0, no message. A path longer than 255
 * characters is not given: that directory or alternative is passed over with errno ENAMETOOLONG.
 * A null out, name or state gives 0 with EINVAL. */
int _explode_fname(char *out, const char *name, const char *context, int finish,
                   explode_state *state);
/* The same with an output of `size` bytes (at most size - 1 characters, never more than 255). */
int _explode_fname_n(char *out, size_t size, const char *name, const char *context, int finish,
                     explode_state *state);

/* The first path of "{cnum=<company>}F_AUD:<audit>" into `out` (EXPLODE_PATH_MAX bytes); 1, or 0
 * with an empty out when there is none. */
int explode_audit(int company, char *out, const char *audit);

/* Explodes `name` and opens each path for reading until one opens; copies its resolved path into
 * `out` of `size` bytes. 1, or 0 with an empty out: nothing opened (errno from the last attempt),
 * or the path of the object that opened needs more than size - 1 characters (ENAMETOOLONG; the
 * search does not go on to later alternatives, which would name another file). */
int _find_object(char *out, const char *name, int size);
/* The resolved path of the object "F_OBJ:<object>" (a static buffer, overwritten by the next
 * call), or null when it cannot be found. */
const char *find_object_path(const char *object);

/* The first data-file path of a table for the current company into `out` (EXPLODE_PATH_MAX
 * bytes); 1, or 0 with an empty out. */
int explode_table_path(const char *table, char *out);

/* Copies `text` into `out` (EXPAND_PATH_MAX bytes), replacing each "${NAME}" by its value: KHU is
 * the installation root, KHU_TMP the temporary directory, any other name its environment value.
 * Between a '!' and the next ':' (the host part of a remote name) text is copied unexpanded.
 * "${DYN_PATH_ELEMS}" stays in the text. Returns 1; 2 when "${DYN_PATH_ELEMS}" stayed; 0 when a
 * variable is not set (errno ENOENT) or a reference is not closed (EINVAL) - out then ends where
 * the copy stopped - or when the result does not fit (ENAMETOOLONG, out empty). */
int expand_path_vars(char *out, const char *text);
/* The same with an output of `size` bytes. */
int expand_path_vars_n(char *out, size_t size, const char *text);

/* Creates the missing directories of a directory path (a relative path is taken from the current
 * directory). 0 when it is already a directory; 1 after creating what was missing; -1 on failure
 * with errno: EINVAL for a null or empty path, ENOTDIR when the path or a prefix of it is not a
 * directory, EACCES when the deepest existing prefix is not readable and writable, or mkdir's
 * error. A remote path (host!path) goes to the file server. */
int make_path_dirs(const char *path);

/* Installs the provider of the DYN_PATH_ELEMS value (null: the environment variable of that name
 * is used); returns the previous provider. */
al_dyn_path_fn set_dyn_path_hook(al_dyn_path_fn hook);

/* Forgets every loaded definition file, so the next explosion reads them again (after the
 * installation, the release or the user changed). */
void fname_forget_definitions(void);

ZDB_END_DECLS

#endif
