// UTF-16 sources (units in machine order, and byte pairs in either byte order) into TSS, UTF-8 and
// the native code set, held against a plain model of the conversion written here from its rules:
// one unit at a time, surrogates joined or reported, every character's form computed from the
// character tables and the TSS partners directly, the target writer with its room, blanks and
// terminator. Both the fast paths and the character-by-character route must give the model's
// result, target bytes, counts and reports for every cut of the source, every room, every
// character limit, in both storage modes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/tss_conversion_outcome.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_convert_tables.h"
#include "text/tss_converter.h"
#include "text/tss_index.h"
#include "support/build_tree.h"

namespace {

using namespace tssconv;

enum class Target { kTss, kUtf8, kNative };

// What one character writes: single units (which blank trimming may withhold) and groups (written
// whole or not at all).
struct Piece {
    std::vector<uint8_t> units;
    bool single;
};

// The model's target writer.
struct ModelWriter {
    std::vector<uint8_t> out;  // the room and eight more, 0xEE where nothing is written
    size_t cursor = 0;
    uint32_t room = 0;
    uint32_t produced = 0;
    uint32_t withheld = 0;
    bool trim = false;

    void write_unit(uint8_t u) {
        ++produced;
        if (room > 0) {
            out[cursor++] = u;
            --room;
        }
    }
    void flush() {
        for (; withheld > 0; --withheld) write_unit(0x20);
    }
    void put(const Piece &p) {
        if (p.single) {
            if (p.units[0] == 0x20 && trim) {
                ++withheld;
                return;
            }
            flush();
            write_unit(p.units[0]);
            return;
        }
        flush();
        const auto n = static_cast<uint32_t>(p.units.size());
        produced += n;
        if (room >= n) {
            for (uint8_t u : p.units) out[cursor++] = u;
            room -= n;
        } else {
            room = 0;
        }
    }
};

Piece single(uint32_t u) {
    return {{static_cast<uint8_t>(u)}, true};
}
Piece group(std::vector<uint8_t> units) {
    return {std::move(units), false};
}

// The three UTF-8 bytes of a 16-bit value.
std::vector<uint8_t> utf8_three(uint32_t u) {
    return {static_cast<uint8_t>(0xE0 | (u >> 12)), static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)),
            static_cast<uint8_t>(0x80 | (u & 0x3F))};
}

struct Model {
    Target target = Target::kTss;
    bool utf_t = true;
    const CDbcs_Converter *cv = nullptr;
    int32_t flags = 0;
    bool substituted = false;

    bool modified() const { return (flags & TSS_CONV_MODIFIED_UTF8) != 0; }

    // The TSS partner of the current code set writing TSS index `t`.
    Piece partner(uint16_t t) {
        const CTss_Converter *p = cv->tss_partner;
        uint16_t local = TssIndexToLocal(p->native->table, t);
        TssCharOut out{};
        p->EncodeIndex(&local, &out);
        if (out.bytes[0] == 0) {
            p->EncodeSubstitution(&out);
            substituted = true;
        }
        if (out.bytes[0] == 0x9B) return group({out.bytes, out.bytes + 4});
        return single(out.bytes[0]);
    }

