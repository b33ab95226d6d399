/* Locales of the text layer and their files.
 *
 * "lib/tss_locale6.2" under the installation root lists every locale of the installation, one per
 * line of at most 255 bytes (the rest of a longer line is ignored and logged): name ":" TSS
 * character set, NLS locale [, 4 multibyte bounds [, 4 single-byte bounds
 * [, BIDI [, internal factor, database factor]]]]; fields are separated by ',', ':' or ';'.
 * "lib/nlsinf/<locale>" holds a locale's case pairs, white-space and digit characters. */
#ifndef TEXT_TSS_LOCALE_H
#define TEXT_TSS_LOCALE_H

#include <stddef.h>
#include <stdint.h>

#include "text/tss_string.h"
#include "zdb_export.h"

/* Indexes of the four bounds. */
#define TSS_BOUND_DB_MIN 0
#define TSS_BOUND_DB_MAX 1
#define TSS_BOUND_FORMS_MIN 2
#define TSS_BOUND_FORMS_MAX 3

#define TSS_LOCALE_BIDI 0x1

/* Messages of this module (tss_error table numbers). */
#define TSS_MSG_CANT_OPEN 23
#define TSS_MSG_NO_CHARSET 25
#define TSS_MSG_BAD_LINE 27
#define TSS_MSG_NLS_LINE 34
#define TSS_MSG_INTERNAL_FACTOR 48
#define TSS_MSG_EXTERNAL_FACTOR 49

typedef struct TssLocale {
    struct TssLocale *link; /* chain of the locale table */
    uint8_t codeset_index;  /* registry index of the TSS character set */
    char *name;             /* the key */
    char *nls_locale;       /* runtime locale name; "NULL": from the environment */
    char *tss_charset;      /* registry name of the character set */
    int32_t internal_factor;
    int32_t database_factor;
    uint32_t tss_bounds_mb[4];
    uint32_t tss_bounds_sb[4];
    uint32_t flags; /* TSS_LOCALE_BIDI */
    uint16_t ext_bounds_mb[4];
    uint16_t ext_bounds_sb[4];
} TssLocale;

ZDB_BEGIN_DECLS

/* Loads the locale file into the locale table (names already there are skipped). A process
 * attached to shared memory whose object directory holds the table of the unchanged file takes
 * that table instead (flag 2 of TSSshm_flags). `to_shm` builds the table in the shared-memory
 * region and registers it there (a loading process); `verbose` prints progress. 0, or -1 when
 * the file cannot be opened (warning 23), when shared memory is asked for and missing, or on a
 * factor below 1 (errors 48 / 49; the locales read so far stay). Bad lines (27) and unknown sets
 * (25) are skipped with a warning. */
int TSSread_locales(int to_shm, int verbose);
/* The loaded locale of that name, or NULL. */
TssLocale *TSSfind_locale(const char *name);
/* Calls fn for every loaded locale until it returns 0. */
void TSSforeach_locale(int (*fn)(TssLocale *locale));
void TSSforeach_locale_arg(int (*fn)(TssLocale *locale, void *arg), void *arg);
/* "lib/tss_locale6.2" into `buffer` (at least 32 bytes). */
char *TSSlocale_file_name(char *buffer);
/* Loads the locale file into the process's table (as TSSread_locales), then again into a table
 * in shared memory, which replaces it. 0, or -1 when either load fails; the process's table
 * stays in use when the shared one could not be loaded. */
int TSSload_locales_into_shm(int verbose);
int TSSshm_flags(void);
void TSSmark_locales_in_shm(void);
/* Allocation of locale records and texts: permanent process memory, or blocks of the
 * shared-memory region after TSSuse_shm_allocator (until the shared load ends). */
void *TSSlocale_alloc(size_t size);
char *TSSlocale_strdup(const char *text);
void TSSuse_shm_allocator(void);
/* Forgets the loaded table (the memory stays; for tests that load another installation). */
void TSSforget_locales(void);

/* The built-in default locale record ("ISO-8859-1", NLS "NULL", ISO88591, factors 1). */
TssLocale *TSSdefault_locale_record(void);
/* Converts the external bounds into TSS characters in the locale's code set and replaces bounds
 * still 0 by the defaults (1, 255, 32, 122). */
void TSSlocale_complete(TssLocale *locale);
void TSSprint_locale(const TssLocale *locale);

/* Reads "lib/nlsinf/<name>" (or the fallback list) into the case and class tables. Missing files
 * leave the tables as they are. Lines hold at most 255 bytes: the rest of a longer one is
 * ignored and logged; a line that fits no rule is reported (warning 34) and skipped. */
void TSSread_nls_tables(const char *name);
void TSSprint_nls_tables(void);

ZDB_END_DECLS

#endif
