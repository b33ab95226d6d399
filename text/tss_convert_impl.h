// The frame every conversion shares: the target writer, the conversion context, the combining-mark
// queue, the pump loop and the error reporter. Decoders and encoders of the single forms plug
// into it; each routine instantiates the frame for its own pair of forms.
#ifndef TEXT_TSS_CONVERT_IMPL_H
#define TEXT_TSS_CONVERT_IMPL_H

#include <stdint.h>

#include <cstdarg>

#include "text/tss_convert.h"
#include "text/tss_converter.h"
#include "text/tss_mark_queue.h"

class CDbcs_Converter;

namespace tssconv {

// Calls the error hook, when one is installed, with the routine's name and the message.
void report(const char *routine, const char *format, ...) ZDB_PRINTF(2, 3);

// The three message families of bad source data.
inline constexpr const char kIncorrectScalar[] = "Incorrect scalar value: %s";
inline constexpr const char kPrematureEnd[] = "Premature end of data: %s";
inline constexpr const char kIncorrectlyTerminated[] = "Incorrectly terminated sequence: %s";

// Stores target units within a fixed room and counts what does not fit. `Unit` is the target's
// unit type (a byte, a 16-bit or a 32-bit unit).
template <typename Unit>
struct Writer {
    Unit *cursor = nullptr;
    uint32_t withheld_blanks = 0;  // blanks held back under TSS_CONV_TRIM_BLANKS
    uint32_t room = 0;             // units that may still be written
    uint32_t produced = 0;         // units produced so far, written or not
    bool done = false;
    bool no_terminator = false;
    bool trim_blanks = false;
    bool pad_blanks = false;
    // What one blank is: one unit 0x20, or for UTF-16 serialised as bytes two units.
    Unit blank[2] = {Unit(0x20), Unit(0)};
    uint32_t blank_width = 1;

    void init(Unit *target, uint32_t size, int32_t flags) {
        cursor = target;
        room = size;
        no_terminator = (flags & TSS_CONV_NO_TERMINATOR) != 0;
        trim_blanks = (flags & TSS_CONV_TRIM_BLANKS) != 0;
        pad_blanks = (flags & TSS_CONV_PAD_BLANKS) != 0;
    }

    // Writes the blanks held back, each as one whole group.
    void flush_blanks() {
        for (; withheld_blanks > 0; --withheld_blanks) write_group(blank, blank_width);
    }

    // One unit that may be a blank.
    void put(Unit u) {
        if (u == Unit(0x20) && trim_blanks) {
            ++withheld_blanks;
            return;
        }
        if (withheld_blanks != 0) flush_blanks();
        count(1);
        if (room > 0) {
            *cursor++ = u;
            --room;
        }
    }

    // n units that are written whole or not at all; a group is never held back. When it does
    // not fit, the room becomes 0 so that nothing after it is written either.
    void put_group(const Unit *units, uint32_t n) {
        if (withheld_blanks != 0) flush_blanks();
        write_group(units, n);
    }

    // A group that stands for one blank when `is_blank` (a serialised UTF-16 unit 0x0020).
    void put_blankable_group(const Unit *units, uint32_t n, bool is_blank) {
        if (is_blank && trim_blanks) {
            ++withheld_blanks;
            return;
        }
        put_group(units, n);
    }

    // Ends the output: blank fill, or the terminator when it fits whole. Neither is counted.
    void finish(const Unit *terminator, uint32_t n) {
        done = true;
        if (pad_blanks) {
            // An odd byte left beside two-byte blanks stays unwritten: half a unit is no blank.
            while (room >= blank_width) {
                for (uint32_t i = 0; i < blank_width; ++i) *cursor++ = blank[i];
                room -= blank_width;
            }
        } else if (!no_terminator) {
            if (room >= n) {
                for (uint32_t i = 0; i < n; ++i) cursor[i] = terminator[i];
            } else {
                room = 0;
            }
        }
    }

