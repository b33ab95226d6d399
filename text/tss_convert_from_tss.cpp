// Decoding TSS text: the bytes are split into characters, four-byte characters are checked and
// decoded, and each character goes to the target as a native code of the current code set or as
// a Unicode value (combining marks put in canonical order on the way). The same decoder runs in
// the whole-string conversions and in the pull readers TssUtf16Reader and TssUtf32Reader.
#include "text/tss_convert.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
#include "text/tss_convert_tables.h"
#include "text/tss_convert_targets.h"
#include "text/tss_convert_tss.h"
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

// --- The bulk step of the whole-string conversions ---

// The target forms that have a bulk step.
enum class RunTarget { kUtf8, kUtf16, kNative };

// The tables a bulk step reads, found once per conversion (the current converter cannot change
// while it runs), and the table of the partner met last.
template <RunTarget kTarget>
struct TssRunTables {
    const CDbcs_Converter *current = nullptr;
    const CDbcs_Converter *single_reader = nullptr;  // reads the single bytes 0x9C..0xFF
    const TssFormTable *single = nullptr;            // Unicode targets
    const TssFormCodeTable *single_code = nullptr;   // the native target
    const uint16_t *unicode_code = nullptr;          // the native target
    // The pair tables of the owners of the last two kinds of four-byte form met, by key.
    struct Owner {
        uint32_t key = 0xFFFFFFFF;
        const void *pairs = nullptr;
    };
    Owner owners[2];
    int older = 0;  // the entry the next owner replaces

    bool init() {
        current = tss_codeset_converter();
        single_reader = (*current->SingleByteTssPartner())->native;
        if constexpr (kTarget == RunTarget::kNative) {
            single_code = TssFormCodeTableOf(current, single_reader);
            unicode_code = TssUnicodeCodeTableOf(current);
            return single_code != nullptr && unicode_code != nullptr;
        } else {
            single = TssFormTableOf(single_reader);
            return single != nullptr;
        }
    }
    // The pair table (of native codes or Unicode values) of the converter that reads four-byte
    // form `s`; null when the store of tables is full. The owner follows from byte 1, and byte 2
    // for 0x23 and 0x9C.
    const void *pairs_of(const tssmbs *s) {
        const uint32_t b1 = s[1];
        const uint32_t key = b1 == 0x23 || b1 == 0x9C ? b1 | uint32_t{s[2]} << 8 : b1;
        const void *pairs = owners[0].key == key   ? owners[0].pairs
                            : owners[1].key == key ? owners[1].pairs
                                                   : nullptr;
        return pairs != nullptr ? pairs : learn(s, key);
    }
    // Finds the pair table of the owner of `s` and keeps it in place of the older one.
    const void *learn(const tssmbs *s, uint32_t key) {
        const CDbcs_Converter *reader = TssSelectCharset(s)->native;
        const void *pairs;
        if constexpr (kTarget == RunTarget::kNative) {
            const TssFormCodeTable *t = TssFormCodeTableOf(current, reader);
            if (t == nullptr) return nullptr;
            pairs = t->pair_code;
        } else {
            const TssFormTable *t = TssFormTableOf(reader);
            if (t == nullptr) return nullptr;
            pairs = t->pair_unicode;
        }
        owners[older] = Owner{key, pairs};
        older ^= 1;
        return pairs;
    }
};

// The value a Unicode TSS character 0x9B b1 b2 b3 (b1 0xBC and above) carries, as the decoder
// reads it; kNoUnicode for U+0000 and the surrogate values.
inline uint32_t unicode_tss_value(const tssmbs *s) {
    const uint32_t low = (static_cast<uint32_t>(s[2] & 0x7F) << 7) | (s[3] & 0x7Fu);
    if (s[1] >= 0xC0) return 0x10000 + (static_cast<uint32_t>(s[1] - 0xC0) << 14) + low;
    const uint32_t u = (static_cast<uint32_t>(s[1] & 0x03) << 14) | low;
    return u != 0 && (u < 0xD800 || u > 0xDFFF) ? u : kNoUnicode;
}