    // A native code of the current code set.
    Piece native(uint32_t code) {
        if (code == TSS_CODE_NONE) {
            code = cv->SubstitutionCharacter();
            substituted = true;
        } else if (code == TSS_CODE_BLANK) {
            code = 0x20;
            substituted = true;
        }
        if (code <= 0xFF) return single(code);
        return group({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
    }
    Piece native_of_index(uint16_t t) {
        uint16_t local = TssIndexToLocal(cv->table, t);
        return native(cv->IndexToCode(&local));
    }

    // A unit below 0x80 (a NUL that does not end the source included).
    Piece ascii(uint32_t u) {
        switch (target) {
            case Target::kTss:
            case Target::kNative:
                return single(u == 0x7F ? 0x3F : u);  // no replacement hook installed
            case Target::kUtf8:
                return u == 0 && modified() ? group({0xC0, 0x80}) : single(u);
        }
        return {};
    }

    // A unit from 0x80 up that is no surrogate.
    Piece bmp(uint32_t u) {
        switch (target) {
            case Target::kTss: {
                static const uint32_t kLines[11][2] = {
                    {0x250C, 0x80}, {0x2510, 0x81}, {0x2514, 0x82}, {0x2518, 0x83},
                    {0x252C, 0x84}, {0x2524, 0x85}, {0x251C, 0x86}, {0x2534, 0x87},
                    {0x2500, 0x88}, {0x2502, 0x89}, {0x253C, 0x8A}};
                if ((flags & TSS_CONV_NO_LINE_DRAWING) == 0)
                    for (const auto &l : kLines)
                        if (l[0] == u) return single(l[1]);
                if (u >= 0xF8E0 && u <= 0xF8EF) return single(0x8B + (u & 0x0F));
                if (u == 0xFFFD) return single(0x3F);
                if (utf_t)
                    return group({0x9B, static_cast<uint8_t>(0xBC | (u >> 14)),
                                  static_cast<uint8_t>(0x80 | ((u >> 7) & 0x7F)),
                                  static_cast<uint8_t>(0x80 | (u & 0x7F))});
                return partner(TssUnicodeToIndex(u));
            }
            case Target::kUtf8:
                if (u < 0x800)
                    return group({static_cast<uint8_t>(0xC0 | (u >> 6)),
                                  static_cast<uint8_t>(0x80 | (u & 0x3F))});
                return group(utf8_three(u));
            case Target::kNative:
                if (u == 0xFFFD) return single(0x3F);
                return native_of_index(TssUnicodeToIndex(u));
        }
        return {};
    }

    // A surrogate pair.
    Piece pair(uint32_t hi, uint32_t lo) {
        const uint32_t c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
        switch (target) {
            case Target::kTss:
                if (utf_t)
                    return group({0x9B, static_cast<uint8_t>(0xC0 | ((hi >> 4) & 0x3F)),
                                  static_cast<uint8_t>(0x80 | ((hi & 0x0F) << 3) | ((lo >> 7) & 7)),
                                  static_cast<uint8_t>(0x80 | (lo & 0x7F))});
                return partner(0xFFFF);
            case Target::kUtf8:
                if (modified()) {
                    std::vector<uint8_t> six = utf8_three(hi), low = utf8_three(lo);
                    six.insert(six.end(), low.begin(), low.end());
                    return group(six);
                }
                return group({static_cast<uint8_t>(0xF0 | (c >> 18)),
                              static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)),
                              static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
                              static_cast<uint8_t>(0x80 | (c & 0x3F))});
            case Target::kNative:
                return native_of_index(0xFFFF);
        }
        return {};
    }

