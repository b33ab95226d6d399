// Lookups over the TSS index tables and the Unicode TSS character.
#include "text/tss_index.h"

extern "C" {

// Translates between local character indexes, TSS indexes and Unicode through constant tables, and
// packs Unicode values into four-byte TSS characters and back. Lookups chain without checks in
// between: a missing local character gives TSS_NO_INDEX, which lies beyond the index count and so
// becomes 0 here.
uint16_t TssIndexToUnicode(uint16_t index) {
    if (index >= tss_index_count) return 0;
    return tss_index_to_unicode[index];
}

uint16_t TssUnicodeToIndex(uint32_t code_point) {
    if (code_point > 0xFFFF) return TSS_NO_INDEX;
    // Stage 1 gives the start of a 16-entry block in stage 2: U+20AC takes block 0x20A, entry 0xC.
    return tss_unicode_stage2[tss_unicode_stage1[code_point >> 4] + (code_point & 0xF)];
}

uint16_t TssLocalToIndex(const TssCodeSetTable *table, uint16_t local) {
    if (local == TSS_NO_INDEX || local >= table->to_tss_count) return TSS_NO_INDEX;
    return table->to_tss[local];
}

uint16_t TssIndexToLocal(const TssCodeSetTable *table, uint16_t index) {
    if (table->from_tss == nullptr || index < table->low || index > table->high)
        return TSS_NO_INDEX;
    return table->from_tss[index - table->low];
}

int TssTableIsCombining(const TssCodeSetTable *table, uint16_t local) {
    const TssCombiningRange *r = table->ranges;
    unsigned n = table->range_count;
    // r and n delimit the ranges still possible; this relies on them being sorted and disjoint.
    while (n > 0) {
        unsigned h = n >> 1;
        if (r[h].last < local) {
            r += h + 1;
            n -= h + 1;
        } else if (local >= r[h].first) {
            return 1;
        } else {
            n = h;
        }
    }
    return 0;
}

uint8_t TssTableCombiningClass(const TssCodeSetTable *table, uint16_t local) {
    const TssCombiningClass *c = table->classes;
    unsigned n = table->class_count;
    while (n > 0) {
        unsigned h = n >> 1;
        // Discards this entry and all before it, which requires classes sorted by index.
        if (c[h].index < local) {
            c += h + 1;
            n -= h + 1;
        } else if (c[h].index == local) {
            return c[h].cclass;
        } else {
            n = h;
        }
    }
    return 0;
}

int TssUnicodeToTssChar(uint32_t code_point, tssmbs *out) {
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
    // U+20AC becomes 0xF20AC, split into 7-bit groups as 0x9B 0xBC 0xC1 0xAC.
    uint32_t v = code_point + 0xF0000;  // 21 bits: b1 lands in 0xBC..0xFF
    out[0] = TSS_LEAD;
    out[1] = static_cast<tssmbs>(0x80 | (v >> 14));
    out[2] = static_cast<tssmbs>(0x80 | ((v >> 7) & 0x7F));
    out[3] = static_cast<tssmbs>(0x80 | (v & 0x7F));
    return 4;
}

int TssSurrogatesToTssChar(uint16_t hi, uint16_t lo, tssmbs *out) {
    if (hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) return 0;
    out[0] = TSS_LEAD;
    // The pair 0xD83D 0xDE00 gives 0x9B 0xC3 0xEC 0x80, the same bytes TssUnicodeToTssChar writes
    // for U+1F600.
    out[1] = static_cast<tssmbs>(0xC0 | ((hi >> 4) & 0x3F));
    out[2] = static_cast<tssmbs>(0x80 | ((hi & 0xF) << 3) | ((lo >> 7) & 7));
    out[3] = static_cast<tssmbs>(0x80 | (lo & 0x7F));
    return 4;
}

int TssTssCharToUnicode(const tssmbs *s, uint32_t *code_point) {
    // Tests run in byte order, so a zero byte stops the reading there. The 0xBC minimum also keeps
    // the subtraction of 0xF0000 from wrapping.
    if (s[0] != TSS_LEAD || s[1] < 0xBC || (s[2] & 0x80) == 0 || (s[3] & 0x80) == 0) return 0;
    *code_point = ((static_cast<uint32_t>(s[1] & 0x7F) << 14) |
                   (static_cast<uint32_t>(s[2] & 0x7F) << 7) | (s[3] & 0x7F)) -
                  0xF0000;
    return 1;
}

}  // extern "C"
