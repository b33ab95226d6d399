// The encoder into TSS: which TSS form a character takes and how its bytes reach the target
// writer. UTF-T mode writes non-ASCII characters as Unicode TSS characters (0x9B and the value in
// three 7-bit groups); code-set mode writes the TSS-partner form of the conversion's converter.
#ifndef TEXT_TSS_CONVERT_TSS_H
#define TEXT_TSS_CONVERT_TSS_H

#include <bit>

#include "platform/al_bytes.h"
#include "text/tss_convert_impl.h"
#include "text/tss_convert_tables.h"
#include "text/tss_index.h"

namespace tssconv {

using TssWriter = Writer<tssmbs>;

// The four bytes of the Unicode TSS character of `value` (below 0x110000).
[[gnu::always_inline]] inline void unicode_tss_group(uint32_t value, tssmbs *group) {
    uint32_t v = value + 0xF0000;  // puts byte 1 into 0xBC..0xFF
    group[0] = TSS_LEAD;
    group[1] = static_cast<tssmbs>(0x80 | (v >> 14));
    group[2] = static_cast<tssmbs>(0x80 | ((v >> 7) & 0x7F));
    group[3] = static_cast<tssmbs>(0x80 | (v & 0x7F));
}

// The four bytes of a packed four-byte TSS form (see tss_form_is_four).
[[gnu::always_inline]] inline void packed_tss_group(uint32_t form, tssmbs *group) {
    al_put_be32(group, form);
}

// The 32-bit word whose bytes in memory are b0 b1 b2 b3.
[[gnu::always_inline]] inline uint32_t memory_word(uint32_t b0, uint32_t b1, uint32_t b2,
                                                   uint32_t b3) {
    if constexpr (std::endian::native == std::endian::little)
        return b0 | b1 << 8 | b2 << 16 | b3 << 24;
    else
        return b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

// The Unicode TSS character of `value` as a word to store (see memory_word).
[[gnu::always_inline]] inline uint32_t unicode_tss_word(uint32_t value) {
    const uint32_t v = value + 0xF0000;
    return memory_word(TSS_LEAD, 0x80 | (v >> 14), 0x80 | ((v >> 7) & 0x7F), 0x80 | (v & 0x7F));
}

// A packed four-byte TSS form as a word to store.
[[gnu::always_inline]] inline uint32_t packed_tss_word(uint32_t form) {
    return memory_word(form >> 24, (form >> 16) & 0xFF, (form >> 8) & 0xFF, form & 0xFF);
}

// Writes the Unicode TSS character of `value` (below 0x110000, not a surrogate) as one group;
// kNoUnicode (a character without Unicode value) becomes U+26A0 and sets `substituted`.
[[gnu::always_inline]] inline void put_unicode_tss(TssWriter &w, bool &substituted,
                                                   uint32_t value) {
    if (value >= kNoUnicode) {
        value = TSS_REPLACEMENT_CHARACTER;
        substituted = true;
    }
    tssmbs group[4];
    unicode_tss_group(value, group);
    w.put_group(group, 4);
}

// A value released by the mark queue in UTF-T mode: ASCII as its byte, anything else as a Unicode
// TSS character.
[[gnu::always_inline]] inline void put_queued_tss(TssWriter &w, bool &substituted, uint32_t value) {
    if (value < 0x80)
        w.put(static_cast<tssmbs>(value));
    else
        put_unicode_tss(w, substituted, value);
}

// Code-set mode: writes the character through the TSS partner of `current`. The character is
// given as local index `index` of converter `source` (when `source` is not null) or as TSS index
// `tss_index`. A character the partner cannot write becomes its substitution and sets
// `substituted`. Nothing is reported.
void put_partner_tss(TssWriter &w, bool &substituted, const CDbcs_Converter *current,
                     const CDbcs_Converter *source, uint16_t index, uint16_t tss_index);

// The line-drawing byte (0x80..0x8A) of a box-drawing character, or 0.
inline tssmbs line_drawing_byte(uint32_t u) {
    static constexpr tssmbs kBytes[16] = {0x88, 0x89, 0, 0x80, 0x81, 0x82, 0x83, 0x86,
                                          0,    0x85, 0, 0x84, 0,    0x87, 0,    0x8A};
    switch (u) {
        case 0x250C:
        case 0x2510:
        case 0x2514:
        case 0x2518:
        case 0x252C:
        case 0x2524:
        case 0x251C:
        case 0x2534:
        case 0x2500:
        case 0x2502:
        case 0x253C:
            return kBytes[(((u & 0xFF) + 2) >> 2) & 0x0F];
        default:
            return 0;
    }
}

// The Unicode TSS character of U+FFFD itself.
inline constexpr uint32_t kFffdTss = 0x9BBFFFFDu;

// A Unicode value from a UTF-16 source: one unit that is not a surrogate. For a unit below 0x80
// this entry tests the NUL stop and takes the character from the budget itself; for other units
// the decoder has done so. U+007F and U+FFFD are written as the replacement hooks answer ("?"
// without a hook); an answer that is no TSS character of its own (0, a lone 0x9B) becomes "?", and
// every replacement a hook makes sets `substituted`.
template <typename Ctx>
void put_utf16_unit_tss(Ctx &c, uint32_t u) {
    TssWriter &w = c.writer;
    if (u < 0x80) {
        if (u == 0 && c.stop_at_nul) {
            c.end_source();
            return;
        }
        --c.char_budget;
        if (u == 0x7F) {
            TssConvertAnswerFn hook = TssConvertTssDelHook;
            if (hook == nullptr) {
                u = 0x3F;
            } else {
                u = static_cast<uint32_t>(hook()) & 0xFF;
                if (u == 0 || u == TSS_LEAD) u = 0x3F;  // no character of its own
                if (u != 0x7F) c.substituted = true;
            }
        }
        w.put(static_cast<tssmbs>(u));
        return;
    }
    if (!c.no_line_drawing) {
        if (tssmbs b = line_drawing_byte(u)) {
            w.put(b);
            return;
        }
    }
    if (u >= 0xF8E0 && u <= 0xF8EF) {
        w.put(static_cast<tssmbs>(0x8B + (u & 0x0F)));
        return;
    }
    if (u == 0xFFFD) {
        TssConvertAnswerFn hook = TssConvertTssFffdHook;
        uint32_t r = 0x3F;
        if (hook != nullptr) {
            r = static_cast<uint32_t>(hook());
            // An answer that is no TSS character (0 would end the text) becomes "?".
            if (!TSSiswc(r)) r = 0x3F;
            if (r != kFffdTss) c.substituted = true;
        }
        if (r <= 0xFF) {
            w.put(static_cast<tssmbs>(r));
        } else {
            tssmbs group[4];
            al_put_be32(group, r);
            w.put_group(group, 4);
        }
        return;
    }
    if (c.utf_t)
        put_unicode_tss(w, c.substituted, u);
    else
        put_partner_tss(w, c.substituted, c.converter, nullptr, 0, TssUnicodeToIndex(u));
}

// A complete surrogate pair from a UTF-16 source (the decoder has taken it from the budget).
template <typename Ctx>
void put_utf16_pair_tss(Ctx &c, uint16_t hi, uint16_t lo) {
    if (c.utf_t)
        put_unicode_tss(c.writer, c.substituted,
                        0x10000 + ((static_cast<uint32_t>(hi) - 0xD800) << 10) + (lo - 0xDC00u));
    else
        put_partner_tss(c.writer, c.substituted, c.converter, nullptr, 0, TSS_NO_INDEX);
}

}  // namespace tssconv

#endif
