// The generated TSS index tables: the fixed numbering, the two Unicode tables, the singletons,
// and every code set's characters through their indexes and back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "text/tss_index.h"

namespace {

// Both round-trip directions assert that no index belongs to these code points, and the ICU
// comparison treats a reading that lands on one as no character at all. The range test includes
// both ends, so 0xF8E0 and 0xF8EF count too.
bool never_indexed(uint32_t u) {
    return u < 0xA0 || u == 0xFFFD || u == 0x26A0 || (u >= 0xF8E0 && u <= 0xF8EF);
}

// Pins literal index and code point pairs instead of comparing the tables with each other, so a
// regenerated table that is consistent but renumbered still fails here.
TEST(TssIndex, FixedRowsOfTheNumbering) {
    // Index values are stored text: the numbering has exactly 0..36080.
    ASSERT_EQ(tss_index_count, 36081u);
    const struct {
        uint16_t index;
        uint16_t code_point;
    } rows[] = {{0, 0x2018}, {1, 0x2019}, {2, 0x201C}, {3, 0x201D},
                {4, 0x2026}, {5, 0x2013}, {7, 0x00A0}, {9, 0x20AC}};
    // The streamed index names the failing row, since the macro prints only the two code points.
    for (const auto &r : rows) EXPECT_EQ(TssIndexToUnicode(r.index), r.code_point) << r.index;
    // A run of 64 consecutive letters: index 177 is U+0410 and index 240 is 0x0410 + 63 = U+044F.
    for (uint16_t i = 177; i <= 240; ++i) EXPECT_EQ(TssIndexToUnicode(i), 0x0410 + i - 177);
    // Box-drawing code points are not consecutive in Unicode, so these eleven are listed by hand
    // for indexes 630 to 640 rather than computed from an offset.
    const uint16_t box[] = {0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518,
                            0x251C, 0x2524, 0x252C, 0x2534, 0x253C};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(TssIndexToUnicode(630 + i), box[i]);
    // Hiragana: 83 indexes, from U+3041 at 672 to 0x3041 + 82 = U+3093 at 754. The katakana run
    // begins at the very next index.
    for (uint16_t i = 672; i <= 754; ++i) EXPECT_EQ(TssIndexToUnicode(i), 0x3041 + i - 672);
    for (uint16_t i = 755; i <= 840; ++i) EXPECT_EQ(TssIndexToUnicode(i), 0x30A1 + i - 755);
    for (uint16_t i = 7750; i <= 7812; ++i) EXPECT_EQ(TssIndexToUnicode(i), 0xFF61 + i - 7750);
    // All 11172 Hangul syllables in Unicode order, so index 35745 is 0xAC00 + 11171 = U+D7A3. The
    // assertion is a fatal one, which stops a shifted block at its first mismatch instead of
    // reporting thousands.
    for (uint32_t i = 24574; i <= 35745; ++i)
        ASSERT_EQ(TssIndexToUnicode(static_cast<uint16_t>(i)), 0xAC00 + i - 24574);
    // Where the groups begin: Cyrillic, Arabic, Greek, Hebrew, Thai, full-width forms,
    // private-use characters, Hangul Jamo.
    EXPECT_EQ(TssIndexToUnicode(176) >> 8, 0x04);
    EXPECT_EQ(TssIndexToUnicode(269) >> 8, 0x04);
    for (uint16_t i : {273, 332}) EXPECT_EQ(TssIndexToUnicode(i) >> 8, 0x06) << i;
    // Index 406 passes here whatever it holds, because the Greek block is not confined to the 0x03
    // page. The block test below limits it to U+0370..U+03FF or U+2015.
    for (uint16_t i : {335, 406}) EXPECT_TRUE(TssIndexToUnicode(i) >> 8 == 0x03 || i == 406) << i;
    for (uint16_t i : {407, 457}) EXPECT_EQ(TssIndexToUnicode(i) >> 8, 0x05) << i;
    for (uint16_t i : {464, 550}) EXPECT_EQ(TssIndexToUnicode(i) >> 8, 0x0E) << i;
    EXPECT_EQ(TssIndexToUnicode(4994), 0xFF01);
    EXPECT_EQ(TssIndexToUnicode(17817), 0xE000);
    EXPECT_EQ(TssIndexToUnicode(35855), 0x3131);
    // Zero is the answer for "no character". It is given both for the TSS_NO_INDEX marker and for
    // 36081, the first value past the last index, so callers must test for 0 before using the
    // result.
    EXPECT_EQ(TssIndexToUnicode(TSS_NO_INDEX), 0);
    EXPECT_EQ(TssIndexToUnicode(36081), 0);
}

// The blocks of the numbering hold their kind of character and nothing else, from their first
// index to their last.
TEST(TssIndex, BlocksHoldTheirKindOfCharacter) {
    // Both bounds are inclusive. The block predicates capture this lambda by reference, which
    // holds because the table of blocks lives no longer than this test.
    auto in = [](uint32_t u, uint32_t lo, uint32_t hi) { return u >= lo && u <= hi; };
    // first and last are both part of the block, and member says which code points may appear in
    // it. The check is on kind only: it does not require the code points to be in order or without
    // gaps.
    const struct {
        const char *kind;
        uint32_t first, last;
        std::function<bool(uint32_t)> member;
    } blocks[] = {
        {"Greek", 335, 406, [&](uint32_t u) { return in(u, 0x0370, 0x03FF) || u == 0x2015; }},
        {"Hebrew", 407, 457, [&](uint32_t u) { return in(u, 0x0590, 0x05FF); }},
        {"Thai", 464, 550, [&](uint32_t u) { return in(u, 0x0E00, 0x0E7F); }},
        {"CJK symbols and kana", 656, 840, [&](uint32_t u) { return in(u, 0x3000, 0x30FF); }},
        {"full-width forms", 4994, 5090,
         [&](uint32_t u) { return in(u, 0xFF01, 0xFF60) || in(u, 0xFFE0, 0xFFE6); }},
        {"private use", 17817, 19502, [&](uint32_t u) { return in(u, 0xE000, 0xF8FF); }},
        {"Hangul Jamo and enclosed forms", 35855, 36079,
         [&](uint32_t u) {
             return in(u, 0x1100, 0x11FF) || in(u, 0x3131, 0x318F) || in(u, 0x3200, 0x32FF) ||
                    in(u, 0x2460, 0x24FF);
         }},
    };
    for (const auto &b : blocks) {
        // An index inside the block that has no character reads as 0, which none of the predicates
        // accept, so this loop also proves that the blocks have no holes.
        for (uint32_t i = b.first; i <= b.last; ++i) {
            uint16_t u = TssIndexToUnicode(static_cast<uint16_t>(i));
            EXPECT_TRUE(b.member(u)) << b.kind << " " << i << " U+" << std::hex << u;
        }
    }
    // The ideographs start at 848.
    EXPECT_TRUE(in(TssIndexToUnicode(848), 0x4E00, 0x9FFF));
}

// Proves the two tables are inverses: no code point appears twice, each index returns to itself
// through Unicode, and a count over the whole BMP shows that the only additional entries are the
// singletons.
TEST(TssIndex, IndexToUnicodeIsOneToOneAndInvertedByTheStages) {
    // Sorting needs a copy, and equal neighbours in the sorted copy are the duplicates. The shared
    // table must keep its order because position is the index.
    std::vector<uint16_t> seen(tss_index_to_unicode, tss_index_to_unicode + tss_index_count);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a code point twice";
    for (uint32_t i = 0; i < tss_index_count; ++i) {
        uint16_t u = tss_index_to_unicode[i];
        ASSERT_FALSE(never_indexed(u)) << i;
        // If two indexes had the same code point, the inverse could return only one of them and
        // this would fail for the other.
        ASSERT_EQ(TssUnicodeToIndex(u), i) << std::hex << u;
    }
    // Stage layout: block 0 is empty and serves every row without characters; each other row
    // has a block of its own.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(tss_unicode_stage2[k], TSS_NO_INDEX);
    // Stage 1 has 4096 rows of 16 code points each, which covers U+0000..U+FFFF. A row's entry is
    // the offset of its block in stage 2, hence a multiple of 16, and offset 0 is the shared empty
    // block.
    int empty_rows = 0;
    for (int row = 0; row < 4096; ++row) {
        uint16_t at = tss_unicode_stage1[row];
        ASSERT_EQ(at % 16, 0);
        ASSERT_LT(at, tss_unicode_stage2_count);
        if (at == 0) ++empty_rows;
    }
    // One block for each row with characters plus the shared empty one. With 1000 empty rows, for
    // example, it would be 16 * (3096 + 1) = 49552 entries. A larger count would mean unused or
    // duplicated blocks.
    EXPECT_EQ(tss_unicode_stage2_count, 16u * (4096 - empty_rows + 1));
    uint32_t with_index = 0;
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end
    // the loop.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        uint16_t t = TssUnicodeToIndex(u);
        if (t == TSS_NO_INDEX) continue;
        ASSERT_LT(t, tss_index_count);
        ASSERT_FALSE(never_indexed(u)) << std::hex << u;
        ++with_index;
    }
    // Each index accounts for one code point of its own, and each singleton adds one more that
    // leads to an index already counted: 36081 + 373 = 36454.
    EXPECT_EQ(with_index, tss_index_count + tss_singleton_count);
    // Code points above U+FFFF lie outside the 4096 rows and must be turned away rather than cut
    // to 16 bits, where 0x1F600 would become 0xF600.
    EXPECT_EQ(TssUnicodeToIndex(0x1F600), TSS_NO_INDEX);
    EXPECT_EQ(TssUnicodeToIndex(0x10FFFF), TSS_NO_INDEX);
}

