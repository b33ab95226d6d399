/* Code-set converters: the byte-level description of each external code set (native side,
 * `CDbcs_Converter` and its classes) and the TSS-side partners that write a set's characters into
 * TSS text (`CTss_Converter` and its classes).
 *
 * A native converter splits bytes into characters and maps a byte or a byte pair to the set's
 * local index; the set's `TssCodeSetTable` maps local indexes to TSS indexes and back. A TSS
 * partner writes a local index of its native converter as TSS bytes (one byte, or 0x9B and three
 * bytes). Every converter object lives as long as the library and never changes, apart from the
 * maximally collating point in the shared table records.
 *
 * All objects are constant-initialised: no code runs at load time, and a converter can be used from
 * any static initialiser of the library. */
#ifndef TEXT_TSS_CONVERTER_H
#define TEXT_TSS_CONVERTER_H

#include <stddef.h>
#include <stdint.h>

#include "text/tss_index.h"
#include "text/tss_string.h"
#include "zdb_export.h"

class CDbcs_Converter;
class CTss_Converter;
class CSingleByteCodePage_Converter;

/* One character of a code set as the byte-level operations see it. For a single byte only `first`
 * is used. `converter` is the converter that is asked (never null inside the pipeline; the error
 * details show a null one as "Unspecified DBCS"). */
struct TssNativeChar {
    uint8_t first;
    uint8_t second;
    const CDbcs_Converter *converter;
};

/* What an encoding operation of a TSS partner wrote: `bytes[0]` 0 = nothing, 0x9B = four bytes,
 * else one byte; `partner` = the partner that wrote it. */
struct TssCharOut {
    tssmbs bytes[4];
    const CTss_Converter *partner;
};

/* No local index. */
#define TSS_NO_LOCAL 0xFFFF
/* IndexToCode results below the one-byte codes: no character, and not representable in this set
 * (the caller writes a blank). */
#define TSS_CODE_NONE 0
#define TSS_CODE_BLANK 1

/* ---------------------------------------------------------------------------------------------
 * Native converters. The virtual operations keep this order (slots 0..14). */
class CDbcs_Converter {
  public:
    const CTss_Converter *tss_partner; /* writes this set's characters into TSS */
    const char *description;           /* display name, used in error details */
    uint8_t max_bytes;                 /* 1 single-byte sets, 2 double-byte and unassigned */
    uint32_t host_number;              /* 37, 5035, 935, 937 or 933 */
    uint8_t double_byte;               /* 1 double-byte and unassigned, 0 single-byte */
    TssCodeSetTable *table;            /* index tables, combining ranges and classes */

    constexpr CDbcs_Converter(const CTss_Converter *partner, const char *desc, uint8_t maxb,
                              uint32_t host, uint8_t dbcs, TssCodeSetTable *tab)
        : tss_partner(partner),
          description(desc),
          max_bytes(maxb),
          host_number(host),
          double_byte(dbcs),
          table(tab) {}

    /* The first byte (0x80 and above) opens a two-byte character. */
    virtual bool IsLeadByte(const TssNativeChar *c) const;
    /* The first byte (0x80 and above, not a lead byte) is a character. */
    virtual bool IsValidSingleByte(const TssNativeChar *c) const;
    virtual bool IsCombiningSingle(const TssNativeChar *c) const;
    virtual uint8_t SingleCombiningClass(const TssNativeChar *c) const;
    /* Local index of a single byte, TSS_NO_LOCAL for none. */
    virtual uint16_t SingleToIndex(const TssNativeChar *c) const = 0;
    /* The pair (first, second) is a character; asked only when second is not 0. */
    virtual bool IsValidPair(const TssNativeChar *c) const;
    virtual bool IsCombiningPair(const TssNativeChar *c) const;
    virtual uint8_t PairCombiningClass(const TssNativeChar *c) const;
    /* Local index of a pair, TSS_NO_LOCAL for none. */
    virtual uint16_t PairToIndex(const TssNativeChar *c) const = 0;
    /* Screen columns of a pair. */
    virtual uint8_t PairDisplayWidth(const TssNativeChar *c) const;
    /* Native code written for a character the set lacks. */
    virtual uint16_t SubstitutionCharacter() const;
    /* Native code of *index: TSS_CODE_NONE, TSS_CODE_BLANK, up to 0xFF one byte, else two bytes
     * high byte first. TSS_NO_LOCAL always gives TSS_CODE_NONE. */
    virtual uint16_t IndexToCode(const uint16_t *index) const = 0;
    /* The partner field of the converter whose partner reads TSS single bytes 0x9C..0xFF. */
    virtual const CTss_Converter *const *SingleByteTssPartner() const;
    /* The field holding the partner for TSS characters 0x9B 0x9C 0x9D b3. */
    virtual const CTss_Converter *const *NonIsoTssPartner() const;
    virtual bool IsCompatibleWith(const CDbcs_Converter *other) const;
};

