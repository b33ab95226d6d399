// Decoding text of the current code set: bytes become characters through the current converter,
// bad bytes are reported, and each character goes to the target as a Unicode value (with
// combining marks put in order on the way) or, into TSS in code-set mode, through the converter's
// TSS partner.
#include "text/tss_convert.h"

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

// The TSS target of a native source.
struct TssTarget {
    using Unit = tssmbs;
    using Ctx = Context<unsigned char, tssmbs>;
    static constexpr const char *kRoutine = "TssConvertNativeToTss";

    static bool unicode_route(const Ctx &c) { return c.utf_t; }
    static bool ascii_copies(const Ctx &) { return true; }
    static void setup(Ctx &) {}
    static uint32_t terminator(const Ctx &, Unit *t) {
        t[0] = 0;
        return 1;
    }
    [[gnu::always_inline]] static void put_ascii(Ctx &c, unsigned char b) { c.writer.put(b); }
    [[gnu::always_inline]] static void put_value(Ctx &c, uint32_t v) {
        put_queued_tss(c.writer, c.substituted, v);
    }
    // A character that arrives with no mark held: always the Unicode form, even for a value
    // below 0x80 (only the queue writes such values as one byte).
    static void put_unicode(Ctx &c, uint32_t v) { put_unicode_tss(c.writer, c.substituted, v); }
    static void put_local(Ctx &c, const CDbcs_Converter *cv, uint16_t local) {
        put_partner_tss(c.writer, c.substituted, cv, cv, local, 0);
    }
};

// A Unicode target of a native source: every character travels as its Unicode value.
template <typename U, const char *kName>
struct UnicodeTargetOf {
    using Unit = typename U::Unit;
    using Ctx = Context<unsigned char, Unit>;
    static constexpr const char *kRoutine = kName;

    static bool unicode_route(const Ctx &) { return true; }
    static bool ascii_copies(const Ctx &c) { return U::ascii_copies(c); }
    static void setup(Ctx &c) { U::setup(c); }
    static uint32_t terminator(const Ctx &c, Unit *t) { return U::terminator(c, t); }
    static void put_ascii(Ctx &c, unsigned char b) { U::ascii(c, b); }
    static void put_value(Ctx &c, uint32_t v) { U::queued(c, v); }
    static void put_unicode(Ctx &c, uint32_t v) { U::value(c, v); }
    static void put_local(Ctx &, const CDbcs_Converter *, uint16_t) {}
};
constexpr char kToUtf8[] = "TssConvertNativeToUtf8";
constexpr char kToUtf16[] = "TssConvertNativeToUtf16";
constexpr char kToUtf16Bytes[] = "TssConvertNativeToUtf16Bytes";

template <typename T>
struct NativeDecoder {
    using Ctx = typename T::Ctx;

    [[gnu::always_inline]] static void emit(Ctx &c, uint32_t value) { T::put_value(c, value); }

    static void bad(Ctx &c, const char *family, const TssNativeChar &ch, bool pair) {
        char detail[TSS_DETAIL_SIZE];
        if (pair)
            TssDetailNativePair(detail, sizeof detail, &ch);
        else
            TssDetailNativeByte(detail, sizeof detail, &ch);
        report(T::kRoutine, family, detail);
        c.fail();
    }

    // A character that the converter accepted, with its high bit set.
    static void hand_off(Ctx &c, const TssNativeChar &ch, bool pair) {
        const CDbcs_Converter *cv = ch.converter;
        if (!T::unicode_route(c)) {
            T::put_local(c, cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch));
            return;
        }
        if (!c.no_mark_order && (pair ? cv->IsCombiningPair(&ch) : cv->IsCombiningSingle(&ch))) {
            uint8_t cclass = pair ? cv->PairCombiningClass(&ch) : cv->SingleCombiningClass(&ch);
            c.hold_mark(unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch)),
                        cclass);
            return;
        }
        uint32_t u = unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch));
        if (c.queue != nullptr)
            queue_base(c, u, [&c](uint32_t v) { emit(c, v); });
        else
            T::put_unicode(c, u);
    }

    // One decoder step for the byte `b` the pump loop took.
    static void step(Ctx &c, unsigned char b) {
        if (b < 0x80) {
            if (b == 0 && c.stop_at_nul) {
                c.end_source();
                return;
            }
            --c.char_budget;
            if (c.queue != nullptr) {
                queue_base(c, b, [&c](uint32_t v) { emit(c, v); });
                return;
            }
            T::put_ascii(c, b);
            if (T::ascii_copies(c)) c.ascii_run();
            return;
        }
        TssNativeChar ch{b, 0, c.converter};
        const CDbcs_Converter *cv = c.converter;
        if (cv == nullptr) {  // no code set at all: nothing above 0x7F can be read
            bad(c, kIncorrectScalar, ch, false);
            return;
        }
        if (cv->IsLeadByte(&ch)) {
            if (c.units_left == 0) {
                bad(c, kPrematureEnd, ch, true);
                return;
            }
            ch.second = c.take();
            if (ch.second == 0 || !cv->IsValidPair(&ch)) {
                bad(c, kIncorrectlyTerminated, ch, true);
                return;
            }
            --c.char_budget;
            hand_off(c, ch, true);
            return;
        }
        if (!cv->IsValidSingleByte(&ch)) {
            bad(c, kIncorrectScalar, ch, false);
            return;
        }
        --c.char_budget;
        hand_off(c, ch, false);
    }
};

