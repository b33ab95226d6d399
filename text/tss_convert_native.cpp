// Decoding text of the current code set: bytes become characters through the current converter,
// bad bytes are reported, and each character goes to the target as a Unicode value (with
// combining marks put in order on the way) or, into TSS in code-set mode, through the converter's
// TSS partner.
#include "text/tss_convert.h"

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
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
    return pump(
        c, *request, [](typename T::Ctx &ctx, unsigned char b) { NativeDecoder<T>::step(ctx, b); },
        [&c](uint32_t v) { NativeDecoder<T>::emit(c, v); }, terminator, terminator_units);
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