// Singletons are one-way: they lead to the index of their decomposition, but that index reads back
// as the target. U+212B, for instance, comes back as U+00C5.
TEST(TssIndex, SingletonsShareTheIndexOfTheirDecomposition) {
    EXPECT_EQ(tss_singleton_count, 373u);
    const struct {
        uint16_t singleton, target;
    } rows[] = {
        {0x0387, 0x00B7}, {0x1F71, 0x03AC}, {0x1F73, 0x03AD}, {0x1F75, 0x03AE}, {0x1F77, 0x03AF},
        {0x1F79, 0x03CC}, {0x1F7B, 0x03CD}, {0x1F7D, 0x03CE}, {0x1FBB, 0x0386}, {0x1FBE, 0x03B9},
        {0x1FC9, 0x0388}, {0x1FCB, 0x0389}, {0x1FD3, 0x0390}, {0x1FDB, 0x038A}, {0x1FE3, 0x03B0},
        {0x1FEB, 0x038E}, {0x1FEE, 0x0385}, {0x1FF9, 0x038C}, {0x1FFB, 0x038F}, {0x1FFD, 0x00B4},
        {0x2126, 0x03A9}, {0x212B, 0x00C5}, {0x2329, 0x3008}, {0x232A, 0x3009}, {0xF900, 0x8C48},
        {0xFA30, 0x4FAE}, {0xFA6A, 0x983B},
    };
    // The index must exist before the comparison, since two missing entries would both be
    // TSS_NO_INDEX and would compare equal.
    for (const auto &r : rows) {
        uint16_t t = TssUnicodeToIndex(r.singleton);
        ASSERT_NE(t, TSS_NO_INDEX) << std::hex << r.singleton;
        EXPECT_EQ(t, TssUnicodeToIndex(r.target)) << std::hex << r.singleton;
        EXPECT_EQ(TssIndexToUnicode(t), r.target) << std::hex << r.singleton;
    }
    // Counts code points of U+F900..U+FAFF that have an index but read back as a different
    // character. Those that read back as themselves are left out of the count.
    int cjk = 0;
    for (uint32_t u = 0xF900; u <= 0xFAFF; ++u) {
        bool indexed = TssUnicodeToIndex(u) != TSS_NO_INDEX;
        if (indexed && u > 0xFA2D) {
            EXPECT_TRUE(u >= 0xFA30 && u <= 0xFA6A) << std::hex << u;
        }
        // Compatibility ideographs never carry an index of their own.
        bool own = indexed && TssIndexToUnicode(TssUnicodeToIndex(u)) == u;
        if (indexed && !own) ++cjk;
    }
    EXPECT_EQ(cjk, 349);
    // Samples of code points without an index: controls, ASCII, the exclusions of never_indexed, a
    // surrogate, and U+FA2E and U+FA6B, which sit just past the ends of the two compatibility
    // ideograph runs.
    for (uint32_t u : {0x0000u, 0x0041u, 0x0085u, 0x009Fu, 0xFFFDu, 0xF8E0u, 0xF8EFu, 0x26A0u,
                       0xFA2Eu, 0xFA6Bu, 0xD800u})
        EXPECT_EQ(TssUnicodeToIndex(u), TSS_NO_INDEX) << std::hex << u;
}

// --- the code sets -----------------------------------------------------------------------------

struct CodeSet {
    // The key by which read_code_point and the ICU comparison find a set, so the names in their
    // tables have to match this spelling exactly.
    const char *name;
    // Shared between sets: an ISO set and its Windows counterpart may point to the same table and
    // differ only in how bytes become local indexes.
    const TssCodeSetTable *table;
    const CodePageTable *codepage;  // Windows single-byte code pages
    // The local index of a byte sequence (1 or 2 bytes), TSS_NO_INDEX when it is none.
    std::function<uint16_t(const std::vector<uint8_t> &)> local;
    std::vector<std::vector<uint8_t>> sequences;  // every sequence the set's reader accepts
};

