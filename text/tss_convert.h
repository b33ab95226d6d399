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
 * Conversions read them without locking. What a replacement hook answers in place of U+007F or
 * U+FFFD is a substitution (result -3) unless it is the character itself; an answer that is no
 * character of the target (0, a lone lead byte) is written as "?" into TSS and as the code set's
 * substitution character into the native form. */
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

/* The other whole-string conversions. Every one takes the first source unit, the first target unit
 * and the request, and returns the result code; a NULL request is refused with TSS_CONV_BAD_DATA.
 * Bad source data is reported through the error hook under the routine's own name.
 *
 * From native text (current code set; flags 0x004..0x020, 0x100; UTF-8 also 0x040, bytes 0x003):
 * combining marks are put in canonical order unless TSS_CONV_NO_MARK_ORDER. */
int TssConvertNativeToUtf8(const unsigned char *source, unsigned char *target,
                           TssConvertRequest *request);
int TssConvertNativeToUtf16(const unsigned char *source, uint16_t *target,
                            TssConvertRequest *request);
int TssConvertNativeToUtf16Bytes(const unsigned char *source, unsigned char *target,
                                 TssConvertRequest *request);

/* From TSS. Unicode targets write U+26A0 (result -3) for a character without Unicode value (a
 * Unicode TSS character that carries 0 or a surrogate value D800-DFFF is one) and put
 * combining marks in canonical order unless TSS_CONV_NO_MARK_ORDER; the native target writes the
 * current code set, with its substitution character (or a blank) for what it lacks. High single
 * bytes 0x9C-0xFF are read in the ISO 8859 set of the current code set. A four-byte character cut
 * short is "Premature end of data", one with a zero byte "Incorrectly terminated sequence". */
int TssConvertTssToUtf8(const tssmbs *source, unsigned char *target, TssConvertRequest *request);
int TssConvertTssToUtf16(const tssmbs *source, uint16_t *target, TssConvertRequest *request);
int TssConvertTssToUtf16Bytes(const tssmbs *source, unsigned char *target,
                              TssConvertRequest *request);
int TssConvertTssToNative(const tssmbs *source, unsigned char *target, TssConvertRequest *request);

/* From UTF-16 in machine order (units), or as bytes in the byte order of flag bits 0x003. A lone
 * low surrogate or a high surrogate not followed by a low one is "Incorrectly terminated
 * sequence", a high surrogate at the end "Premature end of data"; an odd last byte is
 * "Premature end of data: %02X (Byte sequentialized Word)". Into TSS the UTF-T hook decides the
 * form (as for TssConvertNativeToTss); TSS_CONV_NO_LINE_DRAWING keeps the box-drawing characters
 * off their one-byte codes. */
int TssConvertUtf16ToTss(const uint16_t *source, tssmbs *target, TssConvertRequest *request);
int TssConvertUtf16ToUtf8(const uint16_t *source, unsigned char *target,
                          TssConvertRequest *request);
int TssConvertUtf16ToNative(const uint16_t *source, unsigned char *target,
                            TssConvertRequest *request);
int TssConvertUtf16BytesToTss(const unsigned char *source, tssmbs *target,
                              TssConvertRequest *request);
int TssConvertUtf16BytesToUtf8(const unsigned char *source, unsigned char *target,
                               TssConvertRequest *request);
int TssConvertUtf16BytesToNative(const unsigned char *source, unsigned char *target,
                                 TssConvertRequest *request);

/* Single-character lookups. The 16-bit value of the Unicode TSS character 0x9B b1 b2 b3 with b1
 * 0xBC..0xBF (its code point). */
uint16_t TssUnicodeTssCharValue(uint8_t b1, uint8_t b2, uint8_t b3);

ZDB_END_DECLS

#ifdef __cplusplus
#include <vector>

/* Grow-and-retry: converts TSS text into native text of the current code set in `buffer` (its
 * size is the room; the request's target_size is set from it). When target_used shows that the
 * text needs more room, the buffer grows to target_used + 1 bytes and the conversion runs once
 * more from the start; one retry always suffices because target_used counts every unit, written
 * or not. Returns the result of the last conversion; the request holds its outputs. */
int TssConvertTssToNativeGrow(const tssmbs *source, TssConvertRequest *request,
                              std::vector<unsigned char> &buffer);

class CTss_Converter;
/* The TSS-side converter that owns the four-byte TSS character at `character` (0x9B b1 b2 b3; only
 * b1 and b2 are looked at): b1 0x21 Kanji, 0x23 with b2 0x21 half-width Japanese, 0x25 simplified
 * Chinese, 0x27 traditional Chinese, 0x31 Korean, 0x32 Johab, 0x9C with b2 0x9D the non-ISO
 * partner that the current code set names; anything else the unassigned partner. Never fails,
 * changes nothing. */