    // Writes the units of a run that need no blank handling (trim_blanks clear, nothing
    // withheld): source units below 0x80 copied one to one, up to `n` units, while the budget
    // lasts and, with `stop_at_nul`, before a zero unit. Returns the units taken; the caller
    // advances its source and budget by that much. Keeps the counters in registers.
    template <typename SrcUnit>
    uint32_t copy_ascii(const SrcUnit *src, uint32_t n, bool stop_at_nul) {
        Unit *out = cursor;
        uint32_t left = room;
        uint32_t i = 0;
        for (; i < n; ++i) {
            SrcUnit u = src[i];
            if (u >= 0x80 || (u == 0 && stop_at_nul)) break;
            if (left != 0) {
                *out++ = static_cast<Unit>(u);
                --left;
            }
        }
        cursor = out;
        room = left;
        count(i);
        return i;
    }

  private:
    // The count saturates: a text too long to count never looks as if it fitted.
    void count(uint32_t n) {
        if (__builtin_add_overflow(produced, n, &produced)) produced = UINT32_MAX;
    }
    void write_group(const Unit *units, uint32_t n) {
        count(n);
        if (room >= n) [[likely]] {
            for (uint32_t i = 0; i < n; ++i) *cursor++ = units[i];
            room -= n;
        } else {
            room = 0;
        }
    }
};

// The writer's counters held in registers over a run of characters (no blank is trimmed in a
// run): the same stores and counts as Writer::put and Writer::put_group. `store` hands them back.
template <typename Unit>
struct RunWriter {
    Unit *cursor;
    uint32_t room;
    uint64_t produced;

    explicit RunWriter(const Writer<Unit> &w)
        : cursor(w.cursor), room(w.room), produced(w.produced) {}

    void put(Unit u) {
        ++produced;
        if (room != 0) {
            *cursor++ = u;
            --room;
        }
    }
    // n units written whole or not at all; when they do not fit nothing more is written.
    void put_group(const Unit *units, uint32_t n) {
        produced += n;
        if (room >= n) [[likely]] {
            for (uint32_t i = 0; i < n; ++i) cursor[i] = units[i];
            cursor += n;
            room -= n;
        } else {
            room = 0;
        }
    }
    // n units below 0x80 copied from `src`; the caller has checked that room >= n.
    template <typename SrcUnit>
    void copy_fitting(const SrcUnit *src, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) cursor[i] = static_cast<Unit>(src[i]);
        cursor += n;
        room -= n;
        produced += n;
    }
    void store(Writer<Unit> &w) const {
        w.cursor = cursor;
        w.room = room;
        w.produced = produced > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(produced);
    }
};

// Value held for a character that has no Unicode value; it cannot be a real scalar value, so the
// queue tells it from U+0000 and writes the replacement character for it.
inline constexpr uint32_t kNoUnicode = TSS_MARK_NO_UNICODE;

// The state of one conversion.
template <typename SrcUnit, typename Unit>
struct Context {
    const SrcUnit *position = nullptr;
    uint32_t units_left = 0;   // compared with 0 as an unsigned count: -1 never runs out
    uint32_t char_budget = 0;  // wraps as a 32-bit count: -1 is no limit in practice
    bool error = false;        // bad data met: result -1
    bool substituted = false;  // a replacement was written: result -3
    bool ended = false;        // a NUL stop or bad data ended the source
    bool stop_at_nul = false;
    bool no_mark_order = false;
    bool modified_utf8 = false;
    bool no_line_drawing = false;
    int byte_order = 0;
    bool utf_t = true;
    const CDbcs_Converter *converter = nullptr;
    const char *routine = "";
    TssMarkQueue *queue = nullptr;  // held combining marks; null when none are held
    Writer<Unit> writer;

    void init(const SrcUnit *source, Unit *target, const TssConvertRequest &r) {
        writer.init(target, r.target_size, r.flags);
        char_budget = static_cast<uint32_t>(r.char_limit);
        stop_at_nul = (r.flags & TSS_CONV_STOP_AT_NUL) != 0;
        no_mark_order = (r.flags & TSS_CONV_NO_MARK_ORDER) != 0;
        modified_utf8 = (r.flags & TSS_CONV_MODIFIED_UTF8) != 0;
        no_line_drawing = (r.flags & TSS_CONV_NO_LINE_DRAWING) != 0;
        byte_order = r.flags & TSS_CONV_BYTE_ORDER;
        position = source;
        units_left = static_cast<uint32_t>(r.source_length);
    }

