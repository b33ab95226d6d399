// The code-set converter classes: byte classification and local indexes of each double-byte
// family, native codes and substitution characters, the TSS partners' output, the error details
// and the mark queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_converter.h"
#include "text/tss_mark_queue.h"

namespace {

// The casts keep the low eight bits of each argument, so callers pass 0..0xFF. The result stores
// the address of cv, not a copy, so the converter has to outlive the character made from it.
TssNativeChar pair(const CDbcs_Converter &cv, unsigned first, unsigned second) {
    return TssNativeChar{static_cast<uint8_t>(first), static_cast<uint8_t>(second), &cv};
}

// IndexToCode takes a pointer, so the address of the by-value parameter is handed over. The code
// comes back with the first byte in the high half for a pair (0x8EA1) and as the plain byte for a
// single (0xA1).
uint16_t code_of(const CDbcs_Converter &cv, uint16_t index) {
    return cv.IndexToCode(&index);
}

// Reduces a partner's output to the bytes that count. The 0xEE fill keeps an unwritten byte or
// partner pointer from passing as a real result. A zero first byte means nothing was written and
// gives an empty vector, TSS_LEAD announces a four-byte form, and another first byte stands alone:
// Latin-1 index 31 gives {0x9F}, Kanji index 63 gives {0x9B, 0x21, 0x21, 0x21}.
std::vector<uint8_t> encode(const CTss_Converter &p, uint16_t index) {
    TssCharOut out;
    std::memset(&out, 0xEE, sizeof out);
    p.EncodeIndex(&index, &out);
    EXPECT_EQ(out.partner, &p);
    if (out.bytes[0] == 0) return {};
    if (out.bytes[0] != TSS_LEAD) return {out.bytes[0]};
    return {out.bytes[0], out.bytes[1], out.bytes[2], out.bytes[3]};
}

// One row of a family's edge table: a lead and trail byte, whether the lead opens a pair and
// the pair is valid, and the local index (TSS_NO_LOCAL for none; only checked for valid pairs
// and for the rows that state it).
struct PairRow {
    const CDbcs_Converter *cv;
    unsigned first, second;
    // The two flags are independent. EUC 0xA0 0xA1 expects lead false and valid true, because
    // IsValidPair accepts the trail there without refusing the first byte. Code that walks bytes
    // therefore has to ask IsLeadByte first.
    bool lead, valid;
    unsigned index;  // ~0u: not stated
    int width;       // 0: not stated
};

TEST(TssConverter, DoubleByteEdgeTables) {
    // Skips the index check for a row. It differs from TSS_NO_LOCAL, which is a stated expectation
    // that PairToIndex finds no character.
    const unsigned any = ~0u;
    // An index is the row number times the row length plus the trail position; the Japanese sets
    // add 63, since 0..62 are the half-width katakana. Shift JIS 0x9F 0xFC is row 30, position
    // 187: 63 + 30 * 188 + 187 = 5890, and 0xE0 0x40 follows at 5891 because the leads between are
    // not counted. The gap at trail 0x7F is closed the same way: 0x7E gives 125 and 0x80 gives
    // 126.
    const PairRow rows[] = {
        // Japanese EUC: 0x8E + half-width katakana, 0xA1..0xFE rows of 94.
        {&tss_cnv_euc, 0x8E, 0xDF, true, true, 62, 1},
        {&tss_cnv_euc, 0x8E, 0xA1, true, true, 0, 1},
        {&tss_cnv_euc, 0x8E, 0xE0, true, false, any, 0},
        {&tss_cnv_euc, 0x8E, 0xA0, true, false, any, 0},
        {&tss_cnv_euc, 0xA1, 0xA1, true, true, 63, 2},
        {&tss_cnv_euc, 0xFE, 0xFE, true, true, 63 + 93 * 94 + 93, 2},
        {&tss_cnv_euc, 0xA1, 0xFF, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_euc, 0xA1, 0xA0, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_euc, 0xA0, 0xA1, false, true, TSS_NO_LOCAL, 0},
        {&tss_cnv_euc, 0xFF, 0xA1, false, true, TSS_NO_LOCAL, 0},
        {&tss_cnv_euc, 0x8F, 0xA1, false, true, any, 0},
        // Shift JIS: 0x81..0x9F and 0xE0..0xEF, trail 0x40..0x7E, 0x80..0xFC.
        {&tss_cnv_sjis, 0x81, 0x40, true, true, 63, 2},
        {&tss_cnv_sjis, 0x81, 0x7E, true, true, 125, 2},
        {&tss_cnv_sjis, 0x81, 0x80, true, true, 126, 2},
        {&tss_cnv_sjis, 0x9F, 0xFC, true, true, 5890, 2},
        {&tss_cnv_sjis, 0xE0, 0x40, true, true, 5891, 2},
        {&tss_cnv_sjis, 0xEF, 0xFC, true, true, 63 + 47 * 188 - 1, 2},
        {&tss_cnv_sjis, 0x81, 0x7F, true, false, any, 0},
        {&tss_cnv_sjis, 0x81, 0x3F, true, false, any, 0},
        {&tss_cnv_sjis, 0x81, 0xFD, true, false, any, 0},
        {&tss_cnv_sjis, 0x80, 0x40, false, true, any, 0},
        {&tss_cnv_sjis, 0xA0, 0x40, false, true, any, 0},
        {&tss_cnv_sjis, 0xF0, 0x40, false, true, any, 0},
        {&tss_cnv_sjis, 0xFA, 0x40, false, true, any, 0},
        // CP932: the extension rows 0xFA..0xFC fold onto the duplicate codes; the undefined
        // tail of the 0xFC row is refused.
        {&tss_cnv_cp932, 0xFA, 0x40, true, true, 8697, 2},
        {&tss_cnv_cp932, 0xFC, 0x4B, true, true, any, 2},
        {&tss_cnv_cp932, 0xFC, 0x4C, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_cp932, 0xFC, 0xFC, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_cp932, 0xF0, 0x40, false, true, any, 0},
        {&tss_cnv_cp932, 0xFD, 0x40, false, true, any, 0},
        // GBK: 0x81..0xFE, trail 0x40..0x7E, 0x80..0xFE, rows of 190.
        {&tss_cnv_gbk, 0x81, 0x40, true, true, 0, 2},
        {&tss_cnv_gbk, 0x81, 0x80, true, true, 63, 2},
        {&tss_cnv_gbk, 0xFE, 0xFE, true, true, 126 * 190 - 1, 2},
        {&tss_cnv_gbk, 0x81, 0x7F, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_gbk, 0x81, 0xFF, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_gbk, 0x81, 0x3F, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_gbk, 0x80, 0x40, false, true, TSS_NO_LOCAL, 0},
        {&tss_cnv_gbk, 0xFF, 0x40, false, true, TSS_NO_LOCAL, 0},
        // BIG5: 0x88..0xFE, trail 0x40..0x7E, 0xA1..0xFE, rows of 157.
        {&tss_cnv_big5, 0x88, 0x40, true, true, 0, 2},
        {&tss_cnv_big5, 0x88, 0xA1, true, true, 63, 2},
        {&tss_cnv_big5, 0xFE, 0xFE, true, true, 119 * 157 - 1, 2},
        {&tss_cnv_big5, 0x88, 0x7F, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_big5, 0x88, 0xA0, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_big5, 0x87, 0xA1, false, true, TSS_NO_LOCAL, 0},
        {&tss_cnv_big5, 0xFF, 0xA1, false, true, TSS_NO_LOCAL, 0},
        // CP949: 0x81..0xFE, trail 0x41..0xFE.
        {&tss_cnv_korean, 0x81, 0x41, true, true, 0, 2},
        {&tss_cnv_korean, 0xFE, 0xFE, true, true, 126 * 190 - 1, 2},
        {&tss_cnv_korean, 0x81, 0x40, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_korean, 0x81, 0xFF, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_korean, 0x80, 0x41, false, true, TSS_NO_LOCAL, 0},
        // Johab: 0x84..0xF9, trail 0x41..0xFE.
        {&tss_cnv_johab, 0x84, 0x41, true, true, 0, 2},
        {&tss_cnv_johab, 0xF9, 0xFE, true, true, 118 * 190 - 1, 2},
        {&tss_cnv_johab, 0x84, 0x40, true, false, TSS_NO_LOCAL, 0},
        {&tss_cnv_johab, 0x83, 0x41, false, true, TSS_NO_LOCAL, 0},
        {&tss_cnv_johab, 0xFA, 0x41, false, true, TSS_NO_LOCAL, 0},
    };
    for (const PairRow &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.cv->description << " " << std::hex << r.first << " " << r.second);
        TssNativeChar c = pair(*r.cv, r.first, r.second);
        EXPECT_EQ(r.cv->IsLeadByte(&c), r.lead);
        EXPECT_EQ(r.cv->IsValidPair(&c), r.valid);
        if (r.index != any) {
            EXPECT_EQ(r.cv->PairToIndex(&c), r.index);
        }
        if (r.width != 0) {
            EXPECT_EQ(r.cv->PairDisplayWidth(&c), r.width);
        }
        // A valid pair of a family without folding comes back from its index.
        if (r.lead && r.valid && r.cv != &tss_cnv_cp932 && r.index != any) {
            // The lead test in the condition matters because rows such as EUC 0xA0 0xA1 are marked
            // valid yet have no index. The cast loses nothing: the largest index that gets here is
            // 126 * 190 - 1 = 23939.
            EXPECT_EQ(code_of(*r.cv, static_cast<uint16_t>(r.index)), r.first << 8 | r.second);
        }
    }
}

