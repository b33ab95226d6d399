// Decoding UTF-16: units in machine order, or units serialised as byte pairs in the request's
// byte order. Surrogate pairs are joined; a lone or misplaced surrogate and a source that ends
// inside a unit or a pair are reported. UTF-16 text keeps its own order: there is no mark queue.
#include "text/tss_convert.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
#include "text/tss_convert_tables.h"
#include "text/tss_convert_targets.h"
#include "text/tss_convert_tss.h"
#include "text/tss_converter.h"

namespace tssconv {
namespace {

// The TSS target of a UTF-16 source (the character rules are the TSS encoder's).
struct TssOfUtf16 {
    using Unit = tssmbs;
    template <typename Ctx>
    static void setup(Ctx &) {}
    template <typename Ctx>
    static uint32_t terminator(const Ctx &, Unit *t) {
        t[0] = 0;
        return 1;
    }
    // The encoder tests the NUL stop and takes a unit below 0x80 from the budget itself.
    template <typename Ctx>
    static void u16_ascii(Ctx &c, uint32_t u) {
        put_utf16_unit_tss(c, u);
    }
    template <typename Ctx>
    static void u16_bmp(Ctx &c, uint32_t u) {
        put_utf16_unit_tss(c, u);
    }
    template <typename Ctx>
    static void u16_pair(Ctx &c, uint16_t hi, uint16_t lo) {
        put_utf16_pair_tss(c, hi, lo);
    }
};

inline bool is_high(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool is_low(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

template <typename Ctx>
void bad_unit(Ctx &c, const char *routine, uint16_t u) {
    char detail[TSS_DETAIL_SIZE];
    report(routine, kIncorrectlyTerminated, TssDetailUtf16Unit(detail, sizeof detail, u));
    c.fail();
}
template <typename Ctx>
void bad_pair(Ctx &c, const char *routine, const char *family, uint16_t hi, uint16_t lo) {
    char detail[TSS_DETAIL_SIZE];
    report(routine, family, TssDetailUtf16Pair(detail, sizeof detail, hi, lo));
    c.fail();
}

// A complete unit u that is not a low surrogate, handed to target T; a high surrogate is joined
// with the unit that `second` reads (false when the source ends first, after reporting).
template <typename T, typename Ctx, typename Second>
void decode_unit(Ctx &c, const char *routine, uint16_t u, Second &&second) {
    if (is_low(u)) {
        bad_unit(c, routine, u);
        return;
    }
    if (is_high(u)) {
        uint16_t v = 0;
        if (!second(v)) {
            bad_pair(c, routine, kPrematureEnd, u, 0);
            return;
        }
        if (!is_low(v)) {
            bad_pair(c, routine, kIncorrectlyTerminated, u, v);
            return;
        }
        --c.char_budget;
        T::u16_pair(c, u, v);
        return;
    }
    if (u < 0x80) {
        T::u16_ascii(c, u);
        return;
    }
    --c.char_budget;
    T::u16_bmp(c, u);
}

// Whether a unit above 0x7F needs the encoder's rules rather than its plain form: surrogates, the
// box-drawing block (some of it has line-drawing bytes), the private-use characters with bytes of
// their own and U+FFFD.
inline bool special_unit(uint32_t u) {
    return ((u - 0x2500 < 0x3D) | (u - 0xD800 < 0x800) | (u - 0xF8E0 < 16) | (u == 0xFFFD)) != 0;
}

// The unit at `p`: a machine-order unit, or two bytes in the order `high_first` gives.
template <bool kBytes, typename SrcUnit>
[[gnu::always_inline]] inline uint32_t unit_at(const SrcUnit *p, bool high_first) {
    if constexpr (kBytes)
        return high_first ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
    else
        return *p;
}

#if defined(__SSE2__)
constexpr bool kWideBlocks = true;

// The first of the units 0x80..0xFF from which on up to 0xFF every unit's code-set-mode form is
// the one byte of its own value (0x100 when U+00FF's is not): a Latin-1 upper half, which the
// bulk step takes eight units at a time. Kept for the last form table asked about.
uint32_t own_byte_start(const uint32_t *forms) {
    thread_local const uint32_t *known = nullptr;
    thread_local uint32_t start = 0x100;
    if (forms == known) return start;
    uint32_t u = 0x100;
    while (u > 0x80 && forms[u - 1] == memory_word(u - 1, 0, 0, 0) && !special_unit(u - 1)) --u;
    known = forms;
    start = u;
    return u;
}

// Eight units at `p` (16 source bytes, which the caller knows may be read) in machine order.
template <bool kBytes, bool kHighFirst, typename SrcUnit>
[[gnu::always_inline]] inline __m128i load8_units(const SrcUnit *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (kBytes && kHighFirst)
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    else
        return v;
}

// The lanes of `v` that have no plain form in either storage mode: U+007F, a NUL under `stop`
// and the special units (see special_unit).
[[gnu::always_inline]] inline __m128i unplain_lanes(__m128i v, bool stop) {
    const __m128i zero = _mm_setzero_si128();
    // Lanes from `from` to `from + count - 1`: the distance from `from`, less count - 1 with
    // saturation, is 0.
    auto within = [&](int from, int count) {
        const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(static_cast<short>(from)));
        return _mm_cmpeq_epi16(_mm_subs_epu16(d, _mm_set1_epi16(static_cast<short>(count - 1))),
                               zero);
    };
    __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x7F)),
                               _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(0xFFFD))));
    bad = _mm_or_si128(bad, _mm_or_si128(within(0x2500, 0x3D), within(0xD800, 0x800)));
    bad = _mm_or_si128(bad, within(0xF8E0, 16));
    if (stop) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, zero));
    return bad;
}

