/* The code-set registry: the 29 external code sets by name, the current code set, and the
 * accessors the rest of the text layer reads it through.
 *
 * Exactly one code set is current (initially entry 0, ISO 8859-1); the current index and the
 * current converter always change together. The state is process-wide and unlocked: it must not
 * change while a conversion runs. */
#ifndef TEXT_TSS_CODESET_H
#define TEXT_TSS_CODESET_H

#include <stdint.h>

#include "text/tss_converter.h"
#include "text/tss_string.h"
#include "zdb_export.h"

#define TSS_CODESET_COUNT 29
#define TSS_CODESET_NONE 29 /* "no code set" wherever an index is returned */

/* The static record of tss_codeset_info. */
typedef struct TssCodeSetInfo {
    int reserved;            /* 0 */
    const char *name;        /* registry name */
    const char *description; /* converter description */
    int reserved2;           /* 0 */
} TssCodeSetInfo;

ZDB_BEGIN_DECLS

/* Index 0..28 of a registry name (exact, case matters), TSS_CODESET_NONE when unknown. */
int tss_codeset_lookup(const char *name);
/* The same with -1 for unknown. */
int tss_codeset_index(const char *name);
/* Makes entry `index` current (an index above 28 selects 0); returns the previous index. */
int tss_codeset_select(int index);
int tss_codeset_current(void);
/* Registry name; "unknown" above 28. */
const char *tss_codeset_name(int index);
const char *tss_codeset_current_name(void);
/* Description of the entry's converter; "unknown" above 28. */
const char *tss_codeset_description(int index);
const char *tss_codeset_current_description(void);
/* A static record refilled on each call; NULL above 28. */
const TssCodeSetInfo *tss_codeset_info(int index);
int tss_codeset_count(void);

/* Fields of the current converter. */
int tss_codeset_max_bytes(void);
int tss_codeset_host_number(void);
int tss_codeset_is_double_byte(void);
/* 1 when `byte` (0..255) is a whole character of the current code set: below 0x80, or a valid
 * single byte that opens no two-byte character; else 0. */
int tss_codeset_is_single_char(int byte);
int tss_codeset_get_max_collating(void);
/* Writes the maximally collating point of the current converter's table record (one byte; it is
 * shared with the ISO or Windows twin). */
void tss_codeset_set_max_collating(int value);
/* 1 when the current converter is compatible with entry `index` (above 28: entry 0). */
int tss_codeset_compatible(int index);
/* Windows font character set of the current code set ("CP" and a number), 1 otherwise. */
int tss_codeset_font_charset(void);

/* Native code (one byte, or first byte x 256 + second) of a TSS character in the current code
 * set; 0 when the character has no native form. */
uint16_t TSSwc2native(tsswc wc);
/* TSS character of a native code of the current code set (below 256 one byte, else two bytes
 * high first). */
tsswc TSSnative2wc(uint16_t code);
/* Walks `length` bytes of native text with the current converter, overwriting each invalid
 * byte (and each lead byte without a valid pair) with a space; returns the 1-based position of
 * the first one, 0 when all are valid or length <= 0. */
int TSSblank_invalid_native(unsigned char *text, int length);

/* The code set that holds a TSS character. `character` is its bytes (one, or 0x9B and three),
 * ended by a NUL. Trials run in code-set mode and report nothing: a set passes when the character
 * converts into its native form cleanly (no bad data, nothing substituted) and, with
 * `round_trip`, converts back to a TSS character with the same first byte and, for a native
 * form longer than one byte, the same second byte. The set of the last hit is tried first, then
 * `preferred`, then every set from 0; returns the index found (kept as the last hit) or -1. The
 * current code set and the UTF-T and error hooks are the same afterwards. */
int tss_codeset_detect(const tssmbs *character, int preferred, int round_trip);
/* The same for a tsswc: a supplementary Unicode TSS character gives -1 at once; the round trip
 * is asked for unless the character is a Unicode TSS character. */
int tss_codeset_detect_wc(tsswc wc, int preferred);
/* tss_codeset_detect_wc with the current locale's code set as the preferred one. */
int TSSdetect_codeset(tsswc wc);
/* One trial: makes entry `index` current (and leaves it so) and answers 1 when the character
 * passes as above, else 0. */
int tss_codeset_try(int index, const tssmbs *character, int round_trip);

ZDB_END_DECLS

/* The current converter (never null) and the converter of a registry entry (above 28: entry 0). */
const CDbcs_Converter *tss_codeset_converter(void);
const CDbcs_Converter *tss_codeset_entry_converter(int index);

#endif
