// The code-set registry: lookup, selection and the accessors of the current
// converter, the single-byte converter instances with their tables, and the
// single-character helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_converter.h"

namespace {

// Every test starts and ends with the default code set.
class TssCodeSet : public testing::Test {
  protected:
    void SetUp() override { tss_codeset_select(0); }
    void TearDown() override { tss_codeset_select(0); }
};

const char *const kNames[29] = {
    "ISO88591", "BIG5",     "CP1250",   "CP1251",   "CP1252",   "CP1253",   "CP1254",   "CP1255",
    "CP1256",   "CP1257",   "CP1361",   "CP874",    "CP932",    "CP936",    "CP949",    "CP950",
    "GB2312",   "ISO88592", "ISO88595", "ISO88596", "ISO88597", "ISO88598", "ISO88599", "ISO8859B",
    "ISO8859D", "JOHAB",    "KANJIEUC", "SHIFTJIS", "WANSUNG"};

TEST_F(TssCodeSet, LookupFindsEveryNameAndNothingElse) {
    ASSERT_EQ(tss_codeset_count(), 29);
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(tss_codeset_lookup(kNames[i]), i) << kNames[i];
        EXPECT_EQ(tss_codeset_index(kNames[i]), i);
        EXPECT_STREQ(tss_codeset_name(i), kNames[i]);
    }
    EXPECT_EQ(tss_codeset_lookup("CP950"), 15);
    EXPECT_EQ(tss_codeset_lookup("WANSUNG"), 28);
    const char *unknown[] = {"iso88591", "CP437", "",        "ISO8859", "ISO885910",
                             "A",        "ZZZ",   "CP12520", "BIG"};
    for (const char *n : unknown) {
        EXPECT_EQ(tss_codeset_lookup(n), TSS_CODESET_NONE) << n;
        EXPECT_EQ(tss_codeset_index(n), -1) << n;
    }
    EXPECT_EQ(tss_codeset_lookup(nullptr), TSS_CODESET_NONE);
    EXPECT_STREQ(tss_codeset_name(29), "unknown");
    EXPECT_STREQ(tss_codeset_name(-1), "unknown");
    EXPECT_STREQ(tss_codeset_description(29), "unknown");
    EXPECT_EQ(tss_codeset_info(29), nullptr);
    EXPECT_EQ(tss_codeset_info(-1), nullptr);
}

