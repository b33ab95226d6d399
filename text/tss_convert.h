/* The text conversion engine: one request record, one set of result codes and six process-wide
 * hooks shared by every conversion between the library's text forms (native code set, UTF-16 as
 * bytes, TSS, UTF-16, UTF-8, UTF-32).
 *
 * A conversion routine is named after its source and target forms (TssConvertNativeToTss) and
 * takes the first source unit, the first target unit and the request. It never advances the
 * caller's pointers: the request's output fields report the progress. The target must have room
 * for `target_size` units; the terminator is written only inside that room, so a text that fills
 * the target exactly succeeds without one. The writer keeps counting after the target is full,
 * so one call tells the caller the size it needs.
 *
 * Results: 0 or more is success and equals `target_used`; TSS_CONV_BAD_DATA (-1) bad source data
 * (reported through the error hook), TSS_CONV_TOO_SMALL (-2) the target was too small,
 * TSS_CONV_SUBSTITUTED (-3) completed with replacement characters; tested in that order. The three
 * output fields are written whatever the result. */
#ifndef TEXT_TSS_CONVERT_H
#define TEXT_TSS_CONVERT_H

#include <stdarg.h>
#include <stdint.h>

#include "text/tss_string.h"
#include "zdb_export.h"

/* The in/out record of one conversion: seven 32-bit fields in this order. Callers set the three
 * outputs to 0 before the call. */
typedef struct TssConvertRequest {
    int32_t source_length; /* in: source units; -1 = bounded only by char_limit or a NUL stop */
    int32_t char_limit;    /* in: most characters to take; -1 = no limit */
    uint32_t target_size;  /* in: room of the target in target units */
    int32_t flags;         /* in: TSS_CONV_* bits; bits above 0x100 are ignored */
    int32_t source_used;   /* out: source units consumed */
    int32_t chars_done;    /* out: characters taken, less the blanks still withheld at the end */
    uint32_t target_used;  /* out: units produced, fitting or not, without terminator or padding */
} TssConvertRequest;

/* Flag bits; a pair ignores those that do not concern its forms. */
#define TSS_CONV_BYTE_ORDER 0x003      /* UTF-16 as bytes: 1 high byte first, else low first */
#define TSS_CONV_STOP_AT_NUL 0x004     /* a zero source character ends the source (consumed) */
#define TSS_CONV_NO_TERMINATOR 0x008   /* the finish step writes no terminator */
#define TSS_CONV_TRIM_BLANKS 0x010     /* trailing blank target units are dropped */
#define TSS_CONV_PAD_BLANKS 0x020      /* the remaining room is filled with blanks, no terminator */
#define TSS_CONV_MODIFIED_UTF8 0x040   /* UTF-8 target: U+0000 as C0 80, surrogates as 3 bytes */
#define TSS_CONV_NO_LINE_DRAWING 0x080 /* TSS target from UTF-16: no line-drawing bytes */
#define TSS_CONV_NO_MARK_ORDER 0x100   /* combining marks stay in source order */

/* Result codes. */
#define TSS_CONV_BAD_DATA (-1)
#define TSS_CONV_TOO_SMALL (-2)
#define TSS_CONV_SUBSTITUTED (-3)

/* The text layer's storage modes. */
#define TSS_STORAGE_CODESET 1 /* non-ASCII characters in the code-set forms of the TSS partner */
#define TSS_STORAGE_UTF_T 2   /* non-ASCII characters as Unicode TSS characters */

ZDB_BEGIN_DECLS

/* Hook types. */
typedef void (*TssConvertErrorFn)(const char *routine, const char *format, va_list args);
typedef int (*TssConvertAnswerFn)(void);

/* The six process-wide hooks. They start empty: no error reports, UTF-T mode, and "?" (0x3F)
 * for U+007F and U+FFFD. TssConvertInstallHooks puts in the defaults (text-layer start-up does it).
 * Conversions read them without locking. */
extern TssConvertErrorFn TssConvertErrorHook;       /* every data error, with the routine name */
extern TssConvertAnswerFn TssConvertUtfTHook;       /* once per conversion into TSS: UTF-T? */
extern TssConvertAnswerFn TssConvertNativeDelHook;  /* byte for U+007F into the native form */
extern TssConvertAnswerFn TssConvertNativeFffdHook; /* code for U+FFFD (>= 256: two bytes) */
extern TssConvertAnswerFn TssConvertTssDelHook;     /* byte for U+007F into TSS */
extern TssConvertAnswerFn TssConvertTssFffdHook;    /* TSS character for U+FFFD (> 255: tsswc) */

/* Installs the six default hooks. */
void TssConvertInstallHooks(void);
/* Exchange the error and UTF-T hooks (NULL allowed); return the previous pointer. */
TssConvertErrorFn TssConvertSetErrorHook(TssConvertErrorFn fn);
TssConvertAnswerFn TssConvertSetUtfTHook(TssConvertAnswerFn fn);
/* Put a replacement hook back to its default; return the previous pointer. */
TssConvertAnswerFn TssConvertResetNativeDelHook(void);
TssConvertAnswerFn TssConvertResetNativeFffdHook(void);
TssConvertAnswerFn TssConvertResetTssDelHook(void);
TssConvertAnswerFn TssConvertResetTssFffdHook(void);

/* The default error hook: writes "routine:\n" and the formatted message into one text of at most
 * 511 bytes (longer texts are cut) and reports it as a text-layer warning. */
void tss_convert_error_report(const char *routine, const char *format, va_list args);

/* The text layer's storage mode (TSS_STORAGE_CODESET or TSS_STORAGE_UTF_T), which the default
 * UTF-T hook answers from. Start-up sets it; the setter returns the previous mode. 0 until set,
 * which the default hook treats as code-set mode. */
int TssConvertGetStorageMode(void);
int TssConvertSetStorageMode(int mode);

/* Text of the current code set into TSS. In UTF-T mode non-ASCII characters become Unicode TSS
 * characters and runs of combining marks are put in canonical order (unless
 * TSS_CONV_NO_MARK_ORDER); in code-set mode they become the current converter's TSS-partner forms.
 * Honours flags 0x004, 0x008, 0x010, 0x020 and 0x100. Bad bytes are reported as
 * "Incorrect scalar value", "Premature end of data" or "Incorrectly terminated sequence" under
 * the name "TssConvertNativeToTss". A NULL request is refused with TSS_CONV_BAD_DATA. */
int TssConvertNativeToTss(const unsigned char *source, tssmbs *target, TssConvertRequest *request);

ZDB_END_DECLS

#ifdef __cplusplus
class CTss_Converter;
/* The TSS-side converter that owns the four-byte TSS character at `character` (0x9B b1 b2 b3; only
 * b1 and b2 are looked at): b1 0x21 Kanji, 0x23 with b2 0x21 half-width Japanese, 0x25 simplified
 * Chinese, 0x27 traditional Chinese, 0x31 Korean, 0x32 Johab, 0x9C with b2 0x9D the non-ISO
 * partner that the current code set names; anything else the unassigned partner. Never fails,
 * changes nothing. */
const CTss_Converter *TssSelectCharset(const tssmbs *character);
#endif

#endif