// Both ends are included. The loop counter is an int because a uint8_t could never exceed a last
// value of 0xFF.
std::vector<std::vector<uint8_t>> singles(int first, int last) {
    std::vector<std::vector<uint8_t>> v;
    for (int b = first; b <= last; ++b) v.push_back({static_cast<uint8_t>(b)});
    return v;
}

// Lists each lead byte from f0 to f1 with each trail byte in 0x40..0xFE that the predicate
// accepts. Unassigned pairs are included as well, and the tables answer TSS_NO_INDEX for those.
std::vector<std::vector<uint8_t>> pairs(int f0, int f1, std::function<bool(int)> trail) {
    std::vector<std::vector<uint8_t>> v;
    for (int f = f0; f <= f1; ++f)
        for (int s = 0x40; s <= 0xFE; ++s)
            if (trail(s)) v.push_back({static_cast<uint8_t>(f), static_cast<uint8_t>(s)});
    return v;
}

// The 63 half-width katakana take local indexes 0 to 62, and the two-byte rows of 188 cells
// follow. Leads 0x81..0x9F are rows 0 to 30 and 0xE0 continues at row 31. Trail 0x7F is unused, so
// trails from 0x80 move down by one. Example: 0x82 0xA0 is row 1, cell 0x60 - 1 = 95, giving 63 +
// 188 + 95 = 346.
uint16_t sjis_local(const std::vector<uint8_t> &b) {
    if (b.size() == 1) return b[0] >= 0xA1 && b[0] <= 0xDF ? b[0] - 0xA1 : TSS_NO_INDEX;
    int row = b[0] < 0xE0 ? b[0] - 0x81 : b[0] - 0xC1;
    int cell = b[1] - 0x40 - (b[1] >= 0x80 ? 1 : 0);
    return static_cast<uint16_t>(63 + row * 188 + cell);
}

// The character that CP932 code `b` stands for in the C library's own CP932 table (iconv), or 0
// when it has none.
uint32_t cp932_character(const std::vector<uint8_t> &b) {
    // UTF-32BE gives a fixed four bytes per character in a known order and, unlike plain UTF-32,
    // no byte order mark that would upset the length check below.
    iconv_t cd = iconv_open("UTF-32BE", "CP932");
    // Without a CP932 converter each code looks unassigned, so cp932_local then answers
    // TSS_NO_INDEX for the IBM rows.
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[2] = {static_cast<char>(b[0]), b.size() > 1 ? static_cast<char>(b[1]) : '\0'};
    unsigned char out[8] = {};
    char *from = in, *to = reinterpret_cast<char *>(out);
    // left is the real length of the code, so the zero that pads a one-byte code is not converted
    // as a second character.
    size_t left = b.size(), room = sizeof out;
    const size_t converted = iconv(cd, &from, &left, &to, &room);
    iconv_close(cd);
    // The output buffer has eight bytes, so exactly four left over means exactly one character was
    // written. None or two are refused just like a conversion error.
    if (converted == static_cast<size_t>(-1) || room != 4) return 0;
    return uint32_t{out[0]} << 24 | uint32_t{out[1]} << 16 | uint32_t{out[2]} << 8 | out[3];
}

// CP932's IBM extension rows (0xFA-0xFC) repeat characters that the NEC rows (row 13 at 0x87 and
// the NEC-selected IBM extensions at 0xED-0xEE) already have, each exactly once: a code there
// reads as the local index of its NEC twin, the NEC code that stands for the same character in
// the C library's CP932 table.
uint16_t cp932_local(const std::vector<uint8_t> &b) {
    // Codes outside the IBM rows, including single bytes, follow the plain Shift-JIS arithmetic.
    // That arithmetic would give leads 0xFA and up rows of their own, which is why they are
    // replaced by their twins first.
    if (b.size() != 2 || b[0] < 0xFA) return sjis_local(b);
    // Built once, on the first IBM code, and keyed by character. This saves converting three whole
    // NEC rows for each lookup.
    static const std::map<uint32_t, std::vector<uint8_t>> nec_twins = [] {
        std::map<uint32_t, std::vector<uint8_t>> twins;
        for (const uint8_t lead : {0x87, 0xED, 0xEE})
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail == 0x7F) continue;
                const std::vector<uint8_t> code = {lead, static_cast<uint8_t>(trail)};
                // emplace keeps the first code found for a character, so a code in row 0x87 wins
                // over one in 0xED or 0xEE. Unassigned codes yield 0 and must stay out, or they
                // would all share one key.
                if (const uint32_t u = cp932_character(code); u != 0) twins.emplace(u, code);
            }
        return twins;
    }();
    const uint32_t character = cp932_character(b);
    if (character == 0) return TSS_NO_INDEX;  // a code CP932 leaves unassigned
    const auto twin = nec_twins.find(character);
    // An assigned IBM code without a twin contradicts the rule above. It is recorded as a test
    // failure, and the function still returns a value so that the caller can go on.
    if (twin == nec_twins.end()) {
        ADD_FAILURE() << std::hex << "CP932 " << int(b[0]) << int(b[1]) << " has no NEC twin";
        return TSS_NO_INDEX;
    }
    return sjis_local(twin->second);
}

// Produces the same local indexes as sjis_local, so both encodings can use one Japanese table.
// Katakana after 0x8E take 0 to 62, and 15232 makes 0xA1 0xA1 come out as 63. Example: 0xA4 0xA2
// is 164 * 94 + 162 - 15232 = 346, the value Shift-JIS 0x82 0xA0 gives.
uint16_t euc_local(const std::vector<uint8_t> &b) {
    if (b[0] == 0x8E) return b[1] >= 0xA1 && b[1] <= 0xDF ? b[1] - 0xA1 : TSS_NO_INDEX;
    return static_cast<uint16_t>(b[0] * 94 + b[1] - 15232);
}

// Numbers two-byte codes row by row, closing the gap between two trail ranges: trails from hi_from
// subtract hi_base and lower ones subtract lo_base. GBK 0xB0 0xA1 is row 47, cell 0xA1 - 0x41 =
// 96, so 47 * 190 + 96 = 9026. The caller must pass only valid trails, since nothing is checked
// here.
uint16_t rows_local(const std::vector<uint8_t> &b, int first, int per_row, int lo_base, int hi_from,
                    int hi_base) {
    int cell = b[1] >= hi_from ? b[1] - hi_base : b[1] - lo_base;
    return static_cast<uint16_t>((b[0] - first) * per_row + cell);
}

