// Decoding TSS text: the bytes are split into characters, four-byte characters are checked and
// decoded, and each character goes to the target as a native code of the current code set or as
// a Unicode value (combining marks put in canonical order on the way). The same decoder runs in
// the whole-string conversions and in the pull readers TssUtf16Reader and TssUtf32Reader.
#include "text/tss_convert.h"

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
#include "text/tss_convert_targets.h"
#include "text/tss_converter.h"
#include "text/tss_index.h"

namespace tssconv {
namespace {

// The Unicode values of the line-drawing bytes 0x80..0x8A.
constexpr uint16_t kLineDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                       0x251C, 0x2534, 0x2500, 0x2502, 0x253C};

template <typename Ctx>
void hold(Ctx &c, uint32_t value, uint8_t cclass) {
    if (c.queue == nullptr) c.queue = TssMarkQueueCreate();
    TssMarkQueueAdd(c.queue, value, cclass);
}

// The decoder step for a TSS source. T is the target: T::kNative selects the native route
// (codes of the conversion's converter), else T takes Unicode values (ascii/value/queued).
template <typename T>
struct TssDecoder {
    template <typename Ctx>
    static void emit(Ctx &c, uint32_t v) {
        T::queued(c, v);
    }

    template <typename Ctx>
    static void deliver(Ctx &c, uint32_t u) {
        if (c.queue != nullptr)
            queue_base(c, u, [&c](uint32_t v) { emit(c, v); });
        else
            T::value(c, u);
    }

    // A character read through converter ch.converter (a single byte when ch.second is 0).
    template <typename Ctx>
    static void from_converter(Ctx &c, const TssNativeChar &ch) {
        if constexpr (T::kNative) {
            put_native_code(c, TssEncodeCharToNative(c.converter, &ch));
        } else {
            const CDbcs_Converter *cv = ch.converter;
            const bool pair = ch.second != 0;
            if (!c.no_mark_order &&
                (pair ? cv->IsCombiningPair(&ch) : cv->IsCombiningSingle(&ch))) {
                uint8_t cclass = pair ? cv->PairCombiningClass(&ch) : cv->SingleCombiningClass(&ch);
                hold(c, unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch)),
                     cclass);
                return;
            }
            deliver(c, unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch)));
        }
    }

    // A Unicode value of the TSS text itself (line drawing, private use, Unicode TSS character).
    template <typename Ctx>
    static void from_unicode(Ctx &c, uint32_t u) {
        if constexpr (T::kNative)
            put_native_code(c, TssEncodeTssIndexToNative(c.converter, index_of_unicode(u)));
        else
            deliver(c, u);
    }

    template <typename Ctx>
    static void malformed(Ctx &c, const char *family, const tssmbs *bytes, int count) {
        char detail[24];
        TssDetailTss(detail, sizeof detail, bytes, count);
        report(T::kRoutine, family, detail);
        c.fail();
    }

    template <typename Ctx>
    static void step(Ctx &c, tssmbs b) {
        if (b < 0x80) [[likely]] {
            if (b == 0 && c.stop_at_nul) {
                c.end_source();
                return;
            }
            --c.char_budget;
            if constexpr (T::kNative) {
                c.writer.put(b);
                c.ascii_run();
            } else {
                if (c.queue != nullptr) {
                    queue_base(c, b, [&c](uint32_t v) { emit(c, v); });
                    return;
                }
                T::ascii(c, b);
                if constexpr (T::kPipeline) {
                    if (T::ascii_copies(c)) c.ascii_run();
                }
            }
            return;
        }
        if (b <= 0x9A) {
            --c.char_budget;
            from_unicode(c, b <= 0x8A ? kLineDrawing[b - 0x80] : 0xF8E0u + (b - 0x8B));
            return;
        }
        if (b != TSS_LEAD) {
            --c.char_budget;
            const CDbcs_Converter *current;
            if constexpr (T::kNative)
                current = c.converter;
            else
                current = tss_codeset_converter();
            const CTss_Converter *partner = *current->SingleByteTssPartner();
            from_converter(c, TssNativeChar{b, 0, partner->native});
            return;
        }
        tssmbs s[4] = {TSS_LEAD, 0, 0, 0};
        for (int i = 1; i < 4; ++i) {
            if (c.units_left == 0) {
                malformed(c, kPrematureEnd, s, i + 1);
                return;
            }
            s[i] = c.take();
            if (s[i] == 0) {
                malformed(c, kIncorrectlyTerminated, s, i + 1);
                return;
            }
        }
        --c.char_budget;
        const tssmbs b1 = s[1];
        if (b1 < 0xBC) {
            const CTss_Converter *partner = TssSelectCharset(s);
            from_converter(c, TssNativeChar{s[2], s[3], partner->native});
        } else if (b1 <= 0xBF) {
            uint32_t u = (static_cast<uint32_t>(b1 & 0x03) << 14) |
                         (static_cast<uint32_t>(s[2] & 0x7F) << 7) | (s[3] & 0x7Fu);
            // U+0000 and the surrogate values here are no Unicode characters.
            from_unicode(c, u != 0 && (u < 0xD800 || u > 0xDFFF) ? u : kNoUnicode);
        } else {
            from_unicode(c, 0x10000 + (static_cast<uint32_t>(b1 - 0xC0) << 14) +
                                (static_cast<uint32_t>(s[2] & 0x7F) << 7) + (s[3] & 0x7Fu));
        }
    }
};