    // Runs the model over `source` (16-bit units when `bytes` is false, else bytes in the order
    // the flags give).
    Outcome run(const char *routine, const std::vector<uint16_t> &units,
                const std::vector<uint8_t> &byte_source, bool bytes, TssConvertRequest r) {
        flags = r.flags;
        substituted = false;
        const bool high_first = (flags & 3) == 1, stop = (flags & TSS_CONV_STOP_AT_NUL) != 0;
        ModelWriter w;
        w.out.assign(r.target_size + 8, 0xEE);
        w.room = r.target_size;
        w.trim = (flags & TSS_CONV_TRIM_BLANKS) != 0;
        std::vector<std::string> reports;
        auto say = [&](const char *format, const char *detail) {
            char text[160];
            std::snprintf(text, sizeof text, format, detail);
            reports.push_back(std::string(routine) + "|" + text);
        };
        char detail[64];
        auto one = [&](uint32_t u) {
            std::snprintf(detail, sizeof detail, "%04X (UTF-16 U+%04X)", u, u);
            return detail;
        };
        auto two = [&](uint32_t u, uint32_t v) {
            std::snprintf(detail, sizeof detail, "%04X%04X (UTF-16 U+%06X)", u, v,
                          (((u << 10) & 0xFFFFF) | (v & 0x3FF)) + 0x10000);
            return detail;
        };
        auto odd = [&](uint8_t b) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "Premature end of data: %02X (Byte sequentialized Word)", b);
            reports.push_back(std::string(routine) + "|" + text);
        };
        uint32_t left = static_cast<uint32_t>(r.source_length);
        uint32_t budget = static_cast<uint32_t>(r.char_limit);
        size_t at = 0;
        // Takes one unit; false (after reporting an odd byte) when a byte source ends after the
        // first byte of it.
        auto take = [&](uint32_t &u) {
            if (!bytes) {
                u = units[at++];
                --left;
                return true;
            }
            const uint8_t first = byte_source[at++];
            --left;
            if (left == 0) {
                odd(first);
                return false;
            }
            const uint8_t second = byte_source[at++];
            --left;
            u = high_first ? (first << 8 | second) : (second << 8 | first);
            return true;
        };
        bool error = false;
        while (budget != 0 && left != 0) {
            uint32_t u = 0;
            if (!take(u)) {
                error = true;
                break;
            }
            if (u >= 0xDC00 && u <= 0xDFFF) {
                say("Incorrectly terminated sequence: %s", one(u));
                error = true;
                break;
            }
            if (u >= 0xD800 && u <= 0xDBFF) {
                uint32_t v = 0;
                if (left == 0 || !take(v)) {
                    say("Premature end of data: %s", two(u, 0));
                    error = true;
                    break;
                }
                if (v < 0xDC00 || v > 0xDFFF) {
                    say("Incorrectly terminated sequence: %s", two(u, v));
                    error = true;
                    break;
                }
                --budget;
                w.put(pair(u, v));
                continue;
            }
            if (u == 0 && stop) break;
            --budget;
            w.put(u < 0x80 ? ascii(u) : bmp(u));
        }
        // The finish step.
        if ((flags & TSS_CONV_PAD_BLANKS) != 0) {
            for (; w.room > 0; --w.room) w.out[w.cursor++] = 0x20;
        } else if ((flags & TSS_CONV_NO_TERMINATOR) == 0) {
            const std::vector<uint8_t> terminator = target == Target::kUtf8 && modified()
                                                        ? std::vector<uint8_t>{0xC0, 0x80}
                                                        : std::vector<uint8_t>{0};
            if (w.room >= terminator.size())
                std::memcpy(&w.out[w.cursor], terminator.data(), terminator.size());
        }
        Outcome o;
        o.source_used = static_cast<int32_t>(static_cast<uint32_t>(r.source_length) - left);
        o.chars_done =
            static_cast<int32_t>(static_cast<uint32_t>(r.char_limit) - budget - w.withheld);
        o.target_used = w.produced;
        o.result = error                        ? TSS_CONV_BAD_DATA
                   : r.target_size < w.produced ? TSS_CONV_TOO_SMALL
                   : substituted                ? TSS_CONV_SUBSTITUTED
                                                : static_cast<int>(w.produced);
        o.target = w.out;
        o.reports = reports;
        return o;
    }
};

// One routine of a UTF-16 source: its target, whether it reads bytes, and how to call it.
struct Routine {
    const char *name;
    Target target;
    bool bytes;
};

const Routine kRoutines[] = {
    {"TssConvertUtf16ToTss", Target::kTss, false},
    {"TssConvertUtf16BytesToTss", Target::kTss, true},
    {"TssConvertUtf16ToUtf8", Target::kUtf8, false},
    {"TssConvertUtf16BytesToUtf8", Target::kUtf8, true},
    {"TssConvertUtf16ToNative", Target::kNative, false},
    {"TssConvertUtf16BytesToNative", Target::kNative, true},
};

