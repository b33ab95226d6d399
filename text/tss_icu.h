/* The ICU binding and the ICU operations on TSS strings.
 *
 * The library does not link ICU: the system's ICU libraries ("icuuc" and "icui18n") are loaded
 * through the shared-library loader when the first ICU function is needed, and the 23 functions
 * used are bound by their versioned names. The version suffix of the installed ICU ("_72" for
 * ICU 72) is found at run time: the library files are probed ("libicuuc.so", then
 * "libicuuc.so.<major>" from the newest major down) and the suffix is confirmed by looking up
 * u_init with it. Failing to bind ends the process with exit code 1 after a log line.
 *
 * The types below are those of ICU's plain-function interface (UChar, UChar32, UErrorCode,
 * UCharIterator ...), declared here so that the library needs no ICU headers to build. */
#ifndef TEXT_TSS_ICU_H
#define TEXT_TSS_ICU_H

#include <stdint.h>

#include "text/tss_convert.h"
#include "text/tss_string.h"
#include "zdb_export.h"

typedef uint16_t TssIcuUChar;                 /* UChar: one UTF-16 unit */
typedef int32_t TssIcuUChar32;                /* UChar32: a code point, or -1 (U_SENTINEL) */
typedef int TssIcuErrorCode;                  /* UErrorCode: above 0 a failure */
typedef int8_t TssIcuBool;                    /* UBool */
typedef struct TssIcuCollator TssIcuCollator; /* UCollator */

/* UCharIteratorOrigin */
#define TSS_ICU_ITER_START 0
#define TSS_ICU_ITER_CURRENT 1
#define TSS_ICU_ITER_LIMIT 2
#define TSS_ICU_ITER_ZERO 3
#define TSS_ICU_ITER_LENGTH 4

/* Values passed to ICU. */
#define TSS_ICU_PRIMARY 0         /* UCOL_PRIMARY */
#define TSS_ICU_TERTIARY 2        /* UCOL_TERTIARY */
#define TSS_ICU_PROP_LOWERCASE 22 /* UCHAR_LOWERCASE */
#define TSS_ICU_PROP_UPPERCASE 30 /* UCHAR_UPPERCASE */
#define TSS_ICU_PROP_EAST_ASIAN_WIDTH 0x1004
#define TSS_ICU_NON_SPACING_MARK 6 /* u_charType results */
#define TSS_ICU_ENCLOSING_MARK 7
#define TSS_ICU_CONTROL_CHAR 15

/* UCharIterator: the layout ICU reads and calls. */
typedef struct TssIcuCharIterator TssIcuCharIterator;
struct TssIcuCharIterator {
    const void *context;
    int32_t length;
    int32_t start;
    int32_t index;
    int32_t limit;
    int32_t reservedField;
    int32_t (*getIndex)(TssIcuCharIterator *iter, int origin);
    int32_t (*move)(TssIcuCharIterator *iter, int32_t delta, int origin);
    TssIcuBool (*hasNext)(TssIcuCharIterator *iter);
    TssIcuBool (*hasPrevious)(TssIcuCharIterator *iter);
    TssIcuUChar32 (*current)(TssIcuCharIterator *iter);
    TssIcuUChar32 (*next)(TssIcuCharIterator *iter);
    TssIcuUChar32 (*previous)(TssIcuCharIterator *iter);
    int32_t (*reservedFn)(TssIcuCharIterator *iter, int32_t something);
    uint32_t (*getState)(const TssIcuCharIterator *iter);
    void (*setState)(TssIcuCharIterator *iter, uint32_t state, TssIcuErrorCode *status);
};

/* The bound functions, named as in ICU (without the version suffix). Until the binding has run
 * every pointer but u_init's points at a stub that binds first and then calls the real function,
 * so the first use of any of them binds them all. */
typedef struct TssIcuApi {
    /* "icuuc" */
    void (*u_init)(TssIcuErrorCode *status);
    int8_t (*u_charType)(TssIcuUChar32 c);
    int32_t (*u_charName)(TssIcuUChar32 code, int name_choice, char *buffer, int32_t length,
                          TssIcuErrorCode *status);
    const char *(*u_errorName)(TssIcuErrorCode code);
    int32_t (*u_getIntPropertyValue)(TssIcuUChar32 c, int property);
    uint8_t (*u_getCombiningClass)(TssIcuUChar32 c);
    TssIcuBool (*u_hasBinaryProperty)(TssIcuUChar32 c, int property);
    TssIcuBool (*u_isdigit)(TssIcuUChar32 c);
    TssIcuBool (*u_isWhitespace)(TssIcuUChar32 c);
    int32_t (*u_strToLower)(TssIcuUChar *dest, int32_t capacity, const TssIcuUChar *src,
                            int32_t length, const char *locale, TssIcuErrorCode *status);
    int32_t (*u_strToUpper)(TssIcuUChar *dest, int32_t capacity, const TssIcuUChar *src,
                            int32_t length, const char *locale, TssIcuErrorCode *status);
    char *(*u_strToUTF8)(char *dest, int32_t capacity, int32_t *dest_length, const TssIcuUChar *src,
                         int32_t length, TssIcuErrorCode *status);
    void (*uiter_setString)(TssIcuCharIterator *iter, const TssIcuUChar *s, int32_t length);
    TssIcuUChar32 (*uiter_previous32)(TssIcuCharIterator *iter);
    TssIcuUChar32 (*uiter_current32)(TssIcuCharIterator *iter);
    TssIcuUChar32 (*uiter_next32)(TssIcuCharIterator *iter);
    int32_t (*unorm_normalize)(const TssIcuUChar *src, int32_t length, int mode, int32_t options,
                               TssIcuUChar *result, int32_t capacity, TssIcuErrorCode *status);
    int (*unorm_quickCheckWithOptions)(const TssIcuUChar *src, int32_t length, int mode,
                                       int32_t options, TssIcuErrorCode *status);
    /* "icui18n" */
    void (*ucol_setStrength)(TssIcuCollator *coll, int strength);
    TssIcuCollator *(*ucol_open)(const char *locale, TssIcuErrorCode *status);
    int (*ucol_strcoll)(const TssIcuCollator *coll, const TssIcuUChar *source,
                        int32_t source_length, const TssIcuUChar *target, int32_t target_length);
    int (*ucol_strcollIter)(const TssIcuCollator *coll, TssIcuCharIterator *source,
                            TssIcuCharIterator *target, TssIcuErrorCode *status);
    void (*ucol_setAttribute)(TssIcuCollator *coll, int attribute, int value,
                              TssIcuErrorCode *status);
} TssIcuApi;