// How many of the eight lanes, from the first, are not set in the lane mask `bad` (a movemask).
inline uint32_t lanes_before(uint32_t bad) {
    return bad == 0 ? 8 : static_cast<uint32_t>(__builtin_ctz(bad)) / 2;
}

// Where the forms of eight units start when each ASCII unit takes one byte and any other four:
// byte j of entry m is the offset of unit j's form, bit j of m set when unit j is ASCII.
constexpr std::array<uint64_t, 256> kFormOffsets = [] {
    std::array<uint64_t, 256> table{};
    for (uint32_t m = 0; m < 256; ++m) {
        uint64_t at = 0, offsets = 0;
        for (uint32_t j = 0; j < 8; ++j) {
            offsets |= at << (8 * j);
            at += (m >> j) & 1 ? 1 : 4;
        }
        table[m] = offsets;
    }
    return table;
}();

// UTF-T mode, eight units at `p` (see load8_units): how many of them, from the first, have a plain
// form; their forms go to `out`, which moves past them: the byte of an ASCII unit, the four bytes
// of the Unicode TSS character of any other (TSS_LEAD, 0xBC + (u >> 14), 0x80 | (u >> 7 & 0x7F),
// 0x80 | (u & 0x7F), as unicode_tss_word gives them). Up to 32 bytes are written from `out`
// whatever the count.
template <bool kBytes, bool kHighFirst, typename SrcUnit>
[[gnu::always_inline]] inline uint32_t take8_utf_t(const SrcUnit *p, bool stop, tssmbs *&out) {
    const __m128i v = load8_units<kBytes, kHighFirst>(p);
    const __m128i ascii = _mm_cmpeq_epi16(
        _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
    const uint32_t k =
        lanes_before(static_cast<uint32_t>(_mm_movemask_epi8(unplain_lanes(v, stop))));
    // Bit j: unit j is ASCII.
    const auto narrow =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ascii, ascii))) & 0xFF;
    if (narrow == 0xFF) {  // all ASCII: their bytes
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
        out += k;
        return k;
    }
    const __m128i low7 = _mm_set1_epi16(0x7F), top_bit = _mm_set1_epi16(0x80);
    const __m128i b1 = _mm_add_epi16(_mm_srli_epi16(v, 14), _mm_set1_epi16(0xBC));
    const __m128i b2 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 7), low7), top_bit);
    const __m128i b3 = _mm_or_si128(_mm_and_si128(v, low7), top_bit);
    // Bytes 0 and 1 of each form, and bytes 2 and 3; an ASCII unit's byte 0 is itself.
    const __m128i four01 = _mm_or_si128(_mm_slli_epi16(b1, 8), _mm_set1_epi16(TSS_LEAD));
    const __m128i first = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, four01));
    const __m128i second = _mm_or_si128(b2, _mm_slli_epi16(b3, 8));
    alignas(16) uint32_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(words), _mm_unpacklo_epi16(first, second));
    _mm_store_si128(reinterpret_cast<__m128i *>(words + 4), _mm_unpackhi_epi16(first, second));
    if (k == 8) [[likely]] {
        // In order, so that each form overwrites the surplus of an ASCII unit's store before it.
        const uint64_t at = kFormOffsets[narrow];
#pragma GCC unroll 8
        for (uint32_t j = 0; j < 8; ++j) std::memcpy(out + ((at >> (8 * j)) & 0xFF), &words[j], 4);
        out += (at >> 56) + 4 - 3 * (narrow >> 7);
    } else {
        for (uint32_t j = 0; j < k; ++j) {
            std::memcpy(out, &words[j], 4);
            out += 4 - 3 * ((narrow >> j) & 1);
        }
    }
    return k;
}

