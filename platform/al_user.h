/* Who is working: the operating-system and application users, the user's settings and rights,
 * the data languages and the date and currency formats of the installation. */
#ifndef PLATFORM_AL_USER_H
#define PLATFORM_AL_USER_H

#include "platform/al_resource.h"
#include "zdb_export.h"
#include "zdb_user.h"

#define AL_USER_NAME_MAX 8      /* longest application user name */
#define AL_OS_USER_NAME_MAX 256 /* longest operating-system user name */
#define AL_DATA_LANG_UND 63     /* index of the undetermined data language "und" */

/* Results of initUserEnvironment. */
#define AL_USER_OK 0
#define AL_USER_LANG_OR_COMPANY 1 /* data-language or company-number error */
#define AL_USER_NO_TERMINAL 2     /* no terminal authorisation */
#define AL_USER_OUT_OF_TIME 3     /* outside the working time */
#define AL_USER_NOT_ALLOWED 4     /* user not allowed or user file missing */

/* Flags of initUserEnvironment. */
#define AL_USER_EXPORT_USER 1   /* also export USER=<application user> */
#define AL_USER_SKIP_UNIXUSER 2 /* skip the check against the resource unixuser */
#define AL_USER_DATA_LANGS 4    /* load the data languages */

/* Tags of the date and currency table, in slot order. */
#define AL_FORMAT_SLOTS "ACDTU"

ZDB_BEGIN_DECLS

/* One entry of the data-language table. */
typedef struct al_data_language {
    char code[4]; /* three lower-case letters */
    char status;  /* 'b' base, 'a' active, '+' or '-' further */
} al_data_language;

/* The operating-system user (filled once). 1, or 0 with "Getting OS user failed" logged when
 * `complain` is set. */
int initOSUserName(int complain);
/* The application user from KHU_USER, USER, the file "lib/user/c/c<os user>", IPC_BOOT_USER or
 * the operating-system user (the last two lower-cased); 0 when none or longer than 8 characters. */
int initVornUserName(int complain);
/* Both of the above, then the displayed user name; 1 or 0. */
int al_init_user(int complain);
/* The names (never null). */
const char *al_os_user_name(void);
const char *al_vorn_user_name(void);
/* Makes `name` the operating-system user (at most 256 characters; a longer name is refused with
 * 0). For programs that act for another user, and tests. */
int al_set_os_user_name(const char *name);

/* The set-up of the user's environment, once per process (later calls return 0). Returns one of
 * the AL_USER_ results. */
int initUserEnvironment(int flags);
int initUserEnvironment6(void);
int initUserEnvironment5(void);
int initUserEnvironment2(void);
/* Registers the general resources and loads "lib/defaults/all" and "lib/defaults/<program>"
 * with undefined resources created; a positive enable_all_logs then forces logging on (log_disable
 * no longer has an effect). The files are read once per process: later calls return 0 at once, so
 * that what the program set in between stays. 0, or -1 without a program name (nothing is read
 * then, and a later call tries again). The logger's set-up calls it. */
int al_load_default_resources(void);

/* Data languages. */
int get_data_language(void);
const char *data_language_code(int index);
int data_language_index(const char *code);
int set_data_language(const char *code);
int set_data_language_index(int index);
/* Iteration: *position starts at 0; 1 with the code and status of the next language, 0 at the
 * end, -1 without a table. */
int next_data_language(int *position, const char **code, char *status);
int data_language_active_count(void);  /* base and 'a' languages; -1 without a table */
int data_language_further_count(void); /* '+' and '-' languages; -1 without a table */
const al_data_language *data_language_current(void);
const al_data_language *data_language_table(int *count);
/* Reads "lib/data_langs" (once). Configuration errors end the process after logging. */
void al_load_data_languages(void);

/* The date and currency table from "lib/datecurr" (read once into permanent memory). */
void al_load_datecurr(void);
/* Field `entry` (0 first) after `key` in the lines of tag slot `slot` (0-4 for A, C, D, T, U)
 * into `output` of `size` bytes; 0 when found, 1 when not (output empty). */
int get_format_entry(int slot, int entry, const char *key, char *output, int size);
/* Entry 0-3 of tag A for the company number (key "%03d"). */
int get_company_format_entry(int compnr, int entry, char *output, int size);
/* Entry `entry` of tag C, D, T or U (slot 1-4) under the code that tag A gives the company. */
int get_company_format(int slot, int compnr, int entry, char *output, int size);

/* Forgets the data-language table (it is read again by the next al_load_data_languages), for a
 * process that starts over under another installation root (a test's child program). */
void al_user_clear_data_languages(void);
/* Forgets the date and currency table (it is read again by the next al_load_datecurr). */
void al_user_clear_datecurr(void);

/* The date patterns derived from the resources dateformat and datesep: with the year widened
 * (YYYYMMDD), the same with separators (YYYY/MM/DD), and eight characters (YY/MM/DD). */
const char *al_date_pattern(int which);

/* Whether the local time `now` (hhmm) lies in the window start-end (hhmm; a start later than the
 * end runs over midnight). */
int al_user_time_allowed(int start, int end, int now);
/* Lower-cases Latin-1 text in place. */
char *al_latin1_lower(char *text);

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
/* The development-tools package (resource pacc, or PACKAGE_COMB when set). */
const char *al_pacc(void);
int al_package_comb_set(void);
void al_print_all_resources(void);

/* Whether the text layer runs in its Unicode mode: asked through `query` once the text layer
 * installs it; without one the answer is 0. */
void al_user_set_unicode_mode_query(int (*query)(void));

ZDB_END_DECLS

#endif
