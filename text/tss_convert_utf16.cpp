// Decoding UTF-16: units in machine order, or units serialised as byte pairs in the request's
// byte order. Surrogate pairs are joined; a lone or misplaced surrogate and a source that ends
// inside a unit or a pair are reported. UTF-16 text keeps its own order: there is no mark queue.
#include "text/tss_convert.h"

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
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
    return pump(
        c, *request,
        [routine](auto &ctx, uint16_t u) {
            decode_unit<T>(ctx, routine, u, [&ctx](uint16_t &v) {
                if (ctx.units_left == 0) return false;
                v = ctx.take();
                return true;
            });
        },
        [](uint32_t) {}, terminator, terminator_units);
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
        [](uint32_t) {}, terminator, terminator_units);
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
