// The encoder into TSS for Unicode values: UTF-T forms, the single-byte rules (line drawing,
// private use, U+007F, U+FFFD) and the code-set route through the current converter's partner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_convert_impl.h"
#include "text/tss_convert_tss.h"

namespace {

// What encode() hands back. The bytes include the terminator when there was room for it, which is
// why most expected texts end in 0.
struct Out {
    int result;
    std::string bytes;  // what was written, up to the room of the target
};

// Runs UTF-16 units through the pipeline into TSS with a minimal UTF-16 decoder (pairs only when
// both halves are there; the tests give no lone surrogates).
Out encode(const std::vector<uint16_t> &units, bool utf_t, int32_t flags = 0, uint32_t size = 32,
           const char *codeset = "ISO88591") {
    // Selected before the converter is fetched below, because the context takes the converter of
    // the current set. There is no guard object here, so the old set is restored by hand before
    // the return.
    int previous = tss_codeset_select(tss_codeset_lookup(codeset));
    // The length counts UTF-16 units here, not bytes, as the context is typed on uint16_t.
    TssConvertRequest r{static_cast<int32_t>(units.size()), -1, size, flags, 0, 0, 0};
    std::vector<tssmbs> target(size + 4, 0xEE);
    tssconv::Context<uint16_t, tssmbs> c;
    // Set on the context directly, so the storage mode of these tests does not depend on the UTF-T
    // hook.
    c.utf_t = utf_t;
    c.converter = tss_codeset_converter();
    c.init(units.data(), target.data(), r);
    const tssmbs terminator[1] = {0};
    // The pump gets the step for one source unit, the function that writes released marks, and the
    // terminator with its length. This decoder never holds a mark, so the second function is
    // empty.
    int result = tssconv::pump(
        c, r,
        [](tssconv::Context<uint16_t, tssmbs> &ctx, uint16_t u) {
            // The check on units_left keeps take() from reading past the end when a high surrogate
            // is the last unit. The low half is taken without a test of its range.
            if (u >= 0xD800 && u <= 0xDBFF && ctx.units_left != 0) {
                uint16_t lo = ctx.take();
                // Lowered once for the two units, because a surrogate pair is one character.
                --ctx.char_budget;
                tssconv::put_utf16_pair_tss(ctx, u, lo);
                return;
            }
            if (u >= 0x80) --ctx.char_budget;
            tssconv::put_utf16_unit_tss(ctx, u);
        },
        [](uint32_t) {}, terminator, 1);
    EXPECT_EQ(target[size], 0xEE) << "written past the room";
    // One byte more than target_used takes in the terminator, and the cap at size covers texts
    // that did not fit: with a room of 4 and 6 bytes needed, the first 4 are returned.
    std::string bytes(target.begin(),
                      target.begin() + (size < r.target_used + 1 ? size : r.target_used + 1));
    tss_codeset_select(previous);
    return {result, bytes};
}

// Takes ints so that values such as 0x9B need no cast, and keeps zeros, which a string literal
// would end at.
std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s.push_back(static_cast<char>(x));
    return s;
}

int g_hook_answer = 0;  // what hook() answers
int hook() {
    return g_hook_answer;
}

// Clears both replacement hooks after each test, because the other cases expect the "?" that is
// written when none is installed.
class TssEncodeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        TssConvertTssDelHook = nullptr;
        TssConvertTssFffdHook = nullptr;
    }
};

TEST_F(TssEncodeTest, UtfTFormsAndSingleByteRules) {
    // A UTF-T form is 0x9B, then 0xBC plus the value shifted right by 14, then two groups of 7
    // bits, each with 0x80 added. U+4E00 gives 0xBC + 1 = 0xBD, 0x1C + 0x80 = 0x9C and 0x80;
    // U+10FFFF reaches 0xFF in all three. The private-use values count up from 0x8B: U+F8E5 is
    // 0x8B + 5 = 0x90.
    struct Case {
        std::vector<uint16_t> units;
        int32_t flags;
        std::string expected;
        int result;
    } cases[] = {
        {{0x00E9}, 0, b({0x9B, 0xBC, 0x81, 0xE9, 0}), 4},
        {{0x4E00}, 0, b({0x9B, 0xBD, 0x9C, 0x80, 0}), 4},
        {{0xD800, 0xDC00}, 0, b({0x9B, 0xC0, 0x80, 0x80, 0}), 4},
        {{0xDBFF, 0xDFFF}, 0, b({0x9B, 0xFF, 0xFF, 0xFF, 0}), 4},
        {{0x2500}, 0, b({0x88, 0}), 1},
        {{0x2500}, TSS_CONV_NO_LINE_DRAWING, b({0x9B, 0xBC, 0xCA, 0x80, 0}), 4},
        {{0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524, 0x251C, 0x2534, 0x2502, 0x253C},
         0,
         b({0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x89, 0x8A, 0}),
         10},
        {{0x2501}, 0, b({0x9B, 0xBC, 0xCA, 0x81, 0}), 4},  // not one of the eleven
        {{0xF8E0, 0xF8E5, 0xF8EF}, 0, b({0x8B, 0x90, 0x9A, 0}), 3},
        {{0xFFFD}, 0, b({0x3F, 0}), 1},  // no hook: "?", and no substitution reported
        {{0x007F}, 0, b({0x3F, 0}), 1},
        {{0x0041, 0x0000, 0x0042}, 0, b({0x41, 0, 0x42, 0}), 3},
        {{0x0041, 0x0000, 0x0042}, TSS_CONV_STOP_AT_NUL, b({0x41, 0}), 1},
    };
    for (const Case &c : cases) {
        Out o = encode(c.units, true, c.flags);
        EXPECT_EQ(o.result, c.result) << testing::PrintToString(c.units);
        EXPECT_EQ(o.bytes, c.expected) << testing::PrintToString(c.units);
    }
}