// Both ends are inclusive, so a lone byte is written as {0x8E, 0x8E}.
struct Range {
    unsigned lo, hi;
};
// An empty list matches nothing, which is how a family without single high bytes expects each of
// its non-lead bytes to be refused.
bool in(const std::vector<Range> &ranges, unsigned b) {
    for (const Range &r : ranges)
        if (b >= r.lo && b <= r.hi) return true;
    return false;
}

// The whole lead-byte and trail-byte ranges of each family (the trail tested after a lead byte
// that every family accepts in that position).
TEST(TssConverter, LeadAndTrailRanges) {
    const struct {
        const CDbcs_Converter *cv;
        // The lead must put no limits of its own on the trail. EUC cannot use 0x8E, which takes
        // only 0xA1..0xDF, and CP932 cannot use 0xFC, whose row ends early. The Shift JIS sets
        // need 0x88 because 0xB0 is a single katakana there.
        unsigned sample_lead;
        std::vector<Range> leads, trails, singles;
    } families[] = {
        {&tss_cnv_euc, 0xB0, {{0x8E, 0x8E}, {0xA1, 0xFE}}, {{0xA1, 0xFE}}, {}},
        {&tss_cnv_sjis,
         0x88,
         {{0x81, 0x9F}, {0xE0, 0xEF}},
         {{0x40, 0x7E}, {0x80, 0xFC}},
         {{0xA1, 0xDF}}},
        {&tss_cnv_cp932,
         0x88,
         {{0x81, 0x9F}, {0xE0, 0xEF}, {0xFA, 0xFC}},
         {{0x40, 0x7E}, {0x80, 0xFC}},
         {{0xA1, 0xDF}}},
        {&tss_cnv_gbk, 0xB0, {{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}, {}},
        {&tss_cnv_big5, 0xB0, {{0x88, 0xFE}}, {{0x40, 0x7E}, {0xA1, 0xFE}}, {}},
        {&tss_cnv_korean, 0xB0, {{0x81, 0xFE}}, {{0x41, 0xFE}}, {}},
        {&tss_cnv_johab, 0xB0, {{0x84, 0xF9}}, {{0x41, 0xFE}}, {}},
    };
    for (const auto &f : families) {
        SCOPED_TRACE(f.cv->description);
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            TssNativeChar c = pair(*f.cv, b, 0);
            EXPECT_EQ(f.cv->IsLeadByte(&c), in(f.leads, b)) << std::hex << b;
            // A lead byte is not asked whether it is also a valid single, so the singles lists
            // describe only the bytes left over.
            if (!in(f.leads, b)) {
                EXPECT_EQ(f.cv->IsValidSingleByte(&c), in(f.singles, b)) << std::hex << b;
            }
        }
        for (unsigned t = 1; t <= 0xFF; ++t) {
            TssNativeChar c = pair(*f.cv, f.sample_lead, t);
            EXPECT_EQ(f.cv->IsValidPair(&c), in(f.trails, t)) << std::hex << t;
            // Here the lead is known to be good, so the validity test and the index lookup have to
            // agree on each trail byte. A converter that accepts a pair without an index, or the
            // reverse, fails on this line.
            EXPECT_EQ(f.cv->PairToIndex(&c) != TSS_NO_LOCAL, in(f.trails, t)) << std::hex << t;
        }
    }
}