TEST_F(TssCodeSet, RegistryEntriesNameTheirConverters) {
    const struct {
        int index;
        const CDbcs_Converter *cv;
        const char *description;
    } rows[] = {
        {0, &tss_cnv_iso8859_1, "ISO8859-1: Latin1"},
        {1, &tss_cnv_big5, "CP950 / BIG5: Traditional Chinese"},
        {4, &tss_cnv_cp1252, "CP1252 to ISO8859-1: Latin1"},
        {10, &tss_cnv_johab, "CP1361 / Johab: Korean"},
        {11, &tss_cnv_cp874, "CP874 to ISO8859-11: Thai"},
        {12, &tss_cnv_cp932, "CP932 to Kanji EUC: Japanese"},
        {13, &tss_cnv_gbk, "CP936 / GB2312-80: Simplified Chinese"},
        {14, &tss_cnv_korean, "CP949 / Wansung: Korean"},
        {15, &tss_cnv_big5, "CP950 / BIG5: Traditional Chinese"},
        {16, &tss_cnv_gbk, "CP936 / GB2312-80: Simplified Chinese"},
        {23, &tss_cnv_iso8859_11, "ISO8859-11: Thai"},
        {24, &tss_cnv_iso8859_13, "ISO8859-13: BalticRim"},
        {25, &tss_cnv_johab, "CP1361 / Johab: Korean"},
        {26, &tss_cnv_euc, "Kanji EUC: Japanese"},
        {27, &tss_cnv_sjis, "Shift JIS to Kanji EUC: Japanese"},
        {28, &tss_cnv_korean, "CP949 / Wansung: Korean"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(tss_codeset_entry_converter(r.index), r.cv) << r.index;
        EXPECT_STREQ(tss_codeset_description(r.index), r.description);
        const TssCodeSetInfo *info = tss_codeset_info(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->reserved, 0);
        EXPECT_STREQ(info->name, kNames[r.index]);
        EXPECT_STREQ(info->description, r.description);
        EXPECT_EQ(info->reserved2, 0);
    }
    EXPECT_EQ(tss_codeset_entry_converter(29), &tss_cnv_iso8859_1);
}

TEST_F(TssCodeSet, SelectionAndAccessors) {
    EXPECT_EQ(tss_codeset_current(), 0);
    EXPECT_EQ(tss_codeset_converter(), &tss_cnv_iso8859_1);
    const struct {
        const char *name;
        int max_bytes, host, dbcs;
    } rows[] = {{"ISO88591", 1, 37, 0},   {"CP1255", 1, 37, 0},  {"KANJIEUC", 2, 5035, 1},
                {"SHIFTJIS", 2, 5035, 1}, {"CP932", 2, 5035, 1}, {"CP936", 2, 935, 1},
                {"BIG5", 2, 937, 1},      {"CP949", 2, 933, 1},  {"JOHAB", 2, 933, 1}};
    int previous = 0;
    for (const auto &r : rows) {
        int i = tss_codeset_lookup(r.name);
        EXPECT_EQ(tss_codeset_select(i), previous) << r.name;
        previous = i;
        EXPECT_EQ(tss_codeset_current(), i);
        EXPECT_EQ(tss_codeset_converter(), tss_codeset_entry_converter(i));
        EXPECT_STREQ(tss_codeset_current_name(), r.name);
        EXPECT_STREQ(tss_codeset_current_description(), tss_codeset_description(i));
        EXPECT_EQ(tss_codeset_max_bytes(), r.max_bytes) << r.name;
        EXPECT_EQ(tss_codeset_host_number(), r.host) << r.name;
        EXPECT_EQ(tss_codeset_is_double_byte(), r.dbcs) << r.name;
    }
    // An index outside the registry selects the default and still reports the
    // previous one.
    EXPECT_EQ(tss_codeset_select(40), previous);
    EXPECT_EQ(tss_codeset_current(), 0);
    EXPECT_EQ(tss_codeset_converter(), &tss_cnv_iso8859_1);
    tss_codeset_select(5);
    EXPECT_EQ(tss_codeset_select(-3), 5);
    EXPECT_EQ(tss_codeset_current(), 0);
}

TEST_F(TssCodeSet, MaxCollatingIsSharedWithTheTwin) {
    tss_codeset_select(tss_codeset_lookup("ISO88598"));
    EXPECT_EQ(tss_codeset_get_max_collating(), 250);
    tss_codeset_set_max_collating(200);
    tss_codeset_select(tss_codeset_lookup("CP1255"));
    EXPECT_EQ(tss_codeset_get_max_collating(), 200);
    tss_codeset_set_max_collating(250);
    tss_codeset_select(tss_codeset_lookup("ISO88598"));
    EXPECT_EQ(tss_codeset_get_max_collating(), 250);
}

TEST_F(TssCodeSet, CompatibilityOfTheCurrentSet) {
    tss_codeset_select(tss_codeset_lookup("CP1252"));
    EXPECT_EQ(tss_codeset_compatible(0), 1);
    EXPECT_EQ(tss_codeset_compatible(4), 1);
    EXPECT_EQ(tss_codeset_compatible(29), 1);  // outside the registry: entry 0
    EXPECT_EQ(tss_codeset_compatible(tss_codeset_lookup("CP1250")), 0);
    tss_codeset_select(tss_codeset_lookup("KANJIEUC"));
    EXPECT_EQ(tss_codeset_compatible(tss_codeset_lookup("KANJIEUC")), 0);
}

TEST_F(TssCodeSet, FontCharsetOfTheCodePage) {
    const struct {
        const char *name;
        int charset;
    } rows[] = {{"CP1252", 0},   {"CP1251", 204}, {"CP874", 222},  {"CP932", 128},
                {"CP1361", 130}, {"CP950", 136},  {"ISO88591", 1}, {"BIG5", 1},
                {"KANJIEUC", 1}, {"CP1257", 186}, {"CP1252", 0}};
    for (const auto &r : rows) {
        tss_codeset_select(tss_codeset_lookup(r.name));
        EXPECT_EQ(tss_codeset_font_charset(), r.charset) << r.name;
    }
}

TEST_F(TssCodeSet, BlankInvalidNative) {
    const struct {
        const char *set;
        std::string in, out;
        int position;
    } rows[] = {
        // Shift JIS: a pair, a half-width katakana, a lone lead byte at the end.
        {"SHIFTJIS", "a\x82\xA0\xB1z\x82", "a\x82\xA0\xB1z ", 6},
        // A lead byte with an invalid trail is blanked; the trail is read again
        // as itself.
        {"SHIFTJIS",
         "\x81\x7F"
         "b",
         " \x7F"
         "b",
         1},
        {"SHIFTJIS", "\xA0\xFD", "  ", 1},
        // EUC has no single high bytes.
        {"KANJIEUC", "\xA4\xA2\x80", "\xA4\xA2 ", 3},
        {"KANJIEUC", "\x8E\xE0", "  ", 1},
        // Single-byte sets: every byte is valid.
        {"ISO88591", "\x80\xFF", "\x80\xFF", 0},
        {"CP949", "\xB0\xA1\xB0", "\xB0\xA1 ", 3},
    };
    for (const auto &r : rows) {
        tss_codeset_select(tss_codeset_lookup(r.set));
        std::string buf = r.in;
        EXPECT_EQ(TSSblank_invalid_native(reinterpret_cast<unsigned char *>(buf.data()),
                                          static_cast<int>(buf.size())),
                  r.position)
            << r.set;
        EXPECT_EQ(buf, r.out) << r.set;
    }
    // The pair is not read past the given length.
    tss_codeset_select(tss_codeset_lookup("SHIFTJIS"));
    unsigned char two[] = {0x82, 0xA0};
    EXPECT_EQ(TSSblank_invalid_native(two, 1), 1);
    EXPECT_EQ(two[0], ' ');
    EXPECT_EQ(TSSblank_invalid_native(two, 0), 0);
    EXPECT_EQ(TSSblank_invalid_native(two, -5), 0);
}

tsswc four(uint8_t b1, uint8_t b2, uint8_t b3) {
    return TSS_WC_LEAD | static_cast<tsswc>(b1) << 16 | static_cast<tsswc>(b2) << 8 | b3;
}

tsswc unicode_wc(uint32_t u) {
    tssmbs b[4];
    TssUnicodeToTssChar(u, b);
    return four(b[1], b[2], b[3]);
}

TEST_F(TssCodeSet, SingleCharacterConversions) {
    const struct {
        const char *set;
        tsswc wc;
        uint16_t native;
    } rows[] = {
        {"ISO88591", 'A', 'A'},
        {"ISO88591", 0xE9, 0xE9},
        {"ISO88591", 0xA4, 0xA4},                   // the euro sign
        {"CP1252", 0xA4, 0x80},                     // ... is byte 0x80 in the code page
        {"CP1252", four(0x9C, 0x9D, 0x64), 0xA4},   // the currency sign
        {"ISO88591", four(0x9C, 0x9D, 0x42), ' '},  // U+201A: not in ISO 8859-1
        {"CP1252", four(0x9C, 0x9D, 0x42), 0x82},
        {"CP1251", four(0x9C, 0x9D, 0x48), 0x88},  // CP1251's own euro sign comes back
        {"KANJIEUC", four(0x21, 0x21, 0x21), 0xA1A1},
        {"KANJIEUC", four(0x23, 0x21, 0xB1), 0x8EB1},
        {"SHIFTJIS", four(0x21, 0x24, 0x22), 0x82A0},
        {"SHIFTJIS", unicode_wc(0x3042), 0x82A0},
        {"SHIFTJIS", 0xE9, 0x8145},  // no e-acute: the substitution character
        {"CP949", four(0x31, 0xB0, 0xA1), 0xB0A1},
        {"CP949", unicode_wc(0xAC00), 0xB0A1},
        {"CP936", four(0x22, 0x41, 0x41), '?'},  // a set code that names no set
        {"ISO88591", 0x88, '?'},                 // no line drawing: substitution
        {"KANJIEUC", 0x88, 0xA8A1},              // U+2500
        {"ISO88591", unicode_wc(0x1F600), '?'},
    };
    for (const auto &r : rows) {
        tss_codeset_select(tss_codeset_lookup(r.set));
        EXPECT_EQ(TSSwc2native(r.wc), r.native) << r.set << std::hex << " " << r.wc;
    }
    // Native to TSS writes Unicode TSS characters (UTF-T storage, the default).
    tss_codeset_select(tss_codeset_lookup("SHIFTJIS"));
    EXPECT_EQ(TSSnative2wc(0x82A0), unicode_wc(0x3042));
    EXPECT_EQ(TSSnative2wc(0xB1), unicode_wc(0xFF71));
    EXPECT_EQ(TSSnative2wc('A'), tsswc{'A'});
    EXPECT_EQ(TSSnative2wc(0x82), tsswc{0});  // a lone lead byte
    EXPECT_EQ(TSSnative2wc(0x817F), tsswc{0});
    tss_codeset_select(tss_codeset_lookup("CP1252"));
    EXPECT_EQ(TSSnative2wc(0x80), unicode_wc(0x20AC));
}

// ---------------------------------------------------------------------------------------------
// The single-byte instances.

struct IsoRow {
    const CIso8859n_Converter *cv;
    const char *description, *partner;
    uint8_t has_combining;
    const char *non_iso;
    int max_collating, high, ranges, classes;
    const CSingleByteCodePage_Converter *twin;
    const char *twin_description;
};

TEST_F(TssCodeSet, SingleByteInstances) {
    const IsoRow rows[] = {
        {&tss_cnv_iso8859_1, "ISO8859-1: Latin1", "TSS ISO 8859-1", 0, "TSS non-ISO", 90, 122, 0, 0,
         &tss_cnv_cp1252, "CP1252 to ISO8859-1: Latin1"},
        {&tss_cnv_iso8859_2, "ISO8859-2: Latin2", "TSS ISO 8859-2", 0, "TSS non-ISO", 175, 175, 0,
         0, &tss_cnv_cp1250, "CP1250 to ISO8859-2: Latin2"},
        {&tss_cnv_iso8859_5, "ISO8859-5: Cyrillic", "TSS ISO 8859-5", 0, "TSS non-ISO", 207, 270, 0,
         0, &tss_cnv_cp1251, "CP1251 to ISO8859-5: Cyrillic"},
        {&tss_cnv_iso8859_6, "ISO8859-6: Arabic", "TSS ISO 8859-6", 1, "TSS non-ISO Alternative",
         255, 334, 1, 8, &tss_cnv_cp1256, "CP1256 to ISO8859-6: Arabic"},
        {&tss_cnv_iso8859_7, "ISO8859-7: Greek", "TSS ISO 8859-7", 0, "TSS non-ISO", 191, 406, 0, 0,
         &tss_cnv_cp1253, "CP1253 to ISO8859-7: Greek"},
        {&tss_cnv_iso8859_8, "ISO8859-8: Hebrew", "TSS ISO 8859-8", 1, "TSS non-ISO", 250, 459, 4,
         16, &tss_cnv_cp1255, "CP1255 to ISO8859-8: Hebrew"},
        {&tss_cnv_iso8859_9, "ISO8859-9: Latin5", "TSS ISO 8859-9", 0, "TSS non-ISO", 90, 463, 0, 0,
         &tss_cnv_cp1254, "CP1254 to ISO8859-9: Latin5"},
        {&tss_cnv_iso8859_11, "ISO8859-11: Thai", "TSS ISO 8859-11", 1, "TSS non-ISO", 237, 550, 2,
         7, &tss_cnv_cp874, "CP874 to ISO8859-11: Thai"},
        {&tss_cnv_iso8859_13, "ISO8859-13: BalticRim", "TSS ISO 8859-13", 0,
         "TSS non-ISO Alternative", 221, 576, 0, 0, &tss_cnv_cp1257,
         "CP1257 to ISO8859-13: BalticRim"},
        {&tss_cnv_noniso, "non-ISO", "TSS non-ISO", 0, "TSS non-ISO", 90, 0xFFFF, 0, 0, nullptr,
         nullptr},
        {&tss_cnv_noniso_alt, "non-ISO Alternative", "TSS non-ISO Alternative", 0,
         "TSS non-ISO Alternative", 90, 0xFFFF, 0, 0, nullptr, nullptr},
    };
    for (const IsoRow &r : rows) {
        SCOPED_TRACE(r.description);
        const CIso8859n_Converter &cv = *r.cv;
        EXPECT_STREQ(cv.description, r.description);
        EXPECT_STREQ(cv.tss_partner->description, r.partner);
        EXPECT_EQ(cv.tss_partner->native, &cv);
        EXPECT_EQ(cv.max_bytes, 1);
        EXPECT_EQ(cv.host_number, 37u);
        EXPECT_EQ(cv.double_byte, 0);
        EXPECT_EQ(cv.has_combining, r.has_combining);
        EXPECT_STREQ(cv.non_iso_partner->description, r.non_iso);
        EXPECT_EQ(cv.table->max_collating, r.max_collating);
        EXPECT_EQ(cv.table->low, 0);
        EXPECT_EQ(cv.table->high, r.high);
        EXPECT_EQ(cv.table->from_tss == nullptr, r.high == 0xFFFF);
        EXPECT_EQ(cv.table->range_count, r.ranges);
        EXPECT_EQ(cv.table->class_count, r.classes);
        EXPECT_EQ(cv.SingleByteTssPartner(), &cv.tss_partner);
        EXPECT_EQ(cv.NonIsoTssPartner(), &cv.non_iso_partner);
        if (r.twin == nullptr) continue;
        const CSingleByteCodePage_Converter &cp = *r.twin;
        EXPECT_STREQ(cp.description, r.twin_description);
        EXPECT_EQ(cp.tss_partner, cv.tss_partner);
        EXPECT_EQ(cp.table, cv.table);
        EXPECT_EQ(cp.has_combining, cv.has_combining);
        EXPECT_EQ(cp.non_iso_partner, cv.non_iso_partner);
        EXPECT_EQ(cp.max_bytes, 1);
        EXPECT_EQ(cp.host_number, 37u);
        EXPECT_EQ(cp.double_byte, 0);
        EXPECT_EQ(static_cast<const CTss_Iso8859n_Converter *>(cv.tss_partner)->windows_twin, &cp);
        EXPECT_TRUE(cv.IsCompatibleWith(&cp));
        EXPECT_TRUE(cp.IsCompatibleWith(&cv));
        // A code page's byte reads as the ISO twin's index that the page writes
        // back.
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            TssNativeChar c = {static_cast<uint8_t>(b), 0, &cp};
            uint16_t i = cp.SingleToIndex(&c);
            if (TssLocalToIndex(cp.table, i) == TSS_NO_INDEX) continue;
            EXPECT_EQ(cp.IndexToCode(&i), b) << std::hex << b;
        }
    }
}