// Writes the value of a table entry into TSS: in UTF-T mode a Unicode value as a Unicode TSS
// character, in code-set mode a packed TSS form.
template <bool kUtfT>
[[gnu::always_inline]] inline void put_entry_tss(RunWriter<tssmbs> &w, uint32_t entry) {
    tssmbs group[4];
    if constexpr (kUtfT) {
        unicode_tss_group(entry, group);
    } else {
        if (!tss_form_is_four(entry)) {
            w.put(static_cast<tssmbs>(entry));
            return;
        }
        packed_tss_group(entry, group);
    }
    w.put_group(group, 4);
}

// The bulk step of native text into TSS: takes ASCII (eight bytes at a time where it can) and the
// characters that table `t` holds, and stops before anything else (a NUL stop, bad bytes, a
// combining mark, a substitution, the end of the source or of the budget). Blank trimming is left
// to the decoder. Answers whether it took anything.
template <bool kUtfT>
bool native_to_tss_run(Context<unsigned char, tssmbs> &c, const TssNativeTable &t) {
    if (c.writer.trim_blanks) return false;
    const unsigned char *const start = c.position;
    const unsigned char *p = start;
    uint32_t units = c.units_left, budget = c.char_budget;
    const bool stop = c.stop_at_nul;
    const uint32_t *const single = kUtfT ? t.single_unicode : t.single_tss;
    const uint32_t *const pairs = kUtfT ? t.pair_unicode : t.pair_tss;
    RunWriter<tssmbs> w(c.writer);
    while (units != 0 && budget != 0) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (w.room >= 8 && may_load8(p, units < budget ? units : budget, stop)) {
                const uint64_t v = load8(p);
                if (((v & 0x8080808080808080ull) | (stop ? zero_bytes(v) : 0)) == 0) {
                    w.copy_fitting(p, 8);
                    p += 8;
                    units -= 8;
                    budget -= 8;
                    continue;
                }
            }
            if (b == 0 && stop) break;
            w.put(b);
            ++p;
            --units;
            --budget;
            continue;
        }
        uint32_t entry;
        uint32_t length;
        const uint8_t kind = t.kind[b];
        if (kind == TSS_BYTE_SINGLE) {
            entry = single[b];
            length = 1;
        } else if (kind == TSS_BYTE_LEAD && units >= 2) {
            entry = pairs[static_cast<size_t>(t.row[b]) * 256 + p[1]];
            length = 2;
        } else {
            break;
        }
        if (entry == 0) break;
        put_entry_tss<kUtfT>(w, entry);
        p += length;
        units -= length;
        --budget;
    }
    if (p == start) return false;
    w.store(c.writer);
    c.position = p;
    c.units_left = units;
    c.char_budget = budget;
    return true;
}

