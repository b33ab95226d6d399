/* Who is working: the operating-system and application users, the user's settings and rights,
 * the data languages and the date and currency formats of the installation. */
#ifndef PLATFORM_AL_USER_H
#define PLATFORM_AL_USER_H

#include "platform/al_resource.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Conversions of the general resource table. */
/* "abc": a '1' gives 1, '2' gives 2, else 0; b '1' adds 4; c '1' adds 8. */
int al_convert_exec_perms(al_resource *record, const char *text);
/* A run of three-digit company numbers, each setting its bit of the authorisation map; -1 at
 * the first group that is not three digits (the groups before it stay set). */
int al_convert_compauth(al_resource *record, const char *text);
/* A blank-separated list of terminal names: 1 when empty or when it holds the terminal name,
 * else 0. */
int al_convert_termauth(al_resource *record, const char *text);
/* Adds a version path once; ignored while PACKAGE_COMB is set; -1 when the list is full. */
int al_convert_vrc_path(al_resource *record, const char *text);
/* The size of the version-path list: set once, and only while PACKAGE_COMB is not set. */
int al_convert_n_vrc_path(al_resource *record, const char *text);

/* 1 for a user of type 'S'; otherwise whether company `bit` (0-999) is in the authorisation map. */
int al_user_right(int bit);
/* The version paths (null-terminated list) and their number. */
const char *const *al_vrc_paths(int *count);
/* The terminal name ("CON:"). */
const char *al_terminal_name(void);

ZDB_END_DECLS

#endif