TEST_F(TssEncodeTest, CodeSetModeGoesThroughThePartner) {
    // Line-drawing and private-use characters keep their single bytes here too, before the partner
    // is asked; with TSS_CONV_NO_LINE_DRAWING, U+2500 falls to the ISO 8859-1 partner, which has
    // no form for it. The replacement depends on the partner: the same surrogate pair becomes "?"
    // under ISO88591 and a four-byte character under SHIFTJIS.
    struct Case {
        const char *codeset;
        std::vector<uint16_t> units;
        int32_t flags;
        std::string expected;
        int result;
    } cases[] = {
        {"ISO88591", {0x00E9}, 0, b({0xE9, 0}), 1},
        {"CP1252", {0x00E9, 0x20AC, 0x201A}, 0, b({0xE9, 0xA4, 0x9B, 0x9C, 0x9D, 0x42, 0}), 6},
        {"ISO88591", {0x4E00}, 0, b({0x3F, 0}), TSS_CONV_SUBSTITUTED},
        {"ISO88591", {0xD800, 0xDC00}, 0, b({0x3F, 0}), TSS_CONV_SUBSTITUTED},
        {"ISO88591", {0xDBFF, 0xDFFF}, 0, b({0x3F, 0}), TSS_CONV_SUBSTITUTED},
        {"ISO88591", {0x2500}, 0, b({0x88, 0}), 1},
        {"ISO88591", {0x2500}, TSS_CONV_NO_LINE_DRAWING, b({0x3F, 0}), TSS_CONV_SUBSTITUTED},
        {"ISO88591", {0xF8E5}, 0, b({0x90, 0}), 1},
        {"ISO88592", {0x0104}, 0, b({0xA1, 0}), 1},
        {"SHIFTJIS",
         {0x3042, 0xFF71},
         0,
         b({0x9B, 0x21, 0x24, 0x22, 0x9B, 0x23, 0x21, 0xB1, 0}),
         8},
        {"SHIFTJIS", {0xD800, 0xDC00}, 0, b({0x9B, 0x21, 0x21, 0x26, 0}), TSS_CONV_SUBSTITUTED},
        {"CP936", {0x00FE}, 0, b({0x3F, 0}), TSS_CONV_SUBSTITUTED},
    };
    for (const Case &c : cases) {
        Out o = encode(c.units, false, c.flags, 32, c.codeset);
        EXPECT_EQ(o.result, c.result) << c.codeset << testing::PrintToString(c.units);
        EXPECT_EQ(o.bytes, c.expected) << c.codeset << testing::PrintToString(c.units);
    }
}

// Whatever a hook answers for U+FFFD or U+007F, the text stays whole: an answer that is no TSS
// character becomes "?", and every replacement is reported (-3).
TEST_F(TssEncodeTest, ReplacementHooks) {
    // For U+FFFD the whole answer counts, highest byte first: 0x9BBFFFF8 is written as 9B BF FF
    // F8, while 0x9B210021 is turned down for the zero byte inside it. 0x9BBFFFFD is the UTF-T
    // form of U+FFFD itself, so nothing was replaced and the result is the length, 1 + 4 + 1 = 6.
    // For U+007F, 0x100 has a low byte of 0 and so ends as "?".
    struct Case {
        uint16_t unit;
        int answer;
        std::string expected;
        int result;
    } cases[] = {
        {0xFFFD, static_cast<int>(0x9BBFFFF8u), b({'a', 0x9B, 0xBF, 0xFF, 0xF8, 'b', 0}), -3},
        {0xFFFD, 0, b({'a', '?', 'b', 0}), -3},  // what code-set mode's default answers
        {0xFFFD, '~', b({'a', '~', 'b', 0}), -3},
        {0xFFFD, 0x9B, b({'a', '?', 'b', 0}), -3},  // a lead byte alone
        {0xFFFD, 0x12345678, b({'a', '?', 'b', 0}), -3},
        {0xFFFD, static_cast<int>(0x9B210021u), b({'a', '?', 'b', 0}), -3},
        {0xFFFD, static_cast<int>(0x9BBFFFFDu), b({'a', 0x9B, 0xBF, 0xFF, 0xFD, 'b', 0}), 6},
        {0x007F, 0x17E, b({'a', '~', 'b', 0}), -3},  // only the low byte counts
        {0x007F, 0, b({'a', '?', 'b', 0}), -3},
        {0x007F, 0x100, b({'a', '?', 'b', 0}), -3},
        {0x007F, 0x9B, b({'a', '?', 'b', 0}), -3},
        {0x007F, 0xE9, b({'a', 0xE9, 'b', 0}), -3},
        {0x007F, 0x7F, b({'a', 0x7F, 'b', 0}), 3},  // kept as it is: no replacement
    };
    // The expected bytes are the same in both modes, since the hook's answer is written without
    // going through the partner.
    for (bool utf_t : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << c.unit << " " << c.answer << " " << utf_t);
            // One function serves both hooks; the unit under test decides which of them is called.
            TssConvertTssFffdHook = TssConvertTssDelHook = hook;
            g_hook_answer = c.answer;
            Out o = encode({'a', c.unit, 'b'}, utf_t);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.bytes, c.expected);
        }
    }
}

