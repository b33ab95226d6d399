// Stands in for the code-set registry and the converters' error-detail texts until those modules
// are merged: no code set is current, so only ASCII text can be converted from the native form.
#include <cstdio>

#include "text/tss_convert_native_iface.h"

const CDbcs_Converter *tss_codeset_converter(void) {
    return nullptr;
}

char *TssDetailNativeByte(char *buf, size_t size, const TssNativeChar *c) {
    std::snprintf(buf, size, "%02X (%s)", c->first,
                  c->converter != nullptr ? c->converter->description : "Unspecified DBCS");
    return buf;
}

char *TssDetailNativePair(char *buf, size_t size, const TssNativeChar *c) {
    std::snprintf(buf, size, "%02X%02X (%s)", c->first, c->second,
                  c->converter != nullptr ? c->converter->description : "Unspecified DBCS");
    return buf;
}

// The base behaviours, so that the classes have their type information.
bool CDbcs_Converter::IsLeadByte(const TssNativeChar *) const { return false; }
bool CDbcs_Converter::IsValidSingleByte(const TssNativeChar *) const { return true; }
bool CDbcs_Converter::IsCombiningSingle(const TssNativeChar *) const { return false; }
uint8_t CDbcs_Converter::SingleCombiningClass(const TssNativeChar *) const { return 0; }
bool CDbcs_Converter::IsValidPair(const TssNativeChar *) const { return true; }
bool CDbcs_Converter::IsCombiningPair(const TssNativeChar *) const { return false; }
uint8_t CDbcs_Converter::PairCombiningClass(const TssNativeChar *) const { return 0; }
uint8_t CDbcs_Converter::PairDisplayWidth(const TssNativeChar *) const { return 2; }
uint16_t CDbcs_Converter::SubstitutionCharacter() const { return 0x3F; }
const CTss_Converter *const *CDbcs_Converter::SingleByteTssPartner() const { return nullptr; }
const CTss_Converter *const *CDbcs_Converter::NonIsoTssPartner() const { return nullptr; }
bool CDbcs_Converter::IsCompatibleWith(const CDbcs_Converter *) const { return false; }
void CTss_Converter::EncodeIndex(const uint16_t *, TssCharOut *) const {}
void CTss_Converter::EncodeSubstitution(TssCharOut *out) const { out->bytes[0] = 0x3F; }
bool CTss_Converter::IsCompatibleWith(const CDbcs_Converter *) const { return false; }