// Every valid pair of each family names a distinct local index that writes the pair back.
TEST(TssConverter, EveryValidPairRoundTrips) {
    // CP932 is left out because it folds: 0xFA40 is read as index 8697 and written back as 0xEEEF,
    // so the comparison of codes below could not hold for it.
    const CDbcs_Converter *families[] = {&tss_cnv_euc,  &tss_cnv_sjis,   &tss_cnv_gbk,
                                         &tss_cnv_big5, &tss_cnv_korean, &tss_cnv_johab};
    for (const CDbcs_Converter *cv : families) {
        SCOPED_TRACE(cv->description);
        int pairs = 0;
        for (unsigned f = 0x80; f <= 0xFF; ++f) {
            TssNativeChar c = pair(*cv, f, 0);
            // IsValidPair may say yes after a byte that opens no pair, so non-lead bytes have to
            // be dropped before the trail loop.
            if (!cv->IsLeadByte(&c)) continue;
            for (unsigned s = 1; s <= 0xFF; ++s) {
                c.second = static_cast<uint8_t>(s);
                if (!cv->IsValidPair(&c)) continue;
                uint16_t i = cv->PairToIndex(&c);
                ASSERT_NE(i, TSS_NO_LOCAL) << std::hex << f << " " << s;
                // This also shows that indexes are distinct: an index yields one code, so if two
                // pairs shared it, the second pair would not come back.
                ASSERT_EQ(code_of(*cv, i), f << 8 | s) << std::hex << f << " " << s;
                ++pairs;
            }
        }
        // Guards against a converter that refuses everything, for which the loops would pass
        // without checking a pair. The smallest family here is Shift JIS with 47 * 188 = 8836
        // pairs; EUC has 94 * 94 + 63 = 8899.
        EXPECT_GT(pairs, 8000);
    }
}