TEST_F(TssCodeSet, Latin1AndCp1252Rows) {
    auto unicode = [](const CDbcs_Converter &cv, uint16_t local) {
        return TssIndexToUnicode(TssLocalToIndex(cv.table, local));
    };
    // ISO 8859-1 0xA0..0xFF are Latin-1 but for the euro sign at 0xA4.
    for (unsigned b = 0xA0; b <= 0xFF; ++b)
        EXPECT_EQ(unicode(tss_cnv_iso8859_1, b - 0x80), b == 0xA4 ? 0x20AC : b) << std::hex << b;
    EXPECT_EQ(unicode(tss_cnv_iso8859_1, 164), 0x00A4);
    TssCharOut out;
    uint16_t i = 164;
    tss_partner_iso8859_1.EncodeIndex(&i, &out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.bytes), 4), "\x9B\x9C\x9D\x64");
    // The extension indexes are the CP1252 additions by byte.
    const struct {
        uint16_t index, u;
    } ext[] = {{130, 0x201A}, {131, 0x0192}, {153, 0x2122}, {159, 0x0178}, {128, 0},
               {129, 0},      {141, 0},      {143, 0},      {144, 0},      {157, 0}};
    for (const auto &e : ext) EXPECT_EQ(unicode(tss_cnv_iso8859_1, e.index), e.u) << e.index;
    TssNativeChar c = {0x80, 0, &tss_cnv_cp1252};
    EXPECT_EQ(tss_cnv_cp1252.SingleToIndex(&c), 36);
    c.first = 0xA4;
    EXPECT_EQ(tss_cnv_cp1252.SingleToIndex(&c), 164);
    i = 36;
    EXPECT_EQ(tss_cnv_cp1252.IndexToCode(&i), 0x80);
    // After load the code page answers through its ISO twin's partner.
    EXPECT_STREQ(tss_cnv_cp1252.tss_partner->description, "TSS ISO 8859-1");
    EXPECT_TRUE(tss_cnv_iso8859_1.IsCompatibleWith(&tss_cnv_cp1252));
}