    // The decoder's end of the source: a NUL stop or bad data.
    void end_source() { ended = true; }
    void fail() {
        error = true;
        ended = true;
    }
    bool can_take() const { return !ended && char_budget != 0 && units_left != 0; }
    // A combining mark to hold until its base character arrives.
    void hold_mark(uint32_t value, uint8_t cclass) {
        if (queue == nullptr) queue = TssMarkQueueCreate();
        TssMarkQueueAdd(queue, value, cclass);
    }

    // After one ASCII unit has gone the ordinary way: passes the rest of the run below 0x80
    // straight to the writer, exactly as the pump loop would one unit at a time. Only for
    // targets that write such a unit as itself, and only while no marks are held.
    void ascii_run() {
        if (writer.trim_blanks) return;
        uint32_t n = units_left < char_budget ? units_left : char_budget;
        uint32_t taken = writer.copy_ascii(position, n, stop_at_nul);
        position += taken;
        units_left -= taken;
        char_budget -= taken;
    }
    SrcUnit take() {
        --units_left;
        return *position++;
    }
};

// The completion of a conversion: the request's outputs and the result code.
template <typename W>
int complete(const W &w, bool error, bool substituted, uint32_t units_left, uint32_t char_budget,
             TssConvertRequest &r) {
    r.source_used = static_cast<int32_t>(static_cast<uint32_t>(r.source_length) - units_left);
    r.chars_done =
        static_cast<int32_t>(static_cast<uint32_t>(r.char_limit) - char_budget - w.withheld_blanks);
    r.target_used = w.produced;
    if (error) return TSS_CONV_BAD_DATA;
    // A count beyond what an int result can carry is reported as a target too small.
    if (r.target_size < w.produced || w.produced > INT32_MAX) return TSS_CONV_TOO_SMALL;
    if (substituted) return TSS_CONV_SUBSTITUTED;
    return static_cast<int>(w.produced);
}

// Releases the next value held in the queue through `emit`; frees the queue once it is empty.
template <typename Ctx, typename Emit>
[[gnu::noinline]] void emit_queued_value(Ctx &c, Emit &&emit) {
    emit(static_cast<uint32_t>(TssMarkQueueTakeAndFree(&c.queue)));
}

// A base character that arrives while marks are held: it is held behind them, and the queue
// starts releasing (the lowest class first).
template <typename Ctx, typename Emit>
void queue_base(Ctx &c, uint32_t base, Emit &&emit) {
    TssMarkQueueSetBase(c.queue, static_cast<int32_t>(base));
    emit_queued_value(c, emit);
}

// No bulk step: every character goes through the decoder.
struct NoBulk {
    template <typename Ctx>
    bool operator()(Ctx &) const {
        return false;
    }
};

// Runs the pump loop: while the writer is not done, release a draining mark queue, or hand the
// next source unit to `decode` (which takes one character and may take further units), or at
// the end of the source release what the queue still holds and then run the finish step with
// `terminator`. Frees the queue, fills the request's outputs and returns the result code.
//
// `bulk`, when no mark is held, may first take a run of characters at once, exactly as `decode`
// would take them one by one; it stops before a character it does not handle and answers whether
// it took any.
template <typename Ctx, typename Unit, typename Decode, typename EmitQueued, typename Bulk = NoBulk>
int pump(Ctx &c, TssConvertRequest &r, Decode &&decode, EmitQueued &&emit_queued,
         const Unit *terminator, uint32_t terminator_units, Bulk &&bulk = Bulk()) {
    while (!c.writer.done) {
        if (c.queue != nullptr && c.queue->draining) [[unlikely]] {
            emit_queued_value(c, emit_queued);
        } else if (c.can_take()) [[likely]] {
            if (c.queue == nullptr && bulk(c)) continue;
            decode(c, c.take());
        } else if (c.queue != nullptr) {
            emit_queued_value(c, emit_queued);
        } else {
            c.writer.finish(terminator, terminator_units);
        }
    }
    TssMarkQueueRelease(&c.queue);
    return complete(c.writer, c.error, c.substituted, c.units_left, c.char_budget, r);
}

// The answer of the UTF-T hook for a conversion into TSS (true when none is installed).
bool utf_t_answer();

}  // namespace tssconv

#endif