TEST(TssConverter, SingleBytesOfTheDoubleByteSets) {
    // Shift JIS half-width katakana are single bytes 0xA1..0xDF, indexes 0..62.
    TssNativeChar c = pair(tss_cnv_sjis, 0xA1, 0);
    EXPECT_TRUE(tss_cnv_sjis.IsValidSingleByte(&c));
    // The index is the byte less 0xA1, so 0xDF gives 62. EUC shares these indexes but writes them
    // in two bytes: index 0 is 0xA1 here and 0x8EA1 there.
    EXPECT_EQ(tss_cnv_sjis.SingleToIndex(&c), 0);
    EXPECT_EQ(code_of(tss_cnv_sjis, 0), 0xA1);
    c.first = 0xDF;
    EXPECT_EQ(tss_cnv_sjis.SingleToIndex(&c), 62);
    // 0xA0 and 0xE0 lie just outside the katakana range on either side, and 0xE0 is also the first
    // lead of the second block.
    for (unsigned b : {0x80u, 0xA0u, 0xE0u, 0xFDu}) {
        c.first = static_cast<uint8_t>(b);
        EXPECT_FALSE(tss_cnv_sjis.IsValidSingleByte(&c)) << std::hex << b;
    }
    // EUC writes a half-width katakana as 0x8E and its byte.
    EXPECT_EQ(code_of(tss_cnv_euc, 0), 0x8EA1);
    EXPECT_EQ(code_of(tss_cnv_euc, 62), 0x8EDF);
    // No other double-byte set has single high bytes.
    const CDbcs_Converter *none[] = {&tss_cnv_euc, &tss_cnv_gbk, &tss_cnv_big5, &tss_cnv_korean,
                                     &tss_cnv_johab};
    for (const CDbcs_Converter *cv : none) {
        TssNativeChar b = pair(*cv, 0x80, 0);
        EXPECT_FALSE(cv->IsValidSingleByte(&b)) << cv->description;
    }
    // 0xFFFF is no character in every converter.
    const CDbcs_Converter *all[] = {&tss_cnv_euc,       &tss_cnv_jis,    &tss_cnv_halfwidth,
                                    &tss_cnv_sjis,      &tss_cnv_cp932,  &tss_cnv_gbk,
                                    &tss_cnv_big5,      &tss_cnv_korean, &tss_cnv_johab,
                                    &tss_cnv_iso8859_1, &tss_cnv_cp1252, &tss_cnv_unassigned};
    for (const CDbcs_Converter *cv : all)
        EXPECT_EQ(code_of(*cv, TSS_NO_LOCAL), TSS_CODE_NONE) << cv->description;
}

// The seven-bit codes are the EUC codes without the high bits: 0x2121 and 0xA1A1 both have index
// 63. The three Japanese forms thus share one numbering and differ in which part of it they can
// write.
TEST(TssConverter, SevenBitJisAndHalfWidthForms) {
    TssNativeChar c = pair(tss_cnv_jis, 0x21, 0x21);
    EXPECT_EQ(tss_cnv_jis.PairToIndex(&c), 63);
    EXPECT_EQ(code_of(tss_cnv_jis, 63), 0x2121);
    EXPECT_EQ(code_of(tss_cnv_jis, 0), TSS_CODE_NONE);  // a half-width katakana has no JIS code
    TssNativeChar h = pair(tss_cnv_halfwidth, 0x21, 0xB1);
    // In the half-width form the second byte carries the character: 0xB1 - 0xA1 = 0x10. The first
    // byte 0x21 is the one the Kanji partner writes in front of it.
    EXPECT_EQ(tss_cnv_halfwidth.PairToIndex(&h), 0x10);
    EXPECT_EQ(tss_cnv_halfwidth.PairDisplayWidth(&h), 1);
    EXPECT_EQ(code_of(tss_cnv_halfwidth, 0), 0xA1);
    EXPECT_EQ(code_of(tss_cnv_halfwidth, 63), TSS_CODE_NONE);
    // CP932 writes a folded extension character under its duplicate code.
    TssNativeChar x = pair(tss_cnv_cp932, 0xFA, 0x40);
    // 0xEEEF has the index 8697 by the ordinary Shift JIS rule: 0xEE is row 45 and 0xEF is
    // position 174, so 63 + 45 * 188 + 174 = 8697. Reading 0xFA40 yields the same index, and the
    // original bytes are lost.
    EXPECT_EQ(code_of(tss_cnv_cp932, tss_cnv_cp932.PairToIndex(&x)), 0xEEEF);
    EXPECT_EQ(TssLocalToIndex(tss_cnv_cp932.table, 8697), TssUnicodeToIndex(0x2170));
}

