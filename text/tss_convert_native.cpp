// Decoding text of the current code set: bytes become characters through the current converter,
// bad bytes are reported, and each character goes to the target as a Unicode value (with
// combining marks put in order on the way) or, into TSS in code-set mode, through the converter's
// TSS partner.
#include "text/tss_convert.h"

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
#include "text/tss_convert_tss.h"
#include "text/tss_converter.h"

namespace tssconv {
namespace {

// The Unicode value of a native character, kNoUnicode when it has none (the table lookups of
// the TSS index, read in place).
inline uint32_t unicode_of(const CDbcs_Converter *cv, uint16_t local) {
    const TssCodeSetTable *t = cv->table;
    if (local >= t->to_tss_count) return kNoUnicode;
    uint16_t index = t->to_tss[local];
    if (index >= tss_index_count) return kNoUnicode;
    uint16_t u = tss_index_to_unicode[index];
    return u != 0 ? u : kNoUnicode;
}

// The TSS target of a native source.
struct TssTarget {
    using Unit = tssmbs;
    using Ctx = Context<unsigned char, tssmbs>;
    static constexpr const char *kRoutine = "TssConvertNativeToTss";

    static bool unicode_route(const Ctx &c) { return c.utf_t; }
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
            c.queue.add(unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch)),
                        cclass);
            return;
        }
        uint32_t u = unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch));
        if (c.queue.active())
            c.queue.drain(u, [&c](uint32_t v) { emit(c, v); });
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
            if (c.queue.active()) {
                c.queue.drain(b, [&c](uint32_t v) { emit(c, v); });
                return;
            }
            T::put_ascii(c, b);
            c.ascii_run();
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
    const typename T::Unit terminator[1] = {0};
    return pump(
        c, *request, [](typename T::Ctx &ctx, unsigned char b) { NativeDecoder<T>::step(ctx, b); },
        [&c](uint32_t v) { NativeDecoder<T>::emit(c, v); }, terminator, 1);
}

}  // namespace
}  // namespace tssconv

extern "C" int TssConvertNativeToTss(const unsigned char *source, tssmbs *target,
                                     TssConvertRequest *request) {
    return tssconv::convert_native<tssconv::TssTarget>(source, target, request, true);
}