// Pairs each set name with its table, its way of turning bytes into a local index, and the byte
// sequences to try. The tests look sets up by name or visit all of them, so the order of the list
// does not matter.
std::vector<CodeSet> registry() {
    // For ISO sets the local index is simply the byte minus 0x80, so 0xE9 gives 105. The sequences
    // start at 0xA0 because 0x80..0x9F are control bytes there.
    auto iso = [](const char *name, const TssCodeSetTable *t) {
        return CodeSet{name, t, nullptr,
                       [](const std::vector<uint8_t> &b) -> uint16_t { return b[0] - 0x80; },
                       singles(0xA0, 0xFF)};
    };
    // Windows code pages place characters differently from the ISO layout of the shared table, so
    // a byte goes through the page's own code_to_index. They also use 0x80..0x9F, hence the longer
    // range of sequences.
    auto cp = [](const char *name, const TssCodeSetTable *t, const CodePageTable *c) {
        return CodeSet{name, t, c,
                       [c](const std::vector<uint8_t> &b) -> uint16_t {
                           return c->code_to_index[b[0] - 0x80];
                       },
                       singles(0x80, 0xFF)};
    };
    auto gbk_trail = [](int s) { return (s >= 0x40 && s <= 0x7E) || (s >= 0x80 && s <= 0xFE); };
    auto big5_trail = [](int s) { return (s >= 0x40 && s <= 0x7E) || (s >= 0xA1 && s <= 0xFE); };
    auto ks_trail = [](int s) { return s >= 0x41 && s <= 0xFE; };
    // Trails 0x40..0x7E become cells 0 to 62 and 0x80..0xFE become 63 to 189, which closes the
    // hole at 0x7F and fills rows of 190.
    auto gbk = [](const std::vector<uint8_t> &b) {
        return rows_local(b, 0x81, 190, 0x40, 0x80, 0x41);
    };
    // Trails 0x40..0x7E become cells 0 to 62, and 0xA1 - 0x62 = 63 continues without a gap up to
    // 156, so a row has 157 cells. Lead 0x88 is row 0.
    auto big5 = [](const std::vector<uint8_t> &b) {
        return rows_local(b, 0x88, 157, 0x40, 0xA1, 0x62);
    };
    // The trails form one range here, so both bases are 0x41 and the split has no effect.
    auto ks = [](const std::vector<uint8_t> &b) {
        return rows_local(b, 0x81, 190, 0x41, 0x41, 0x41);
    };
    auto johab = [](const std::vector<uint8_t> &b) {
        return rows_local(b, 0x84, 190, 0x41, 0x41, 0x41);
    };
    // Leads 0xA0..0xDF are left out of the pairs because 0xA1..0xDF are complete one-byte katakana
    // codes.
    auto sjis_seqs = singles(0xA1, 0xDF);
    for (auto &p : pairs(0x81, 0x9F, [](int s) { return s != 0x7F && s <= 0xFC; }))
        sjis_seqs.push_back(p);
    for (auto &p : pairs(0xE0, 0xEF, [](int s) { return s != 0x7F && s <= 0xFC; }))
        sjis_seqs.push_back(p);
    // The copy has to be taken before the IBM rows are added, so that SHIFTJIS is not tried with
    // leads 0xFA..0xFC, which only cp932_local can resolve.
    auto cp932_seqs = sjis_seqs;
    for (auto &p : pairs(0xFA, 0xFC, [](int s) { return s != 0x7F && s <= 0xFC; }))
        cp932_seqs.push_back(p);
    auto euc_seqs = pairs(0xA1, 0xFE, [](int s) { return s >= 0xA1; });
    for (int s = 0xA1; s <= 0xDF; ++s) euc_seqs.push_back({0x8E, static_cast<uint8_t>(s)});

    return {
        iso("ISO88591", &tss_table_latin1),
        {"BIG5", &tss_table_big5, nullptr, big5, pairs(0x88, 0xFE, big5_trail)},
        cp("CP1250", &tss_table_latin2, &tss_codepage_cp1250),
        cp("CP1251", &tss_table_cyrillic, &tss_codepage_cp1251),
        cp("CP1252", &tss_table_latin1, &tss_codepage_cp1252),
        cp("CP1253", &tss_table_greek, &tss_codepage_cp1253),
        cp("CP1254", &tss_table_latin5, &tss_codepage_cp1254),
        cp("CP1255", &tss_table_hebrew, &tss_codepage_cp1255),
        cp("CP1256", &tss_table_arabic, &tss_codepage_cp1256),
        cp("CP1257", &tss_table_baltic, &tss_codepage_cp1257),
        {"CP1361", &tss_table_johab, nullptr, johab, pairs(0x84, 0xF9, ks_trail)},
        cp("CP874", &tss_table_thai, &tss_codepage_cp874),
        {"CP932", &tss_table_japanese, nullptr, cp932_local, cp932_seqs},
        {"CP936", &tss_table_gbk, nullptr, gbk, pairs(0x81, 0xFE, gbk_trail)},
        {"CP949", &tss_table_korean, nullptr, ks, pairs(0x81, 0xFE, ks_trail)},
        {"CP950", &tss_table_big5, nullptr, big5, pairs(0x88, 0xFE, big5_trail)},
        {"GB2312", &tss_table_gbk, nullptr, gbk, pairs(0x81, 0xFE, gbk_trail)},
        iso("ISO88592", &tss_table_latin2),
        iso("ISO88595", &tss_table_cyrillic),
        iso("ISO88596", &tss_table_arabic),
        iso("ISO88597", &tss_table_greek),
        iso("ISO88598", &tss_table_hebrew),
        iso("ISO88599", &tss_table_latin5),
        iso("ISO8859B", &tss_table_thai),
        iso("ISO8859D", &tss_table_baltic),
        {"JOHAB", &tss_table_johab, nullptr, johab, pairs(0x84, 0xF9, ks_trail)},
        {"KANJIEUC", &tss_table_japanese, nullptr, euc_local, euc_seqs},
        {"SHIFTJIS", &tss_table_japanese, nullptr, sjis_local, sjis_seqs},
        {"WANSUNG", &tss_table_korean, nullptr, ks, pairs(0x81, 0xFE, ks_trail)},
    };
}

// Follows each sequence from bytes to local index, to TSS index, to Unicode, and all the way back.
// Sequences without a character are skipped, so this test shows consistency; the ICU comparison
// below shows completeness.
TEST(TssIndex, EveryCharacterOfEveryCodeSetMapsToAnIndexAndBack) {
    std::vector<CodeSet> sets = registry();
    ASSERT_EQ(sets.size(), 29u);
    for (const CodeSet &cs : sets) {
        SCOPED_TRACE(cs.name);
        int characters = 0;
        for (const auto &seq : cs.sequences) {
            uint16_t local = cs.local(seq);
            uint16_t t = TssLocalToIndex(cs.table, local);
            if (t == TSS_NO_INDEX) continue;
            ++characters;
            ASSERT_LT(t, tss_index_count);
            uint16_t u = TssIndexToUnicode(t);
            ASSERT_EQ(TssUnicodeToIndex(u), t);
            // Back: the index names a local index of the same set that stands for the same
            // character (the same one, unless the set has two codes for it).
            uint16_t back = TssIndexToLocal(cs.table, t);
            // Fails if the table can read a character but has no way to write it.
            ASSERT_NE(back, TSS_NO_INDEX) << std::hex << int(seq[0]) << " " << local;
            ASSERT_EQ(TssLocalToIndex(cs.table, back), t);
            if (cs.codepage != nullptr) {
                // The code page writes the character back as the byte it was read from.
                uint8_t written = back >= 0x80 ? static_cast<uint8_t>(back & 0xFF)
                                               : cs.codepage->index_to_code[back];
                EXPECT_EQ(written, seq[0]) << std::hex << int(seq[0]);
            }
        }
        // Guards against passing with nothing checked, as an empty table would skip each sequence
        // above.
        EXPECT_GT(characters, 40);
    }
}