// The Japanese values are one character in three encodings, the sixth cell of the first row, with
// index 63 + 5 = 68. The half-width converter answers with the two-byte EUC code even though its
// own characters are written as single bytes.
TEST(TssConverter, SubstitutionCharacters) {
    EXPECT_EQ(tss_cnv_euc.SubstitutionCharacter(), 0xA1A6);
    EXPECT_EQ(tss_cnv_jis.SubstitutionCharacter(), 0x2126);
    EXPECT_EQ(tss_cnv_halfwidth.SubstitutionCharacter(), 0xA1A6);
    EXPECT_EQ(tss_cnv_sjis.SubstitutionCharacter(), 0x8145);
    EXPECT_EQ(tss_cnv_cp932.SubstitutionCharacter(), 0x8145);
    const CDbcs_Converter *question[] = {&tss_cnv_gbk,       &tss_cnv_big5,   &tss_cnv_korean,
                                         &tss_cnv_johab,     &tss_cnv_cp1252, &tss_cnv_iso8859_8,
                                         &tss_cnv_unassigned};
    for (const CDbcs_Converter *cv : question)
        EXPECT_EQ(cv->SubstitutionCharacter(), '?') << cv->description;
}

TEST(TssConverter, IsoIndexesAndCodes) {
    TssNativeChar c = pair(tss_cnv_iso8859_1, 0x85, 0);
    // Reading and writing are not symmetrical here. Byte 0x85 reads as 0x85 - 0x80 = 5, but index
    // 5 has no code to write.
    EXPECT_EQ(tss_cnv_iso8859_1.SingleToIndex(&c), 5);
    EXPECT_EQ(code_of(tss_cnv_iso8859_1, 5), TSS_CODE_NONE);  // 0x80..0x9E are not written
    EXPECT_EQ(code_of(tss_cnv_iso8859_1, 30), TSS_CODE_NONE);
    EXPECT_EQ(code_of(tss_cnv_iso8859_1, 31), 0x9F);
    EXPECT_EQ(code_of(tss_cnv_iso8859_1, 127), 0xFF);
    // TSS_CODE_BLANK is a different answer from TSS_CODE_NONE: index 200 lies beyond the
    // single-byte half, which ends at 127 with 0xFF.
    EXPECT_EQ(code_of(tss_cnv_iso8859_1, 200), TSS_CODE_BLANK);
    // A TSS 0x9B 0x9C 0x9D b3 pair reads as b3 - 64 in the non-ISO tables; nothing outside.
    TssNativeChar p = pair(tss_cnv_noniso, 0x9D, 0x42);
    EXPECT_EQ(tss_cnv_noniso.PairToIndex(&p), 2);
    EXPECT_EQ(tss_cnv_noniso.PairDisplayWidth(&p), 1);
    // 0x3F and 0xC0 are the first values outside 64..191; without the range check they would give
    // -1 and 128.
    p.second = 0x3F;
    EXPECT_EQ(tss_cnv_noniso.PairToIndex(&p), TSS_NO_LOCAL);
    p.second = 0xC0;
    EXPECT_EQ(tss_cnv_noniso.PairToIndex(&p), TSS_NO_LOCAL);
    // The Windows code page writes its own additions by their byte, others through its table.
    EXPECT_EQ(code_of(tss_cnv_cp1252, 130), 130);
    // By the rule of byte less 0x80, index 36 would be 0xA4. The result 0x80 shows that the code
    // page looks the index up instead of shifting it.
    EXPECT_EQ(code_of(tss_cnv_cp1252, 36), 0x80);
    EXPECT_EQ(code_of(tss_cnv_cp1252, 300), TSS_CODE_NONE);
}

