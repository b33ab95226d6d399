// The single-byte converters: ISO 8859 sets, the Windows code pages read onto them, and the
// readers of the characters outside the ISO sets (TSS 0x9B 0x9C 0x9D b3).
#include "text/tss_converter.h"

// ---------------------------------------------------------------------------------------------
// ISO 8859.

bool CIso8859n_Converter::IsCombiningSingle(const TssNativeChar *c) const {
    return has_combining && TssTableIsCombining(table, SingleToIndex(c));
}
uint8_t CIso8859n_Converter::SingleCombiningClass(const TssNativeChar *c) const {
    return TssTableCombiningClass(table, SingleToIndex(c));
}
uint16_t CIso8859n_Converter::SingleToIndex(const TssNativeChar *c) const {
    if (c->first < 0x80) return TSS_NO_LOCAL;  // ASCII never reaches a converter
    return static_cast<uint16_t>(c->first - 0x80);
}
bool CIso8859n_Converter::IsCombiningPair(const TssNativeChar *c) const {
    return has_combining && TssTableIsCombining(table, PairToIndex(c));
}
uint8_t CIso8859n_Converter::PairCombiningClass(const TssNativeChar *c) const {
    return TssTableCombiningClass(table, PairToIndex(c));
}
uint16_t CIso8859n_Converter::PairToIndex(const TssNativeChar *c) const {
    // The index in a non-ISO table: b3 0x40.. gives 0..; nothing past the table.
    if (c->second < 64 || static_cast<uint32_t>(c->second - 64) >= table->to_tss_count)
        return TSS_NO_LOCAL;
    return static_cast<uint16_t>(c->second - 64);
}
uint8_t CIso8859n_Converter::PairDisplayWidth(const TssNativeChar *) const {
    return 1;
}

uint16_t CIso8859n_Converter::IndexToCode(const uint16_t *index) const {
    uint16_t i = *index;
    if (i == TSS_NO_LOCAL || i <= 30) return TSS_CODE_NONE;  // 0x80..0x9E are never written
    if (i <= 127) return static_cast<uint16_t>(i + 0x80);
    return TSS_CODE_BLANK;
}
const CTss_Converter *const *CIso8859n_Converter::SingleByteTssPartner() const {
    return &tss_partner;
}
const CTss_Converter *const *CIso8859n_Converter::NonIsoTssPartner() const {
    return &non_iso_partner;
}
bool CIso8859n_Converter::IsCompatibleWith(const CDbcs_Converter *other) const {
    return other == this || tss_partner->IsCompatibleWith(other);
}

// ---------------------------------------------------------------------------------------------
// Windows code pages.