// An unknown set name gives 0xFFFF, which no expected row uses. Returning 0 would let a misspelt
// name pass as "no character".
uint16_t read_code_point(const char *name, std::vector<uint8_t> seq) {
    static const std::vector<CodeSet> sets = registry();
    for (const CodeSet &cs : sets)
        if (std::strcmp(cs.name, name) == 0)
            return TssIndexToUnicode(TssLocalToIndex(cs.table, cs.local(seq)));
    return 0xFFFF;
}

// Fixed expectations that do not depend on ICU, chosen largely at places where related sets
// differ: byte 0xA4 is the euro sign in ISO88591 but U+00A4 in CP1252.
TEST(TssIndex, KnownCharactersOfTheCodeSets) {
    const struct {
        const char *set;
        std::vector<uint8_t> bytes;
        uint16_t code_point;  // 0: no character
    } rows[] = {
        {"ISO88591", {0xA4}, 0x20AC},
        {"ISO88591", {0xE9}, 0x00E9},
        {"ISO88591", {0x85}, 0},
        {"CP1252", {0x80}, 0x20AC},
        {"CP1252", {0xA4}, 0x00A4},
        {"CP1252", {0x82}, 0x201A},
        {"CP1252", {0x9F}, 0x0178},
        {"CP1252", {0x81}, 0},
        {"CP1250", {0x8A}, 0x0160},
        {"CP1250", {0xA5}, 0x0104},
        {"ISO88592", {0xA1}, 0x0104},
        {"ISO88595", {0xF0}, 0x2116},
        {"CP1251", {0xA5}, 0x0490},
        {"CP1251", {0x88}, 0x20AC},
        {"ISO88596", {0xEB}, 0x064B},
        {"CP1256", {0x81}, 0x067E},
        {"ISO88597", {0xB7}, 0x00B7},
        {"ISO88597", {0xA4}, 0x20AC},  // the current edition: euro sign and tonos
        {"ISO88597", {0xB4}, 0x0384},
        {"ISO88597", {0xA5}, 0},  // drachma sign and ypogegrammeni: no room in the index
        {"ISO88597", {0xAA}, 0},
        {"CP1253", {0xA2}, 0x0386},
        {"CP1253", {0x80}, 0x20AC},
        {"CP1253", {0xB4}, 0x0384},
        {"CP1253", {0xA4}, 0x00A4},
        {"ISO88598", {0xC5}, 0x05B5},
        {"ISO88598", {0xCA}, 0},
        {"CP1255", {0xA4}, 0x20AA},
        {"ISO88599", {0xFD}, 0x0131},
        {"ISO8859B", {0xD8}, 0x0E38},
        {"CP874", {0xDB}, 0},
        {"ISO8859D", {0xFF}, 0x2019},
        {"CP1257", {0xC0}, 0x0104},
        {"SHIFTJIS", {0x82, 0xA0}, 0x3042},
        {"SHIFTJIS", {0xB1}, 0xFF71},
        {"KANJIEUC", {0xA4, 0xA2}, 0x3042},
        {"KANJIEUC", {0xB0, 0xA1}, 0x4E9C},
        {"KANJIEUC", {0x8E, 0xB1}, 0xFF71},
        {"CP932", {0x87, 0x40}, 0x2460},
        {"CP932", {0xFA, 0x40}, 0x2170},
        {"CP932", {0xED, 0x40}, 0x7E8A},
        {"CP936", {0xB0, 0xA1}, 0x554A},
        {"GB2312", {0x81, 0x40}, 0x4E02},
        {"CP936", {0xAA, 0xA1}, 0xE000},
        {"BIG5", {0xA4, 0x40}, 0x4E00},
        {"BIG5", {0xFA, 0x40}, 0xE000},  // private use: the first ones have indexes ...
        {"CP950", {0x97, 0x6D}, 0xE8C3},
        {"CP950", {0x97, 0x6E}, 0},  // ... the rest have no room
        {"BIG5", {0xC6, 0xA1}, 0},
        {"CP936", {0xFE, 0xFE}, 0xE4C5},
        {"CP949", {0xFE, 0xFE}, 0xE0BB},
        {"CP950", {0xF9, 0xF9}, 0x2550},
        {"CP949", {0xB0, 0xA1}, 0xAC00},
        {"WANSUNG", {0x81, 0x41}, 0xAC02},
        {"CP949", {0xCA, 0xA1}, 0x4F3D},
        {"JOHAB", {0x88, 0x61}, 0xAC00},
        {"CP1361", {0xD9, 0xA1}, 0x21D2},
        {"JOHAB", {0xE0, 0xA1}, 0x5323},
    };
    for (const auto &r : rows)
        EXPECT_EQ(read_code_point(r.set, r.bytes), r.code_point)
            << r.set << " " << std::hex << int(r.bytes[0]);
    // Both Korean sets give the KS X 1001 character the same index.
    uint16_t hanja = TssUnicodeToIndex(0x5323);
    // The index is a shared identity while local indexes belong to one table, so the same
    // character must be reachable from the Wansung and Johab layouts alike.
    EXPECT_NE(TssIndexToLocal(&tss_table_korean, hanja), TSS_NO_INDEX);
    EXPECT_NE(TssIndexToLocal(&tss_table_johab, hanja), TSS_NO_INDEX);
    // CP932's IBM extensions read as their NEC twins, written out from the code set's published
    // mapping: 0xFA40 (small roman numeral one) as 0xEEEF, 0xFA4A (roman numeral one) as 0x8754,
    // 0xFA54 (not sign) as 0xEEF9, not as the JIS X 0208 code 0x81CA, 0xFA5B (because) as 0x879A,
    // not as 0x81E6, and the kanji 0xFA5C..0xFC4B as 0xED40..0xEEEC.
    const struct {
        uint8_t ibm[2];
        uint8_t nec[2];
    } twins[] = {{{0xFA, 0x40}, {0xEE, 0xEF}}, {{0xFA, 0x4A}, {0x87, 0x54}},
                 {{0xFA, 0x54}, {0xEE, 0xF9}}, {{0xFA, 0x5B}, {0x87, 0x9A}},
                 {{0xFA, 0x5C}, {0xED, 0x40}}, {{0xFC, 0x4B}, {0xEE, 0xEC}}};
    // Checks the twin lookup against hand-written pairs, then checks that the table gives the NEC
    // code the very character the C library reads for the IBM code.
    for (const auto &t : twins) {
        const uint16_t nec = sjis_local({t.nec[0], t.nec[1]});
        EXPECT_EQ(cp932_local({t.ibm[0], t.ibm[1]}), nec)
            << std::hex << int(t.ibm[0]) << int(t.ibm[1]);
        const uint16_t index = TssLocalToIndex(&tss_table_japanese, nec);
        ASSERT_NE(index, TSS_NO_INDEX);
        EXPECT_EQ(TssIndexToUnicode(index), cp932_character({t.ibm[0], t.ibm[1]}));
    }
    // Worked through: row 0xEE - 0xC1 = 45, cell 0xEF - 0x40 - 1 = 174, so 63 + 45 * 188 + 174 =
    // 8697.
    EXPECT_EQ(sjis_local({0xEE, 0xEF}), 8697);
}

