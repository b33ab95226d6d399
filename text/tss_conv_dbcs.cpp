// The native converter base, the unassigned converter and the double-byte families (Japanese
// EUC, 7-bit JIS, half-width katakana, Shift JIS, CP932, GBK, BIG5, CP949, Johab).
#include "text/tss_converter.h"

namespace {

// Local index of the first JIS X 0208 character in the Japanese sets (0..62 are half-width).
constexpr uint16_t kJisFirst = 63;
// The character written when a Japanese set lacks one: JIS row 1 cell 6 (middle dot).
constexpr uint16_t kJapaneseSubstitute = 68;

// CP932 lead bytes 0xFA..0xFC hold 388 extension characters (0xFA40..0xFC4B); the rest of the
// 0xFC row is undefined.
constexpr bool cp932_extension_defined(uint8_t first, uint8_t second) {
    // Meant for lead bytes 0xFA to 0xFC, which both callers establish first. Two full rows of 188
    // cells and the 12 cells 0xFC40 to 0xFC4B make up the 388 characters, so 0xFC4B passes and
    // 0xFC4C does not.
    return first < 0xFC || second < 0x4C;
}

constexpr uint16_t sjis_cell(uint8_t second) {
    // Closes the hole at 0x7F, which is not a trail byte: 0x7E gives 62, 0x80 gives 63 and 0xFC
    // gives 187, so a row has 188 cells. The trail byte is not checked here, so callers must do
    // it.
    return static_cast<uint16_t>(second - 0x40 - (second >= 0x80 ? 1 : 0));
}

// Pair <-> offset of each family; offset 0 is the first pair of the grid.

constexpr int euc_pair_to_offset(uint8_t first, uint8_t second) {
    // A negative result means the pair is off the grid. Valid offsets run from 0 for 0xA1A1 to
    // 8835 for 0xFEFE.
    if (first < 0xA1 || first > 0xFE || second < 0xA1 || second > 0xFE) return -1;
    return (first - 0xA1) * 94 + (second - 0xA1);
}
constexpr uint16_t euc_offset_to_pair(int offset) {
    // 0 can stand for "no pair" because a real pair has a lead byte of at least 0xA1.
    if (offset < 0 || offset >= 94 * 94) return 0;
    return static_cast<uint16_t>(((offset / 94 + 0xA1) << 8) | (offset % 94 + 0xA1));
}

constexpr int sjis_pair_to_offset(uint8_t first, uint8_t second) {
    // The lead range reaches 0xFC, further than CShiftJis_Converter::IsLeadByte, which stops at
    // 0xEF.
    bool lead = (first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC);
    bool trail = (second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC);
    if (!lead || !trail) return -1;
    // The lead bytes come in two blocks that must join without a gap: 0x9F is row 30 and 0xE0 is
    // row 31 (0xE0 - 0xC1).
    int row = first < 0xE0 ? first - 0x81 : first - 0xC1;
    return row * 188 + sjis_cell(second);
}
constexpr uint16_t sjis_offset_to_pair(int offset) {
    if (offset < 0 || offset >= 60 * 188) return 0;  // rows up to lead byte 0xFC
    int r = offset / 188, c = offset % 188;
    // Undoes the join of the two lead blocks. Offset 5828 is row 31, cell 0, and gives 0xE040.
    int first = r <= 30 ? r + 0x81 : r + 0xC1;
    // Steps over 0x7F: cell 62 is 0x7E and cell 63 is 0x80.
    int second = c <= 62 ? c + 0x40 : c + 0x41;
    return static_cast<uint16_t>((first << 8) | second);
}

constexpr int gbk_pair_to_offset(uint8_t first, uint8_t second) {
    if (first <= 0x80 || first == 0xFF) return -1;
    // A row has 190 cells: 63 from the trail bytes 0x40 to 0x7E and 127 from 0x80 to 0xFE. The
    // second block subtracts one more so that 0x80 follows 0x7E directly, as cell 63.
    if (second >= 0x40 && second <= 0x7E) return (first - 0x81) * 190 + second - 0x40;
    if (second >= 0x80 && second <= 0xFE) return (first - 0x81) * 190 + second - 0x41;
    return -1;
}
constexpr uint16_t gbk_offset_to_pair(int offset) {
    // 126 is the number of lead bytes from 0x81 to 0xFE. This bound has to match the range
    // accepted by gbk_pair_to_offset.
    if (offset < 0 || offset >= 126 * 190) return 0;
    int c = offset % 190;
    return static_cast<uint16_t>(((offset / 190 + 0x81) << 8) | (c <= 62 ? c + 0x40 : c + 0x41));
}

constexpr int big5_pair_to_offset(uint8_t first, uint8_t second) {
    if (first <= 0x87 || first == 0xFF) return -1;
    // A row has 157 cells, 63 below the gap and 94 above it. The trail bytes 0x7F to 0xA0 are
    // unused, so 0xA1 - 0x62 gives cell 63, right after 0x7E. As an example, 0xA440 is 28 * 157 +
    // 0 = 4396.
    if (second >= 0x40 && second <= 0x7E) return (first - 0x88) * 157 + second - 0x40;
    if (second >= 0xA1 && second <= 0xFE) return (first - 0x88) * 157 + second - 0x62;
    return -1;
}
constexpr uint16_t big5_offset_to_pair(int offset) {
    if (offset < 0 || offset >= 119 * 157) return 0;
    int c = offset % 157;
    // Cells from 63 on skip the trail gap: cell 63 becomes 0xA1 and cell 156 becomes 0xFE.
    return static_cast<uint16_t>(((offset / 157 + 0x88) << 8) | (c <= 62 ? c + 0x40 : c + 0x62));
}

constexpr int korean_pair_to_offset(uint8_t first, uint8_t second) {
    if (first <= 0x80 || first == 0xFF || second < 0x41 || second > 0xFE) return -1;
    // Trail bytes run unbroken from 0x41 to 0xFE, 0x7F included, so one subtraction is enough.
    // 0xB0A1 gives 47 * 190 + 96 = 9026.
    return (first - 0x81) * 190 + second - 0x41;
}
constexpr uint16_t korean_offset_to_pair(int offset) {
    if (offset < 0 || offset >= 126 * 190) return 0;
    return static_cast<uint16_t>(((offset / 190 + 0x81) << 8) | (offset % 190 + 0x41));
}

constexpr int johab_pair_to_offset(uint8_t first, uint8_t second) {
    if (first <= 0x83 || first >= 0xFA || second < 0x41 || second > 0xFE) return -1;
    // Same row layout as the other Korean grid, but the rows start at 0x84 and end at 0xF9, 118 in
    // all. 0x8861 gives 4 * 190 + 32 = 792, which means a different cell than the same offset in
    // the 0x81-based grid.
    return (first - 0x84) * 190 + second - 0x41;
}
constexpr uint16_t johab_offset_to_pair(int offset) {
    if (offset < 0 || offset >= 118 * 190) return 0;
    return static_cast<uint16_t>(((offset / 190 + 0x84) << 8) | (offset % 190 + 0x41));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Base behaviour.

bool CDbcs_Converter::IsLeadByte(const TssNativeChar *) const {
    // The defaults from here on describe a set without lead bytes or combining characters, in
    // which every byte and pair is accepted. A family overrides what differs.
    return false;
}
bool CDbcs_Converter::IsValidSingleByte(const TssNativeChar *) const {
    return true;
}
bool CDbcs_Converter::IsCombiningSingle(const TssNativeChar *) const {
    return false;
}
uint8_t CDbcs_Converter::SingleCombiningClass(const TssNativeChar *) const {
    return 0;
}
bool CDbcs_Converter::IsValidPair(const TssNativeChar *) const {
    return true;
}
bool CDbcs_Converter::IsCombiningPair(const TssNativeChar *) const {
    return false;
}
uint8_t CDbcs_Converter::PairCombiningClass(const TssNativeChar *) const {
    return 0;
}
uint8_t CDbcs_Converter::PairDisplayWidth(const TssNativeChar *) const {
    return 2;
}
uint16_t CDbcs_Converter::SubstitutionCharacter() const {
    // The question mark, which is ASCII. The Japanese sets replace it with their middle dot.
    return 0x3F;
}
const CTss_Converter *const *CDbcs_Converter::SingleByteTssPartner() const {
    // Hands out the address of the Latin-1 object's field rather than the partner itself, so a
    // caller dereferences once more to reach the converter.
    return &tss_cnv_iso8859_1.tss_partner;
}
const CTss_Converter *const *CDbcs_Converter::NonIsoTssPartner() const {
    return &tss_cnv_iso8859_1.non_iso_partner;
}
bool CDbcs_Converter::IsCompatibleWith(const CDbcs_Converter *) const {
    // The default does not even accept the converter itself, unlike CIso8859n_Converter, which
    // starts by comparing with this.
    return false;
}

uint16_t CUnassigned_Converter::SingleToIndex(const TssNativeChar *) const {
    // No character has a local index here and no index has a code, so nothing can be converted in
    // either direction.
    return TSS_NO_LOCAL;
}
uint16_t CUnassigned_Converter::PairToIndex(const TssNativeChar *) const {
    return TSS_NO_LOCAL;
}
uint16_t CUnassigned_Converter::IndexToCode(const uint16_t *) const {
    return TSS_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// Japanese EUC.

bool CKanjiEuc_Converter::IsLeadByte(const TssNativeChar *c) const {
    // 0x8E introduces a half-width katakana, whose second byte follows it. It is a lead byte
    // although it lies below the JIS X 0208 range.
    return (c->first >= 0xA1 && c->first <= 0xFE) || c->first == 0x8E;
}
bool CKanjiEuc_Converter::IsValidSingleByte(const TssNativeChar *) const {
    return false;
}
uint16_t CKanjiEuc_Converter::SingleToIndex(const TssNativeChar *) const {
    // A placeholder: IsValidSingleByte refuses every single byte in this set. The 0 is not a
    // failure mark, as it is also the index of the first half-width character.
    return 0;
}

bool CKanjiEuc_Converter::IsValidPair(const TssNativeChar *c) const {
    // Apart from telling 0x8E from the rest, this judges the trail byte only. The lead byte is the
    // business of IsLeadByte.
    if (c->second <= 0xA0) return false;
    if (c->first == 0x8E) return c->second < 0xE0;
    return c->second != 0xFF;
}

uint16_t CKanjiEuc_Converter::PairToIndex(const TssNativeChar *c) const {
    // The 63 half-width characters take indexes 0 to 62, so 0x8EA1 is 0 and 0x8EDF is 62.
    if (c->first == 0x8E && c->second >= 0xA1 && c->second <= 0xDF)
        return static_cast<uint16_t>(c->second - 0xA1);
    // Also catches 0x8E with a trail byte above 0xDF, which the test above lets through.
    if (c->first <= 0xA0 || c->first == 0xFF) return TSS_NO_LOCAL;
    // The constant folds three terms: 0xA1 * 94 + 0xA1 - 63 = 15232. For 0xA1A6 this gives 161 *
    // 94 + 166 - 15232 = 68, five cells after the first JIS X 0208 index.
    if (c->second > 0xA0 && c->second != 0xFF)
        return static_cast<uint16_t>(c->first * 94 + c->second - 15232);
    return TSS_NO_LOCAL;
}

uint8_t CKanjiEuc_Converter::PairDisplayWidth(const TssNativeChar *c) const {
    return PairToIndex(c) < kJisFirst ? 1 : 2;
}

uint16_t CKanjiEuc_Converter::SubstitutionCharacter() const {
    // Worked out once, on the first call. Index 68 is offset 5 in the grid, so the code is 0xA1A6.
    // The qualified call pins the EUC form of IndexToCode, since the derived sets write the same
    // index differently.
    static const uint16_t code = [] {
        uint16_t i = kJapaneseSubstitute;
        return tss_cnv_euc.CKanjiEuc_Converter::IndexToCode(&i);
    }();
    return code;
}

uint16_t CKanjiEuc_Converter::IndexToCode(const uint16_t *index) const {
    uint16_t i = *index;
    // The marker has to be tested before any arithmetic, or it would be treated as an ordinary
    // index.
    if (i == TSS_NO_LOCAL) return TSS_CODE_NONE;
    if (i < kJisFirst) return static_cast<uint16_t>(0x8E00 + i + 0xA1);
    unsigned k = i - kJisFirst;
    // The Shift JIS grid has more rows than EUC. Index 8899 is offset 8836, which
    // sjis_offset_to_pair writes as 0xF040 but which has no EUC pair.
    if (k >= 94 * 94) return TSS_CODE_NONE;  // past row 94: no EUC code
    return static_cast<uint16_t>(((k / 94 + 0xA1) << 8) | (k % 94 + 0xA1));
}

// 7-bit JIS X 0208.

uint16_t CKanji_Converter::PairToIndex(const TssNativeChar *c) const {
    // The 7-bit code is the EUC code without its high bits, so setting them lets the EUC
    // arithmetic do the work: 0x2126 becomes 0xA1A6, index 68.
    TssNativeChar e = {static_cast<uint8_t>(c->first | 0x80),
                       static_cast<uint8_t>(c->second | 0x80), c->converter};
    return CKanjiEuc_Converter::PairToIndex(&e);
}

uint16_t CKanji_Converter::SubstitutionCharacter() const {
    static const uint16_t code = [] {
        uint16_t i = kJapaneseSubstitute;
        return tss_cnv_jis.CKanji_Converter::IndexToCode(&i);
    }();
    return code;
}

uint16_t CKanji_Converter::IndexToCode(const uint16_t *index) const {
    uint16_t code = CKanjiEuc_Converter::IndexToCode(index);
    // Half-width characters have no 7-bit form and must be refused before the mask, which would
    // turn 0x8EA1 into the unrelated 0x0E21.
    if (code == 0 || (code >> 8) == 0x8E) return TSS_CODE_NONE;
    return static_cast<uint16_t>(code & 0x7F7F);
}

// Half-width katakana.

uint16_t CHalfWidthJapanese_Converter::PairToIndex(const TssNativeChar *c) const {
    // Only the second byte counts. The lead byte is replaced by 0x8E, so a trail byte outside 0xA1
    // to 0xDF ends as TSS_NO_LOCAL.
    TssNativeChar e = {0x8E, c->second, c->converter};
    return CKanjiEuc_Converter::PairToIndex(&e);
}
uint8_t CHalfWidthJapanese_Converter::PairDisplayWidth(const TssNativeChar *) const {
    return 1;
}
uint16_t CHalfWidthJapanese_Converter::IndexToCode(const uint16_t *index) const {
    // The code is the bare byte, without the 0x8E that EUC puts before it. Full-width indexes have
    // no code in this set.
    return *index < kJisFirst ? static_cast<uint16_t>(*index + 0xA1) : TSS_CODE_NONE;
}

// Shift JIS.

bool CShiftJis_Converter::IsLeadByte(const TssNativeChar *c) const {
    // The 47 lead bytes give 47 * 188 = 8836 cells, exactly the 94 * 94 of JIS X 0208.
    return (c->first >= 0x81 && c->first <= 0x9F) || (c->first >= 0xE0 && c->first <= 0xEF);
}
bool CShiftJis_Converter::IsValidSingleByte(const TssNativeChar *c) const {
    // Half-width katakana are single bytes here. They sit between the two lead ranges, so the
    // first byte alone tells a single from a pair.
    return c->first >= 0xA1 && c->first <= 0xDF;
}
uint16_t CShiftJis_Converter::SingleToIndex(const TssNativeChar *c) const {
    if (c->first < 0xA1 || c->first > 0xDF) return TSS_NO_LOCAL;
    return static_cast<uint16_t>(c->first - 0xA1);
}
bool CShiftJis_Converter::IsValidPair(const TssNativeChar *c) const {
    return (c->second >= 0x40 && c->second <= 0x7E) || (c->second >= 0x80 && c->second <= 0xFC);
}

uint16_t CShiftJis_Converter::PairToIndex(const TssNativeChar *c) const {
    // A pair outside the Shift JIS grid would wrap into another row: refuse it.
    if (!CShiftJis_Converter::IsLeadByte(c) || !CShiftJis_Converter::IsValidPair(c))
        return TSS_NO_LOCAL;
    // Cannot be negative after the checks above. One Shift JIS row holds two JIS rows in order, so
    // the offset equals the EUC offset and no table is needed: 0x8145 is offset 5, index 68, just
    // as 0xA1A6 is in EUC.
    int off = sjis_pair_to_offset(c->first, c->second);
    return static_cast<uint16_t>(kJisFirst + off);
}

uint16_t CShiftJis_Converter::SubstitutionCharacter() const {
    static const uint16_t code = [] {
        uint16_t i = kJapaneseSubstitute;
        return tss_cnv_sjis.CShiftJis_Converter::IndexToCode(&i);
    }();
    return code;
}

uint16_t CShiftJis_Converter::IndexToCode(const uint16_t *index) const {
    uint16_t i = *index;
    if (i == TSS_NO_LOCAL) return TSS_CODE_NONE;
    if (i < kJisFirst) return static_cast<uint16_t>(i + 0xA1);
    return sjis_offset_to_pair(i - kJisFirst);
}

// CP932.

bool CCodePage932_Converter::IsLeadByte(const TssNativeChar *c) const {
    // 0xF0 to 0xF9 remain outside the lead bytes.
    return CShiftJis_Converter::IsLeadByte(c) || (c->first >= 0xFA && c->first <= 0xFC);
}

bool CCodePage932_Converter::IsValidPair(const TssNativeChar *c) const {
    if (!CShiftJis_Converter::IsValidPair(c)) return false;
    // The fold below would put the undefined tail of the 0xFC row onto real characters.
    return c->first < 0xFA || c->first > 0xFC || cp932_extension_defined(c->first, c->second);
}

uint16_t CCodePage932_Converter::PairToIndex(const TssNativeChar *c) const {
    if (c->first < 0xFA || c->first > 0xFC) return CShiftJis_Converter::PairToIndex(c);
    if (!CCodePage932_Converter::IsValidPair(c)) return TSS_NO_LOCAL;
    // The extension rows start at 57 * 188 = 10716 (0xFA40). Their characters also exist elsewhere
    // in the grid, and the branches below move each offset to that other place, so that both pairs
    // share one index.
    int d = (c->first - 0xC1) * 188 + sjis_cell(c->second);
    // The ranges have to be tested on the original offset, hence one else-if chain. 0xFA40 (10716)
    // moves to 8634, the cell of 0xEEEF; 0xFA4A (10726) to 1148, that of 0x8754; and 0xFA5C
    // (10744), through the final else, to 8272, that of 0xED40.
    if (d >= 10716 && d <= 10725)
        d -= 2082;
    else if (d >= 10726 && d <= 10735)
        d -= 9578;
    else if (d >= 10736 && d <= 10739)
        d -= 2092;
    else if (d == 10740)
        d = 1201;
    else if (d == 10741)
        d = 1193;
    else if (d == 10742)
        d = 1195;
    else if (d == 10743)
        d = 1217;
    else
        d -= 2472;
    // The folded offsets do not exceed 8647, below the 8836 cells of the EUC grid, so these
    // characters have an EUC code as well.
    return static_cast<uint16_t>(d + kJisFirst);
}

// ---------------------------------------------------------------------------------------------
// Chinese and Korean.

bool CSimplifiedChinese_Converter::IsLeadByte(const TssNativeChar *c) const {
    return c->first >= 0x81 && c->first <= 0xFE;
}
bool CSimplifiedChinese_Converter::IsValidSingleByte(const TssNativeChar *) const {
    return false;
}
uint16_t CSimplifiedChinese_Converter::SingleToIndex(const TssNativeChar *) const {
    return 0;
}
bool CSimplifiedChinese_Converter::IsValidPair(const TssNativeChar *c) const {
    // Checks the trail byte only, leaving out 0x7F and 0xFF, just as gbk_pair_to_offset does. The
    // two must stay in step.
    return (c->second >= 0x40 && c->second <= 0x7E) || (c->second >= 0x80 && c->second <= 0xFE);
}
uint16_t CSimplifiedChinese_Converter::PairToIndex(const TssNativeChar *c) const {
    int off = gbk_pair_to_offset(c->first, c->second);
    // With no half-width block in front, the grid offset is itself the index. The sign has to be
    // tested before the cast, which would turn -1 into 0xFFFF. The largest offset, 23939, fits in
    // 16 bits.
    return off < 0 ? TSS_NO_LOCAL : static_cast<uint16_t>(off);
}
uint16_t CSimplifiedChinese_Converter::IndexToCode(const uint16_t *index) const {
    return *index == TSS_NO_LOCAL ? TSS_CODE_NONE : gbk_offset_to_pair(*index);
}

bool CTraditionalChinese_Converter::IsLeadByte(const TssNativeChar *c) const {
    return c->first >= 0x88 && c->first <= 0xFE;
}
bool CTraditionalChinese_Converter::IsValidSingleByte(const TssNativeChar *) const {
    return false;
}
uint16_t CTraditionalChinese_Converter::SingleToIndex(const TssNativeChar *) const {
    return 0;
}
bool CTraditionalChinese_Converter::IsValidPair(const TssNativeChar *c) const {
    // The second trail range starts at 0xA1, not at 0x80 as in GBK.
    return (c->second >= 0x40 && c->second <= 0x7E) || (c->second >= 0xA1 && c->second <= 0xFE);
}
uint16_t CTraditionalChinese_Converter::PairToIndex(const TssNativeChar *c) const {
    int off = big5_pair_to_offset(c->first, c->second);
    return off < 0 ? TSS_NO_LOCAL : static_cast<uint16_t>(off);
}
uint16_t CTraditionalChinese_Converter::IndexToCode(const uint16_t *index) const {
    // An index past the last cell, 18682, comes back from the helper as 0.
    return *index == TSS_NO_LOCAL ? TSS_CODE_NONE : big5_offset_to_pair(*index);
}

bool CKorean_Converter::IsLeadByte(const TssNativeChar *c) const {
    return c->first >= 0x81 && c->first <= 0xFE;
}
bool CKorean_Converter::IsValidSingleByte(const TssNativeChar *) const {
    return false;
}
uint16_t CKorean_Converter::SingleToIndex(const TssNativeChar *) const {
    return 0;
}
bool CKorean_Converter::IsValidPair(const TssNativeChar *c) const {
    return c->second >= 0x41 && c->second <= 0xFE;
}
uint16_t CKorean_Converter::PairToIndex(const TssNativeChar *c) const {
    // Indexes follow the 0x81-based grid and belong to tss_table_korean. Johab indexes come from
    // another grid and table, so the two cannot be mixed.
    int off = korean_pair_to_offset(c->first, c->second);
    return off < 0 ? TSS_NO_LOCAL : static_cast<uint16_t>(off);
}
uint16_t CKorean_Converter::IndexToCode(const uint16_t *index) const {
    return *index == TSS_NO_LOCAL ? TSS_CODE_NONE : korean_offset_to_pair(*index);
}

bool CJohab_Converter::IsLeadByte(const TssNativeChar *c) const {
    return c->first >= 0x84 && c->first <= 0xF9;
}
bool CJohab_Converter::IsValidSingleByte(const TssNativeChar *) const {
    return false;
}
uint16_t CJohab_Converter::SingleToIndex(const TssNativeChar *) const {
    return 0;
}
bool CJohab_Converter::IsValidPair(const TssNativeChar *c) const {
    return c->second >= 0x41 && c->second <= 0xFE;
}
uint16_t CJohab_Converter::PairToIndex(const TssNativeChar *c) const {
    int off = johab_pair_to_offset(c->first, c->second);
    return off < 0 ? TSS_NO_LOCAL : static_cast<uint16_t>(off);
}
uint16_t CJohab_Converter::IndexToCode(const uint16_t *index) const {
    // The inverse of PairToIndex: index 792 is row 4, cell 32, and gives 0x8861 again.
    return *index == TSS_NO_LOCAL ? TSS_CODE_NONE : johab_offset_to_pair(*index);
}

// ---------------------------------------------------------------------------------------------
// Pair <-> offset of each family.

extern "C" {

// These wrappers give the file-local helpers C linkage. They deal in bare grid offsets: a Japanese
// converter index is the offset plus 63, while for the Chinese and Korean sets the two are equal.
// Off-grid input gives -1 for a pair and 0 for an offset.
int TssEucPairToOffset(uint8_t first, uint8_t second) {
    return euc_pair_to_offset(first, second);
}
uint16_t TssEucOffsetToPair(int offset) {
    return euc_offset_to_pair(offset);
}
// Accepts lead bytes 0xF0 to 0xFC too and does not apply the CP932 fold, so 0xFA40 gives 10716
// here and not 8634.
int TssSjisPairToOffset(uint8_t first, uint8_t second) {
    return sjis_pair_to_offset(first, second);
}
uint16_t TssSjisOffsetToPair(int offset) {
    return sjis_offset_to_pair(offset);
}
int TssGbkPairToOffset(uint8_t first, uint8_t second) {
    return gbk_pair_to_offset(first, second);
}
uint16_t TssGbkOffsetToPair(int offset) {
    return gbk_offset_to_pair(offset);
}
int TssBig5PairToOffset(uint8_t first, uint8_t second) {
    return big5_pair_to_offset(first, second);
}
uint16_t TssBig5OffsetToPair(int offset) {
    return big5_offset_to_pair(offset);
}
int TssKoreanPairToOffset(uint8_t first, uint8_t second) {
    return korean_pair_to_offset(first, second);
}
uint16_t TssKoreanOffsetToPair(int offset) {
    return korean_offset_to_pair(offset);
}
int TssJohabPairToOffset(uint8_t first, uint8_t second) {
    return johab_pair_to_offset(first, second);
}
uint16_t TssJohabOffsetToPair(int offset) {
    return johab_offset_to_pair(offset);
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The objects.

constexpr CUnassigned_Converter tss_cnv_unassigned(&tss_partner_unassigned, "Unassigned", 2, 37, 1,
                                                   &tss_table_latin1);
// The Japanese converters share tss_table_japanese and one index numbering, so an index read
// through one can be handed to another, which returns TSS_CODE_NONE or a code. Being constexpr,
// the objects are ready before any dynamic initializer runs.
constexpr CKanjiEuc_Converter tss_cnv_euc(&tss_partner_kanji, "Kanji EUC: Japanese", 2, 5035, 1,
                                          &tss_table_japanese);
constexpr CKanji_Converter tss_cnv_jis(&tss_partner_kanji, "Kanji: Japanese", 2, 5035, 1,
                                       &tss_table_japanese);
// Shares the Japanese table but has a TSS partner of its own, unlike the other Japanese sets,
// which use tss_partner_kanji.
constexpr CHalfWidthJapanese_Converter tss_cnv_halfwidth(&tss_partner_halfwidth,
                                                         "Half Width Japanese", 2, 5035, 1,
                                                         &tss_table_japanese);
constexpr CShiftJis_Converter tss_cnv_sjis(&tss_partner_kanji, "Shift JIS to Kanji EUC: Japanese",
                                           2, 5035, 1, &tss_table_japanese);
constexpr CCodePage932_Converter tss_cnv_cp932(&tss_partner_kanji, "CP932 to Kanji EUC: Japanese",
                                               2, 5035, 1, &tss_table_japanese);
constexpr CSimplifiedChinese_Converter tss_cnv_gbk(&tss_partner_simplified,
                                                   "CP936 / GB2312-80: Simplified Chinese", 2, 935,
                                                   1, &tss_table_gbk);
constexpr CTraditionalChinese_Converter tss_cnv_big5(&tss_partner_traditional,
                                                     "CP950 / BIG5: Traditional Chinese", 2, 937, 1,
                                                     &tss_table_big5);
constexpr CKorean_Converter tss_cnv_korean(&tss_partner_korean, "CP949 / Wansung: Korean", 2, 933,
                                           1, &tss_table_korean);
// Has its own partner and table although its numeric arguments equal those of tss_cnv_korean.
constexpr CJohab_Converter tss_cnv_johab(&tss_partner_johab, "CP1361 / Johab: Korean", 2, 933, 1,
                                         &tss_table_johab);
