// The target forms of the conversions out of TSS, native text and UTF-16: UTF-8 (optionally
// modified), UTF-16, UTF-16 as bytes and the native code set. Each target is a small policy that
// the decoders call with one character:
//   ascii(c, a)   a value below 0x80 that came on the source's ASCII path (U+0000 is a real NUL);
//   value(c, v)   a Unicode value from a lookup or a Unicode TSS character; kNoUnicode (no Unicode
//                 value) becomes U+26A0 and sets `substituted`;
//   queued(c, v)  a value released by the mark queue: below 0x80 the ASCII way, else value();
//   u16_ascii / u16_bmp / u16_pair  the three kinds of character of a UTF-16 source.
// `setup` prepares the writer, `terminator` gives the finish step's terminator.
#ifndef TEXT_TSS_CONVERT_TARGETS_H
#define TEXT_TSS_CONVERT_TARGETS_H

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
#include "text/tss_index.h"

namespace tssconv {

// The Unicode value of local index `local` of converter `cv`, kNoUnicode when it has none.
inline uint32_t unicode_of(const CDbcs_Converter *cv, uint16_t local) {
    const TssCodeSetTable *t = cv->table;
    if (local >= t->to_tss_count) return kNoUnicode;
    uint16_t index = t->to_tss[local];
    if (index >= tss_index_count) return kNoUnicode;
    uint16_t u = tss_index_to_unicode[index];
    return u != 0 ? u : kNoUnicode;
}

// The TSS index of a Unicode value of a UTF-16 source or a TSS character (TSS_NO_INDEX above the
// Basic Multilingual Plane and for kNoUnicode).
inline uint16_t index_of_unicode(uint32_t u) {
    return u <= 0xFFFF ? TssUnicodeToIndex(u) : TSS_NO_INDEX;
}

// The parts every Unicode target shares: the UTF-16 source's three kinds of character.
template <typename Self>
struct UnicodeTarget {
    template <typename Ctx>
    static void queued(Ctx &c, uint32_t v) {
        if (v < 0x80)
            Self::ascii(c, v);
        else
            Self::value(c, v);
    }
    // A unit below 0x80 of a UTF-16 source: the NUL stop, the budget, then the ASCII path.
    template <typename Ctx>
    static void u16_ascii(Ctx &c, uint32_t u) {
        if (u == 0 && c.stop_at_nul) {
            c.end_source();
            return;
        }
        --c.char_budget;
        Self::ascii(c, u);
    }
    template <typename Ctx>
    static void u16_bmp(Ctx &c, uint32_t u) {
        Self::value(c, u);
    }
    template <typename Ctx>
    static void u16_pair(Ctx &c, uint16_t hi, uint16_t lo) {
        Self::value(c, 0x10000 + ((static_cast<uint32_t>(hi) & 0x3FF) << 10) + (lo & 0x3FFu));
    }
    template <typename Ctx>
    static void setup(Ctx &) {}
};

// UTF-8, with U+0000 as C0 80 and supplementary characters as two three-byte surrogates under
// TSS_CONV_MODIFIED_UTF8.
struct Utf8Target : UnicodeTarget<Utf8Target> {
    using Unit = unsigned char;
    static constexpr bool kAsciiIsIdentity = true;  // unless modified (see ascii_copies)