// Runs the routine itself with the fast paths on or off.
Outcome run_routine(const Routine &routine, const std::vector<uint16_t> &units,
                    const std::vector<uint8_t> &bytes, TssConvertRequest r, bool fast) {
    const int previous = TssConvertSetFastPaths(fast ? 1 : 0);
    g_reports.clear();
    std::vector<uint8_t> target(r.target_size + 8, 0xEE);
    Outcome o;
    const std::string name = routine.name;
    if (name == "TssConvertUtf16ToTss")
        o.result = TssConvertUtf16ToTss(units.data(), target.data(), &r);
    else if (name == "TssConvertUtf16BytesToTss")
        o.result = TssConvertUtf16BytesToTss(bytes.data(), target.data(), &r);
    else if (name == "TssConvertUtf16ToUtf8")
        o.result = TssConvertUtf16ToUtf8(units.data(), target.data(), &r);
    else if (name == "TssConvertUtf16BytesToUtf8")
        o.result = TssConvertUtf16BytesToUtf8(bytes.data(), target.data(), &r);
    else if (name == "TssConvertUtf16ToNative")
        o.result = TssConvertUtf16ToNative(units.data(), target.data(), &r);
    else
        o.result = TssConvertUtf16BytesToNative(bytes.data(), target.data(), &r);
    TssConvertSetFastPaths(previous);
    o.target = target;
    o.source_used = r.source_used;
    o.chars_done = r.chars_done;
    o.target_used = r.target_used;
    o.reports = g_reports;
    return o;
}

class Utf16ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_error_ = TssConvertSetErrorHook(capture_report);
        previous_utf_t_ = TssConvertSetUtfTHook(hooked_utf_t_answer);
        del_ = TssConvertTssDelHook;
        fffd_ = TssConvertTssFffdHook;
        native_del_ = TssConvertNativeDelHook;
        native_fffd_ = TssConvertNativeFffdHook;
        TssConvertTssDelHook = TssConvertTssFffdHook = nullptr;
        TssConvertNativeDelHook = TssConvertNativeFffdHook = nullptr;
        g_utf_t = 1;
    }
    void TearDown() override {
        TssConvertSetErrorHook(previous_error_);
        TssConvertSetUtfTHook(previous_utf_t_);
        TssConvertTssDelHook = del_;
        TssConvertTssFffdHook = fffd_;
        TssConvertNativeDelHook = native_del_;
        TssConvertNativeFffdHook = native_fffd_;
    }

    // Holds the routine, with the fast paths and without, against the model for one request;
    // false (after a failure) once enough differences have been shown.
    bool agree(const Routine &routine, Model &model, const std::vector<uint16_t> &units,
               const std::vector<uint8_t> &bytes, const TssConvertRequest &r,
               const std::string &what) {
        const Outcome expected = model.run(routine.name, units, bytes, routine.bytes, r);
        for (bool fast : {true, false}) {
            const Outcome got = run_routine(routine, units, bytes, r, fast);
            if (got == expected) continue;
            ADD_FAILURE() << routine.name << (fast ? " (fast)" : " (ordinary)") << ", " << what
                          << ", source " << r.source_length << ", limit " << r.char_limit
                          << ", room " << r.target_size << ", flags " << r.flags
                          << "\nmodel: " << show(expected) << "\ngot:   " << show(got);
            if (++failures_ >= 12) return false;
        }
        return true;
    }

  private:
    int failures_ = 0;
    TssConvertErrorFn previous_error_ = nullptr;
    TssConvertAnswerFn previous_utf_t_ = nullptr;
    TssConvertAnswerFn del_ = nullptr, fffd_ = nullptr, native_del_ = nullptr,
                       native_fffd_ = nullptr;
};

