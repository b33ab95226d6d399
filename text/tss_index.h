/* The TSS index: one 16-bit numbering of the characters of every supported code set, with
 * constant tables to and from Unicode, the code-set tables that translate each set's local
 * character indexes to TSS indexes and back, and the Unicode TSS character (a four-byte TSS
 * character that carries a Unicode scalar value directly).
 *
 * The tables are generated (tools/tssgen) into tss_tables_gen.cpp; the lookups here are fixed
 * numbers of array reads and never fail: a missing character is TSS_NO_INDEX (0xFFFF).
 *
 * Index values are stored in text, so the numbering is fixed at 0..36080. A character of a code
 * set that it has no room for (private-use characters of BIG5/CP950 past U+E8C3, the drachma
 * sign and ypogegrammeni of ISO 8859-7) is a valid character of its set without an index: the
 * conversions substitute it. */
#ifndef TEXT_TSS_INDEX_H
#define TEXT_TSS_INDEX_H

#include <stdint.h>

#include "text/tss_string.h"
#include "zdb_export.h"

#define TSS_NO_INDEX 0xFFFF
/* Written in Unicode forms for a character without a Unicode value. */
#define TSS_REPLACEMENT_CHARACTER 0x26A0

typedef struct TssCombiningRange {
    uint16_t first; /* local index, inclusive */
    uint16_t last;
} TssCombiningRange;

typedef struct TssCombiningClass {
    uint16_t index; /* local index */
    uint8_t cclass; /* canonical combining class */
} TssCombiningClass;

/* One code set's index tables (shared by a Windows code page and its ISO 8859 twin). */
typedef struct TssCodeSetTable {
    const uint16_t *to_tss;          /* local index -> TSS index, TSS_NO_INDEX for none */
    const uint16_t *from_tss;        /* TSS index - low -> local index, or null (no window) */
    uint16_t low;                    /* first TSS index covered by from_tss */
    uint16_t high;                   /* last one (0xFFFF without from_tss) */
    uint8_t max_collating;           /* maximally collating point; start-up may replace it */
    const TssCombiningRange *ranges; /* sorted, not overlapping */
    uint8_t range_count;
    const TssCombiningClass *classes; /* sorted by index */
    uint8_t class_count;
    uint32_t to_tss_count; /* entries of to_tss; larger local indexes have no character */
} TssCodeSetTable;

/* A Windows single-byte code page beside its ISO 8859 twin. */
typedef struct CodePageTable {
    uint8_t index_to_code[128]; /* ISO local index 0..127 -> code-page byte, 0 = none */
    uint8_t code_to_index[128]; /* code-page byte 0x80..0xFF -> local index of the ISO twin */
} CodePageTable;

ZDB_BEGIN_DECLS

/* Generated data. */
extern const uint32_t tss_index_count;          /* indexes 0 .. count - 1 are characters */
extern const uint32_t tss_unicode_stage2_count; /* entries of stage 2 */
extern const uint32_t tss_singleton_count;      /* code points indexed through a decomposition */
extern const uint16_t tss_index_to_unicode[];
extern const uint16_t tss_unicode_stage1[4096];
extern const uint16_t tss_unicode_stage2[];

/* ISO 8859 sets (local 0..127 = bytes 0x80..0xFF; 128..255 = code-page additions by byte). */
extern TssCodeSetTable tss_table_latin1, tss_table_latin2, tss_table_cyrillic, tss_table_arabic,
    tss_table_greek, tss_table_hebrew, tss_table_latin5, tss_table_thai, tss_table_baltic;
/* Characters written as 0x9B 0x9C 0x9D b3 (local index = b3 - 64); no window. */
extern TssCodeSetTable tss_table_noniso, tss_table_noniso_alt;
/* What each ISO set reads as 0x9B 0x9C 0x9D b3 (local index = b3 - 64): its own code page's
 * addition at byte b3 + 64, else the shared non-ISO table's character. No window. */
extern TssCodeSetTable tss_table_ext_latin1, tss_table_ext_latin2, tss_table_ext_cyrillic,
    tss_table_ext_arabic, tss_table_ext_greek, tss_table_ext_hebrew, tss_table_ext_latin5,
    tss_table_ext_thai, tss_table_ext_baltic;
/* Double-byte families: Japanese (0..62 half-width katakana, 63.. JIS X 0208 rows of 94, shared
 * by EUC, 7-bit JIS, Shift JIS, CP932 and half-width), CP936, BIG5/CP950, CP949, Johab. */
extern TssCodeSetTable tss_table_japanese, tss_table_gbk, tss_table_big5, tss_table_korean,
    tss_table_johab;
extern const CodePageTable tss_codepage_cp1252, tss_codepage_cp1250, tss_codepage_cp1251,
    tss_codepage_cp1256, tss_codepage_cp1253, tss_codepage_cp1255, tss_codepage_cp1254,
    tss_codepage_cp874, tss_codepage_cp1257;

/* Index to Unicode: the code point, 0 for TSS_NO_INDEX or an index out of range. */
uint16_t TssIndexToUnicode(uint16_t index);
/* Unicode to index through the two stages; TSS_NO_INDEX above U+FFFF or when none. */
uint16_t TssUnicodeToIndex(uint32_t code_point);
/* Local index of `table` to TSS index; TSS_NO_INDEX for none. */
uint16_t TssLocalToIndex(const TssCodeSetTable *table, uint16_t local);
/* TSS index to local index of `table` (inside low..high), else TSS_NO_INDEX. */
uint16_t TssIndexToLocal(const TssCodeSetTable *table, uint16_t index);
/* Whether `local` lies in one of the table's combining ranges (binary search). */
int TssTableIsCombining(const TssCodeSetTable *table, uint16_t local);
/* The combining class of `local`, 0 when it has none. */
uint8_t TssTableCombiningClass(const TssCodeSetTable *table, uint16_t local);

/* Writes the Unicode TSS character of `code_point` (0..0x10FFFF, not a surrogate) into `out`
 * (4 bytes: 0x9B b1 b2 b3); returns 4, or 0 for a value that is no scalar value. */
int TssUnicodeToTssChar(uint32_t code_point, tssmbs *out);
/* The same from a UTF-16 surrogate pair; 0 when (hi, lo) is not a pair. */
int TssSurrogatesToTssChar(uint16_t hi, uint16_t lo, tssmbs *out);
/* Whether the four bytes at `s` are a Unicode TSS character (0x9B, b1 0xBC..0xFF, b2 and b3
 * with bit 7 set); then *code_point receives its value. */
int TssTssCharToUnicode(const tssmbs *s, uint32_t *code_point);

ZDB_END_DECLS

#endif