uint16_t CSingleByteCodePage_Converter::SingleToIndex(const TssNativeChar *c) const {
    if (c->first < 0x80) return TSS_NO_LOCAL;
    return code_page->code_to_index[c->first - 0x80];
}
uint16_t CSingleByteCodePage_Converter::IndexToCode(const uint16_t *index) const {
    uint16_t i = *index;
    if (i < 128) return code_page->index_to_code[i];
    if (i < 256) return i;  // a code page's own addition: its index is its byte
    return TSS_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// The objects, each code page right after its ISO twin, whose fields it copies.

constexpr CIso8859n_Converter tss_cnv_iso8859_1(&tss_partner_iso8859_1, "ISO8859-1: Latin1",
                                                &tss_table_latin1, &tss_partner_ext_latin1, 0);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1252(tss_cnv_iso8859_1,
                                                       "CP1252 to ISO8859-1: Latin1",
                                                       &tss_codepage_cp1252);
constexpr CIso8859n_Converter tss_cnv_iso8859_2(&tss_partner_iso8859_2, "ISO8859-2: Latin2",
                                                &tss_table_latin2, &tss_partner_ext_latin2, 0);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1250(tss_cnv_iso8859_2,
                                                       "CP1250 to ISO8859-2: Latin2",
                                                       &tss_codepage_cp1250);
constexpr CIso8859n_Converter tss_cnv_iso8859_5(&tss_partner_iso8859_5, "ISO8859-5: Cyrillic",
                                                &tss_table_cyrillic, &tss_partner_ext_cyrillic, 0);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1251(tss_cnv_iso8859_5,
                                                       "CP1251 to ISO8859-5: Cyrillic",
                                                       &tss_codepage_cp1251);
constexpr CIso8859n_Converter tss_cnv_iso8859_6(&tss_partner_iso8859_6, "ISO8859-6: Arabic",
                                                &tss_table_arabic, &tss_partner_ext_arabic, 1);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1256(tss_cnv_iso8859_6,
                                                       "CP1256 to ISO8859-6: Arabic",
                                                       &tss_codepage_cp1256);
constexpr CIso8859n_Converter tss_cnv_iso8859_7(&tss_partner_iso8859_7, "ISO8859-7: Greek",
                                                &tss_table_greek, &tss_partner_ext_greek, 0);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1253(tss_cnv_iso8859_7,
                                                       "CP1253 to ISO8859-7: Greek",
                                                       &tss_codepage_cp1253);
constexpr CIso8859n_Converter tss_cnv_iso8859_8(&tss_partner_iso8859_8, "ISO8859-8: Hebrew",
                                                &tss_table_hebrew, &tss_partner_ext_hebrew, 1);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1255(tss_cnv_iso8859_8,
                                                       "CP1255 to ISO8859-8: Hebrew",
                                                       &tss_codepage_cp1255);
constexpr CIso8859n_Converter tss_cnv_iso8859_9(&tss_partner_iso8859_9, "ISO8859-9: Latin5",
                                                &tss_table_latin5, &tss_partner_ext_latin5, 0);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1254(tss_cnv_iso8859_9,
                                                       "CP1254 to ISO8859-9: Latin5",
                                                       &tss_codepage_cp1254);
constexpr CIso8859n_Converter tss_cnv_iso8859_11(&tss_partner_iso8859_11, "ISO8859-11: Thai",
                                                 &tss_table_thai, &tss_partner_ext_thai, 1);
constexpr CSingleByteCodePage_Converter tss_cnv_cp874(tss_cnv_iso8859_11,
                                                      "CP874 to ISO8859-11: Thai",
                                                      &tss_codepage_cp874);
constexpr CIso8859n_Converter tss_cnv_iso8859_13(&tss_partner_iso8859_13, "ISO8859-13: BalticRim",
                                                 &tss_table_baltic, &tss_partner_ext_baltic, 0);
constexpr CSingleByteCodePage_Converter tss_cnv_cp1257(tss_cnv_iso8859_13,
                                                       "CP1257 to ISO8859-13: BalticRim",
                                                       &tss_codepage_cp1257);
constexpr CIso8859n_Converter tss_cnv_noniso(&tss_partner_noniso, "non-ISO", &tss_table_noniso,
                                             &tss_partner_noniso, 0);
constexpr CIso8859n_Converter tss_cnv_noniso_alt(&tss_partner_noniso_alt, "non-ISO Alternative",
                                                 &tss_table_noniso_alt, &tss_partner_noniso_alt, 0);

// The readers of 0x9B 0x9C 0x9D b3, one per ISO set. TSS carries a code page's additions (ISO
// table indexes 128..255, index = code-page byte) as 0x9B 0x9C 0x9D (index - 64). Code pages
// disagree about some of those bytes (CP1251 0x88 is the euro sign, CP1252 0x88 a circumflex),
// so one table shared by all sets cannot read every set's characters back: each set reads its
// own additions first and the shared table's characters where it has none.
#define TSS_EXTENSION(name, desc)                     \
    constexpr CIso8859n_Converter tss_cnv_ext_##name( \
        &tss_partner_ext_##name, desc, &tss_table_ext_##name, &tss_partner_ext_##name, 0)
TSS_EXTENSION(latin1, "non-ISO");
TSS_EXTENSION(latin2, "non-ISO");
TSS_EXTENSION(cyrillic, "non-ISO");
TSS_EXTENSION(arabic, "non-ISO Alternative");
TSS_EXTENSION(greek, "non-ISO");
TSS_EXTENSION(hebrew, "non-ISO");
TSS_EXTENSION(latin5, "non-ISO");
TSS_EXTENSION(thai, "non-ISO");
TSS_EXTENSION(baltic, "non-ISO Alternative");
#undef TSS_EXTENSION