// Code-set mode, eight units at `p` (see load8_units): how many of them, from the first, have a
// plain form (ASCII as in UTF-T mode; any other unit that is not special and has a form in
// `forms`); their forms go to `out`, which moves past them (one byte or four). Units from
// `own_from` to 0xFF are their own bytes (see own_byte_start). Up to 32 bytes are written from
// `out` whatever the count.
template <bool kBytes, bool kHighFirst, typename SrcUnit>
[[gnu::always_inline]] inline uint32_t take8_code_set(const SrcUnit *p, bool stop,
                                                      uint32_t own_from, const uint32_t *forms,
                                                      tssmbs *&out) {
    const __m128i v = load8_units<kBytes, kHighFirst>(p);
    const __m128i zero = _mm_setzero_si128();
    const __m128i byte_wide =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))), zero);
    const __m128i own =
        _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x80)),
                     _mm_cmpgt_epi16(v, _mm_set1_epi16(static_cast<short>(own_from - 1))));
    const uint32_t k =
        lanes_before(static_cast<uint32_t>(_mm_movemask_epi8(unplain_lanes(v, stop))));
    if (_mm_movemask_epi8(_mm_and_si128(byte_wide, own)) == 0xFFFF) {  // all their own bytes
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
        out += k;
        return k;
    }
    alignas(16) uint16_t units[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(units), v);
    // Without branches on what the units are: ASCII and other units mix at random in most text.
    auto put = [&](uint32_t u) {
        const uint32_t word = forms[u];  // an ASCII unit's is its own byte
        std::memcpy(out, &word, 4);      // the next form overwrites a single byte's surplus
        out += tss_stored_form_length(word);
        return word != 0 || u == 0;  // else substituted: the encoder's
    };
    if (k == 8) [[likely]] {
#pragma GCC unroll 8
        for (uint32_t j = 0; j < 8; ++j) {
            tssmbs *const before = out;
            if (!put(units[j])) [[unlikely]] {
                out = before;
                return j;
            }
        }
        return 8;
    }
    for (uint32_t j = 0; j < k; ++j) {
        tssmbs *const before = out;
        if (!put(units[j])) {
            out = before;
            return j;
        }
    }
    return k;
}

// Whether 16 bytes from `p` may be loaded when the caller knows the source holds them unless a
// NUL ends it first under `stop` (see may_load8).
inline bool may_load16(const void *p, bool stop) {
    if (!stop) return true;
#ifdef ZDB_SANITIZED
    (void)p;
    return false;
#else
    return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
#endif
}
#else
constexpr bool kWideBlocks = false;
inline uint32_t own_byte_start(const uint32_t *) {
    return 0x100;
}
template <bool kBytes, bool kHighFirst, typename SrcUnit>
inline uint32_t take8_utf_t(const SrcUnit *, bool, tssmbs *&) {
    return 0;
}
template <bool kBytes, bool kHighFirst, typename SrcUnit>
inline uint32_t take8_code_set(const SrcUnit *, bool, uint32_t, const uint32_t *, tssmbs *&) {
    return 0;
}
inline bool may_load16(const void *, bool) {
    return false;
}
#endif

