// The TSS-side partners: write a local index of their native converter as TSS bytes.
#include "text/tss_converter.h"

// Turns a native converter's local index into the bytes of one TSS character, and defines the
// constant partner objects that tie native converters to their TSS forms. An EncodeIndex that has
// a form to give asks a native converter for the code, then hands it to a writer helper. The
// helpers fill all four bytes and the partner, so nothing from an earlier use of the record
// survives. A zero first byte means that there is no form.
void TssCharOutFour(TssCharOut *out, const CTss_Converter *partner, uint8_t b1, uint8_t b2,
                    uint8_t b3) {
    out->bytes[0] = TSS_LEAD;
    out->bytes[1] = b1;
    out->bytes[2] = b2;
    out->bytes[3] = b3;
    out->partner = partner;
}
// Splits the code high byte first: b1 0x21 with code 0x3021 gives 9B 21 30 21. Both halves must be
// nonzero, because the TSS decoder rejects a zero byte inside a four-byte character.
void TssCharOutCode(TssCharOut *out, const CTss_Converter *partner, uint8_t b1, uint16_t code) {
    TssCharOutFour(out, partner, b1, static_cast<uint8_t>(code >> 8),
                   static_cast<uint8_t>(code & 0xFF));
}
// The zeros after the byte mark the character as one byte long and clear what an earlier four-byte
// form left there.
void TssCharOutByte(TssCharOut *out, const CTss_Converter *partner, uint8_t byte) {
    out->bytes[0] = byte;
    out->bytes[1] = out->bytes[2] = out->bytes[3] = 0;
    out->partner = partner;
}
void TssCharOutEmpty(TssCharOut *out, const CTss_Converter *partner) {
    TssCharOutByte(out, partner, 0);
}

// Without an override a partner has no form for whatever index it is given, so the index is not
// read.
void CTss_Converter::EncodeIndex(const uint16_t *, TssCharOut *out) const {
    TssCharOutEmpty(out, this);
}
// Unlike EncodeIndex, this gives a visible character even for partners that can encode nothing.
void CTss_Converter::EncodeSubstitution(TssCharOut *out) const {
    TssCharOutByte(out, this, '?');
}
// The base class matches no converter; a partner has to override this to accept one.
bool CTss_Converter::IsCompatibleWith(const CDbcs_Converter *) const {
    return false;
}

void CTss_Iso8859n_Converter::EncodeIndex(const uint16_t *index, TssCharOut *out) const {
    uint16_t c = native->IndexToCode(index);
    // Low index byte 0x95 (149) less 64 is 0x55, giving 9B 9C 9D 55. The test must come first,
    // since the other branch would write the blank code out as an ordinary byte. A code of 0 does
    // go that way and produces the same record as the empty form.
    if (c == TSS_CODE_BLANK)  // outside the ISO set: 128.. -> 0x9B 0x9C 0x9D 0x40..
        TssCharOutFour(out, this, 0x9C, 0x9D, static_cast<uint8_t>((*index & 0xFF) - 64));
    else
        TssCharOutByte(out, this, static_cast<uint8_t>(c & 0xFF));
}
// Converters are compared by address, so a second object with the same table would not match. Null
// is refused before the comparisons and so can't equal a null twin.
bool CTss_Iso8859n_Converter::IsCompatibleWith(const CDbcs_Converter *other) const {
    return other != nullptr && (other == native || other == windows_twin);
}

// The native set has priority, and the half-width converter is asked about the same index only
// when that set has no code. A half-width code of 0xB1 becomes 9B 23 21 B1. When both answer 0,
// the record is empty.
void CTss_Kanji_Converter::EncodeIndex(const uint16_t *index, TssCharOut *out) const {
    uint16_t c = native->IndexToCode(index);
    if (c != 0) return TssCharOutCode(out, this, 0x21, c);
    uint16_t h = tss_cnv_halfwidth.IndexToCode(index);
    if (h != 0) return TssCharOutFour(out, this, 0x23, 0x21, static_cast<uint8_t>(h));
    TssCharOutEmpty(out, this);
}
void CTss_Kanji_Converter::EncodeSubstitution(TssCharOut *out) const {
    uint16_t i = 68;  // the middle dot, as the Japanese sets substitute
    // Going through EncodeIndex gives the dot whatever form the lookup there finds, instead of the
    // base class's one-byte question mark.
    EncodeIndex(&i, out);
}

namespace {
// Shared by the partners whose forms differ only in the second byte. The partner parameter
// supplies the converter and is also stored in the record, so the record names the calling object.
void encode_code(const CTss_Converter *partner, uint8_t set, const uint16_t *index,
                 TssCharOut *out) {
    uint16_t c = partner->native->IndexToCode(index);
    if (c != 0)
        TssCharOutCode(out, partner, set, c);
    else
        TssCharOutEmpty(out, partner);
}
}  // namespace

