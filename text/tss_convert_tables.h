/* Lookup tables of the conversion engine's fast paths, built on first use, once per converter
 * (or pair of converters), from the converters' own operations: a table entry is always what the
 * character-by-character route computes for the same bytes. An entry of 0 means "no shortcut":
 * the character takes the ordinary route (bad data, substitutions, combining marks and anything
 * else that needs more than a lookup).
 *
 * Tables live as long as the process and never change once published; building is serialised,
 * lookups take no lock. When the store of tables is full, a lookup answers null and the caller
 * takes the ordinary route. */
#ifndef TEXT_TSS_CONVERT_TABLES_H
#define TEXT_TSS_CONVERT_TABLES_H

#include <stdint.h>
#include <string.h>

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/tss_converter.h"

/* Classes of the first byte of a native character. */
#define TSS_BYTE_ASCII 0  /* below 0x80: a character of its own */
#define TSS_BYTE_SINGLE 1 /* a valid single byte */
#define TSS_BYTE_LEAD 2   /* opens a two-byte character */
#define TSS_BYTE_BAD 3    /* no character */

/* Reading native text of one converter. The Unicode entries hold the value the character has
 * (never a combining mark, never one without a Unicode value: those are 0); the TSS entries hold
 * the code-set-mode TSS form that the converter's TSS partner writes, packed (see tss_form_is_four)
 * (0 where the partner substitutes). */
struct TssNativeTable {
    uint8_t kind[256];            /* TSS_BYTE_* of each first byte */
    uint8_t row[256];             /* row of a lead byte in the pair tables */
    uint32_t single_unicode[256]; /* by byte */
    uint32_t single_tss[256];     /* by byte */
    const uint32_t *pair_unicode; /* row * 256 + second byte; 0 also for an invalid pair */
    const uint32_t *pair_tss;     /* the same layout */
    const CDbcs_Converter *converter;
    bool has_leads; /* some byte opens a two-byte character */
    /* What a single byte (ASCII included) writes into TSS, [0] in code-set mode, [1] in UTF-T
     * mode: run_len bytes (1 or 4; 0 where the ordinary route decides), stored in memory order
     * in run_out. */
    uint32_t run_out[2][256];
    uint8_t run_len[2][256];
};

/* The table of `cv` (built on the first call); null when the store is full. */
const TssNativeTable *TssNativeTableOf(const CDbcs_Converter *cv);

/* A TSS form packed into 32 bits: one byte as itself (never 0 or 0x9B), four bytes 0x9B b1 b2 b3
 * as 0x9Bb1b2b3. */
inline bool tss_form_is_four(uint32_t form) {
    return (form >> 24) == TSS_LEAD;
}

/* The bytes of a stored form (see TssUnicodeFormTableOf): 4 when its first byte in memory is the
 * lead byte, else 1. */
inline uint32_t tss_stored_form_length(uint32_t word) {
    unsigned char first;
    memcpy(&first, &word, 1);
    return first == TSS_LEAD ? 4 : 1;
}

/* Reading TSS text: the characters that TSS carries in the forms of converter `x` (a single byte
 * b read as {b, 0, x}; four bytes 0x9B b1 b2 b3 read as {b2, b3, x}). */
struct TssFormTable {
    uint32_t single_unicode[256]; /* Unicode value of byte b, as above; 0: ordinary route */
    const uint32_t *pair_unicode; /* b2 * 256 + b3; 0: ordinary route (also for b3 = 0) */
};
/* The Unicode values of the characters of `x`; null when the store is full. */
const TssFormTable *TssFormTableOf(const CDbcs_Converter *x);

/* Native codes in `target` of the characters TSS carries in the forms of converter `x`: a code
 * above 1 (one byte up to 0xFF, else two bytes high first); 0 where the code would be
 * TSS_CODE_NONE or TSS_CODE_BLANK (the ordinary route substitutes). */
struct TssFormCodeTable {
    uint16_t single_code[256];
    const uint16_t *pair_code; /* b2 * 256 + b3 */
};
const TssFormCodeTable *TssFormCodeTableOf(const CDbcs_Converter *target, const CDbcs_Converter *x);

/* Native codes in `target` of every value of the Basic Multilingual Plane (0 as above); the
 * first 0x80 entries are 0 (ASCII is never looked up). Null when the store is full. */
const uint16_t *TssUnicodeCodeTableOf(const CDbcs_Converter *target);

/* The code-set-mode TSS form of every value of the Basic Multilingual Plane as the word to store:
 * its bytes in memory are the form's (a one-byte form followed by three zero bytes; see
 * tss_stored_form_length), 0 where the TSS partner of `current` substitutes; an ASCII value's
 * entry holds its own byte. Null when the store is full. */
const uint32_t *TssUnicodeFormTableOf(const CDbcs_Converter *current);

/* The fast paths on (1, the default) or off (0): with them off every conversion and comparison
 * takes the character-by-character route, so that tests can hold the two against each other.
 * Returns the previous setting. Not for use while another thread converts. */
ZDB_BEGIN_DECLS
int TssConvertSetFastPaths(int on);
int TssConvertFastPaths(void);
ZDB_END_DECLS

namespace tssconv {

/* Whether the fast paths are on. */
extern bool g_fast_paths;

/* Loads 8 bytes at `p` without regard to alignment. */
inline uint64_t load8(const void *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

/* Whether 8 bytes from `p` may be loaded when the conversion may still take `n` bytes from there
 * (the source holds them, unless a NUL ends it first under `stop_at_nul`). */
inline bool may_load8(const void *p, uint32_t n, bool stop_at_nul) {
    if (n < 8) return false;
    if (!stop_at_nul) return true;
#ifdef ZDB_SANITIZED
    return false;
#else
    // A NUL may end the text sooner: the 8 bytes must then stay in the page of p, which is mapped
    // because p is readable.
    return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 8;
#endif
}

/* Whether 4 bytes from `p` may be loaded when a NUL may end the text before them (see
 * may_load8). */
inline bool may_load4(const void *p) {
#ifdef ZDB_SANITIZED
    (void)p;
    return false;
#else
    return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 4;
#endif
}

/* Bit 7 of each byte of `v` that is 0 (and of no other byte). */
inline uint64_t zero_bytes(uint64_t v) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
}

/* put_ascii8 for 16-bit units without vector instructions. */
template <typename Unit>
inline void put_ascii8_units(Unit *out, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        auto widen = [](uint64_t x) {
            x = (x | x << 16) & 0x0000FFFF0000FFFFull;
            return (x | x << 8) & 0x00FF00FF00FF00FFull;
        };
        const uint64_t first = widen(v & 0xFFFFFFFFull), second = widen(v >> 32);
        memcpy(out, &first, 8);
        memcpy(out + 4, &second, 8);
    } else {
        unsigned char bytes[8];
        memcpy(bytes, &v, 8);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<Unit>(bytes[i]);
    }
}

/* Writes eight ASCII bytes (`v`, loaded from memory) as the target's units at `out`: eight bytes,
 * or eight 16-bit units. */
template <typename Unit>
[[gnu::always_inline]] inline void put_ascii8(Unit *out, uint64_t v) {
    if constexpr (sizeof(Unit) == 1) {
        memcpy(out, &v, 8);
    } else {
#if defined(__SSE2__)
        const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
        put_ascii8_units(out, v);
#endif
    }
}

}  // namespace tssconv

#endif