// UTF-16 text of every kind of unit: runs of ASCII letters and blanks, Latin-1, C1 controls, units
// from the whole Basic Multilingual Plane, kana and ideographs, the box-drawing block, the
// private-use units with bytes of their own and their neighbours, U+FFFD, the byte-order mark and
// its reverse, U+007F, NULs, surrogate pairs; with `bad`, also lone, reversed and unfinished
// surrogates.
std::vector<uint16_t> random_text(std::mt19937 &rng, size_t size, bool bad) {
    static const uint16_t kApart[] = {0x7F,   0,      0x2500, 0x2502, 0x250C, 0x253C, 0x2501,
                                      0x2503, 0x254B, 0xF8DF, 0xF8E0, 0xF8E7, 0xF8EF, 0xF8F0,
                                      0xFFFD, 0xFEFF, 0xFFFE, 0xFFFF, 0x80,   0x9F,   0xA0};
    std::vector<uint16_t> text;
    std::uniform_int_distribution<int> run(0, 4), long_run(5, 30), pick(0, 99), any(0x80, 0xFFFF),
        latin(0xA0, 0xFF), cjk(0x4E00, 0x4FFF), kana(0x3041, 0x30F6),
        apart(0, sizeof kApart / sizeof kApart[0] - 1), surrogate(0, 0x3FF);
    while (text.size() < size) {
        const int n = pick(rng) < 15 ? long_run(rng) : run(rng);
        for (int i = 0; i < n; ++i) text.push_back(pick(rng) < 20 ? ' ' : 'a' + (i * 7) % 26);
        const int what = pick(rng);
        uint16_t u;
        if (what < 20) {
            u = kApart[apart(rng)];
        } else if (what < 30) {
            u = static_cast<uint16_t>(latin(rng));
        } else if (what < 45) {
            u = static_cast<uint16_t>(kana(rng));
        } else if (what < 55) {
            u = static_cast<uint16_t>(cjk(rng));
        } else if (what < 65) {
            text.push_back(static_cast<uint16_t>(0xD800 + surrogate(rng)));
            u = static_cast<uint16_t>(0xDC00 + surrogate(rng));
        } else if (what < 70 && bad) {
            static const uint16_t kBad[][2] = {
                {0xDC00, 0xD800}, {0xDE00, 'a'}, {0xD83D, 'A'}, {0xD83D, 0xD83D}, {0xDBFF, 0}};
            const auto &b = kBad[pick(rng) % 5];
            text.push_back(b[0]);
            u = b[1];
        } else {
            u = static_cast<uint16_t>(any(rng));
            if (!bad && u >= 0xD800 && u <= 0xDFFF) u = 0x3000;
        }
        text.push_back(u);
    }
    return text;
}

std::vector<uint8_t> as_bytes(const std::vector<uint16_t> &units, bool high_first) {
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(high_first ? u >> 8 : u));
        bytes.push_back(static_cast<uint8_t>(high_first ? u : u >> 8));
    }
    return bytes;
}

// The code sets and storage modes a routine is run in.
struct Setting {
    const char *codeset;
    int utf_t;
};

std::vector<Setting> settings_of(Target target) {
    // Under the sanitizers (where every run costs more) one single-byte and one double-byte set.
    if (zdbtest::sanitized() && target == Target::kTss)
        return {{"ISO88591", 1}, {"ISO88591", 0}, {"SHIFTJIS", 0}};
    if (zdbtest::sanitized() && target == Target::kNative)
        return {{"ISO88591", 1}, {"SHIFTJIS", 1}};
    if (target == Target::kTss)
        return {{"ISO88591", 1}, {"ISO88591", 0}, {"CP1252", 0}, {"ISO88592", 0},
                {"SHIFTJIS", 1}, {"SHIFTJIS", 0}, {"CP949", 0},  {"BIG5", 0}};
    if (target == Target::kNative) return {{"ISO88591", 1}, {"CP1252", 1}, {"SHIFTJIS", 1}};
    return {{"ISO88591", 1}};
}