/* Stands behind TSS characters that no partner claims: nothing maps. */
class CUnassigned_Converter : public CDbcs_Converter {
  public:
    using CDbcs_Converter::CDbcs_Converter;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* An ISO 8859 set: local 0..127 = bytes 0x80..0xFF, 128.. = characters outside the set (written
 * to TSS as 0x9B 0x9C 0x9D (index - 64) and read back through the non-ISO partner). */
class CIso8859n_Converter : public CDbcs_Converter {
  public:
    uint8_t has_combining;                 /* 1 for ISO 8859-6, 8859-8 and 8859-11 */
    const CTss_Converter *non_iso_partner; /* partner of the characters outside the ISO set */

    /* The ISO constructor: max bytes 1, host 37, not double-byte. */
    constexpr CIso8859n_Converter(const CTss_Converter *partner, const char *desc,
                                  TssCodeSetTable *tab, const CTss_Converter *non_iso,
                                  uint8_t combining)
        : CDbcs_Converter(partner, desc, 1, 37, 0, tab),
          has_combining(combining),
          non_iso_partner(non_iso) {}
    /* Copies every field of `from` but the description. */
    constexpr CIso8859n_Converter(const CIso8859n_Converter &from, const char *desc)
        : CDbcs_Converter(from.tss_partner, desc, from.max_bytes, from.host_number,
                          from.double_byte, from.table),
          has_combining(from.has_combining),
          non_iso_partner(from.non_iso_partner) {}