// Native text of the current code set into `out` as UTF-16, and UTF-16 into
// native text; both return the conversion's result and keep what it produced
// (the targets hold 16 units).
int native_to_utf16(const std::vector<uint8_t> &native, std::u16string &out) {
    uint16_t buf[16];
    TssConvertRequest r{static_cast<int32_t>(native.size()), -1, 16, 0, 0, 0, 0};
    int n = TssConvertNativeToUtf16(native.data(), buf, &r);
    out.assign(buf, buf + std::min<uint32_t>(r.target_used, 16));
    return n;
}

int utf16_to_native(const std::u16string &text, std::vector<uint8_t> &out) {
    unsigned char buf[16];
    TssConvertRequest r{static_cast<int32_t>(text.size()), -1, 16, 0, 0, 0, 0};
    int n = TssConvertUtf16ToNative(reinterpret_cast<const uint16_t *>(text.data()), buf, &r);
    out.assign(buf, buf + std::min<uint32_t>(r.target_used, 16));
    return n;
}

// ISO 8859-7 in its current edition, which its code page CP1253 shares: 0xA4 is
// the euro sign and 0xB4 the tonos, in both directions.
TEST_F(TssCodeSet, GreekSetsReadTheCurrentEdition) {
    const struct {
        const char *set;
        std::vector<uint8_t> native;
        std::u16string text;
    } rows[] = {
        {"ISO88597", {0xA4, 0xB4, 0xB6, 0xE1}, u"\u20AC\u0384\u0386\u03B1"},
        {"CP1253", {0x80, 0xB4, 0xA4, 0xA5, 0xA2}, u"\u20AC\u0384\u00A4\u00A5\u0386"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.set);
        tss_codeset_select(tss_codeset_lookup(r.set));
        std::u16string text;
        EXPECT_EQ(native_to_utf16(r.native, text), static_cast<int>(r.text.size()));
        EXPECT_TRUE(text == r.text);
        std::vector<uint8_t> native;
        EXPECT_EQ(utf16_to_native(r.text, native), static_cast<int>(r.native.size()));
        EXPECT_EQ(native, r.native);
    }
}

