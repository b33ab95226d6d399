// Native codes of characters in a code set, and the single-character lookups the converter layer
// builds on: a TSS index, another converter's character or a Unicode value to a native code, and
// a Unicode value to the TSS bytes of a TSS-side converter.
#include "text/tss_convert.h"
#include "text/tss_converter.h"
#include "text/tss_index.h"

// Takes characters between code sets by way of the TSS index: an input is reduced to that index,
// mapped to a local index of the destination's table and encoded from there. A local index has
// meaning only together with its table.
uint16_t TssEncodeTssIndexToNative(const CDbcs_Converter *converter, uint16_t index) {
    uint16_t local = TssIndexToLocal(converter->table, index);
    return converter->IndexToCode(&local);
}

uint16_t TssEncodeCharToNative(const CDbcs_Converter *target, const TssNativeChar *c) {
    const CDbcs_Converter *x = c->converter;
    uint16_t local = c->second == 0 ? x->SingleToIndex(c) : x->PairToIndex(c);
    // Converters sharing a table also share local indexes, so the detour through the TSS index is
    // skipped.
    if (x->table == target->table) return target->IndexToCode(&local);
    return TssEncodeTssIndexToNative(target, TssLocalToIndex(x->table, local));
}

uint16_t TssEncodeUnicodeToNative(const CDbcs_Converter *converter, uint16_t unicode) {
    return TssEncodeTssIndexToNative(converter, TssUnicodeToIndex(unicode));
}

namespace {
// Clears `out` before encoding, so bytes that EncodeIndex leaves unwritten read as zero.
void encode_index(uint16_t index, const CTss_Converter *partner, TssCharOut *out) {
    uint16_t local = TssIndexToLocal(partner->native->table, index);
    *out = TssCharOut{};
    partner->EncodeIndex(&local, out);
}
}  // namespace

void TssEncodeUnicodeToTss(uint16_t unicode, const CTss_Converter *partner, TssCharOut *out) {
    encode_index(TssUnicodeToIndex(unicode), partner, out);
}

void TssEncodeUnmappedToTss(const CTss_Converter *partner, TssCharOut *out) {
    encode_index(TSS_NO_INDEX, partner, out);
}

extern "C" uint16_t TssUnicodeTssCharValue(uint8_t b1, uint8_t b2, uint8_t b3) {
    // The low seven bits of b2 and b3 follow the top two bits, from b1: 0x02, 0xC1, 0x80 give
    // 0x8000 + 0x2080 + 0 = 0xA080.
    return static_cast<uint16_t>((static_cast<uint32_t>(b1) << 14) |
                                 (static_cast<uint32_t>(b2 & 0x7F) << 7) | (b3 & 0x7F));
}

int TssConvertTssToNativeGrow(const tssmbs *source, TssConvertRequest *request,
                              std::vector<unsigned char> &buffer) {
    if (request == nullptr) return TSS_CONV_BAD_DATA;
    auto run = [&] {
        request->target_size = static_cast<uint32_t>(buffer.size());
        request->source_used = request->chars_done = 0;
        request->target_used = 0;
        return TssConvertTssToNative(source, buffer.data(), request);
    };
    int result = run();
    // A target_used beyond the buffer gives the size for a single retry, except UINT32_MAX; with
    // 10 bytes available and 25 reported, the buffer grows to 26.
    if (request->target_used > buffer.size() && request->target_used < UINT32_MAX) {
        buffer.resize(static_cast<size_t>(request->target_used) + 1);
        result = run();
    }
    return result;
}