/* Number of bound functions. */
#define TSS_ICU_FUNCTION_COUNT 23

/* The context of the ICU character iterator over a TSS string: its reader and what the iterator
 * has learnt of it. */
typedef struct TssIcuIterState {
    TssUtf16Reader reader;
    int32_t delivered; /* units taken from the reader */
    int32_t last_unit; /* the unit taken last */
    int32_t length;    /* units of the whole text; -1 until known */
} TssIcuIterState;

ZDB_BEGIN_DECLS

extern TssIcuApi tss_icu;

/* Binds ICU once (later calls return at once). A library that cannot be loaded logs "Failed to
 * open shared library %s" with its name; missing functions log "Load of symbol failed '%s' (%s)\n"
 * each and then "Failed resolve all needed ICU symbols"; an error from u_init logs "Failed to
 * initialize ICU". Each of these ends the process with exit code 1. */
void initialize_icuwrappers(void);
/* 1 once the binding has succeeded. */
int tss_icu_is_bound(void);
/* The suffix the bound names carry ("_72"; "" for an ICU built without renaming); "" before the
 * binding. */
const char *tss_icu_symbol_suffix(void);
/* Library names used by the next binding (null keeps a name): defaults "icuuc" and "icui18n". For
 * installations with renamed ICU builds, and for tests. No effect once bound. */
void tss_icu_set_library_names(const char *common, const char *i18n);

/* Puts the text layer back to its state before the first ICU use: the functions are stubs
 * again, the library names the defaults, and the collator is forgotten (not closed). The loaded
 * libraries stay loaded. For tests that need a process in which ICU was never bound. */
void tss_icu_forget_binding(void);

/* --- operations on TSS strings --- */

/* Opens the root collator once; 0, or -1 after logging "Cannot open collator". */
int TssInitCollator(void);
/* Forgets the open collator (it is not closed) so that the next comparison opens one. */
void tss_icu_forget_collator(void);
/* Collation order (-1, 0, 1) of the first string against the second by the root collator, at
 * primary strength when `nocase` is set, else tertiary. A length of -1 reads up to the NUL. With
 * `pad` the shorter string compares as if padded with blanks and trailing blanks do not count.
 * The strings are read through character iterators, never copied. An ICU error is logged and the
 * order returned all the same. */
int ICUStringNNCmp(int pad, const tssmbs *s1, int32_t l1, const tssmbs *s2, int32_t l2, int nocase);
/* 1 or 0 as the TSS character at `c` is lower case / upper case / white space; -1 after logging
 * "Cannot convert to Utf16" when it does not convert cleanly. A supplementary character is
 * tested as its code point. */
int ICUIsLower(const tssmbs *c);
int ICUIsUpper(const tssmbs *c);
int ICUIsSpace(const tssmbs *c);
/* Upper-cases (`upper` set) or lower-cases the first `n` bytes of `s` (up to the NUL) in place.
 * 0, or -1 after a log line ("Cannot alloc memory", "Cannot convert ... to Utf16", an ICU error,
 * "String overflow", "Cannot convert to Tss"); on -1 the string is unchanged. A result longer
 * than n bytes is accepted when what does not fit is blanks; a NUL-terminated text that fills
 * all n bytes keeps its NUL in the last byte (which must then have been a blank). A shorter
 * result is followed by NUL bytes up to n. */
int ICUTssStringConvertCase(tssmbs *s, int n, int upper);
/* Display columns of a character: 0 for non-spacing and enclosing marks and control characters;
 * by East Asian width 1 (neutral, halfwidth, narrow), 2 (fullwidth, wide), the current code set's
 * maximal character bytes (ambiguous), else 1. Takes a UTF-16 unit or a whole code point. */
int ICUCharWidth(TssIcuUChar32 c);
/* Display columns of the first `n` bytes of `s` (up to the NUL): escape sequences count 0,
 * line-drawing bytes 1, private-use (CF) bytes 0, every other character ICUCharWidth. */
int ICUMbsWidth_n(const tssmbs *s, int n);
/* Makes `iter` the character iterator over the TSS text that `state` reads (its reader must be
 * initialised); with a null state the empty iterator. Returns `iter`. */
TssIcuCharIterator *tss_uiter_init(TssIcuCharIterator *iter, TssIcuIterState *state);

/* The current code set's maximal character bytes (1 or 2), used for ambiguous widths. */
int tss_icu_codeset_max_bytes(void);

ZDB_END_DECLS

#endif