// Every routine, code set and mode, over texts without and with bad data: the whole text with each
// flag set, every room from none to more than the text needs, every character limit, and every
// cut of the source (for bytes, also the cuts inside a unit).
TEST_F(Utf16ModelTest, EveryCutRoomAndLimitAgreesWithTheModel) {
    const int32_t flag_sets[] = {0,
                                 TSS_CONV_STOP_AT_NUL,
                                 TSS_CONV_NO_TERMINATOR,
                                 TSS_CONV_TRIM_BLANKS,
                                 TSS_CONV_PAD_BLANKS,
                                 TSS_CONV_TRIM_BLANKS | TSS_CONV_PAD_BLANKS,
                                 TSS_CONV_TRIM_BLANKS | TSS_CONV_NO_TERMINATOR,
                                 TSS_CONV_NO_LINE_DRAWING | TSS_CONV_STOP_AT_NUL,
                                 TSS_CONV_MODIFIED_UTF8,
                                 TSS_CONV_MODIFIED_UTF8 | TSS_CONV_STOP_AT_NUL | 0x200};
    std::mt19937 rng(29);
    // Every kind of unit once, then random texts.
    std::vector<std::vector<uint16_t>> texts = {
        {'a',    0x7F,   ' ',    0,      0xE9,   0x80,   0xFEFF, 0xFFFE, 0xFFFF, 0xFFFD, 0x2500,
         0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2501,
         0xF8E0, 0xF8EF, 0xF8DF, 0x3042, 0x4E00, 0xAC00, 0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xD83D,
         0xDE00, 0xFF61, 0x0104, 0x0410, ' ',    ' ',    'b',    ' ',    0xDC00, 'c'}};
    for (int i = 0; i < 4; ++i) texts.push_back(random_text(rng, 40 + 30 * i, i % 2 == 1));
    for (const Routine &routine : kRoutines) {
        for (const Setting &setting : settings_of(routine.target)) {
            CodeSet current(setting.codeset);
            g_utf_t = setting.utf_t;
            Model model;
            model.target = routine.target;
            model.utf_t = setting.utf_t != 0;
            model.cv = tss_codeset_converter();
            for (size_t t = 0; t < texts.size(); ++t) {
                const std::vector<uint16_t> &units = texts[t];
                for (int order :
                     routine.bytes ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0}) {
                    const std::vector<uint8_t> bytes = as_bytes(units, order == 1);
                    const auto length =
                        static_cast<int32_t>(routine.bytes ? bytes.size() : units.size());
                    const std::string what = std::string(setting.codeset) +
                                             (setting.utf_t ? " UTF-T" : " code-set") + ", text " +
                                             std::to_string(t);
                    for (int32_t flags : flag_sets) {
                        flags |= order;
                        const TssConvertRequest whole{length, -1, 0, flags, 0, 0, 0};
                        const Outcome all =
                            model.run(routine.name, units, bytes, routine.bytes, whole);
                        const uint32_t needed = all.target_used;
                        for (uint32_t room = 0; room <= needed + 2; ++room) {
                            const TssConvertRequest r{length, -1, room, flags, 0, 0, 0};
                            if (!agree(routine, model, units, bytes, r, what)) return;
                        }
                        for (int32_t limit = 0; limit <= static_cast<int32_t>(units.size());
                             limit += 1 + limit / 8) {
                            const TssConvertRequest r{length, limit, needed + 1, flags, 0, 0, 0};
                            if (!agree(routine, model, units, bytes, r, what)) return;
                            // A source bounded only by the limit: it holds that many characters.
                            if (all.result == TSS_CONV_BAD_DATA || limit > all.chars_done) continue;
                            const TssConvertRequest bounded{-1, limit, needed + 1, flags, 0, 0, 0};
                            if (!agree(routine, model, units, bytes, bounded, what + ", unbounded"))
                                return;
                        }
                    }
                    // Every cut of the source, which ends exactly there so that a read past it
                    // is seen by the sanitizers; room for all of it.
                    for (int32_t cut = 0; cut <= length; ++cut) {
                        const auto n = static_cast<size_t>(cut);
                        const std::vector<uint16_t> unit_cut(
                            units.begin(),
                            units.begin() + static_cast<long>(routine.bytes ? 0 : n));
                        const std::vector<uint8_t> byte_cut(
                            bytes.begin(),
                            bytes.begin() + static_cast<long>(routine.bytes ? n : 0));
                        for (int32_t flags : {0, TSS_CONV_STOP_AT_NUL}) {
                            const TssConvertRequest r{
                                cut, -1, 4 * static_cast<uint32_t>(cut) + 2, flags | order, 0,
                                0,   0};
                            if (!agree(routine, model, unit_cut, byte_cut, r, what + ", cut"))
                                return;
                        }
                    }
                    // A source bounded only by its NUL.
                    std::vector<uint16_t> ended = units;
                    ended.push_back(0);
                    const std::vector<uint8_t> ended_bytes = as_bytes(ended, order == 1);
                    const TssConvertRequest r{-1,
                                              -1,
                                              4 * static_cast<uint32_t>(ended.size()),
                                              TSS_CONV_STOP_AT_NUL | order,
                                              0,
                                              0,
                                              0};
                    if (!agree(routine, model, ended, ended_bytes, r, what + ", to its NUL"))
                        return;
                }
            }
        }
    }
}