// --- the code sets as the system's ICU reads them ------------------------------------------------

// The few ICU converter entry points the check needs, found in the system library at run time.
struct Icu {
    using Open = void *(*)(const char *, int *);
    using SetToU = void (*)(void *, const void *, const void *, const void **, const void **,
                            int *);
    using ToUChars = int32_t (*)(void *, uint16_t *, int32_t, const char *, int32_t, int *);
    using Close = void (*)(void *);
    // Stays open once load has found it, because the function pointers and the callback below
    // point into it.
    void *lib = nullptr;
    Open open = nullptr;
    SetToU set_to_u = nullptr;
    ToUChars to_uchars = nullptr;
    Close close = nullptr;
    // Address of ICU's "stop" callback. It is handed to set_to_u as a plain pointer and never
    // called from here.
    const void *stop = nullptr;

    // Tries versions from 99 down to 40 and keeps the first library that opens. The version is
    // part of both the file name and each symbol name, as in ucnv_open_70, so the suffix must come
    // from the same loop step. Returns false when there is no library or when a symbol is missing.
    bool load() {
        for (int v = 99; v >= 40 && lib == nullptr; --v) {
            std::string name = "libicuuc.so." + std::to_string(v);
            lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (lib == nullptr) continue;
            std::string sfx = "_" + std::to_string(v);
            open = reinterpret_cast<Open>(dlsym(lib, ("ucnv_open" + sfx).c_str()));
            set_to_u = reinterpret_cast<SetToU>(dlsym(lib, ("ucnv_setToUCallBack" + sfx).c_str()));
            to_uchars = reinterpret_cast<ToUChars>(dlsym(lib, ("ucnv_toUChars" + sfx).c_str()));
            close = reinterpret_cast<Close>(dlsym(lib, ("ucnv_close" + sfx).c_str()));
            stop = dlsym(lib, ("UCNV_TO_U_CALLBACK_STOP" + sfx).c_str());
        }
        return open && set_to_u && to_uchars && close && stop;
    }
    // The one code point a byte sequence reads as, or -1.
    int32_t read(void *cnv, const std::vector<uint8_t> &seq) const {
        uint16_t out[8];
        // ICU functions do nothing when they are handed an error code that already signals
        // failure, so it has to start at zero for each call.
        int err = 0;
        int32_t n = to_uchars(cnv, out, 8, reinterpret_cast<const char *>(seq.data()),
                              static_cast<int32_t>(seq.size()), &err);
        // Positive ICU codes are errors and negative ones only warnings. A result of several
        // UTF-16 units, surrogate pairs included, also counts as unreadable, since the tables hold
        // single 16-bit code points.
        return err > 0 || n != 1 ? -1 : out[0];
    }
};

// Which ICU converter reads each code set, and whether the set's table was built from that very
// converter (exact) or only has to hold every character it reads (the Japanese sets share one
// table that follows CP932).
struct IcuSet {
    const char *name;
    const char *converter;
    bool exact;
};
// Names must match those in registry, or the comparison stops at its lookup. The two Johab sets
// are absent because ICU has no converter for them; they get a syllable test of their own.
const IcuSet kIcuSets[] = {
    {"ISO88591", "ISO-8859-1", true},      {"BIG5", "windows-950-2000", true},
    {"CP1250", "windows-1250", true},      {"CP1251", "windows-1251", true},
    {"CP1252", "windows-1252", true},      {"CP1253", "windows-1253", true},
    {"CP1254", "windows-1254", true},      {"CP1255", "windows-1255", true},
    {"CP1256", "windows-1256", true},      {"CP1257", "windows-1257", true},
    {"CP874", "windows-874-2000", true},   {"CP932", "ibm-943_P15A-2003", true},
    {"CP936", "windows-936-2000", true},   {"CP949", "windows-949-2000", true},
    {"CP950", "windows-950-2000", true},   {"GB2312", "windows-936-2000", true},
    {"ISO88592", "ISO-8859-2", true},      {"ISO88595", "ISO-8859-5", true},
    {"ISO88596", "ISO-8859-6", true},      {"ISO88597", "ibm-9005_X110-2007", true},
    {"ISO88598", "ISO-8859-8", true},      {"ISO88599", "ISO-8859-9", true},
    {"ISO8859B", "ISO-8859-11", true},     {"ISO8859D", "ISO-8859-13", true},
    {"KANJIEUC", "euc-jp-2007", false},    {"SHIFTJIS", "ibm-943_P130-1999", false},
    {"WANSUNG", "windows-949-2000", true},
};

// The characters that the numbering has no room for: the private-use characters of BIG5/CP950
// past U+E8C3, and the two characters of the current Greek edition that the Greek rows lack.
bool without_index(const char *set, uint32_t u) {
    // U+E8C3 is the last private-use character with an index, as the rows for CP950 0x97 0x6D and
    // 0x97 0x6E show above.
    if (std::strcmp(set, "BIG5") == 0 || std::strcmp(set, "CP950") == 0)
        return u > 0xE8C3 && u <= 0xF8FF;
    if (std::strcmp(set, "ISO88597") == 0) return u == 0x20AF || u == 0x037A;
    return false;
}
int count_without_index(const char *set) {
    // The sum of the pairs past U+E8C3 from lead 0x88 up: 1524 in 0x976E..0xA0FE, 942 in
    // 0x8840..0x8DFE and 408 in 0xC6A1..0xC8FE. An exact count shows that the exemption hides no
    // further losses.
    if (std::strcmp(set, "BIG5") == 0 || std::strcmp(set, "CP950") == 0) return 2874;
    if (std::strcmp(set, "ISO88597") == 0) return 2;
    return 0;
}