// What one UTF-16 unit writes into TSS when it has a plain form: the bytes as a word to store
// (see memory_word) and their count; false for a unit that needs the encoder (see
// utf16_to_tss_run).
template <bool kUtfT>
[[gnu::always_inline]] inline bool plain_tss(uint32_t u, bool stop, const uint32_t *forms,
                                             uint32_t &word, uint32_t &length) {
    const bool ascii = u < 0x80;
    bool plain;
    uint32_t group, n;
    if constexpr (kUtfT) {
        group = unicode_tss_word(u);
        n = 4;
        plain = !special_unit(u);
    } else {
        group = forms[u];
        n = tss_stored_form_length(group);
        plain = group != 0 && !special_unit(u);
    }
    word = ascii ? memory_word(u, 0, 0, 0) : group;
    length = ascii ? 1 : n;
    return ascii ? u != 0x7F && (u != 0 || !stop) : plain;
}

// The bulk step of UTF-16 into TSS, over units in machine order (`kBytes` false) or units as byte
// pairs (high byte first when `high_first`): takes ASCII and the units that have a plain TSS form
// (the Unicode TSS character in UTF-T mode, the form in `forms` in code-set mode), and stops
// before anything else (a NUL stop, U+007F, a surrogate, the special units, a substitution, a
// unit cut short, the end of the source or of the budget). Blank trimming is left to the
// decoder. Answers whether it took anything.
//
// While the room holds four bytes a unit, units are written in chunks into a scratch area, eight
// at a time where the source may be read that far (four ASCII units at a time otherwise), each
// form with a four-byte store (the next store overwrites the surplus); each chunk is then copied
// into the target, so the target receives exactly its bytes.
template <bool kBytes, bool kHighFirst, bool kUtfT, typename Ctx>
bool utf16_to_tss_run(Ctx &c, const uint32_t *forms) {
    if (c.writer.trim_blanks) return false;
    constexpr uint32_t kStep = kBytes ? 2 : 1;  // source units of one UTF-16 unit
    constexpr uint32_t kChunk = 256;            // UTF-16 units of one scratch chunk
    const auto *const start = c.position;
    const auto *p = start;
    uint32_t units = c.units_left, budget = c.char_budget;
    const bool stop = c.stop_at_nul;
    // Where the high bytes of four units sit in eight bytes, bit 7 and bit 0 of the low bytes.
    constexpr uint64_t high = kHighFirst ? 0x00FF00FF00FF00FFull : 0xFF00FF00FF00FF00ull;
    constexpr uint64_t low_top = ~high & 0x8080808080808080ull;
    constexpr uint64_t low_one = ~high & 0x0101010101010101ull;
    RunWriter<tssmbs> w(c.writer);
    bool stopped = false;
    // Units of the Latin-1 upper half that are their own bytes, for long sources (see
    // own_byte_start).
    uint32_t own_from = 0x100;
    if constexpr (!kUtfT) own_from = units >= 64 * kStep ? own_byte_start(forms) : 0x100;
    while (!stopped && units >= kStep && budget != 0) {
        uint32_t n = units / kStep;
        if (n > budget) n = budget;
        if (n > w.room / 4) n = w.room / 4;
        if (n > kChunk) n = kChunk;
        if (n < 8) {  // little room or source left: one unit, written exactly
            uint32_t word, length;
            if (!plain_tss<kUtfT>(unit_at<kBytes>(p, kHighFirst), stop, forms, word, length)) break;
            tssmbs group[4];
            std::memcpy(group, &word, 4);
            if (length == 1)
                w.put(group[0]);
            else
                w.put_group(group, 4);
            p += kStep;
            units -= kStep;
            --budget;
            continue;
        }
        tssmbs scratch[4 * kChunk + 8];
        tssmbs *out = scratch;
        uint32_t i = 0;
        while (i < n) {
            if (kWideBlocks && i + 8 <= n && may_load16(p, stop)) {
                // Eight units at a time while they have plain forms; the unit that ends the
                // block is taken one by one below.
                const uint32_t k =
                    kUtfT ? take8_utf_t<kBytes, kHighFirst>(p, stop, out)
                          : take8_code_set<kBytes, kHighFirst>(p, stop, own_from, forms, out);
                if (k == 8) [[likely]] {
                    // A constant step: the next load need not wait for this block's count.
                    p += 8 * kStep;
                    i += 8;
                    continue;
                }
                p += k * kStep;
                i += k;
            } else if (unit_at<kBytes>(p, kHighFirst) < 0x80 && i + 4 <= n &&
                       may_load8(p, 8, stop)) {
                // A run of ASCII units (of none, up to four) and the unit after it, in the same
                // steps whatever the run. The low bit of `bad` falls in the first unit that is not
                // ASCII, U+007F or a NUL stop: adding 1 sets bit 7 of 0x7F, adding 0x7F leaves it
                // clear only for 0; a carry out of a unit only reaches the units after it.
                const uint64_t v = load8(p);
                const uint64_t bad =
                    (v & (high | low_top)) |
                    (((v + low_one) | (stop ? ~(v + 0x7F * low_one) : 0)) & low_top);
                const uint32_t k = bad == 0 ? 4 : static_cast<uint32_t>(__builtin_ctzll(bad)) / 16;
                uint64_t lows = kHighFirst ? (v & ~high) >> 8 : v & ~high;
                lows = (lows | lows >> 8) & 0x0000FFFF0000FFFFull;
                lows = (lows | lows >> 16) & 0xFFFFFFFFull;
                const uint32_t four = static_cast<uint32_t>(lows);
                std::memcpy(out, &four, 4);  // the scratch takes the surplus
                out += k;
                p += k * kStep;
                i += k;
                if (k == 4 || i >= n) continue;
            }
            uint32_t word, length;
            if (!plain_tss<kUtfT>(unit_at<kBytes>(p, kHighFirst), stop, forms, word, length)) {
                stopped = true;
                break;
            }
            std::memcpy(out, &word, 4);
            out += length;
            p += kStep;
            ++i;
        }
        const uint32_t written = static_cast<uint32_t>(out - scratch);
        std::memcpy(w.cursor, scratch, written);
        w.cursor += written;
        w.room -= written;
        w.produced += written;
        units -= i * kStep;
        budget -= i;
    }
    if (p == start) return false;
    w.store(c.writer);
    c.position = p;
    c.units_left = units;
    c.char_budget = budget;
    return true;
}