// After 'A' three of the four bytes are free, too few for the group. 'B' would fit but must not be
// stored, or the text would have a hole in it.
TEST_F(TssEncodeTest, FourByteFormNeverWrittenInPart) {
    Out o = encode({0x41, 0x00E9, 0x42}, true, 0, 4);
    EXPECT_EQ(o.result, TSS_CONV_TOO_SMALL);
    EXPECT_EQ(o.bytes, b({0x41, 0xEE, 0xEE, 0xEE}));
}

// Calls the writer of released values directly, without a pump or a context, so the substitution
// flag is a plain local.
TEST(TssEncodeQueue, ReleasedValuesAndMissingUnicode) {
    std::vector<tssmbs> target(16, 0xEE);
    tssconv::Writer<tssmbs> w;
    w.init(target.data(), 16, 0);
    bool substituted = false;
    tssconv::put_queued_tss(w, substituted, 0x41);
    EXPECT_FALSE(substituted);
    tssconv::put_queued_tss(w, substituted, 0x05D0);
    tssconv::put_queued_tss(w, substituted, 0x1F600);
    // The flag is only ever raised by the call, so one check here covers both values above it.
    EXPECT_FALSE(substituted);
    // The marker for a missing character is written as U+26A0, the last group 9B BC CD A0 below,
    // and raises the flag.
    tssconv::put_queued_tss(w, substituted, tssconv::kNoUnicode);
    EXPECT_TRUE(substituted);
    EXPECT_EQ(std::string(target.begin(), target.begin() + 13),
              b({0x41, 0x9B, 0xBC, 0x8B, 0xD0, 0x9B, 0xC3, 0xEC, 0x80, 0x9B, 0xBC, 0xCD, 0xA0}));
}

// The pump loop writes the marks still held when bad data ends the source, then the terminator.
TEST(TssPump, HeldMarksAreWrittenBeforeTheFinishAfterBadData) {
    const std::string source = "amn!b";  // m, n: marks of classes 230 and 220; !: bad data
    std::vector<tssmbs> target(16, 0xEE);
    TssConvertRequest r{static_cast<int32_t>(source.size()), -1, 16, 0, 0, 0, 0};
    using Ctx = tssconv::Context<char, tssmbs>;
    Ctx c;
    c.init(source.data(), target.data(), r);
    // Holds a reference to the context, so released marks go to the same writer and flag as
    // directly written characters.
    auto emit = [&c](uint32_t v) { tssconv::put_queued_tss(c.writer, c.substituted, v); };
    const tssmbs terminator[1] = {0};
    int result = tssconv::pump(
        c, r,
        [&emit](Ctx &ctx, char u) {
            // Tested before the budget is lowered, so the bad unit counts as read but not as a
            // character: source_used is 4 and chars_done 3.
            if (u == '!') return ctx.fail();
            --ctx.char_budget;
            if (u == 'm') return ctx.hold_mark(0x0301, 230);
            if (u == 'n') return ctx.hold_mark(0x0316, 220);
            // While marks are held, a base has to go through the queue so that they are written
            // ahead of it; otherwise it can be written at once.
            if (ctx.queue != nullptr)
                return tssconv::queue_base(ctx, static_cast<unsigned char>(u), emit);
            emit(static_cast<unsigned char>(u));
        },
        emit, terminator, 1);
    EXPECT_EQ(result, TSS_CONV_BAD_DATA);
    EXPECT_EQ(r.source_used, 4);
    EXPECT_EQ(r.chars_done, 3);
    // One byte for 'a' and four for each mark. The mark of class 220 comes before that of class
    // 230 although it was read later, and the terminator follows at index 9, outside the count.
    EXPECT_EQ(r.target_used, 9u);
    EXPECT_EQ(std::string(target.begin(), target.begin() + 10),
              b({'a', 0x9B, 0xBC, 0x86, 0x96, 0x9B, 0xBC, 0x86, 0x81, 0}));
}

}  // namespace