// Every unit of the Basic Multilingual Plane that is no surrogate, and a pair of every high
// surrogate, each after a run of 0..10 letters from ASCII and Latin-1 (so that every unit meets
// every place of a block of eight), in every code set of the registry: into TSS in both storage
// modes and into the native code set, from units and from bytes in both orders, each converted
// whole with room to spare and with blanks trimmed.
TEST_F(Utf16ModelTest, EveryUnitInEveryCodeSetAgreesWithTheModel) {
    std::vector<uint16_t> units;
    static const uint16_t kLetters[] = {'a', 0xE9, 'b', 'c', 0xFC, 0xA0, 'd', 0xFF, 'e', 0xDF, ' '};
    uint32_t k = 0;
    for (uint32_t u = 1; u <= 0xFFFF; ++u) {
        if (u >= 0xDC00 && u <= 0xDFFF) continue;
        for (uint32_t i = 0; i < k % 11; ++i) units.push_back(kLetters[(k + i) % 11]);
        ++k;
        units.push_back(static_cast<uint16_t>(u));
        if (u >= 0xD800 && u <= 0xDBFF) units.push_back(static_cast<uint16_t>(0xDC00 + u % 1024));
    }
    const std::vector<uint8_t> low_first = as_bytes(units, false),
                               high_first = as_bytes(units, true);
    for (int set = 0; set < tss_codeset_count(); ++set) {
        // Under the sanitizers a single-byte and a double-byte set only: every run costs more.
        if (zdbtest::sanitized() && set != 0 && std::string(tss_codeset_name(set)) != "SHIFTJIS")
            continue;
        CodeSet current(tss_codeset_name(set));
        for (const Routine &routine : kRoutines) {
            if (routine.target == Target::kUtf8) continue;
            for (int utf_t :
                 routine.target == Target::kTss ? std::vector<int>{1, 0} : std::vector<int>{1}) {
                if (utf_t == 1 && routine.target == Target::kTss && set != 0) continue;
                g_utf_t = utf_t;
                Model model;
                model.target = routine.target;
                model.utf_t = utf_t != 0;
                model.cv = tss_codeset_converter();
                // Bytes low first with the default flags, high first with blanks trimmed.
                for (int order : {0, 1}) {
                    const std::vector<uint8_t> &bytes = order == 1 ? high_first : low_first;
                    const auto length =
                        static_cast<int32_t>(routine.bytes ? bytes.size() : units.size());
                    const int32_t flags =
                        order == 0 ? 0 : TSS_CONV_TRIM_BLANKS | TSS_CONV_NO_LINE_DRAWING;
                    const TssConvertRequest r{
                        length, -1, 5 * static_cast<uint32_t>(units.size()), flags | order, 0,
                        0,      0};
                    if (!agree(
                            routine, model, units, bytes, r,
                            std::string(tss_codeset_name(set)) + (utf_t ? " UTF-T" : " code-set")))
                        return;
                }
            }
        }
    }
}

}  // namespace