// The bulk step for target T: only TSS has one.
template <typename T, bool kBytes, typename Ctx>
bool utf16_run(Ctx &c, const uint32_t *forms, bool high_first) {
    if constexpr (std::is_same_v<T, TssOfUtf16>) {
        if constexpr (kBytes) {
            if (high_first) {
                if (c.utf_t) return utf16_to_tss_run<true, true, true>(c, forms);
                if (forms != nullptr) return utf16_to_tss_run<true, true, false>(c, forms);
                return false;
            }
        }
        if (c.utf_t) return utf16_to_tss_run<kBytes, false, true>(c, forms);
        if (forms != nullptr) return utf16_to_tss_run<kBytes, false, false>(c, forms);
    }
    return false;
}

// The table of code-set-mode forms a conversion into TSS needs, or null.
template <typename T, typename Ctx>
const uint32_t *forms_of(const Ctx &c) {
    if constexpr (std::is_same_v<T, TssOfUtf16>) {
        if (g_fast_paths && !c.utf_t && c.converter != nullptr)
            return TssUnicodeFormTableOf(c.converter);
    }
    return nullptr;
}

template <typename T>
int convert_utf16(const uint16_t *source, typename T::Unit *target, TssConvertRequest *request,
                  const char *routine, bool asks_utf_t, bool needs_converter) {
    if (request == nullptr) return TSS_CONV_BAD_DATA;
    Context<uint16_t, typename T::Unit> c;
    if (needs_converter) c.converter = tss_codeset_converter();
    if (asks_utf_t) c.utf_t = utf_t_answer();
    c.routine = routine;
    c.init(source, target, *request);
    T::setup(c);
    typename T::Unit terminator[2];
    uint32_t terminator_units = T::terminator(c, terminator);
    const uint32_t *forms = forms_of<T>(c);
    const bool fast = g_fast_paths;
    return pump(
        c, *request,
        [routine](auto &ctx, uint16_t u) {
            decode_unit<T>(ctx, routine, u, [&ctx](uint16_t &v) {
                if (ctx.units_left == 0) return false;
                v = ctx.take();
                return true;
            });
        },
        [](uint32_t) {}, terminator, terminator_units,
        [fast, forms](auto &ctx) { return fast && utf16_run<T, false>(ctx, forms, false); });
}