// The targets of the whole-string conversions.
template <typename U, const char *kName>
struct PipelineTarget : U {
    static constexpr bool kNative = false;
    static constexpr bool kPipeline = true;
    static constexpr const char *kRoutine = kName;
};
struct NativeOfTss {
    using Unit = unsigned char;
    static constexpr bool kNative = true;
    static constexpr bool kPipeline = true;
    static constexpr const char *kRoutine = "TssConvertTssToNative";
    template <typename Ctx>
    static void setup(Ctx &) {}
    template <typename Ctx>
    static uint32_t terminator(const Ctx &, Unit *t) {
        t[0] = 0;
        return 1;
    }
    template <typename Ctx>
    static void queued(Ctx &, uint32_t) {}  // the native route holds no marks
};

constexpr char kToUtf8[] = "TssConvertTssToUtf8";
constexpr char kToUtf16[] = "TssConvertTssToUtf16";
constexpr char kToUtf16Bytes[] = "TssConvertTssToUtf16Bytes";

template <typename T>
int convert_tss(const tssmbs *source, typename T::Unit *target, TssConvertRequest *request) {
    if (request == nullptr) return TSS_CONV_BAD_DATA;
    Context<tssmbs, typename T::Unit> c;
    if constexpr (T::kNative) c.converter = tss_codeset_converter();
    c.routine = T::kRoutine;
    c.init(source, target, *request);
    T::setup(c);
    typename T::Unit terminator[2];
    uint32_t terminator_units = T::terminator(c, terminator);
    return pump(
        c, *request, [](auto &ctx, tssmbs b) { TssDecoder<T>::step(ctx, b); },
        [&c](uint32_t v) { TssDecoder<T>::emit(c, v); }, terminator, terminator_units);
}

// The reader's target: values go into its output slot.
template <const char *kName>
struct ReaderTarget {
    static constexpr bool kNative = false;
    static constexpr bool kPipeline = false;
    static constexpr const char *kRoutine = kName;
    template <typename R>
    static void ascii(R &r, uint32_t a) {
        r.put(a);
    }
    template <typename R>
    static void value(R &r, uint32_t v) {
        if (v >= kNoUnicode) {
            v = TSS_REPLACEMENT_CHARACTER;
            r.substituted = true;
        }
        r.put(v);
    }
    template <typename R>
    static void queued(R &r, uint32_t v) {
        value(r, v);
    }
};
constexpr char kReader32[] = "TssConvertTssToUtf32";

template <typename Value>
struct ReaderTargetOf;
template <>
struct ReaderTargetOf<uint16_t> {
    using type = ReaderTarget<kToUtf16>;
};
template <>
struct ReaderTargetOf<uint32_t> {
    using type = ReaderTarget<kReader32>;
};

}  // namespace
}  // namespace tssconv