TEST(TssConverter, CombiningMarks) {
    // ISO 8859-8 points and ISO 8859-11 vowels are marks; ISO 8859-5 has none.
    struct {
        const CDbcs_Converter *cv;
        unsigned byte;
        // In these rows a mark has a nonzero class and a non-mark has class 0, so the two calls
        // must agree. Several rows stand at the end of a run: in ISO 8859-6 0xF2 is a mark and
        // 0xF3 is not, in ISO 8859-11 0xDA is and 0xDB is not.
        bool mark;
        int cclass;
    } rows[] = {
        {&tss_cnv_iso8859_8, 0xC5, true, 15},  {&tss_cnv_iso8859_8, 0xC0, true, 10},
        {&tss_cnv_iso8859_8, 0xD2, true, 25},  {&tss_cnv_iso8859_8, 0xCA, false, 0},
        {&tss_cnv_iso8859_8, 0xE0, false, 0},  {&tss_cnv_cp1255, 0xC5, true, 15},
        {&tss_cnv_iso8859_6, 0xEB, true, 27},  {&tss_cnv_iso8859_6, 0xF2, true, 34},
        {&tss_cnv_iso8859_6, 0xF3, false, 0},  {&tss_cnv_iso8859_11, 0xD8, true, 103},
        {&tss_cnv_iso8859_11, 0xDA, true, 9},  {&tss_cnv_iso8859_11, 0xEB, true, 107},
        {&tss_cnv_iso8859_11, 0xDB, false, 0},
    };
    for (const auto &r : rows) {
        TssNativeChar c = pair(*r.cv, r.byte, 0);
        EXPECT_EQ(r.cv->IsCombiningSingle(&c), r.mark) << r.cv->description << std::hex << r.byte;
        EXPECT_EQ(r.cv->SingleCombiningClass(&c), r.cclass) << r.cv->description << r.byte;
        // The free function receives only the character, so it has to reach the converter through
        // the pointer stored in it and give the same class as the direct call.
        EXPECT_EQ(TssNativeSingleCombiningClass(&c), r.cclass);
    }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        TssNativeChar c = pair(tss_cnv_iso8859_5, b, 0);
        EXPECT_FALSE(tss_cnv_iso8859_5.IsCombiningSingle(&c));
    }
    // Double-byte sets have no marks.
    TssNativeChar k = pair(tss_cnv_euc, 0xA1, 0xA1);
    EXPECT_FALSE(tss_cnv_euc.IsCombiningPair(&k));
    EXPECT_EQ(TssNativePairCombiningClass(&k), 0);
    EXPECT_EQ(TssNativePairDisplayWidth(&k), 2);
}

TEST(TssConverter, PartnersEncodeIndexes) {
    // A four-byte result is 0x9B, a byte naming the set, then two bytes for the character. Kanji
    // changes set by index: 0 is a katakana and goes out under 0x23, while 63 goes out under 0x21
    // with its seven-bit code. Latin-1 indexes from 128 up use 0x9B 0x9C 0x9D and a last byte of
    // index - 128 + 64, so 130 gives 0x42 and 255 gives 0xBF.
    const struct {
        const CTss_Converter *p;
        uint16_t index;
        std::vector<uint8_t> out;
    } rows[] = {
        {&tss_partner_iso8859_1, 31, {0x9F}},
        {&tss_partner_iso8859_1, 5, {}},
        {&tss_partner_iso8859_1, 127, {0xFF}},
        {&tss_partner_iso8859_1, 130, {0x9B, 0x9C, 0x9D, 0x42}},
        {&tss_partner_iso8859_1, 255, {0x9B, 0x9C, 0x9D, 0xBF}},
        {&tss_partner_iso8859_1, TSS_NO_LOCAL, {}},
        {&tss_partner_kanji, 63, {0x9B, 0x21, 0x21, 0x21}},
        {&tss_partner_kanji, 0, {0x9B, 0x23, 0x21, 0xA1}},
        {&tss_partner_kanji, 62, {0x9B, 0x23, 0x21, 0xDF}},
        {&tss_partner_kanji, TSS_NO_LOCAL, {}},
        {&tss_partner_korean, 0, {0x9B, 0x31, 0x81, 0x41}},
        {&tss_partner_simplified, 63, {0x9B, 0x25, 0x81, 0x80}},
        {&tss_partner_traditional, 63, {0x9B, 0x27, 0x88, 0xA1}},
        {&tss_partner_johab, 0, {0x9B, 0x32, 0x84, 0x41}},
        {&tss_partner_johab, TSS_NO_LOCAL, {}},
        {&tss_partner_halfwidth, 0, {}},
        {&tss_partner_unassigned, 0, {}},
        {&tss_partner_noniso, 0, {}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(encode(*r.p, r.index), r.out) << r.p->description << " " << r.index;

    TssCharOut out;
    // The substitution goes out in the partner's own four-byte form, here the set byte 0x21 with
    // the JIS code 0x2126. The partners in the list below write a plain question mark instead.
    tss_partner_kanji.EncodeSubstitution(&out);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes, out.bytes + 4),
              (std::vector<uint8_t>{0x9B, 0x21, 0x21, 0x26}));
    EXPECT_EQ(out.partner, &tss_partner_kanji);
    const CTss_Converter *question[] = {&tss_partner_iso8859_8, &tss_partner_simplified,
                                        &tss_partner_johab, &tss_partner_unassigned,
                                        &tss_partner_noniso_alt};
    for (const CTss_Converter *p : question) {
        p->EncodeSubstitution(&out);
        EXPECT_EQ(out.bytes[0], '?') << p->description;
        EXPECT_EQ(out.partner, p);
    }
}