    template <typename Ctx>
    static bool ascii_copies(const Ctx &c) {
        return !c.modified_utf8;
    }
    template <typename Ctx>
    static void ascii(Ctx &c, uint32_t a) {
        if (a == 0 && c.modified_utf8) {
            static constexpr Unit kNul[2] = {0xC0, 0x80};
            c.writer.put_group(kNul, 2);
        } else {
            c.writer.put(static_cast<Unit>(a));
        }
    }
    template <typename Ctx>
    static void value(Ctx &c, uint32_t v) {
        if (v >= kNoUnicode) {
            v = TSS_REPLACEMENT_CHARACTER;
            c.substituted = true;
        }
        Unit g[6];
        if (v < 0x80) {
            c.writer.put(static_cast<Unit>(v));
        } else if (v < 0x800) {
            g[0] = static_cast<Unit>(0xC0 | (v >> 6));
            g[1] = static_cast<Unit>(0x80 | (v & 0x3F));
            c.writer.put_group(g, 2);
        } else if (v <= 0xFFFF) {
            g[0] = static_cast<Unit>(0xE0 | (v >> 12));
            g[1] = static_cast<Unit>(0x80 | ((v >> 6) & 0x3F));
            g[2] = static_cast<Unit>(0x80 | (v & 0x3F));
            c.writer.put_group(g, 3);
        } else if (!c.modified_utf8) {
            g[0] = static_cast<Unit>(0xF0 | ((v >> 18) & 7));
            g[1] = static_cast<Unit>(0x80 | ((v >> 12) & 0x3F));
            g[2] = static_cast<Unit>(0x80 | ((v >> 6) & 0x3F));
            g[3] = static_cast<Unit>(0x80 | (v & 0x3F));
            c.writer.put_group(g, 4);
        } else {
            g[0] = 0xED;
            g[1] = static_cast<Unit>(0xA0 | (((v >> 16) - 1) & 0xF));
            g[2] = static_cast<Unit>(0x80 | ((v >> 10) & 0x3F));
            g[3] = 0xED;
            g[4] = static_cast<Unit>(0xB0 | ((v >> 6) & 0xF));
            g[5] = static_cast<Unit>(0x80 | (v & 0x3F));
            c.writer.put_group(g, 6);
        }
    }
    template <typename Ctx>
    static uint32_t terminator(const Ctx &c, Unit *t) {
        if (c.modified_utf8) {
            t[0] = 0xC0;
            t[1] = 0x80;
            return 2;
        }
        t[0] = 0;
        return 1;
    }
};

// UTF-16 in machine order.
struct Utf16Target : UnicodeTarget<Utf16Target> {
    using Unit = uint16_t;

    template <typename Ctx>
    static bool ascii_copies(const Ctx &) {
        return true;
    }
    template <typename Ctx>
    static void ascii(Ctx &c, uint32_t a) {
        c.writer.put(static_cast<Unit>(a));
    }
    template <typename Ctx>
    static void value(Ctx &c, uint32_t v) {
        if (v >= kNoUnicode) {
            v = TSS_REPLACEMENT_CHARACTER;
            c.substituted = true;
        }
        if (v <= 0xFFFF) {
            c.writer.put(static_cast<Unit>(v));
            return;
        }
        const Unit g[2] = {static_cast<Unit>(0xD800 | (((v - 0x10000) >> 10) & 0x3FF)),
                           static_cast<Unit>(0xDC00 | (v & 0x3FF))};
        c.writer.put_group(g, 2);
    }
    template <typename Ctx>
    static uint32_t terminator(const Ctx &, Unit *t) {
        t[0] = 0;
        return 1;
    }
};

// UTF-16 units as byte pairs in the request's byte order (1 high byte first, else low first).
struct Utf16BytesTarget : UnicodeTarget<Utf16BytesTarget> {
    using Unit = unsigned char;

