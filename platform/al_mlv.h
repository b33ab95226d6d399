/* Multi-language values: one description per data language of the installation.
 *
 * A value is N consecutive records, N the number of active data languages (base and 'a'
 * languages of "lib/data_langs"; 1 without a data-language table), record i for language index
 * i. A record is L + 1 bytes: a description of L bytes (NUL-terminated when shorter, or padded
 * with blanks) and a status byte:
 *   0x40  always set in a valid status byte
 *   0x3F  the language indicator: the index of the language whose description the record
 *         carries (its own index, or the language it falls back on), or 63 "und" (none)
 *   0x80  the description needs checking (its source language changed since it was copied)
 * A description is empty when its L bytes, up to a NUL, are all blanks.
 *
 * The merge keeps a process-wide work area; one merge at a time. */
#ifndef PLATFORM_AL_MLV_H
#define PLATFORM_AL_MLV_H

#include "zdb_export.h"

#define MLV_STATUS_VALID 0x40 /* set in every valid status byte */
#define MLV_STATUS_CHECK 0x80 /* the description needs checking */
#define MLV_INDICATOR 0x3F    /* mask of the language indicator */
#define MLV_UND 63            /* indicator of "und": no description */

/* Results of mlv_check (texts: mlv_status_text). */
#define MLV_OK 0
#define MLV_ERR_FALLBACK 1       /* falls back elsewhere than the base language does */
#define MLV_ERR_IDENTICAL 2      /* same indicator, different description */
#define MLV_ERR_CHECK_FALLBACK 3 /* a record to be checked falls back */
#define MLV_ERR_CHECK_BASE 4     /* the base record is marked to be checked */
#define MLV_ERR_EMPTY_MIX 5      /* empty and non-empty descriptions mixed */
#define MLV_ERR_EMPTY_NOT_UND 6  /* an empty description without indicator "und" */
#define MLV_ERR_UND_NOT_EMPTY 7  /* indicator "und" with a description */
#define MLV_ERR_STATUS 8         /* a status byte without 0x40 */
#define MLV_ERR_INDICATOR 9      /* an indicator that names no language */

ZDB_BEGIN_DECLS

/* The number of records of a value: the active data languages, at least 1. */
int mlv_language_count(void);

/* Checks a value of L-byte descriptions against the rules above, record by record; returns 0
 * or the number of the first broken rule (1-9). `lenient` allows indicator "und" with a
 * description. -1 for a null value or a negative L. */
int mlv_check(const unsigned char *value, int L, int lenient);
int mlv_check_lenient(int L, const unsigned char *value);
int mlv_check_strict(int L, const unsigned char *value);
/* mlv_check for a value of `languages` records (1 to 64). */
int mlv_check_languages(const unsigned char *value, int L, int languages, int lenient);

/* The text of a check result; "missing a case label for input argument MLVStatus" for any
 * other number. */
const char *mlv_status_text(unsigned result);

/* Merges `new_value`, written in data language `c`, into the stored `old_value` and writes the
 * merged value to `out` (which may be old_value or new_value; neither input is changed
 * otherwise). Records that new_value leaves "und" with a description keep the stored record;
 * stored records whose source changed are marked to be checked, and a marked record that falls
 * back is replaced by the merged base record. An indicator that names no language counts as
 * "und". Returns 0, or -1 (out untouched) for null values, a negative L, a language c that is
 * not one of the value's, or a value too large for the work area. */
int mlv_resolve_fallbacks(int L, const unsigned char *old_value, const unsigned char *new_value,
                          unsigned char *out, int c);
/* The same merge written over old_value / over new_value. */
int mlv_resolve_fallbacks_to_old(int L, unsigned char *old_value, const unsigned char *new_value,
                                 int c);
int mlv_resolve_fallbacks_to_new(int L, const unsigned char *old_value, unsigned char *new_value,
                                 int c);
/* mlv_resolve_fallbacks for a value of `languages` records (1 to 64). */
int mlv_resolve_fallbacks_languages(int L, int languages, const unsigned char *old_value,
                                    const unsigned char *new_value, unsigned char *out, int c);

/* 0 when record i has indicator "und" and a non-empty description, else 1 (also for a null
 * value, a negative L or an i that is not a record of the value). */
int mlv_record_is_sound(const unsigned char *value, int L, int i);
/* Sets record i's status byte to 0x40 + indicator (the check bit cleared) and returns the old
 * indicator; -1 and nothing changed for a null value, a negative L, an i that is not a record
 * of the value or an indicator outside 0-63. */
int mlv_set_indicator(unsigned char *value, int L, int i, int indicator);
/* `default_indicator` when the indicator is "und" (63), else the indicator. */
int mlv_resolve_und(int indicator, int default_indicator);

ZDB_END_DECLS

#endif