// The partner writes a local index so that its own native converter reads it back.
TEST(TssConverter, PartnerOutputReadsBack) {
    struct Family {
        const CTss_Converter *p;
        // The number of local indexes, so the loop stops one short of it. The largest, 126 * 190 =
        // 23940, fits in 16 bits, and the loop counter cannot wrap before reaching it.
        uint16_t count;
    } families[] = {{&tss_partner_kanji, 63 + 94 * 94},
                    {&tss_partner_simplified, 126 * 190},
                    {&tss_partner_traditional, 119 * 157},
                    {&tss_partner_korean, 126 * 190},
                    {&tss_partner_johab, 118 * 190}};
    for (const Family &f : families) {
        for (uint16_t i = 0; i < f.count; ++i) {
            std::vector<uint8_t> out = encode(*f.p, i);
            // Has to come before out[1] is read: encode may return an empty or one-byte vector,
            // and ASSERT leaves the test where EXPECT would go on and index past the end.
            ASSERT_EQ(out.size(), 4u) << f.p->description << " " << i;
            // The Kanji partner's half-width form belongs to the half-width reader.
            const CTss_Converter *reader = out[1] == 0x23 ? &tss_partner_halfwidth : f.p;
            // Only the last two bytes go to the native converter. Kanji index 0 is written as 0x9B
            // 0x23 0x21 0xA1, and the half-width converter turns 0x21 0xA1 back into 0.
            TssNativeChar c = pair(*reader->native, out[2], out[3]);
            ASSERT_EQ(reader->native->PairToIndex(&c), i) << f.p->description;
        }
    }
}

TEST(TssConverter, CompatibilityFollowsTheIsoPartner) {
    for (int i = 0; i < tss_codeset_count(); ++i) {
        const CDbcs_Converter *cv = tss_codeset_entry_converter(i);
        // Latin-1 and its Windows code page form one group, and the partner and both converters
        // must answer alike for each entry of the code-set table. EUC and the Kanji partner accept
        // no entry at all.
        bool latin1 = cv == &tss_cnv_iso8859_1 || cv == &tss_cnv_cp1252;
        EXPECT_EQ(tss_partner_iso8859_1.IsCompatibleWith(cv), latin1) << tss_codeset_name(i);
        EXPECT_EQ(tss_cnv_iso8859_1.IsCompatibleWith(cv), latin1) << tss_codeset_name(i);
        EXPECT_EQ(tss_cnv_cp1252.IsCompatibleWith(cv), latin1) << tss_codeset_name(i);
        EXPECT_FALSE(tss_cnv_euc.IsCompatibleWith(cv));
        EXPECT_FALSE(tss_partner_kanji.IsCompatibleWith(cv));
    }
    EXPECT_FALSE(tss_partner_iso8859_1.IsCompatibleWith(&tss_cnv_noniso));
    EXPECT_TRUE(tss_cnv_cp1255.IsCompatibleWith(&tss_cnv_iso8859_8));
    // Both are Windows code pages, yet they belong with different ISO sets, and it is the ISO set
    // that decides.
    EXPECT_FALSE(tss_cnv_cp1255.IsCompatibleWith(&tss_cnv_cp1252));
}

TEST(TssConverter, ErrorDetails) {
    char buf[TSS_DETAIL_SIZE];
    // The lead is good and the trail is out of range. The detail functions print the bytes as they
    // are, without needing a valid character.
    TssNativeChar c = pair(tss_cnv_euc, 0x8E, 0xE0);
    EXPECT_STREQ(TssDetailNativeByte(buf, sizeof buf, &c), "8E (Kanji EUC: Japanese)");
    EXPECT_STREQ(TssDetailNativePair(buf, sizeof buf, &c), "8EE0 (Kanji EUC: Japanese)");
    c.converter = nullptr;
    EXPECT_STREQ(TssDetailNativeByte(buf, sizeof buf, &c), "8E (Unspecified DBCS)");
    EXPECT_STREQ(TssDetailUtf16Unit(buf, sizeof buf, 0xDC00), "DC00 (UTF-16 U+DC00)");
    // The surrogates are combined for the second figure: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // printed in six digits. A lone unit keeps four.
    EXPECT_STREQ(TssDetailUtf16Pair(buf, sizeof buf, 0xD83D, 0xDE00), "D83DDE00 (UTF-16 U+01F600)");
    // The count alone decides how many bytes are shown; the zero bytes in the array are printed as
    // 00 and do not end the text.
    const tssmbs t[4] = {0x9B, 0x21, 0x00, 0x00};
    EXPECT_STREQ(TssDetailTss(buf, sizeof buf, t, 1), "9B (TSS)");
    EXPECT_STREQ(TssDetailTss(buf, sizeof buf, t, 2), "9B21 (TSS)");
    EXPECT_STREQ(TssDetailTss(buf, sizeof buf, t, 3), "9B2100 (TSS)");
    EXPECT_STREQ(TssDetailTss(buf, sizeof buf, t, 4), "9B210000 (TSS)");
    // A short buffer truncates, never overruns.
    char small[6];
    // Room for five characters and the terminator, hence "8EE0 ". With the x fill a missing
    // terminator is not hidden by a chance zero.
    std::memset(small, 'x', sizeof small);
    EXPECT_STREQ(TssDetailNativePair(small, sizeof small, &c), "8EE0 ");
}

