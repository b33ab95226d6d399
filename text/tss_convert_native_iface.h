// What the conversion engine uses of the code-set converters and the code-set registry, declared
// here until those modules are merged; then this header only includes theirs.
#ifndef TEXT_TSS_CONVERT_NATIVE_IFACE_H
#define TEXT_TSS_CONVERT_NATIVE_IFACE_H

#include <stddef.h>
#include <stdint.h>

#include "text/tss_index.h"
#include "text/tss_string.h"

class CDbcs_Converter;
class CTss_Converter;

struct TssNativeChar {
    uint8_t first;
    uint8_t second;
    const CDbcs_Converter *converter;
};

struct TssCharOut {
    tssmbs bytes[4];
    const CTss_Converter *partner;
};

class CDbcs_Converter {
  public:
    const CTss_Converter *tss_partner;
    const char *description;
    uint8_t max_bytes;
    uint32_t host_number;
    uint8_t double_byte;
    TssCodeSetTable *table;

    virtual bool IsLeadByte(const TssNativeChar *c) const;
    virtual bool IsValidSingleByte(const TssNativeChar *c) const;
    virtual bool IsCombiningSingle(const TssNativeChar *c) const;
    virtual uint8_t SingleCombiningClass(const TssNativeChar *c) const;
    virtual uint16_t SingleToIndex(const TssNativeChar *c) const = 0;
    virtual bool IsValidPair(const TssNativeChar *c) const;
    virtual bool IsCombiningPair(const TssNativeChar *c) const;
    virtual uint8_t PairCombiningClass(const TssNativeChar *c) const;
    virtual uint16_t PairToIndex(const TssNativeChar *c) const = 0;
    virtual uint8_t PairDisplayWidth(const TssNativeChar *c) const;
    virtual uint16_t SubstitutionCharacter() const;
    virtual uint16_t IndexToCode(const uint16_t *index) const = 0;
    virtual const CTss_Converter *const *SingleByteTssPartner() const;
    virtual const CTss_Converter *const *NonIsoTssPartner() const;
    virtual bool IsCompatibleWith(const CDbcs_Converter *other) const;
};

class CTss_Converter {
  public:
    const CDbcs_Converter *native;
    const char *description;

    virtual void EncodeIndex(const uint16_t *index, TssCharOut *out) const;
    virtual void EncodeSubstitution(TssCharOut *out) const;
    virtual bool IsCompatibleWith(const CDbcs_Converter *other) const;
};

const CDbcs_Converter *tss_codeset_converter(void);

#define TSS_DETAIL_SIZE 96
char *TssDetailNativeByte(char *buf, size_t size, const TssNativeChar *c);
char *TssDetailNativePair(char *buf, size_t size, const TssNativeChar *c);

#endif