void CTss_SimplifiedChinese_Converter::EncodeIndex(const uint16_t *i, TssCharOut *out) const {
    // This set byte, like those of the three partners below, is what TssSelectCharset uses to find
    // the owner of a four-byte character. Changing it here alone would make written text decode
    // through another converter.
    encode_code(this, 0x25, i, out);
}
void CTss_TraditionalChinese_Converter::EncodeIndex(const uint16_t *i, TssCharOut *out) const {
    encode_code(this, 0x27, i, out);
}
void CTss_Korean_Converter::EncodeIndex(const uint16_t *i, TssCharOut *out) const {
    encode_code(this, 0x31, i, out);
}
void CTss_Johab_Converter::EncodeIndex(const uint16_t *i, TssCharOut *out) const {
    encode_code(this, 0x32, i, out);
}

// ---------------------------------------------------------------------------------------------
// The objects.

constexpr CTss_Converter tss_partner_noniso(&tss_cnv_noniso, "TSS non-ISO");
// As constexpr objects these are initialized at compile time, so other static initializers can use
// them in any order.
constexpr CTss_Converter tss_partner_noniso_alt(&tss_cnv_noniso_alt, "TSS non-ISO Alternative");
constexpr CTss_Unassigned_Converter tss_partner_unassigned(&tss_cnv_unassigned, "Unassigned TSS");
// The last argument is the Windows twin: text of code page 1252 counts as compatible with this
// partner, although indexes are looked up in the ISO 8859-1 converter. The ISO partners below pair
// up the same way.
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_1(&tss_cnv_iso8859_1, "TSS ISO 8859-1",
                                                        &tss_cnv_cp1252);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_2(&tss_cnv_iso8859_2, "TSS ISO 8859-2",
                                                        &tss_cnv_cp1250);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_5(&tss_cnv_iso8859_5, "TSS ISO 8859-5",
                                                        &tss_cnv_cp1251);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_6(&tss_cnv_iso8859_6, "TSS ISO 8859-6",
                                                        &tss_cnv_cp1256);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_7(&tss_cnv_iso8859_7, "TSS ISO 8859-7",
                                                        &tss_cnv_cp1253);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_8(&tss_cnv_iso8859_8, "TSS ISO 8859-8",
                                                        &tss_cnv_cp1255);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_9(&tss_cnv_iso8859_9, "TSS ISO 8859-9",
                                                        &tss_cnv_cp1254);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_11(&tss_cnv_iso8859_11, "TSS ISO 8859-11",
                                                         &tss_cnv_cp874);
constexpr CTss_Iso8859n_Converter tss_partner_iso8859_13(&tss_cnv_iso8859_13, "TSS ISO 8859-13",
                                                         &tss_cnv_cp1257);
constexpr CTss_Kanji_Converter tss_partner_kanji(&tss_cnv_jis, "TSS Kanji");
// Built on the converter that the Kanji partner also falls back to.
constexpr CTss_HalfWidthJapanese_Converter tss_partner_halfwidth(&tss_cnv_halfwidth,
                                                                 "TSS Half Width Japanese");
constexpr CTss_SimplifiedChinese_Converter tss_partner_simplified(&tss_cnv_gbk,
                                                                  "TSS Simplified Chinese");
constexpr CTss_TraditionalChinese_Converter tss_partner_traditional(&tss_cnv_big5,
                                                                    "TSS Traditional Chinese");
constexpr CTss_Korean_Converter tss_partner_korean(&tss_cnv_korean, "TSS Korean");
constexpr CTss_Johab_Converter tss_partner_johab(&tss_cnv_johab, "TSS Johab");

// One name yields both identifiers: latin1 defines tss_partner_ext_latin1 over tss_cnv_ext_latin1.
// These objects are of the base class, so they encode every index as empty and substitute a
// question mark.
#define TSS_EXTENSION_PARTNER(name, desc) \
    constexpr CTss_Converter tss_partner_ext_##name(&tss_cnv_ext_##name, desc)
TSS_EXTENSION_PARTNER(latin1, "TSS non-ISO");
TSS_EXTENSION_PARTNER(latin2, "TSS non-ISO");
TSS_EXTENSION_PARTNER(cyrillic, "TSS non-ISO");
// Descriptions repeat across these objects, so tell partners apart by address and not by text.
TSS_EXTENSION_PARTNER(arabic, "TSS non-ISO Alternative");
TSS_EXTENSION_PARTNER(greek, "TSS non-ISO");
TSS_EXTENSION_PARTNER(hebrew, "TSS non-ISO");
TSS_EXTENSION_PARTNER(latin5, "TSS non-ISO");
TSS_EXTENSION_PARTNER(thai, "TSS non-ISO");
TSS_EXTENSION_PARTNER(baltic, "TSS non-ISO Alternative");
#undef TSS_EXTENSION_PARTNER