TEST(TssConverter, PairOffsets) {
    const struct {
        int (*to_offset)(uint8_t, uint8_t);
        uint16_t (*to_pair)(int);
        uint16_t first_pair;
        // Offsets start at 0 and leave out the 63 katakana. Shift JIS has 60 rows here, not the 47
        // its converter accepts, since the leads run on from 0xEF to 0xFC: 31 + 29 = 60.
        int last_offset;
    } families[] = {
        {TssEucPairToOffset, TssEucOffsetToPair, 0xA1A1, 94 * 94 - 1},
        {TssSjisPairToOffset, TssSjisOffsetToPair, 0x8140, 60 * 188 - 1},
        {TssGbkPairToOffset, TssGbkOffsetToPair, 0x8140, 126 * 190 - 1},
        {TssBig5PairToOffset, TssBig5OffsetToPair, 0x8840, 119 * 157 - 1},
        {TssKoreanPairToOffset, TssKoreanOffsetToPair, 0x8141, 126 * 190 - 1},
        {TssJohabPairToOffset, TssJohabOffsetToPair, 0x8441, 118 * 190 - 1},
    };
    for (const auto &f : families) {
        EXPECT_EQ(f.to_pair(0), f.first_pair);
        EXPECT_EQ(f.to_offset(f.first_pair >> 8, f.first_pair & 0xFF), 0);
        for (int off = 0; off <= f.last_offset; ++off) {
            uint16_t p = f.to_pair(off);
            ASSERT_EQ(f.to_offset(p >> 8, p & 0xFF), off) << std::hex << f.first_pair;
        }
        // The failure values differ by direction: 0 is no pair in these families, but it is a good
        // offset, so the reverse function reports -1.
        EXPECT_EQ(f.to_pair(f.last_offset + 1), 0);
        EXPECT_EQ(f.to_pair(-1), 0);
        EXPECT_EQ(f.to_offset(0x20, 0x20), -1);
    }
}

// A Hebrew letter with two points and a Thai-style run: marks come out by ascending class,
// equal classes in arrival order, then the base.
TEST(TssMarkQueue, OrdersMarksByClass) {
    // A new queue is idle and holds no base, which is shown as -1.
    TssMarkQueue *q = TssMarkQueueCreate();
    EXPECT_EQ(q->draining, 0);
    EXPECT_EQ(q->base, -1);
    TssNativeChar qamats = pair(tss_cnv_iso8859_8, 0xC8, 0);  // class 18
    TssNativeChar hiriq = pair(tss_cnv_iso8859_8, 0xC4, 0);   // class 14
    TssMarkQueueAddSingle(q, &qamats);
    TssMarkQueueAddSingle(q, &hiriq);
    // Shares class 14 with the hiriq added just before it, so it must come out after the hiriq and
    // before the qamats, which arrived first but has class 18.
    TssMarkQueueAdd(q, 0x1111, 14);
    TssMarkQueueSetBase(q, 0x05D0);
    EXPECT_EQ(TssMarkQueueTake(q), 0x05B4);
    // Draining switches on with the first take and stays on while anything, including the base, is
    // left.
    EXPECT_EQ(q->draining, 1);
    EXPECT_EQ(TssMarkQueueTake(q), 0x1111);
    EXPECT_EQ(TssMarkQueueTake(q), 0x05B8);
    EXPECT_EQ(q->draining, 1);  // the base is still held
    // Takes the address of the pointer so it can clear it: the base was the last item, and with it
    // gone the queue is freed and q is null.
    EXPECT_EQ(TssMarkQueueTakeAndFree(&q), 0x05D0);
    EXPECT_EQ(q, nullptr);

    // Freeing a queue with marks held releases every node (the sanitizer build checks it).
    q = TssMarkQueueCreate();
    TssMarkQueueAdd(q, 1, 1);
    TssMarkQueueAdd(q, 2, 1);
    TssMarkQueueRelease(&q);
    EXPECT_EQ(q, nullptr);
    // q is already null, so this covers a second release of the same variable.
    TssMarkQueueRelease(&q);

    // Taking from an empty queue gives -1 and leaves it idle.
    q = TssMarkQueueCreate();
    EXPECT_EQ(TssMarkQueueTake(q), -1);
    EXPECT_EQ(q->draining, 0);
    // Unlike TssMarkQueueRelease, this takes the pointer itself and cannot clear it, so q must not
    // be used afterwards.
    TssMarkQueueFree(q);
}

}  // namespace