    template <typename Ctx>
    static bool ascii_copies(const Ctx &) {
        return false;
    }
    template <typename Ctx>
    static void setup(Ctx &c) {
        c.writer.blank_width = 2;
        c.writer.blank[0] = c.byte_order == 1 ? 0x00 : 0x20;
        c.writer.blank[1] = c.byte_order == 1 ? 0x20 : 0x00;
    }
    template <typename Ctx>
    static void store(const Ctx &c, uint32_t unit, Unit *g) {
        if (c.byte_order == 1) {
            g[0] = static_cast<Unit>(unit >> 8);
            g[1] = static_cast<Unit>(unit);
        } else {
            g[0] = static_cast<Unit>(unit);
            g[1] = static_cast<Unit>(unit >> 8);
        }
    }
    template <typename Ctx>
    static void ascii(Ctx &c, uint32_t a) {
        Unit g[2];
        store(c, a, g);
        c.writer.put_blankable_group(g, 2, a == 0x20);
    }
    template <typename Ctx>
    static void value(Ctx &c, uint32_t v) {
        if (v >= kNoUnicode) {
            v = TSS_REPLACEMENT_CHARACTER;
            c.substituted = true;
        }
        if (v <= 0xFFFF) {
            ascii(c, v);
            return;
        }
        Unit g[4];
        store(c, 0xD800 | (((v - 0x10000) >> 10) & 0x3FF), g);
        store(c, 0xDC00 | (v & 0x3FF), g + 2);
        c.writer.put_group(g, 4);
    }
    template <typename Ctx>
    static uint32_t terminator(const Ctx &, Unit *t) {
        t[0] = t[1] = 0;
        return 2;
    }
};

// Writes native code `code` of the conversion's converter: 0 (no character) becomes the
// converter's substitution character and 1 (no byte of its own) a blank, both setting
// `substituted`; a code above 0xFF is two bytes, high first, written whole or not at all.
template <typename Ctx>
void put_native_code(Ctx &c, uint32_t code) {
    if (code == TSS_CODE_NONE) {
        code = c.converter->SubstitutionCharacter();
        c.substituted = true;
    } else if (code == TSS_CODE_BLANK) {
        code = 0x20;
        c.substituted = true;
    }
    if (code <= 0xFF) {
        c.writer.put(static_cast<unsigned char>(code));
    } else {
        const unsigned char g[2] = {static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code)};
        c.writer.put_group(g, 2);
    }
}

// Whether native code `code` (one byte, or lead byte x 256 + trail byte) is a whole character of
// converter `cv`.
inline bool is_native_character(const CDbcs_Converter *cv, uint32_t code) {
    if (code < 0x80) return true;
    TssNativeChar ch = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), cv};
    if (code <= 0xFF) {
        ch.first = static_cast<uint8_t>(code);
        ch.second = 0;
        return !cv->IsLeadByte(&ch) && cv->IsValidSingleByte(&ch);
    }
    return ch.second != 0 && cv->IsLeadByte(&ch) && cv->IsValidPair(&ch);
}

// Writes the native code a replacement hook answered; `replaced` (the answer is another character
// than the source's) sets `substituted`. An answer that is no character of the code set (0 would
// end the text) becomes the code set's substitution character, 1 a blank; both set `substituted`.
template <typename Ctx>
void put_hook_answer(Ctx &c, uint32_t code, bool replaced) {
    if (replaced) c.substituted = true;
    if (code > TSS_CODE_BLANK && !is_native_character(c.converter, code)) code = TSS_CODE_NONE;
    put_native_code(c, code);
}

// The native form of the current code set, from UTF-16 sources (the TSS source has its own
// route through the converters' indexes).
struct NativeTarget {
    using Unit = unsigned char;

    template <typename Ctx>
    static void setup(Ctx &) {}
    template <typename Ctx>
    static uint32_t terminator(const Ctx &, Unit *t) {
        t[0] = 0;
        return 1;
    }
    template <typename Ctx>
    static void u16_ascii(Ctx &c, uint32_t u) {
        if (u == 0 && c.stop_at_nul) {
            c.end_source();
            return;
        }
        --c.char_budget;
        if (u == 0x7F) {
            TssConvertAnswerFn hook = TssConvertNativeDelHook;
            if (hook != nullptr) {
                const uint32_t code = static_cast<uint32_t>(hook()) & 0xFF;
                put_hook_answer(c, code, code != 0x7F);
                return;
            }
            u = 0x3F;
        }
        c.writer.put(static_cast<Unit>(u));
    }
    template <typename Ctx>
    static void u16_bmp(Ctx &c, uint32_t u) {
        if (u == 0xFFFD) {
            TssConvertAnswerFn hook = TssConvertNativeFffdHook;
            if (hook != nullptr)
                put_hook_answer(c, static_cast<uint32_t>(hook()) & 0xFFFF, true);
            else
                put_native_code(c, 0x3F);
            return;
        }
        put_native_code(c, TssEncodeTssIndexToNative(c.converter, TssUnicodeToIndex(u)));
    }
    template <typename Ctx>
    static void u16_pair(Ctx &c, uint16_t, uint16_t) {
        put_native_code(c, TssEncodeTssIndexToNative(c.converter, TSS_NO_INDEX));
    }
};

}  // namespace tssconv

#endif