// What one Unicode value writes: the units as a 32-bit word to store and their count.
template <RunTarget kTarget>
[[gnu::always_inline]] inline void encode_value(uint32_t v, uint32_t &word, uint32_t &length) {
    if constexpr (kTarget == RunTarget::kUtf8) {
        if (v < 0x80) {
            word = memory_word(v, 0, 0, 0);
            length = 1;
        } else if (v < 0x800) {
            word = memory_word(0xC0 | (v >> 6), 0x80 | (v & 0x3F), 0, 0);
            length = 2;
        } else if (v <= 0xFFFF) {
            word = memory_word(0xE0 | (v >> 12), 0x80 | ((v >> 6) & 0x3F), 0x80 | (v & 0x3F), 0);
            length = 3;
        } else {
            word = memory_word(0xF0 | ((v >> 18) & 7), 0x80 | ((v >> 12) & 0x3F),
                               0x80 | ((v >> 6) & 0x3F), 0x80 | (v & 0x3F));
            length = 4;
        }
    } else {
        uint16_t units[2] = {static_cast<uint16_t>(v), 0};
        length = 1;
        if (v > 0xFFFF) {
            units[0] = static_cast<uint16_t>(0xD800 | (((v - 0x10000) >> 10) & 0x3FF));
            units[1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
            length = 2;
        }
        std::memcpy(&word, units, 4);
    }
}

// What one native code (above 1) writes: one byte, or two bytes high first.
[[gnu::always_inline]] inline void encode_code(uint32_t code, uint32_t &word, uint32_t &length) {
    const bool two = code > 0xFF;
    word = two ? memory_word(code >> 8, code & 0xFF, 0, 0) : memory_word(code, 0, 0, 0);
    length = two ? 2 : 1;
}

// One character at `p` that is not ASCII, when the tables take it: the source bytes it takes (1 or
// 4), else 0 (the decoder's route: line-drawing and private-use bytes, four bytes cut short or
// with a zero byte, substitutions, combining marks, characters without Unicode value).
template <RunTarget kTarget>
[[gnu::always_inline]] inline uint32_t plain_char(const tssmbs *p, uint32_t units, bool stop,
                                                  TssRunTables<kTarget> &t, uint32_t &word,
                                                  uint32_t &length) {
    const tssmbs b = p[0];
    if (b < 0x9B) return 0;
    if (b != TSS_LEAD) {
        if constexpr (kTarget == RunTarget::kNative) {
            const uint32_t code = t.single_code->single_code[b];
            if (code == 0) return 0;
            encode_code(code, word, length);
        } else {
            const uint32_t v = t.single->single_unicode[b];
            if (v == 0) return 0;
            encode_value<kTarget>(v, word, length);
        }
        return 1;
    }
    if (units < 4) return 0;
    tssmbs q[4];  // the four bytes; one load where no NUL may end the source before them
    if (!stop || may_load4(p)) {
        std::memcpy(q, p, 4);
        if (((q[1] == 0) | (q[2] == 0) | (q[3] == 0)) != 0) return 0;
    } else {
        if (p[1] == 0 || p[2] == 0 || p[3] == 0) return 0;
        std::memcpy(q, p, 4);
    }
    if (q[1] >= 0xBC) {
        const uint32_t v = unicode_tss_value(q);
        if constexpr (kTarget == RunTarget::kNative) {
            if (v > 0xFFFF) return 0;
            const uint32_t code = t.unicode_code[v];
            if (code == 0) return 0;
            encode_code(code, word, length);
        } else {
            if (v == kNoUnicode) return 0;
            encode_value<kTarget>(v, word, length);
        }
        return 4;
    }
    const void *pairs = t.pairs_of(q);
    if (pairs == nullptr) return 0;
    const size_t at = static_cast<size_t>(q[2]) * 256 + q[3];
    if constexpr (kTarget == RunTarget::kNative) {
        const uint32_t code = static_cast<const uint16_t *>(pairs)[at];
        if (code == 0) return 0;
        encode_code(code, word, length);
    } else {
        const uint32_t v = static_cast<const uint32_t *>(pairs)[at];
        if (v == 0) return 0;
        encode_value<kTarget>(v, word, length);
    }
    return 4;
}

// The bulk step of TSS text: takes ASCII (eight bytes at a time) and the characters the tables
// take, and stops before anything else, the end of the source or of the budget. Blank trimming is
// left to the decoder. Answers whether it took anything.
//
// While the room holds the most a source byte can write (three UTF-8 bytes, one UTF-16 unit, two
// native bytes), characters are written in chunks into a scratch area with a four-byte store
// each (the next store overwrites the surplus); each chunk is then copied into the target, so the
// target receives exactly its units.
template <RunTarget kTarget, typename Ctx>
bool tss_run(Ctx &c, TssRunTables<kTarget> &t) {
    using Unit = std::remove_reference_t<decltype(*c.writer.cursor)>;
    if (c.writer.trim_blanks) return false;
    constexpr uint32_t kGrowth = kTarget == RunTarget::kUtf8     ? 3
                                 : kTarget == RunTarget::kNative ? 2
                                                                 : 1;
    constexpr uint32_t kChunk = 512;  // source bytes of one scratch chunk
    const tssmbs *const start = c.position;
    const tssmbs *p = start;
    uint32_t units = c.units_left, budget = c.char_budget;
    const bool stop = c.stop_at_nul;
    RunWriter<Unit> w(c.writer);
    bool stopped = false;
    while (!stopped && units != 0 && budget != 0) {
        uint32_t n = units;
        if (n > w.room / kGrowth) n = w.room / kGrowth;
        if (n > kChunk) n = kChunk;
        // A chunk of at most `budget` bytes cannot take more characters than the budget holds.
        if (n > budget) n = budget;
        if (n < 8) {  // little room, source or budget left: one character, written exactly
            uint32_t word, length, taken;
            if (p[0] < 0x80) {
                if (p[0] == 0 && stop) break;
                word = p[0];
                length = 1;
                taken = 1;
            } else {
                taken = plain_char<kTarget>(p, units, stop, t, word, length);
                if (taken == 0) break;
            }
            Unit group[4 / sizeof(Unit)];
            std::memcpy(group, &word, 4);
            if (length == 1)
                w.put(group[0]);
            else
                w.put_group(group, length);
            p += taken;
            units -= taken;
            --budget;
            continue;
        }
        Unit scratch[kChunk * kGrowth + 8];
        Unit *out = scratch;
        const tssmbs *const from = p;
        const tssmbs *const end = p + n;
        uint32_t chars = 0;
        while (p < end) {
            uint32_t word, length;
            if (end - p >= 8 && may_load8(p, 8, stop)) {
                // A run of ASCII (of no bytes, up to eight) and the character after it, in the
                // same steps whatever the run.
                const uint64_t v = load8(p);
                const uint64_t bad = (v & 0x8080808080808080ull) | (stop ? zero_bytes(v) : 0);
                const uint32_t k = bad == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(bad)) / 8;
                put_ascii8(out, v);  // the scratch takes the surplus
                out += k;
                p += k;
                chars += k;
                if (k == 8 || end - p < 4) continue;
                if (p[0] < 0x80) {  // a NUL stop
                    stopped = true;
                    break;
                }
                const uint32_t taken = plain_char<kTarget>(p, 4, stop, t, word, length);
                if (taken == 0) {
                    stopped = true;
                    break;
                }
                std::memcpy(out, &word, 4);
                out += length;
                p += taken;
                ++chars;
                continue;
            }
            const tssmbs b = p[0];
            if (b < 0x80) {
                if (b == 0 && stop) {
                    stopped = true;
                    break;
                }
                *out++ = b;
                ++p;
                ++chars;
                continue;
            }
            if (end - p < 4) break;  // a four-byte form may not fit the chunk: the next one
            const uint32_t taken = plain_char<kTarget>(p, 4, stop, t, word, length);
            if (taken == 0) {
                stopped = true;
                break;
            }
            std::memcpy(out, &word, 4);
            out += length;
            p += taken;
            ++chars;
        }
        const uint32_t written = static_cast<uint32_t>(out - scratch);
        std::memcpy(w.cursor, scratch, written * sizeof(Unit));
        w.cursor += written;
        w.room -= written;
        w.produced += written;
        units -= static_cast<uint32_t>(p - from);
        budget -= chars;
    }
    if (p == start) return false;
    w.store(c.writer);
    c.position = p;
    c.units_left = units;
    c.char_budget = budget;
    return true;
}

// Which bulk step target T has, if any.
template <typename T>
constexpr bool kHasRun =
    std::is_same_v<T, PipelineTarget<Utf8Target, kToUtf8>> ||
    std::is_same_v<T, PipelineTarget<Utf16Target, kToUtf16>> || std::is_same_v<T, NativeOfTss>;
template <typename T>
constexpr RunTarget kRunTarget =
    std::is_same_v<T, NativeOfTss>                             ? RunTarget::kNative
    : std::is_same_v<T, PipelineTarget<Utf16Target, kToUtf16>> ? RunTarget::kUtf16
                                                               : RunTarget::kUtf8;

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
    auto decode = [](auto &ctx, tssmbs b) { TssDecoder<T>::step(ctx, b); };
    auto emit = [&c](uint32_t v) { TssDecoder<T>::emit(c, v); };
    if constexpr (kHasRun<T>) {
        TssRunTables<kRunTarget<T>> tables;
        if (g_fast_paths && !c.modified_utf8 && tables.init())
            return pump(c, *request, decode, emit, terminator, terminator_units,
                        [&tables](auto &ctx) { return tss_run(ctx, tables); });
    }
    return pump(c, *request, decode, emit, terminator, terminator_units);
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