// The bulk step for a code set without lead bytes: blocks of eight bytes whose every byte the
// table holds are written with four-byte stores at once (each store's surplus is overwritten by
// the next one, the last one's is put back), anything else as in native_to_tss_run.
template <bool kUtfT>
bool single_byte_to_tss_run(Context<unsigned char, tssmbs> &c, const TssNativeTable &t) {
    if (c.writer.trim_blanks) return false;
    const unsigned char *const start = c.position;
    const unsigned char *p = start;
    uint32_t units = c.units_left, budget = c.char_budget;
    const bool stop = c.stop_at_nul;
    const uint32_t *const out = t.run_out[kUtfT ? 1 : 0];
    const uint8_t *const len = t.run_len[kUtfT ? 1 : 0];
    RunWriter<tssmbs> w(c.writer);
    while (units != 0 && budget != 0) {
        if (w.room >= 8 && may_load8(p, units < budget ? units : budget, stop)) {
            const uint64_t v = load8(p);
            if (!stop || zero_bytes(v) == 0) {
                if ((v & 0x8080808080808080ull) == 0) {
                    w.copy_fitting(p, 8);
                    p += 8;
                    units -= 8;
                    budget -= 8;
                    continue;
                }
                const uint32_t l0 = len[p[0]], l1 = len[p[1]], l2 = len[p[2]], l3 = len[p[3]],
                               l4 = len[p[4]], l5 = len[p[5]], l6 = len[p[6]], l7 = len[p[7]];
                const uint32_t total = l0 + l1 + l2 + l3 + l4 + l5 + l6 + l7;
                const bool all = (l0 != 0) & (l1 != 0) & (l2 != 0) & (l3 != 0) & (l4 != 0) &
                                 (l5 != 0) & (l6 != 0) & (l7 != 0);
                if (all && w.room >= total + 4) {
                    tssmbs *o = w.cursor;
                    uint32_t saved;
                    memcpy(&saved, o + total, 4);
                    memcpy(o, &out[p[0]], 4);
                    o += l0;
                    memcpy(o, &out[p[1]], 4);
                    o += l1;
                    memcpy(o, &out[p[2]], 4);
                    o += l2;
                    memcpy(o, &out[p[3]], 4);
                    o += l3;
                    memcpy(o, &out[p[4]], 4);
                    o += l4;
                    memcpy(o, &out[p[5]], 4);
                    o += l5;
                    memcpy(o, &out[p[6]], 4);
                    o += l6;
                    memcpy(o, &out[p[7]], 4);
                    memcpy(w.cursor + total, &saved, 4);
                    w.cursor += total;
                    w.room -= total;
                    w.produced += total;
                    p += 8;
                    units -= 8;
                    budget -= 8;
                    continue;
                }
            }
        }
        // One character.
        const unsigned char b = *p;
        if (b == 0 && stop) break;
        const uint32_t l = len[b];
        if (l == 1) {
            w.put(static_cast<tssmbs>(out[b] & 0xFF));
        } else if (l == 4) {
            tssmbs group[4];
            memcpy(group, &out[b], 4);
            w.put_group(group, 4);
        } else {
            break;
        }
        ++p;
        --units;
        --budget;
    }
    if (p == start) return false;
    w.store(c.writer);
    c.position = p;
    c.units_left = units;
    c.char_budget = budget;
    return true;
}

// The driver of a conversion from the native form into target form T.
template <typename T>
int convert_native(const unsigned char *source, typename T::Unit *target,
                   TssConvertRequest *request, bool asks_utf_t) {
    if (request == nullptr) return TSS_CONV_BAD_DATA;
    typename T::Ctx c;
    c.converter = tss_codeset_converter();
    if (asks_utf_t) c.utf_t = utf_t_answer();
    c.routine = T::kRoutine;
    c.init(source, target, *request);
    T::setup(c);
    typename T::Unit terminator[2];
    uint32_t terminator_units = T::terminator(c, terminator);
    auto decode = [](typename T::Ctx &ctx, unsigned char b) { NativeDecoder<T>::step(ctx, b); };
    auto emit = [&c](uint32_t v) { NativeDecoder<T>::emit(c, v); };
    if constexpr (std::is_same_v<T, TssTarget>) {
        const TssNativeTable *t =
            g_fast_paths && c.converter != nullptr ? TssNativeTableOf(c.converter) : nullptr;
        if (t != nullptr && !t->has_leads) {
            if (c.utf_t)
                return pump(
                    c, *request, decode, emit, terminator, terminator_units,
                    [t](typename T::Ctx &ctx) { return single_byte_to_tss_run<true>(ctx, *t); });
            return pump(
                c, *request, decode, emit, terminator, terminator_units,
                [t](typename T::Ctx &ctx) { return single_byte_to_tss_run<false>(ctx, *t); });
        }
        if (t != nullptr) {
            if (c.utf_t)
                return pump(c, *request, decode, emit, terminator, terminator_units,
                            [t](typename T::Ctx &ctx) { return native_to_tss_run<true>(ctx, *t); });
            return pump(c, *request, decode, emit, terminator, terminator_units,
                        [t](typename T::Ctx &ctx) { return native_to_tss_run<false>(ctx, *t); });
        }
    }
    return pump(c, *request, decode, emit, terminator, terminator_units);
}

}  // namespace
}  // namespace tssconv

extern "C" int TssConvertNativeToTss(const unsigned char *source, tssmbs *target,
                                     TssConvertRequest *request) {
    return tssconv::convert_native<tssconv::TssTarget>(source, target, request, true);
}

extern "C" int TssConvertNativeToUtf8(const unsigned char *source, unsigned char *target,
                                      TssConvertRequest *request) {
    using T = tssconv::UnicodeTargetOf<tssconv::Utf8Target, tssconv::kToUtf8>;
    return tssconv::convert_native<T>(source, target, request, false);
}

extern "C" int TssConvertNativeToUtf16(const unsigned char *source, uint16_t *target,
                                       TssConvertRequest *request) {
    using T = tssconv::UnicodeTargetOf<tssconv::Utf16Target, tssconv::kToUtf16>;
    return tssconv::convert_native<T>(source, target, request, false);
}

extern "C" int TssConvertNativeToUtf16Bytes(const unsigned char *source, unsigned char *target,
                                            TssConvertRequest *request) {
    using T = tssconv::UnicodeTargetOf<tssconv::Utf16BytesTarget, tssconv::kToUtf16Bytes>;
    return tssconv::convert_native<T>(source, target, request, false);
}