// A character that the TSS index has no room for is substituted both ways: read, it becomes
// U+26A0; written, the set's substitution character. Beside them, characters of the same kind
// that have an index convert as usual.
TEST_F(TssCodeSet, CharactersWithoutIndexAreSubstituted) {
    struct Case {
        const char *set;
        std::vector<uint8_t> native;
        std::u16string text;
        int result;
    };
    const Case reads[] = {
        // The drachma sign and ypogegrammeni of ISO 8859-7.
        {"ISO88597", {0xA5, 'x', 0xAA}, u"\u26A0x\u26A0", TSS_CONV_SUBSTITUTED},
        // BIG5/CP950 private use: U+E000..U+E8C3 have indexes, the rest not.
        {"BIG5", {0xFA, 0x40, 0x97, 0x6D}, u"\uE000\uE8C3", 2},
        {"CP950", {0x97, 0x6E, 0xC6, 0xA1}, u"\u26A0\u26A0", TSS_CONV_SUBSTITUTED},
        {"BIG5", {0x88, 0x40}, u"\u26A0", TSS_CONV_SUBSTITUTED},
        // The other sets with private-use characters keep all of theirs.
        {"CP936", {0xAA, 0xA1, 0xFE, 0xFE}, u"\uE000\uE4C5", 2},
        {"CP949", {0xC9, 0xA1, 0xFE, 0xFE}, u"\uE000\uE0BB", 2},
    };
    const Case writes[] = {
        // U+00B4 is in neither Greek set.
        {"ISO88597", {'?', 'x', '?', '?'}, u"\u20AFx\u037A\u00B4", TSS_CONV_SUBSTITUTED},
        {"CP1253", {'?', '?'}, u"\u20AF\u00B4", TSS_CONV_SUBSTITUTED},
        {"BIG5", {0xFA, 0x40, 0x97, 0x6D}, u"\uE000\uE8C3", 4},
        {"CP950", {'?', '?', '?'}, u"\uE8C4\uF6B1\uF303", TSS_CONV_SUBSTITUTED},
        {"CP936", {0xAA, 0xA1, 0xFE, 0xFE}, u"\uE000\uE4C5", 4},
        {"CP949", {0xC9, 0xA1, 0xFE, 0xFE}, u"\uE000\uE0BB", 4},
    };
    for (const Case &r : reads) {
        tss_codeset_select(tss_codeset_lookup(r.set));
        std::u16string text;
        EXPECT_EQ(native_to_utf16(r.native, text), r.result) << r.set;
        EXPECT_TRUE(text == r.text) << r.set;
    }
    for (const Case &r : writes) {
        tss_codeset_select(tss_codeset_lookup(r.set));
        std::vector<uint8_t> native;
        EXPECT_EQ(utf16_to_native(r.text, native), r.result) << r.set;
        EXPECT_EQ(native, r.native) << r.set;
    }
}

