// The code-set registry: 29 names over the converter objects, the current code set and its
// accessors, and the single-character conversions between TSS and the current code set.
#include <stdlib.h>
#include <string.h>

#include "text/tss_codeset.h"

namespace {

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

int font_charset_of(int code_page) {
    for (const auto &f : kFontCharsets)
        if (f.code_page == code_page) return f.charset;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Single-character conversions. These stand in for the one-character calls of the conversion
// entry points (Tss to Native, and Native to Tss, with a character limit of 1) until those are
// built; they follow the same character rules, through the converter classes directly.

// The line-drawing TSS bytes 0x80..0x8A as Unicode values.
constexpr uint16_t kLineDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                       0x251C, 0x2534, 0x2500, 0x2502, 0x253C};

// The TSS-side partner that owns a four-byte TSS character with b1 below 0xBC. Stands in for the
// TSS-side character-set selection of the conversion engine until that is built.
const CTss_Converter *interim_select_charset(uint8_t b1, uint8_t b2) {
    switch (b1) {
        case 0x21:
            return &tss_partner_kanji;
        case 0x23:
            return b2 == 0x21 ? static_cast<const CTss_Converter *>(&tss_partner_halfwidth)
                              : &tss_partner_unassigned;
        case 0x25:
            return &tss_partner_simplified;
        case 0x27:
            return &tss_partner_traditional;
        case 0x31:
            return &tss_partner_korean;
        case 0x32:
            return &tss_partner_johab;
        case 0x9C:
            return b2 == 0x9D ? *g_converter->NonIsoTssPartner() : &tss_partner_unassigned;
        default:
            return &tss_partner_unassigned;
    }
}

// Native code of local index i of converter s in the target converter.
uint16_t code_of_local(const CDbcs_Converter *target, const CDbcs_Converter *s, uint16_t i) {
    if (s->table == target->table) return target->IndexToCode(&i);
    uint16_t t = TssLocalToIndex(s->table, i);
    uint16_t j = TssIndexToLocal(target->table, t);
    return target->IndexToCode(&j);
}
uint16_t code_of_index(const CDbcs_Converter *target, uint16_t t) {
    uint16_t j = TssIndexToLocal(target->table, t);
    return target->IndexToCode(&j);
}

// TSS character -> native code of the current set; substitutions as a conversion writes them.
uint16_t interim_tss_char_to_native(tsswc wc) {
    const CDbcs_Converter *target = g_converter;
    uint16_t code;
    if ((wc & 0xFF000000u) == TSS_WC_LEAD) {
        uint8_t b1 = (wc >> 16) & 0xFF, b2 = (wc >> 8) & 0xFF, b3 = wc & 0xFF;
        if (b1 < 0xBC) {
            const CTss_Converter *p = interim_select_charset(b1, b2);
            TssNativeChar c = {b2, b3, p->native};
            code = code_of_local(target, p->native, p->native->PairToIndex(&c));
        } else if (b1 <= 0xBF) {
            tssmbs s[4] = {TSS_LEAD, b1, b2, b3};
            uint32_t u = 0;
            code = TssTssCharToUnicode(s, &u) ? code_of_index(target, TssUnicodeToIndex(u)) : 0;
        } else {
            code = 0;
        }
    } else if (wc < 0x80) {
        return static_cast<uint16_t>(wc);
    } else if (wc <= 0x8A) {
        code = code_of_index(target, TssUnicodeToIndex(kLineDrawing[wc - 0x80]));
    } else if (wc <= 0x9A) {
        code = 0;  // private-use characters have no index
    } else if (wc >= 0x9C && wc <= 0xFF) {
        const CTss_Converter *p = *target->SingleByteTssPartner();
        TssNativeChar c = {static_cast<uint8_t>(wc), 0, p->native};
        code = code_of_local(target, p->native, p->native->SingleToIndex(&c));
    } else {
        code = 0;
    }
    if (code == TSS_CODE_NONE) return target->SubstitutionCharacter();
    if (code == TSS_CODE_BLANK) return ' ';
    return code;
}

// Whether the TSS form of native characters is UTF-T (Unicode TSS characters). Stands for the
// conversion engine's UTF-T hook, which is true when no hook is installed.
bool interim_utf_t_mode() {
    return true;
}

// Native code of the current set -> TSS character; 0 when the code is no character of the set.
tsswc interim_native_to_tss_char(uint16_t code) {
    const CDbcs_Converter *cv = g_converter;
    if (code < 0x80) return code;
    TssNativeChar c = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF), cv};
    uint16_t local;
    if (code < 0x100) {
        c.first = static_cast<uint8_t>(code);
        c.second = 0;
        if (cv->IsLeadByte(&c) || !cv->IsValidSingleByte(&c)) return 0;
        local = cv->SingleToIndex(&c);
    } else {
        if (!cv->IsLeadByte(&c) || c.second == 0 || !cv->IsValidPair(&c)) return 0;
        local = cv->PairToIndex(&c);
    }
    tssmbs out[4];
    if (interim_utf_t_mode()) {
        uint16_t u = TssIndexToUnicode(TssLocalToIndex(cv->table, local));
        TssUnicodeToTssChar(u != 0 ? u : TSS_REPLACEMENT_CHARACTER, out);
    } else {
        const CTss_Converter *p = cv->tss_partner;
        uint16_t i = p->native->table == cv->table
                         ? local
                         : TssIndexToLocal(p->native->table, TssLocalToIndex(cv->table, local));
        TssCharOut o;
        p->EncodeIndex(&i, &o);
        if (o.bytes[0] == 0) p->EncodeSubstitution(&o);
        if (o.bytes[0] != TSS_LEAD) return o.bytes[0];
        memcpy(out, o.bytes, 4);
    }
    return TSS_WC_LEAD | static_cast<tsswc>(out[1]) << 16 | static_cast<tsswc>(out[2]) << 8 |
           out[3];
}

}  // namespace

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
    if (strncmp(name, "CP", 2) != 0 || name[2] < '0' || name[2] > '9') return 1;
    char *end = nullptr;
    long cp = strtol(name + 2, &end, 10);
    if (*end != '\0') return 1;
    if (cp != cached_code_page) {
        cached_code_page = static_cast<int>(cp);
        cached_charset = font_charset_of(cached_code_page);
    }
    return cached_charset;
}

uint16_t TSSwc2native(tsswc wc) {
    return interim_tss_char_to_native(wc);
}

tsswc TSSnative2wc(uint16_t code) {
    return interim_native_to_tss_char(code);
}

int TSSblank_invalid_native(unsigned char *text, int length) {
    if (text == nullptr || length <= 0) return 0;
    const CDbcs_Converter *cv = g_converter;
    int first_bad = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < 0x80) continue;
        TssNativeChar c = {text[i], 0, cv};
        if (cv->IsLeadByte(&c)) {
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
        text[i] = ' ';
        if (first_bad == 0) first_bad = i + 1;
    }
    return first_bad;
}

}  // extern "C"