    bool IsCombiningSingle(const TssNativeChar *c) const override;
    uint8_t SingleCombiningClass(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsCombiningPair(const TssNativeChar *c) const override;
    uint8_t PairCombiningClass(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint8_t PairDisplayWidth(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
    const CTss_Converter *const *SingleByteTssPartner() const override;
    const CTss_Converter *const *NonIsoTssPartner() const override;
    bool IsCompatibleWith(const CDbcs_Converter *other) const override;
};

/* A Windows single-byte code page read onto the local indexes of its ISO 8859 twin. */
class CSingleByteCodePage_Converter : public CIso8859n_Converter {
  public:
    const CodePageTable *code_page;

    /* The code-page constructor: every field but the description from the ISO twin. */
    constexpr CSingleByteCodePage_Converter(const CIso8859n_Converter &twin, const char *desc,
                                            const CodePageTable *cp)
        : CIso8859n_Converter(twin, desc), code_page(cp) {}

    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* Japanese EUC: 0x8E + 0xA1..0xDF half-width katakana (0..62), JIS X 0208 rows of 94 from 63. */
class CKanjiEuc_Converter : public CDbcs_Converter {
  public:
    using CDbcs_Converter::CDbcs_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidSingleByte(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint8_t PairDisplayWidth(const TssNativeChar *c) const override;
    uint16_t SubstitutionCharacter() const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* JIS X 0208 in 7-bit bytes (the form TSS carries after 0x9B 0x21). */
class CKanji_Converter : public CKanjiEuc_Converter {
  public:
    using CKanjiEuc_Converter::CKanjiEuc_Converter;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t SubstitutionCharacter() const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* Half-width katakana alone (the form TSS carries after 0x9B 0x23 0x21). */
class CHalfWidthJapanese_Converter : public CKanjiEuc_Converter {
  public:
    using CKanjiEuc_Converter::CKanjiEuc_Converter;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint8_t PairDisplayWidth(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

class CShiftJis_Converter : public CKanjiEuc_Converter {
  public:
    using CKanjiEuc_Converter::CKanjiEuc_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidSingleByte(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t SubstitutionCharacter() const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* CP932: Shift JIS with the extension lead bytes 0xFA..0xFC read onto their duplicate codes. */
class CCodePage932_Converter : public CShiftJis_Converter {
  public:
    using CShiftJis_Converter::CShiftJis_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
};

/* CP936 / GBK: rows of 190 from 0x81, trail 0x40..0x7E, 0x80..0xFE. */
class CSimplifiedChinese_Converter : public CDbcs_Converter {
  public:
    using CDbcs_Converter::CDbcs_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidSingleByte(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* CP950 / BIG5: rows of 157 from 0x88, trail 0x40..0x7E, 0xA1..0xFE. */
class CTraditionalChinese_Converter : public CDbcs_Converter {
  public:
    using CDbcs_Converter::CDbcs_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidSingleByte(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* CP949 / Wansung: rows of 190 from 0x81, trail 0x41..0xFE. */
class CKorean_Converter : public CDbcs_Converter {
  public:
    using CDbcs_Converter::CDbcs_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidSingleByte(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* CP1361 / Johab: rows of 190 from 0x84, trail 0x41..0xFE. */
class CJohab_Converter : public CDbcs_Converter {
  public:
    using CDbcs_Converter::CDbcs_Converter;
    bool IsLeadByte(const TssNativeChar *c) const override;
    bool IsValidSingleByte(const TssNativeChar *c) const override;
    uint16_t SingleToIndex(const TssNativeChar *c) const override;
    bool IsValidPair(const TssNativeChar *c) const override;
    uint16_t PairToIndex(const TssNativeChar *c) const override;
    uint16_t IndexToCode(const uint16_t *index) const override;
};

/* ---------------------------------------------------------------------------------------------
 * TSS-side partners. The virtual operations keep this order (slots 0..2). Every operation stores
 * the partner itself in `out->partner`. */
class CTss_Converter {
  public:
    const CDbcs_Converter *native; /* whose local indexes this partner writes and reads back */
    const char *description;

    constexpr CTss_Converter(const CDbcs_Converter *conv, const char *desc)
        : native(conv), description(desc) {}

    /* Writes local index *index of `native` into *out (bytes[0] = 0 when nothing is written). */
    virtual void EncodeIndex(const uint16_t *index, TssCharOut *out) const;
    /* Writes the substitution character into *out. */
    virtual void EncodeSubstitution(TssCharOut *out) const;
    virtual bool IsCompatibleWith(const CDbcs_Converter *other) const;
};

class CTss_Unassigned_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
};

class CTss_Iso8859n_Converter : public CTss_Converter {
  public:
    const CSingleByteCodePage_Converter *windows_twin; /* shares the ISO set's tables */

    constexpr CTss_Iso8859n_Converter(const CDbcs_Converter *conv, const char *desc,
                                      const CSingleByteCodePage_Converter *twin)
        : CTss_Converter(conv, desc), windows_twin(twin) {}

    void EncodeIndex(const uint16_t *index, TssCharOut *out) const override;
    bool IsCompatibleWith(const CDbcs_Converter *other) const override;
};

class CTss_Kanji_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
    void EncodeIndex(const uint16_t *index, TssCharOut *out) const override;
    void EncodeSubstitution(TssCharOut *out) const override;
};

class CTss_HalfWidthJapanese_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
};

/* Writes 0x9B, the set's code byte, then the native code high byte first. */
class CTss_SimplifiedChinese_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
    void EncodeIndex(const uint16_t *index, TssCharOut *out) const override;
};
class CTss_TraditionalChinese_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
    void EncodeIndex(const uint16_t *index, TssCharOut *out) const override;
};
class CTss_Korean_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
    void EncodeIndex(const uint16_t *index, TssCharOut *out) const override;
};
class CTss_Johab_Converter : public CTss_Converter {
  public:
    using CTss_Converter::CTss_Converter;
    void EncodeIndex(const uint16_t *index, TssCharOut *out) const override;
};

/* ---------------------------------------------------------------------------------------------
 * The converter objects. */

extern const CUnassigned_Converter tss_cnv_unassigned;       /* "Unassigned" */
extern const CKanjiEuc_Converter tss_cnv_euc;                /* "Kanji EUC: Japanese" */
extern const CKanji_Converter tss_cnv_jis;                   /* "Kanji: Japanese" */
extern const CHalfWidthJapanese_Converter tss_cnv_halfwidth; /* "Half Width Japanese" */
extern const CShiftJis_Converter tss_cnv_sjis;               /* "Shift JIS to Kanji EUC..." */
extern const CCodePage932_Converter tss_cnv_cp932;           /* "CP932 to Kanji EUC..." */
extern const CSimplifiedChinese_Converter tss_cnv_gbk;       /* "CP936 / GB2312-80..." */
extern const CTraditionalChinese_Converter tss_cnv_big5;     /* "CP950 / BIG5..." */
extern const CKorean_Converter tss_cnv_korean;               /* "CP949 / Wansung: Korean" */
extern const CJohab_Converter tss_cnv_johab;                 /* "CP1361 / Johab: Korean" */

/* Single-byte sets: ISO 8859 and their Windows twins, and the two non-ISO tables. */
extern const CIso8859n_Converter tss_cnv_iso8859_1, tss_cnv_iso8859_2, tss_cnv_iso8859_5,
    tss_cnv_iso8859_6, tss_cnv_iso8859_7, tss_cnv_iso8859_8, tss_cnv_iso8859_9, tss_cnv_iso8859_11,
    tss_cnv_iso8859_13, tss_cnv_noniso, tss_cnv_noniso_alt;
extern const CSingleByteCodePage_Converter tss_cnv_cp1252, tss_cnv_cp1250, tss_cnv_cp1251,
    tss_cnv_cp1256, tss_cnv_cp1253, tss_cnv_cp1255, tss_cnv_cp1254, tss_cnv_cp874, tss_cnv_cp1257;

/* Readers of 0x9B 0x9C 0x9D b3 for each ISO set (described "non-ISO", or "non-ISO Alternative" for
 * ISO 8859-6 and 8859-13), over the set's own extension table (tss_table_ext_*), and their
 * partners ("TSS non-ISO" / "TSS non-ISO Alternative"): the non-ISO partner of each ISO set and of
 * its Windows twin. Each reads the set's own code-page additions first, then the characters of
 * the shared non-ISO table. */
extern const CIso8859n_Converter tss_cnv_ext_latin1, tss_cnv_ext_latin2, tss_cnv_ext_cyrillic,
    tss_cnv_ext_arabic, tss_cnv_ext_greek, tss_cnv_ext_hebrew, tss_cnv_ext_latin5, tss_cnv_ext_thai,
    tss_cnv_ext_baltic;
extern const CTss_Converter tss_partner_ext_latin1, tss_partner_ext_latin2,
    tss_partner_ext_cyrillic, tss_partner_ext_arabic, tss_partner_ext_greek, tss_partner_ext_hebrew,
    tss_partner_ext_latin5, tss_partner_ext_thai, tss_partner_ext_baltic;

/* TSS-side partners. */
extern const CTss_Converter tss_partner_noniso;                /* "TSS non-ISO" */
extern const CTss_Converter tss_partner_noniso_alt;            /* "TSS non-ISO Alternative" */
extern const CTss_Unassigned_Converter tss_partner_unassigned; /* "Unassigned TSS" */
extern const CTss_Iso8859n_Converter tss_partner_iso8859_1, tss_partner_iso8859_2,
    tss_partner_iso8859_5, tss_partner_iso8859_6, tss_partner_iso8859_7, tss_partner_iso8859_8,
    tss_partner_iso8859_9, tss_partner_iso8859_11, tss_partner_iso8859_13;
extern const CTss_Kanji_Converter tss_partner_kanji;                    /* "TSS Kanji" */
extern const CTss_HalfWidthJapanese_Converter tss_partner_halfwidth;    /* "TSS Half Width.." */
extern const CTss_SimplifiedChinese_Converter tss_partner_simplified;   /* "TSS Simplified.." */
extern const CTss_TraditionalChinese_Converter tss_partner_traditional; /* "TSS Traditional" */
extern const CTss_Korean_Converter tss_partner_korean;                  /* "TSS Korean" */
extern const CTss_Johab_Converter tss_partner_johab;                    /* "TSS Johab" */

/* ---------------------------------------------------------------------------------------------
 * Small adaptors and TSS output builders. */

/* Display width, combining class of a single byte or of a pair, through c->converter. */
uint8_t TssNativePairDisplayWidth(const TssNativeChar *c);
uint8_t TssNativeSingleCombiningClass(const TssNativeChar *c);
uint8_t TssNativePairCombiningClass(const TssNativeChar *c);
/* The TSS index of a native character: SingleToIndex (pair = false) or PairToIndex, then the
 * converter's to_tss; TSS_NO_INDEX when either step has none. */
uint16_t TssNativeCharToIndex(const TssNativeChar *c, bool pair);

/* TssCharOut builders: 0x9B b1 b2 b3; 0x9B b1 (code >> 8) (code & 0xFF); one byte; nothing. Each
 * stores `partner` in the record. */
void TssCharOutFour(TssCharOut *out, const CTss_Converter *partner, uint8_t b1, uint8_t b2,
                    uint8_t b3);
void TssCharOutCode(TssCharOut *out, const CTss_Converter *partner, uint8_t b1, uint16_t code);
void TssCharOutByte(TssCharOut *out, const CTss_Converter *partner, uint8_t byte);
void TssCharOutEmpty(TssCharOut *out, const CTss_Converter *partner);

ZDB_BEGIN_DECLS

/* Pair <-> zero-based offset of each double-byte family (the converters' formulas without the
 * Japanese 63). The offset functions return -1 for a pair outside the family's grid; the pair
 * functions return 0 for an offset past its end. Offset 0 is EUC 0xA1A1, Shift JIS 0x8140, GBK
 * 0x8140, BIG5 0x8840, Korean 0x8141, Johab 0x8441. */
int TssEucPairToOffset(uint8_t first, uint8_t second);
uint16_t TssEucOffsetToPair(int offset);
int TssSjisPairToOffset(uint8_t first, uint8_t second);
uint16_t TssSjisOffsetToPair(int offset);
int TssGbkPairToOffset(uint8_t first, uint8_t second);
uint16_t TssGbkOffsetToPair(int offset);
int TssBig5PairToOffset(uint8_t first, uint8_t second);
uint16_t TssBig5OffsetToPair(int offset);
int TssKoreanPairToOffset(uint8_t first, uint8_t second);
uint16_t TssKoreanOffsetToPair(int offset);
int TssJohabPairToOffset(uint8_t first, uint8_t second);
uint16_t TssJohabOffsetToPair(int offset);

ZDB_END_DECLS

/* ---------------------------------------------------------------------------------------------
 * Error details of the conversion reports. Each writes a NUL-terminated text of at most size - 1
 * bytes into buf (truncating) and returns buf. */
#define TSS_DETAIL_SIZE 96
/* "%02X (%s)" / "%02X%02X (%s)" with c->converter's description, "Unspecified DBCS" when c or
 * its converter is null. */
char *TssDetailNativeByte(char *buf, size_t size, const TssNativeChar *c);
char *TssDetailNativePair(char *buf, size_t size, const TssNativeChar *c);
/* "%04X (UTF-16 U+%04X)"; a surrogate pair "%04X%04X (UTF-16 U+%06X)". */
char *TssDetailUtf16Unit(char *buf, size_t size, uint16_t unit);
char *TssDetailUtf16Pair(char *buf, size_t size, uint16_t high, uint16_t low);
/* 1 to 4 TSS bytes: "%02X (TSS)" ... "%02X%02X%02X%02X (TSS)"; other counts give "(TSS)". */
char *TssDetailTss(char *buf, size_t size, const tssmbs *bytes, int count);

#endif