const CTss_Converter *TssSelectCharset(const tssmbs *character);

class CDbcs_Converter;
struct TssNativeChar;
struct TssCharOut;
struct TssMarkQueue;

/* Native code (TSS_CODE_NONE, TSS_CODE_BLANK, a byte, or two bytes high first) of TSS index
 * `index` in `converter`; TSS_NO_INDEX and indexes outside the converter's window give
 * TSS_CODE_NONE. */
uint16_t TssEncodeTssIndexToNative(const CDbcs_Converter *converter, uint16_t index);
/* Native code in `target` of a character of another converter (c->converter; a single byte when
 * c->second is 0, else a pair): directly when both share one table record, else over the TSS
 * index. */
uint16_t TssEncodeCharToNative(const CDbcs_Converter *target, const TssNativeChar *c);
/* Native code of a Unicode value of the Basic Multilingual Plane in `converter`. */
uint16_t TssEncodeUnicodeToNative(const CDbcs_Converter *converter, uint16_t unicode);
/* TSS bytes that TSS-side converter `partner` writes for a Unicode BMP value, or for the absent
 * index (the unmapped form); out->bytes[0] is 0 when the partner has none. */
void TssEncodeUnicodeToTss(uint16_t unicode, const CTss_Converter *partner, TssCharOut *out);
void TssEncodeUnmappedToTss(const CTss_Converter *partner, TssCharOut *out);

/* Pull readers: a TSS string handed out one unit at a time, as UTF-16 units (TssUtf16Reader,
 * errors reported as "TssConvertTssToUtf16") or as Unicode scalar values (TssUtf32Reader,
 * "TssConvertTssToUtf32"). The units handed out by Take, after HasUnit, until HasUnit is false,
 * are exactly those TssConvertTssToUtf16 would write into a target of `target_size` units,
 * terminator or blank padding included.
 *
 * Init takes the request's source_length, char_limit, target_size and the flag bits 0x004, 0x008,
 * 0x010, 0x020 and 0x100 (a NULL request gives a reader of nothing). Finish writes the outputs
 * into the request given to Init (NULL: only the result is returned). A reader is a value the
 * caller owns: a copy is an independent reader at the same place with its own copy of any held
 * combining marks; the destructor frees them, and Finish (or Rewind) does so earlier. */
template <typename Value, bool kPairs>
struct TssUnitReader {
    /* Decoder state and source. */
    const tssmbs *position = nullptr;
    uint32_t units_left = 0;
    uint32_t char_budget = 0;
    bool stop_at_nul = false;
    bool no_mark_order = false;
    bool ended = false; /* a NUL stop or bad data ended the source */
    TssMarkQueue *queue = nullptr;
    /* The output slot. */
    Value unit1 = 0;
    uint16_t unit2 = 0;
    uint32_t pending_blanks = 0;
    int32_t state = 0; /* 0 nothing; 1 one unit; 2 a pair, first next; 3 its second next */
    bool has_unit = false;
    uint32_t withheld_blanks = 0;
    uint32_t room = 0;
    uint32_t produced = 0;
    bool done = false;
    bool no_terminator = false, trim_blanks = false, pad_blanks = false;
    bool error = false, substituted = false;
    int32_t start_length = 0, start_char_limit = 0;
    uint32_t start_target_size = 0;

    TssUnitReader() = default;
    TssUnitReader(const TssUnitReader &other);
    TssUnitReader &operator=(const TssUnitReader &other);
    ~TssUnitReader();

    void Init(const TssConvertRequest *request, const tssmbs *s);
    /* Converts until a unit is pending or the finish step has run. */
    void Fill();
    bool HasUnit();
    /* The next unit without taking it; none pending: 0xFFFF (UTF-32: -1 as Value). */
    Value Peek();
    /* Hands out the next pending unit without filling; none pending: 0xFFFF (UTF-32: -1). */
    Value Take();
    /* Take, discarding the unit, then Fill; returns HasUnit. */
    bool Skip();
    /* Back to the state right after Init. */
    void Rewind();
    /* Frees the held marks, writes the request's outputs and returns the result code. */
    int Finish(TssConvertRequest *request);

    /* Used by the decoder. */
    tssmbs take() {
        --units_left;
        return *position++;
    }
    void end_source() { ended = true; }
    void fail() {
        error = true;
        ended = true;
    }
    void put(uint32_t value);
    void finish_step();

  private:
    void make_pending(Value unit);
    void flush_withheld();
};
using TssUtf16Reader = TssUnitReader<uint16_t, true>;
using TssUtf32Reader = TssUnitReader<uint32_t, false>;
extern template struct TssUnitReader<uint16_t, true>;
extern template struct TssUnitReader<uint32_t, false>;
#endif

#endif