// Uses ICU as an independent reader for each sequence of each set. Three outcomes are told apart:
// no character, a character the numbering has no room for, and a character that must have an
// index.
TEST(TssIndex, CodeSetsHoldEveryCharacterTheSystemIcuReads) {
    Icu icu;
    if (!icu.load()) GTEST_SKIP() << "no system ICU";
    void *cp1255 = nullptr;
    int err = 0;
    cp1255 = icu.open("windows-1255", &err);
    ASSERT_NE(cp1255, nullptr);
    const void *old = nullptr, *old_ctx = nullptr;
    // By default ICU replaces unreadable bytes with a substitute character. With the stop callback
    // it reports an error instead, which read turns into -1.
    icu.set_to_u(cp1255, icu.stop, nullptr, &old, &old_ctx, &err);
    static const std::vector<CodeSet> sets = registry();
    for (const IcuSet &is : kIcuSets) {
        SCOPED_TRACE(is.name);
        const CodeSet *cs = nullptr;
        for (const CodeSet &c : sets)
            if (std::strcmp(c.name, is.name) == 0) cs = &c;
        ASSERT_NE(cs, nullptr);
        // The same variable is reused for each converter, and a failure left over from the
        // previous one would make ICU refuse to open the next.
        err = 0;
        void *cnv = icu.open(is.converter, &err);
        ASSERT_NE(cnv, nullptr) << is.converter;
        icu.set_to_u(cnv, icu.stop, nullptr, &old, &old_ctx, &err);
        // The length of the first sequence is not enough, because the Shift-JIS sets also begin
        // with one-byte katakana. The size of the table tells them apart.
        bool single_byte = cs->sequences.front().size() == 1 && cs->table->low == 0 &&
                           cs->table->to_tss_count <= 256;
        int checked = 0, lost = 0;
        for (const auto &seq : cs->sequences) {
            int32_t u = icu.read(cnv, seq);
            // The Latin-1 table holds the euro sign at this byte, where ICU's converter reads
            // U+00A4, so the expectation is adjusted before comparing.
            if (std::strcmp(is.name, "ISO88591") == 0 && seq[0] == 0xA4) u = 0x20AC;
            // The Hebrew set also holds its code page's points at 0xC0..0xDE.
            if (std::strcmp(is.name, "ISO88598") == 0 && u < 0 && seq[0] >= 0xC0 && seq[0] <= 0xDE)
                u = icu.read(cp1255, seq);
            uint16_t t = TssLocalToIndex(cs->table, cs->local(seq));
            // In single-byte sets, private-use readings are not counted as characters. In the
            // multi-byte sets they are real entries, such as U+E000 in CP936, and must be checked.
            bool character = u >= 0 && !never_indexed(static_cast<uint32_t>(u)) &&
                             !(single_byte && u >= 0xE000 && u <= 0xF8FF);
            if (!character) {
                // CP932 folds every 0xFA..0xFC pair, defined or not, onto another code; the
                // reader has to refuse the undefined ones, the table cannot.
                bool folded = std::strcmp(is.name, "CP932") == 0 && seq[0] >= 0xFA;
                if (is.exact && !folded) {
                    EXPECT_EQ(t, TSS_NO_INDEX) << std::hex << int(seq[0]) << " " << int(seq.back());
                }
                continue;
            }
            if (without_index(is.name, static_cast<uint32_t>(u))) {
                ++lost;
                EXPECT_EQ(t, TSS_NO_INDEX) << std::hex << int(seq[0]) << " U+" << u;
                EXPECT_EQ(TssUnicodeToIndex(static_cast<uint32_t>(u)), TSS_NO_INDEX);
                continue;
            }
            ++checked;
            // Sets that are not exact get only this check: the character must have some index,
            // though perhaps that of a different code point than the one ICU chose.
            ASSERT_NE(t, TSS_NO_INDEX) << std::hex << int(seq[0]) << " U+" << u;
            if (is.exact) {
                ASSERT_EQ(t, TssUnicodeToIndex(static_cast<uint32_t>(u)))
                    << std::hex << int(seq[0]) << " " << int(seq.back()) << " U+" << u;
            }
        }
        EXPECT_GT(checked, 40);
        // Compared for each set, so a set without exemptions must have lost nothing, and BIG5 and
        // CP950 must lose exactly the characters expected.
        EXPECT_EQ(lost, count_without_index(is.name));
        icu.close(cnv);
    }
    icu.close(cp1255);
}

// Johab, which ICU lacks: its Hangul syllables are built from three 5-bit jamo numbers.
TEST(TssIndex, JohabHoldsEveryHangulSyllable) {
    // Each range is first code, last code and the jamo number of its first code. Medial code 10
    // falls in {10, 15, 5} and gives 5, while 8 and 9 fall in a gap and give -1.
    auto jamo = [](int code, const int(*ranges)[3], int n) {
        for (int i = 0; i < n; ++i)
            if (code >= ranges[i][0] && code <= ranges[i][1])
                return code - ranges[i][0] + ranges[i][2];
        return -1;
    };
    // The ranges yield 19 initials, 21 medials and 28 finals, where final number 0 means no final
    // consonant. Together that makes 19 * 21 * 28 = 11172 syllables.
    const int initial[][3] = {{2, 20, 0}};
    const int medial[][3] = {{3, 7, 0}, {10, 15, 5}, {18, 23, 11}, {26, 29, 17}};
    const int final_[][3] = {{1, 1, 0}, {2, 17, 1}, {19, 29, 17}};
    std::vector<bool> seen(11172, false);
    // Walks the plain 16-bit range and lets the jamo gaps reject codes that are no syllable. Those
    // that pass have trails in 0x41..0xFD, which is what rows_local needs here.
    for (int code = 0x8441; code <= 0xD3FD; ++code) {
        int l = jamo((code >> 10) & 31, initial, 1);
        int v = jamo((code >> 5) & 31, medial, 4);
        int t = jamo(code & 31, final_, 3);
        if (l < 0 || v < 0 || t < 0) continue;
        // Unicode's own composition formula. Code 0x8861 splits into 2, 3 and 1, which are jamo
        // numbers 0, 0 and 0, and so gives U+AC00.
        uint32_t syllable = 0xAC00 + (l * 21 + v) * 28 + t;
        std::vector<uint8_t> seq = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
        uint16_t local = rows_local(seq, 0x84, 190, 0x41, 0x41, 0x41);
        ASSERT_EQ(TssIndexToUnicode(TssLocalToIndex(&tss_table_johab, local)), syllable)
            << std::hex << code;
        seen[syllable - 0xAC00] = true;
    }
    // The loop only proves that the codes it met are right. This count proves that no syllable was
    // left without a code.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 11172);
}

