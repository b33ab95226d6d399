/* Collation of TSS strings. Results are below 0, 0 or above 0 as the first operand sorts before,
 * equal to or after the second.
 *
 * In code-set mode characters compare by weight (TSSwc_weight): with the Latin-1 fast path the
 * character value; while only double-byte code sets were current the native code shifted so that
 * a one-byte code sorts by its byte against the lead byte of a two-byte code; otherwise the value
 * of one-byte characters and the native code of four-byte ones. In UTF-T mode the ICU collator
 * decides. */
#ifndef TEXT_TSS_COLLATE_H
#define TEXT_TSS_COLLATE_H

#include "text/tss_string.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

uint32_t TSSwc_weight(tsswc wc);
int TSSwc_charcmp(tsswc a, tsswc b);

/* Blank-padded comparison: a used-up operand (its length reached or its NUL) reads as blanks.
 * A length of -1 means no bound (0x7FFF). */
int TssMbsNNCmp(const tssmbs *s1, int l1, const tssmbs *s2, int l2);
/* 1 when the common part is byte-equal and the rest of the longer buffer is blanks, else 0. */
int TssBinaryNNCmp(const tssmbs *b1, const tssmbs *b2, int l1, int l2);
/* At most n bytes of each: empty strings first; `collate` 1 compares in the native form. */
int TssStrNCmp(const tssmbs *s1, const tssmbs *s2, int n, int collate);
/* At most n bytes of each, character by character by weight. */
int TssMbsNCmp(int n, const tssmbs *s1, const tssmbs *s2);
/* n bytes compared after conversion to the current code set. */
int TssMbsNCmpNative(const tssmbs *s1, const tssmbs *s2, int n);
/* 1 when the first `count` characters are equal (or equal up to a common NUL). */
int TSSmbs_equal_n(int count, const tssmbs *s1, const tssmbs *s2);
/* One length per operand, case-folded through the to-lower table when `nocase` is 1. */
int TssMbsNNCmpCase(const tssmbs *s1, int l1, const tssmbs *s2, int l2, int nocase);
/* Empty operands first (an empty first sorts before a non-empty second), then ICU in UTF-T mode,
 * else TssMbsNNCmpCase. */
int TssStrNNCmp(const tssmbs *s1, int l1, const tssmbs *s2, int l2);
int TssStrNNCaseCmp(const tssmbs *s1, int l1, const tssmbs *s2, int l2);
int TssStrCmp(const tssmbs *s1, const tssmbs *s2);
int TssStrCaseCmp(const tssmbs *s1, const tssmbs *s2);

/* Plain byte comparisons. */
int TSSstrcmp_raw(const tssmbs *s1, const tssmbs *s2);
int TSSstrcasecmp_raw(const tssmbs *s1, const tssmbs *s2);
int TSSstrncmp_raw(const tssmbs *s1, const tssmbs *s2, int n);
int TSSstrncasecmp_raw2(const tssmbs *s1, int l1, const tssmbs *s2, int l2);
int TSSstrncmp_raw2(const tssmbs *s1, int l1, const tssmbs *s2, int l2);

ZDB_END_DECLS

#endif