// A character outside an ISO set, written by the set's partner as 0x9B 0x9C
// 0x9D b3, reads back through the current set's non-ISO partner as the same
// character, in every set, also where another code page holds a different
// character at the same byte.
TEST_F(TssCodeSet, CharactersOutsideTheIsoSetReadBack) {
    int sets = 0;
    for (int e = 0; e < tss_codeset_count(); ++e) {
        const CDbcs_Converter *cv = tss_codeset_entry_converter(e);
        if (cv->max_bytes != 1) continue;
        tss_codeset_select(e);
        ++sets;
        const CTss_Converter *writer = cv->tss_partner;
        const CTss_Converter *reader = *tss_codeset_converter()->NonIsoTssPartner();
        for (uint16_t i = 128; i < 256; ++i) {
            uint16_t t = TssLocalToIndex(cv->table, i);
            if (t == TSS_NO_INDEX) continue;
            TssCharOut out;
            writer->EncodeIndex(&i, &out);
            ASSERT_EQ(out.bytes[0], TSS_LEAD);
            ASSERT_EQ(out.bytes[1], 0x9C);
            ASSERT_EQ(out.bytes[2], 0x9D);
            TssNativeChar c = {0x9D, out.bytes[3], reader->native};
            uint16_t back = reader->native->PairToIndex(&c);
            EXPECT_EQ(TssIndexToUnicode(TssLocalToIndex(reader->native->table, back)),
                      TssIndexToUnicode(t))
                << tss_codeset_name(e) << " " << i;
            // And converts to the code page's own byte.
            EXPECT_EQ(TSSwc2native(four(0x9C, 0x9D, out.bytes[3])),
                      cv->IndexToCode(&i) == TSS_CODE_BLANK ? ' ' : i);
        }
    }
    EXPECT_EQ(sets, 18);
    // A character another code page added reads as itself where the current set
    // has none at that byte (CP1252 0x83, U+0192), and as the current set's own
    // where it has one (0x88).
    auto read_under = [](const char *set, uint8_t b3) {
        tss_codeset_select(tss_codeset_lookup(set));
        const CDbcs_Converter *r = (*tss_codeset_converter()->NonIsoTssPartner())->native;
        TssNativeChar c = {0x9D, b3, r};
        return TssIndexToUnicode(TssLocalToIndex(r->table, r->PairToIndex(&c)));
    };
    EXPECT_EQ(read_under("CP1251", 0x43), 0x0192);
    EXPECT_EQ(TSSwc2native(four(0x9C, 0x9D, 0x43)), '?');
    EXPECT_EQ(read_under("ISO88595", 0x48), 0x20AC);
    EXPECT_EQ(read_under("CP1252", 0x48), 0x02C6);
    EXPECT_EQ(read_under("ISO88591", 0x43), 0x0192);
    EXPECT_EQ(TSSwc2native(four(0x9C, 0x9D, 0x43)),
              ' ');  // not representable: a blank
    // The reader's description tells which shared table the set's additions
    // belong to.
    tss_codeset_select(tss_codeset_lookup("CP1256"));
    EXPECT_STREQ((*tss_codeset_converter()->NonIsoTssPartner())->description,
                 "TSS non-ISO Alternative");
    tss_codeset_select(tss_codeset_lookup("KANJIEUC"));
    EXPECT_STREQ((*tss_codeset_converter()->NonIsoTssPartner())->description, "TSS non-ISO");
    EXPECT_EQ(*tss_codeset_converter()->SingleByteTssPartner(), &tss_partner_iso8859_1);
}

}  // namespace
