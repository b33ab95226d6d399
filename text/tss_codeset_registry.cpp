// The code-set registry: 29 names over the converter objects, the current code set and its
// accessors, and the single-character conversions between TSS and the current code set.
#include <stdlib.h>
#include <string.h>

#include "platform/al_bytes.h"
#include "text/tss_codeset.h"
#include "text/tss_init.h"
#include "text/tss_convert.h"

namespace {

// Keeps one process-wide choice of code set over a constant table of names and converters.
// Selecting an entry swaps an index and a converter pointer, and the accessors and one-character
// conversions then work from that selection. The index is stored beside the pointer because
// several names share a converter, as BIG5 and CP950 do, so the pointer alone could not give the
// name back. Detection runs trial conversions by moving the same selection from entry to entry,
// then restores it together with two conversion hooks. Nothing here locks, so selecting, detecting
// and converting must not overlap between threads.
struct Entry {
    const char *name;
    const CDbcs_Converter *converter;
};

// Entry 0 is the default; entries 1..28 are sorted by name in byte order (the lookup's binary
// search relies on it).
constexpr Entry kRegistry[TSS_CODESET_COUNT] = {
    {"ISO88591", &tss_cnv_iso8859_1},  {"BIG5", &tss_cnv_big5},
    {"CP1250", &tss_cnv_cp1250},       {"CP1251", &tss_cnv_cp1251},
    {"CP1252", &tss_cnv_cp1252},       {"CP1253", &tss_cnv_cp1253},
    {"CP1254", &tss_cnv_cp1254},       {"CP1255", &tss_cnv_cp1255},
    {"CP1256", &tss_cnv_cp1256},       {"CP1257", &tss_cnv_cp1257},
    {"CP1361", &tss_cnv_johab},        {"CP874", &tss_cnv_cp874},
    {"CP932", &tss_cnv_cp932},         {"CP936", &tss_cnv_gbk},
    {"CP949", &tss_cnv_korean},        {"CP950", &tss_cnv_big5},
    {"GB2312", &tss_cnv_gbk},          {"ISO88592", &tss_cnv_iso8859_2},
    {"ISO88595", &tss_cnv_iso8859_5},  {"ISO88596", &tss_cnv_iso8859_6},
    {"ISO88597", &tss_cnv_iso8859_7},  {"ISO88598", &tss_cnv_iso8859_8},
    {"ISO88599", &tss_cnv_iso8859_9},  {"ISO8859B", &tss_cnv_iso8859_11},
    {"ISO8859D", &tss_cnv_iso8859_13}, {"JOHAB", &tss_cnv_johab},
    {"KANJIEUC", &tss_cnv_euc},        {"SHIFTJIS", &tss_cnv_sjis},
    {"WANSUNG", &tss_cnv_korean},
};

// The selection: index and converter always change together.
uint8_t g_current = 0;
// The two initialisers stand in for a first tss_codeset_select(0), so this must stay the converter
// of entry 0.
const CDbcs_Converter *g_converter = &tss_cnv_iso8859_1;

TssCodeSetInfo g_info;

// Windows font character sets by code page.
struct FontCharset {
    int code_page;
    int charset;
};
constexpr FontCharset kFontCharsets[] = {
    {874, 222},  {932, 128},  {936, 134},  {949, 129},  {950, 136},
    {1250, 238}, {1251, 204}, {1252, 0},   {1253, 161}, {1254, 162},
    {1255, 177}, {1256, 178}, {1257, 186}, {1258, 163}, {1361, 130},
};

// A code page missing from the table gives 1, the same answer tss_codeset_font_charset gives for a
// name without a number.
int font_charset_of(int code_page) {
    for (const auto &f : kFontCharsets)
        if (f.code_page == code_page) return f.charset;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Single characters through the conversion entry points, and the detection of the code set that
// holds a character.

// The bytes of a TSS character (one byte, or four most significant first) with a NUL after them.
int tss_char_bytes(tsswc wc, tssmbs *out) {
    // The top byte alone marks the four-byte form: 0x9B9C9D41 becomes 9B 9C 9D 41 and a NUL, hence
    // the five bytes callers reserve. Any other value keeps only its low byte.
    if ((wc & 0xFF000000u) == TSS_WC_LEAD) {
        out[0] = TSS_LEAD;
        out[1] = static_cast<tssmbs>(wc >> 16);
        out[2] = static_cast<tssmbs>(wc >> 8);
        out[3] = static_cast<tssmbs>(wc);
        out[4] = 0;
        return 4;
    }
    out[0] = static_cast<tssmbs>(wc);
    out[1] = 0;
    return 1;
}

// A one-character request: the budget of 1 ends it, no target bound, no terminator.
TssConvertRequest one_character(int32_t source_length) {
    // With no target bound, the caller's buffer must have room for whatever one character yields.
    return TssConvertRequest{source_length, 1, 0xFFFFFFFFu, TSS_CONV_NO_TERMINATOR, 0, 0, 0};
}

// An index, or -1 for none. It outlives the call, so for a character held by several code sets the
// answer can depend on earlier detections.
int g_last_hit = -1;  // the detection's last hit

// Installed as the UTF-T hook during detection, so the trials run in code-set mode whatever the
// real mode is.
int utf_t_no() {
    return 0;
}

}  // namespace

int tss_codeset_try(int index, const tssmbs *character, int round_trip) {
    // The conversions below work on the current code set, so the entry has to be selected first.
    // It is not put back here; tss_codeset_detect does that after its last trial.
    tss_codeset_select(index);
    unsigned char native[8] = {0};
    TssConvertRequest r = one_character(-1);
    r.flags |= TSS_CONV_STOP_AT_NUL;  // the character's own bytes, up to its NUL
    int result = TssConvertTssToNative(character, native, &r);
    // A clean conversion returns exactly the number of bytes it wrote. A negative result, a
    // differing count or no output at all rejects the set.
    if (result < 0 || static_cast<uint32_t>(result) != r.target_used || r.target_used == 0)
        return 0;
    if (!round_trip) return 1;
    tssmbs back[8] = {0};
    // The length written by the first conversion bounds the second one, which therefore needs no
    // NUL to stop at.
    TssConvertRequest b = one_character(static_cast<int32_t>(r.target_used));
    result = TssConvertNativeToTss(native, back, &b);
    if (result < 0 || static_cast<uint32_t>(result) != b.target_used) return 0;
    if (back[0] != character[0]) return 0;
    // The second byte counts only when more than one byte came back; a one-byte character is
    // settled by the first.
    return b.target_used <= 1 || back[1] == character[1];
}

const CDbcs_Converter *tss_codeset_converter(void) {
    return g_converter;
}

const CDbcs_Converter *tss_codeset_entry_converter(int index) {
    return kRegistry[index >= 0 && index < TSS_CODESET_COUNT ? index : 0].converter;
}

extern "C" {

int tss_codeset_lookup(const char *name) {
    if (name == nullptr) return TSS_CODESET_NONE;
    if (strcmp(name, kRegistry[0].name) == 0) return 0;
    // Entry 0 stands outside the sorted range and was compared above, so the search covers 1..28.
    // For "JOHAB" it probes 15, 22, 26, 24 and then 25, which matches.
    int base = 1, n = TSS_CODESET_COUNT - 1;
    while (n > 0) {
        int half = n / 2;
        int cmp = strcmp(kRegistry[base + half].name, name);
        if (cmp < 0) {
            base += half + 1;
            n -= half + 1;
        } else if (cmp > 0) {
            n = half;
        } else {
            return base + half;
        }
    }
    return TSS_CODESET_NONE;
}

int tss_codeset_index(const char *name) {
    int i = tss_codeset_lookup(name);
    return i == TSS_CODESET_NONE ? -1 : i;
}

int tss_codeset_select(int index) {
    int previous = g_current;
    // Negative values fall back to entry 0 as well. The range check must precede both assignments,
    // since the index is narrowed to a byte and used to read the table.
    if (index < 0 || index >= TSS_CODESET_COUNT) index = 0;
    g_current = static_cast<uint8_t>(index);
    g_converter = kRegistry[index].converter;
    return previous;
}

int tss_codeset_current(void) {
    return g_current;
}

const char *tss_codeset_name(int index) {
    return index >= 0 && index < TSS_CODESET_COUNT ? kRegistry[index].name : "unknown";
}
const char *tss_codeset_current_name(void) {
    return tss_codeset_name(g_current);
}

const char *tss_codeset_description(int index) {
    return index >= 0 && index < TSS_CODESET_COUNT ? kRegistry[index].converter->description
                                                   : "unknown";
}
const char *tss_codeset_current_description(void) {
    return g_converter->description;
}

const TssCodeSetInfo *tss_codeset_info(int index) {
    if (index < 0 || index >= TSS_CODESET_COUNT) return nullptr;
    g_info = {0, kRegistry[index].name, kRegistry[index].converter->description, 0};
    return &g_info;
}

int tss_codeset_count(void) {
    return TSS_CODESET_COUNT;
}

int tss_codeset_max_bytes(void) {
    return g_converter->max_bytes;
}
int tss_codeset_host_number(void) {
    return static_cast<int>(g_converter->host_number);
}
int tss_codeset_is_double_byte(void) {
    return g_converter->double_byte;
}
int tss_codeset_is_single_char(int byte) {
    if (byte < 0 || byte > 0xFF) return 0;
    if (byte < 0x80) return 1;
    const TssNativeChar c = {static_cast<uint8_t>(byte), 0, g_converter};
    // The lead-byte test comes first because a byte that opens a pair is no whole character by
    // itself.
    return !g_converter->IsLeadByte(&c) && g_converter->IsValidSingleByte(&c) ? 1 : 0;
}
int tss_codeset_get_max_collating(void) {
    return g_converter->table->max_collating;
}
void tss_codeset_set_max_collating(int value) {
    g_converter->table->max_collating = static_cast<uint8_t>(value);
}

int tss_codeset_compatible(int index) {
    return g_converter->IsCompatibleWith(tss_codeset_entry_converter(index)) ? 1 : 0;
}

int tss_codeset_font_charset(void) {
    static int cached_code_page = -1, cached_charset = 1;
    const char *name = tss_codeset_current_name();
    // Requiring a digit here keeps strtol from accepting a blank or a sign. The name decides, not
    // the converter: CP950 gives 136, while BIG5 gives 1 with the same converter.
    if (strncmp(name, "CP", 2) != 0 || name[2] < '0' || name[2] > '9') return 1;
    char *end = nullptr;
    long cp = strtol(name + 2, &end, 10);
    if (*end != '\0') return 1;
    // The last code page is remembered, so the table is scanned again only after a change. The
    // initial -1 matches no parsed number.
    if (cp != cached_code_page) {
        cached_code_page = static_cast<int>(cp);
        cached_charset = font_charset_of(cached_code_page);
    }
    return cached_charset;
}

uint16_t TSSwc2native(tsswc wc) {
    tssmbs source[5];
    tss_char_bytes(wc, source);
    unsigned char native[4] = {0};
    TssConvertRequest r = one_character(-1);
    TssConvertTssToNative(source, native, &r);
    if (r.target_used == 0) return 0;
    if (r.target_used == 1) return native[0];
    // The first byte is the high one: 0x81 0x40 gives 0x8140. A two-byte result thus stays
    // distinct from a single byte as long as its first byte is not 0.
    return al_get_be16(native);
}

tsswc TSSnative2wc(uint16_t code) {
    unsigned char source[3] = {0};
    if (code < 0x100) {
        source[0] = static_cast<unsigned char>(code);
    } else {
        al_put_be16(source, code);
    }
    tssmbs out[8] = {0};
    TssConvertRequest r = one_character(-1);
    TssConvertNativeToTss(source, out, &r);
    // A lone byte, or a lead without its three followers, returns just the first byte. The zeroed
    // buffer makes that 0 when nothing was written.
    if (out[0] != TSS_LEAD || r.target_used < 4) return out[0];
    return TSS_WC_LEAD | static_cast<tsswc>(out[1]) << 16 | static_cast<tsswc>(out[2]) << 8 |
           out[3];
}

int tss_codeset_detect(const tssmbs *character, int preferred, int round_trip) {
    if (character == nullptr) return -1;
    // Saved before the first trial, because each trial moves the selection.
    const int saved = g_current;
    TssConvertAnswerFn saved_utf_t = TssConvertSetUtfTHook(utf_t_no);
    TssConvertErrorFn saved_error = TssConvertSetErrorHook(nullptr);
    bool found = false;
    if (g_last_hit != -1) found = tss_codeset_try(g_last_hit, character, round_trip) != 0;
    // A preferred set equal to the last hit has just failed and is not tried twice. The last hit
    // is set ahead of the trial, and the sweep below clears it if the trial fails or the index is
    // out of range.
    if (!found && preferred != g_last_hit) {
        g_last_hit = preferred;
        found = preferred >= 0 && preferred < TSS_CODESET_COUNT &&
                tss_codeset_try(preferred, character, round_trip) != 0;
    }
    if (!found) {
        g_last_hit = -1;
        // The lowest index that passes wins, so of two names with one converter the sweep finds
        // the earlier.
        for (int i = 0; i < TSS_CODESET_COUNT && !found; ++i) {
            if (tss_codeset_try(i, character, round_trip)) {
                g_last_hit = i;
                found = true;
            }
        }
    }
    tss_codeset_select(saved);
    TssConvertSetUtfTHook(saved_utf_t);
    TssConvertSetErrorHook(saved_error);
    return found ? g_last_hit : -1;
}

int tss_codeset_detect_wc(tsswc wc, int preferred) {
    tssmbs bytes[5];
    // A second byte of 0xC0 or more marks a supplementary character, refused before any trial.
    // From 0xBC to 0xBF the sets are tried without the round trip; below 0xBC, and for single
    // bytes, it is required.
    if (tss_char_bytes(wc, bytes) == 4 && bytes[1] >= 0xC0) return -1;
    return tss_codeset_detect(bytes, preferred, bytes[0] != TSS_LEAD || bytes[1] < 0xBC);
}

int TSSdetect_codeset(tsswc wc) {
    return tss_codeset_detect_wc(wc, TSScurrent_locale_codeset());
}

int TSSblank_invalid_native(unsigned char *text, int length) {
    if (text == nullptr || length <= 0) return 0;
    const CDbcs_Converter *cv = g_converter;
    int first_bad = 0;
    for (int i = 0; i < length; ++i) {
        // NUL falls in this range too, so the walk goes on past it to the full length.
        if (text[i] < 0x80) continue;
        TssNativeChar c = {text[i], 0, cv};
        if (cv->IsLeadByte(&c)) {
            // A lead byte at the end of the text, or one followed by NUL, has no pair and is
            // blanked.
            if (i + 1 < length && text[i + 1] != 0) {
                c.second = text[i + 1];
                if (cv->IsValidPair(&c)) {
                    ++i;
                    continue;
                }
            }
        } else if (cv->IsValidSingleByte(&c)) {
            continue;
        }
        // Only this byte is replaced. After a bad pair the second byte is examined afresh as a
        // possible character or lead byte, so the text keeps its length and later positions stay
        // put.
        text[i] = ' ';
        if (first_bad == 0) first_bad = i + 1;
    }
    return first_bad;
}

}  // extern "C"
