/* Texts of run-time and system error numbers, and the development-tools release flags. */
#ifndef PLATFORM_AL_ERRNO_H
#define PLATFORM_AL_ERRNO_H

#include "zdb_errno.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The text of the current run-time errno ("Error %d" when the run-time library has none);
 * errno keeps its value. Static buffer, overwritten by the next call. */
const char *al_errno_text(void);

/* The system's message text for a system error number, without a trailing line end; "" when the
 * system has none. Static buffer of 512 bytes, overwritten by the next call. */
const char *al_win_error_text(int code);

/* Determines the development-tools flags. 1 when determined, 0 when the tools release could not
 * be found (logged; the next query tries again). */
int determine_DT_version(void);

/* Whether the calling program runs under development tools of release 7.1, 7.3, 7.6 or later.
 * Each determines the flags on first use; false while they cannot be determined. */
int DT_at_least_7_1(void);
int DT_at_least_7_3(void);
int DT_at_least_7_6(void);

/* The name of the development-tools release directory; "" until it has been found. */
const char *get_DT_vrc_dir(void);

/* Takes the release directory name out of the exploded path of the tools' object file: the name
 * between the separator 16 characters before the end and the previous same separator. Copies it
 * into `out` (size bytes); 0, or -1 when the path has no such name or it does not fit. */
int dt_release_from_path(const char *path, char *out, int size);

/* Sets the three flags (7.1, 7.3, 7.6) for a release name. */
void dt_flags_for_release(const char *release, int flags[3]);

ZDB_END_DECLS

#endif