// Pins the metadata of the single-byte tables, the combining classes and the lookups at the edge
// of each window, where an off-by-one would not show in the character round trips.
TEST(TssIndex, SingleByteTablesWindowsAndCombiningMarks) {
    const struct {
        const TssCodeSetTable *t;
        uint16_t high;
        uint8_t max_collating, ranges, classes;
    } rows[] = {
        {&tss_table_latin1, 122, 90, 0, 0},    {&tss_table_latin2, 175, 175, 0, 0},
        {&tss_table_cyrillic, 270, 207, 0, 0}, {&tss_table_arabic, 334, 255, 1, 8},
        {&tss_table_greek, 406, 191, 0, 0},    {&tss_table_hebrew, 459, 250, 4, 16},
        {&tss_table_latin5, 463, 90, 0, 0},    {&tss_table_thai, 550, 237, 2, 7},
        {&tss_table_baltic, 576, 221, 0, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.t->low, 0);
        EXPECT_EQ(r.t->high, r.high);
        EXPECT_EQ(r.t->max_collating, r.max_collating);
        EXPECT_EQ(r.t->range_count, r.ranges);
        EXPECT_EQ(r.t->class_count, r.classes);
        for (uint16_t local = 0; local < 32; ++local)  // the C1 bytes are no characters
            EXPECT_EQ(TssLocalToIndex(r.t, local), TSS_NO_INDEX);
        // high is the last index inside the table's window, so the next one must be refused before
        // any lookup in from_tss.
        EXPECT_EQ(TssIndexToLocal(r.t, r.high + 1), TSS_NO_INDEX);
    }
    // The euro sign sits at local 36 because ISO byte 0xA4 is 0x80 + 36. CP1252 writes that same
    // local index as 0x80, and its own byte 0xA4 reads as local 164.
    EXPECT_EQ(TssIndexToLocal(&tss_table_latin1, TssUnicodeToIndex(0x20AC)), 36);
    EXPECT_EQ(tss_codepage_cp1252.index_to_code[36], 0x80);
    EXPECT_EQ(tss_codepage_cp1252.code_to_index[0x24], 164);

    // Hebrew: classes 10..25 over four ranges; a value on a range's edge is inside.
    const uint16_t hebrew_marks[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                     0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x51, 0x52};
    // Classes follow the order of the marks and not their distance: 0x4B is the eleventh mark (i =
    // 10), so its class is 20 although 0x4A before it is skipped.
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(TssTableIsCombining(&tss_table_hebrew, hebrew_marks[i]));
        EXPECT_EQ(TssTableCombiningClass(&tss_table_hebrew, hebrew_marks[i]), 10 + i);
    }
    // The values just outside the first and last range and in the gaps between the four ranges
    // 0x40-0x49, 0x4B-0x4D, 0x4F and 0x51-0x52.
    for (uint16_t x : {0x3F, 0x4A, 0x4E, 0x50, 0x53})
        EXPECT_FALSE(TssTableIsCombining(&tss_table_hebrew, x)) << x;
    // Class 0 is the answer for a character that does not combine.
    EXPECT_EQ(TssTableCombiningClass(&tss_table_hebrew, 0x4A), 0);
    // One range of eight classes, 27 to 34. Local 0x6B is ISO byte 0xEB, the U+064B row in the
    // known characters above.
    for (uint16_t x = 0x6B; x <= 0x72; ++x)
        EXPECT_EQ(TssTableCombiningClass(&tss_table_arabic, x), 27 + x - 0x6B);
    EXPECT_EQ(TssTableCombiningClass(&tss_table_thai, 0x5A), 9);
    EXPECT_EQ(TssTableCombiningClass(&tss_table_thai, 0x6B), 107);
    EXPECT_FALSE(TssTableIsCombining(&tss_table_thai, 0x5B));
    for (uint16_t x = 0; x < 256; ++x) EXPECT_FALSE(TssTableIsCombining(&tss_table_cyrillic, x));

    // The non-ISO tables have no window: every index is outside.
    for (const TssCodeSetTable *t : {&tss_table_noniso, &tss_table_noniso_alt}) {
        // Since from_tss is null, the lookup must reject an index by the window alone and never
        // reach the pointer.
        EXPECT_EQ(t->from_tss, nullptr);
        EXPECT_EQ(t->high, 0xFFFF);
        EXPECT_EQ(TssIndexToLocal(t, 0), TSS_NO_INDEX);
    }
    // ISO index 128 + k and non-ISO index k name the same character.
    EXPECT_EQ(TssIndexToUnicode(TssLocalToIndex(&tss_table_noniso, 164 - 128)), 0x00A4);
    EXPECT_EQ(TssLocalToIndex(&tss_table_noniso, 130 - 128),
              TssLocalToIndex(&tss_table_latin1, 130));
    EXPECT_EQ(TssLocalToIndex(&tss_table_latin1, 300), TSS_NO_INDEX);
    // The marker passes through as itself, so callers can chain the lookups and test only the
    // final result.
    EXPECT_EQ(TssLocalToIndex(&tss_table_latin1, TSS_NO_INDEX), TSS_NO_INDEX);
}

TEST(TssIndex, UnicodeTssCharacter) {
    // Takes exactly four bytes rather than stopping at a zero, and copies them, so the buffers can
    // be reused by later calls.
    auto bytes = [](const tssmbs *b) { return std::string(reinterpret_cast<const char *>(b), 4); };
    tssmbs a[4], b[4];
    // After the lead byte 0x9B, the code point is split into its bits above 14 added to 0xBC, then
    // two groups of 7 bits with the high bit set. For U+1F600 that is 0xBC + 7 = 0xC3, 0x80 + 0x6C
    // = 0xEC and 0x80.
    ASSERT_EQ(TssUnicodeToTssChar(0x1F600, a), 4);
    ASSERT_EQ(TssSurrogatesToTssChar(0xD83D, 0xDE00, b), 4);
    EXPECT_EQ(bytes(a), "\x9B\xC3\xEC\x80");
    EXPECT_EQ(bytes(b), "\x9B\xC3\xEC\x80");
    ASSERT_EQ(TssUnicodeToTssChar(0xE9, a), 4);
    EXPECT_EQ(bytes(a), "\x9B\xBC\x81\xE9");
    // Covers zero, both sides of the step from U+FFFF to U+10000, and the highest code point.
    for (uint32_t u : {0x0u, 0xE9u, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
        ASSERT_EQ(TssUnicodeToTssChar(u, a), 4);
        uint32_t back = 0;
        ASSERT_EQ(TssTssCharToUnicode(a, &back), 1);
        EXPECT_EQ(back, u);
        // U+0000 survives the round trip but is exempt from the TSSiswc check.
        EXPECT_TRUE(TSSiswc(TSSmbs2wc(a)) || u == 0) << std::hex << u;
    }
    // Zero bytes written means refusal: a lone surrogate, a value past U+10FFFF and a pair with
    // its halves in the wrong order.
    EXPECT_EQ(TssUnicodeToTssChar(0xD800, a), 0);
    EXPECT_EQ(TssUnicodeToTssChar(0x110000, a), 0);
    EXPECT_EQ(TssSurrogatesToTssChar(0xDE00, 0xD83D, a), 0);
    // Has the right lead byte but continues with 0x21, below the 0xBC where encoded code points
    // start. It has to be refused with 0, here with no place given for the result.
    EXPECT_EQ(TssTssCharToUnicode(reinterpret_cast<const tssmbs *>("\x9B\x21\x30\x21"), nullptr),
              0);
}

}  // namespace