extern "C" {

int TssConvertTssToUtf8(const tssmbs *source, unsigned char *target, TssConvertRequest *request) {
    return tssconv::convert_tss<tssconv::PipelineTarget<tssconv::Utf8Target, tssconv::kToUtf8>>(
        source, target, request);
}

int TssConvertTssToUtf16(const tssmbs *source, uint16_t *target, TssConvertRequest *request) {
    return tssconv::convert_tss<tssconv::PipelineTarget<tssconv::Utf16Target, tssconv::kToUtf16>>(
        source, target, request);
}

int TssConvertTssToUtf16Bytes(const tssmbs *source, unsigned char *target,
                              TssConvertRequest *request) {
    return tssconv::convert_tss<
        tssconv::PipelineTarget<tssconv::Utf16BytesTarget, tssconv::kToUtf16Bytes>>(source, target,
                                                                                    request);
}

int TssConvertTssToNative(const tssmbs *source, unsigned char *target, TssConvertRequest *request) {
    return tssconv::convert_tss<tssconv::NativeOfTss>(source, target, request);
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The pull readers.

template <typename Value, bool kPairs>
TssUnitReader<Value, kPairs>::TssUnitReader(const TssUnitReader &other) : TssUnitReader() {
    *this = other;
}

template <typename Value, bool kPairs>
TssUnitReader<Value, kPairs> &TssUnitReader<Value, kPairs>::operator=(const TssUnitReader &other) {
    if (this == &other) return *this;
    TssMarkQueue *copy = TssMarkQueueCopy(other.queue);
    TssMarkQueueRelease(&queue);
    position = other.position;
    units_left = other.units_left;
    char_budget = other.char_budget;
    stop_at_nul = other.stop_at_nul;
    no_mark_order = other.no_mark_order;
    ended = other.ended;
    queue = copy;
    unit1 = other.unit1;
    unit2 = other.unit2;
    pending_blanks = other.pending_blanks;
    state = other.state;
    has_unit = other.has_unit;
    withheld_blanks = other.withheld_blanks;
    room = other.room;
    produced = other.produced;
    done = other.done;
    no_terminator = other.no_terminator;
    trim_blanks = other.trim_blanks;
    pad_blanks = other.pad_blanks;
    error = other.error;
    substituted = other.substituted;
    start_length = other.start_length;
    start_char_limit = other.start_char_limit;
    start_target_size = other.start_target_size;
    return *this;
}

template <typename Value, bool kPairs>
TssUnitReader<Value, kPairs>::~TssUnitReader() {
    TssMarkQueueRelease(&queue);
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::Init(const TssConvertRequest *request, const tssmbs *s) {
    static const TssConvertRequest kNothing{0, 0, 0, TSS_CONV_NO_TERMINATOR, 0, 0, 0};
    if (request == nullptr) request = &kNothing;  // reads and hands out nothing
    start_length = request->source_length;
    start_char_limit = request->char_limit;
    start_target_size = request->target_size;
    const int32_t flags = request->flags;
    stop_at_nul = (flags & TSS_CONV_STOP_AT_NUL) != 0;
    no_terminator = (flags & TSS_CONV_NO_TERMINATOR) != 0;
    trim_blanks = (flags & TSS_CONV_TRIM_BLANKS) != 0;
    pad_blanks = (flags & TSS_CONV_PAD_BLANKS) != 0;
    no_mark_order = (flags & TSS_CONV_NO_MARK_ORDER) != 0;
    position = s;
    units_left = static_cast<uint32_t>(start_length);
    Rewind();
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::Rewind() {
    position -= static_cast<uint32_t>(start_length) - units_left;
    units_left = static_cast<uint32_t>(start_length);
    char_budget = static_cast<uint32_t>(start_char_limit);
    room = start_target_size;
    produced = withheld_blanks = pending_blanks = 0;
    state = 0;
    unit1 = 0;
    unit2 = 0;
    has_unit = done = error = substituted = ended = false;
    TssMarkQueueRelease(&queue);
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::make_pending(Value unit) {
    if (state == 1) ++pending_blanks;  // only a flushed blank can be pending here
    unit1 = unit;
    state = 1;
    has_unit = true;
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::flush_withheld() {
    for (; withheld_blanks > 0; --withheld_blanks) {
        ++produced;
        if (room > 0) {
            --room;
            make_pending(0x20);
        }
    }
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::put(uint32_t value) {
    if (value == 0x20 && trim_blanks) {
        ++withheld_blanks;
        return;
    }
    if (withheld_blanks != 0) flush_withheld();
    if (kPairs && value > 0xFFFF) {
        produced += 2;
        if (room < 2) {
            room = 0;
            return;
        }
        room -= 2;
        if (state == 1) ++pending_blanks;
        unit1 = static_cast<Value>(0xD800 | ((value - 0x10000) >> 10));
        unit2 = static_cast<uint16_t>(0xDC00 | (value & 0x3FF));
        state = 2;
        has_unit = true;
        return;
    }
    ++produced;
    if (room == 0) return;
    --room;
    make_pending(static_cast<Value>(value));
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::finish_step() {
    done = true;
    if (pad_blanks) {
        pending_blanks += room;
        room = 0;
        if (pending_blanks > 0) has_unit = true;
    } else if (!no_terminator && room >= 1) {
        --room;
        make_pending(0);
    }
}

template <typename Value, bool kPairs>
void TssUnitReader<Value, kPairs>::Fill() {
    using T = typename tssconv::ReaderTargetOf<Value>::type;
    using D = tssconv::TssDecoder<T>;
    auto emit = [this](uint32_t v) { D::emit(*this, v); };
    while (!has_unit && !done) {
        if (queue != nullptr && queue->draining)
            tssconv::emit_queued_value(*this, emit);
        else if (!ended && char_budget != 0 && units_left != 0)
            D::step(*this, take());
        else if (queue != nullptr)
            tssconv::emit_queued_value(*this, emit);
        else
            finish_step();
    }
}

template <typename Value, bool kPairs>
bool TssUnitReader<Value, kPairs>::HasUnit() {
    Fill();
    return has_unit;
}

template <typename Value, bool kPairs>
Value TssUnitReader<Value, kPairs>::Peek() {
    Fill();
    if (pending_blanks > 0) return 0x20;
    if (state == 1 || state == 2) return unit1;
    if (state == 3) return unit2;
    return static_cast<Value>(-1);
}

template <typename Value, bool kPairs>
Value TssUnitReader<Value, kPairs>::Take() {
    if (pending_blanks > 0) {
        if (--pending_blanks == 0 && state == 0) has_unit = false;
        return 0x20;
    }
    switch (state) {
        case 1:
            state = 0;
            has_unit = false;
            return unit1;
        case 2:
            state = 3;
            return unit1;
        case 3:
            state = 0;
            has_unit = false;
            return unit2;
        default:
            return static_cast<Value>(-1);
    }
}

template <typename Value, bool kPairs>
bool TssUnitReader<Value, kPairs>::Skip() {
    Take();
    Fill();
    return has_unit;
}

template <typename Value, bool kPairs>
int TssUnitReader<Value, kPairs>::Finish(TssConvertRequest *request) {
    TssMarkQueueRelease(&queue);
    if (request == nullptr) {
        // Only the result: the same code as with the request given to Init.
        if (error) return TSS_CONV_BAD_DATA;
        if (start_target_size < produced || produced > INT32_MAX) return TSS_CONV_TOO_SMALL;
        if (substituted) return TSS_CONV_SUBSTITUTED;
        return static_cast<int>(produced);
    }
    request->source_used =
        static_cast<int32_t>(static_cast<uint32_t>(request->source_length) - units_left);
    request->chars_done = static_cast<int32_t>(static_cast<uint32_t>(request->char_limit) -
                                               char_budget - withheld_blanks);
    request->target_used = produced;
    if (error) return TSS_CONV_BAD_DATA;
    if (request->target_size < produced || produced > INT32_MAX) return TSS_CONV_TOO_SMALL;
    if (substituted) return TSS_CONV_SUBSTITUTED;
    return static_cast<int>(produced);
}

template struct TssUnitReader<uint16_t, true>;
template struct TssUnitReader<uint32_t, false>;