// The odd last byte of a serialised source.
constexpr char kOddByte[] = "Premature end of data: %02X (Byte sequentialized Word)";

template <typename T>
int convert_utf16_bytes(const unsigned char *source, typename T::Unit *target,
                        TssConvertRequest *request, const char *routine, bool asks_utf_t,
                        bool needs_converter) {
    if (request == nullptr) return TSS_CONV_BAD_DATA;
    Context<unsigned char, typename T::Unit> c;
    if (needs_converter) c.converter = tss_codeset_converter();
    if (asks_utf_t) c.utf_t = utf_t_answer();
    c.routine = routine;
    c.init(source, target, *request);
    T::setup(c);
    typename T::Unit terminator[2];
    uint32_t terminator_units = T::terminator(c, terminator);
    const bool high_first = c.byte_order == 1;
    const uint32_t *forms = forms_of<T>(c);
    const bool fast = g_fast_paths;
    return pump(
        c, *request,
        [routine, high_first](auto &ctx, unsigned char first) {
            auto join = [high_first](unsigned char a, unsigned char b) {
                return static_cast<uint16_t>(high_first ? (a << 8) | b : (b << 8) | a);
            };
            if (ctx.units_left == 0) {
                report(routine, kOddByte, first);
                ctx.fail();
                return;
            }
            uint16_t u = join(first, ctx.take());
            decode_unit<T>(ctx, routine, u, [&](uint16_t &v) {
                if (ctx.units_left == 0) return false;
                unsigned char a = ctx.take();
                if (ctx.units_left == 0) {
                    report(routine, kOddByte, a);
                    return false;
                }
                v = join(a, ctx.take());
                return true;
            });
        },
        [](uint32_t) {}, terminator, terminator_units,
        [fast, forms, high_first](auto &ctx) {
            return fast && utf16_run<T, true>(ctx, forms, high_first);
        });
}

}  // namespace
}  // namespace tssconv

using namespace tssconv;

extern "C" {

int TssConvertUtf16ToTss(const uint16_t *source, tssmbs *target, TssConvertRequest *request) {
    return convert_utf16<TssOfUtf16>(source, target, request, "TssConvertUtf16ToTss", true, true);
}
int TssConvertUtf16ToUtf8(const uint16_t *source, unsigned char *target,
                          TssConvertRequest *request) {
    return convert_utf16<Utf8Target>(source, target, request, "TssConvertUtf16ToUtf8", false,
                                     false);
}
int TssConvertUtf16ToNative(const uint16_t *source, unsigned char *target,
                            TssConvertRequest *request) {
    return convert_utf16<NativeTarget>(source, target, request, "TssConvertUtf16ToNative", false,
                                       true);
}
int TssConvertUtf16BytesToTss(const unsigned char *source, tssmbs *target,
                              TssConvertRequest *request) {
    return convert_utf16_bytes<TssOfUtf16>(source, target, request, "TssConvertUtf16BytesToTss",
                                           true, true);
}
int TssConvertUtf16BytesToUtf8(const unsigned char *source, unsigned char *target,
                               TssConvertRequest *request) {
    return convert_utf16_bytes<Utf8Target>(source, target, request, "TssConvertUtf16BytesToUtf8",
                                           false, false);
}
int TssConvertUtf16BytesToNative(const unsigned char *source, unsigned char *target,
                                 TssConvertRequest *request) {
    return convert_utf16_bytes<NativeTarget>(source, target, request,
                                             "TssConvertUtf16BytesToNative", false, true);
}

}  // extern "C"
