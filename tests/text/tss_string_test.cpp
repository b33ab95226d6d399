// TSS string primitives over byte strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "text/tss_codeset.h"
#include "text/tss_error.h"
#include "text/tss_string.h"

namespace {

using Bytes = std::string;

// The pointer leads into the string's own buffer, so a temporary argument serves just until the
// end of the full expression. c_str() supplies the NUL that the unbounded calls stop at.
const tssmbs *u(const Bytes &b) {
    return reinterpret_cast<const tssmbs *>(b.c_str());
}

std::vector<int> g_messages;  // tss_error texts seen, by message number

// Finds the message number by looking for each message's own text in the reported one. A message
// with a '%' is skipped, since its filled-in form no longer matches the template.
int capture(int, const char *text) {
    for (int i = 0; i < TSS_MESSAGE_COUNT; ++i) {
        std::string msg = tss_message_text(i);
        if (msg.find('%') == std::string::npos && std::string(text).find(msg) != std::string::npos)
            g_messages.push_back(i);
    }
    // This message is known by its filled-in text, because the loop above passes over templates
    // that hold a '%'.
    if (std::string(text).find("Too many code features (>256)") != std::string::npos)
        g_messages.push_back(TSS_MSG_TOO_MANY_CF);
    return 0;
}

class TssStringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        TSSset_error_handler(capture);
    }
    // The handler and the mirror table outlive a test object, so both are put back here; otherwise
    // the table chosen in MirrorBrackets would still hold in later tests.
    void TearDown() override {
        TSSset_error_handler(nullptr);
        TSSset_mirror_table(nullptr);
    }
};

const Bytes kKanji("\x9B\x21\x30\x21", 4);  // one four-byte character
// The value of a four-byte character is its bytes read with the first one highest: 9B 21 30 21
// gives 0x9B213021.
const tsswc kKanjiWc = 0x9B213021u;

TEST_F(TssStringTest, CharacterCountsValuesAndMessages) {
    struct Case {
        Bytes text;
        // The bound goes to TSSmblen_n alone, while TSSmbs2wcs reads to the NUL. That is why "ab"
        // plus the Kanji with bound 4 counts 2 characters but converts to 3 values.
        int bound;
        int count;                  // TSSmblen_n
        std::vector<tsswc> values;  // TSSmbs2wcs
        int message;                // expected warning, -1 none
    } cases[] = {
        {"A" + kKanji + "B", TSS_NO_BOUND, 3, {0x41, kKanjiWc, 0x42}, -1},
        {"", TSS_NO_BOUND, 0, {}, -1},
        {Bytes("\x80\x8B\x9A\x9C\xFF", 5), TSS_NO_BOUND, 5, {0x80, 0x8B, 0x9A, 0x9C, 0xFF}, -1},
        {Bytes("\x9B\xBC\x81\xE9", 4), TSS_NO_BOUND, 1, {0x9BBC81E9u}, -1},
        // Cut by the bound: the partial character is not counted.
        {"ab" + kKanji, 4, 2, {0x61, 0x62, kKanjiWc}, TSS_MSG_PARTIAL},
        // Cut by the NUL.
        {Bytes("ab\x9B\x21", 4), TSS_NO_BOUND, 2, {0x61, 0x62}, TSS_MSG_PARTIAL},
        {"abc", 0, 0, {0x61, 0x62, 0x63}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_messages.clear();
        EXPECT_EQ(TSSmblen_n(c.bound, u(c.text)), c.count);
        EXPECT_EQ(g_messages, c.message < 0 ? std::vector<int>{} : std::vector<int>{c.message});
        // The conversion may report a partial character of its own, so the messages are cleared
        // again and those of TSSmbs2wcs are not compared.
        g_messages.clear();
        tsswc out[16];
        int n = TSSmbs2wcs(out, u(c.text));
        ASSERT_EQ(n, static_cast<int>(c.values.size()));
        EXPECT_EQ(std::vector<tsswc>(out, out + n), c.values);
        EXPECT_EQ(out[n], 0u);
        tssmbs back[64];
        int len = TSSwcs2mbs(out, back);
        // TSSwcs_mbslen must foretell the length that TSSwcs2mbs really writes, as a caller sizing
        // a buffer by it would rely on.
        EXPECT_EQ(len, TSSwcs_mbslen(out));
        EXPECT_EQ(TSSwcslen(out), n);
    }
}

// The conversion to a value and the step to the next character must both refuse a lead byte
// without its three trail bytes, one with 0 and the other with a null pointer, and each reports it
// once.
TEST_F(TssStringTest, IncompleteCharacterGivesZeroAndMessage40) {
    Bytes cut("\x9B\x21", 2);
    EXPECT_EQ(TSSmbs2wc(u(cut)), 0u);
    EXPECT_EQ(g_messages, std::vector<int>{TSS_MSG_INCOMPLETE});
    g_messages.clear();
    EXPECT_EQ(TSSmbsinc(u(cut)), nullptr);
    EXPECT_EQ(g_messages, std::vector<int>{TSS_MSG_INCOMPLETE});

    Bytes s = "A" + kKanji;
    // The steps go from byte 0 to 1 over the letter, then from 1 to 5 over the four-byte
    // character.
    const tssmbs *p = TSSmbsinc(u(s));
    EXPECT_EQ(p, u(s) + 1);
    p = TSSmbsinc(p);
    EXPECT_EQ(p, u(s) + 5);
    EXPECT_EQ(TSSmbsinc(p), nullptr);  // at the NUL
    EXPECT_EQ(TSSmbsinc(nullptr), nullptr);
}

// A value is valid as a single byte from 1 to 0xFF other than the lead byte 0x9B, or as four bytes
// that begin with 0x9B and hold no zero byte. So 0x9B210030 fails for its third byte and
// 0x9A213021 for its first.
TEST_F(TssStringTest, ValidValues) {
    struct Case {
        tsswc wc;
        int valid;
    } cases[] = {{0, 0},           {1, 1},           {0x7F, 1},        {0x9B, 0},
                 {0xFF, 1},        {0x100, 0},       {kKanjiWc, 1},    {0x9B002130u, 0},
                 {0x9B210030u, 0}, {0x9B213000u, 0}, {0x9A213021u, 0}, {0x9BFFFFFFu, 1}};
    for (const Case &c : cases) EXPECT_EQ(TSSiswc(c.wc), c.valid) << std::hex << c.wc;
    // The array has room for the four bytes and no more, so TSSwc2mbs must not add a NUL.
    tssmbs out[4];
    EXPECT_EQ(TSSwc2mbs(0xE9, out), 1);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(TSSwc2mbs(kKanjiWc, out), 4);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out), 4), kKanji);
}

TEST_F(TssStringTest, BoundedConversionsToValues) {
    Bytes s = "A" + kKanji + "B";
    tsswc out[8];
    // The filler shows which elements a call has written.
    std::fill(std::begin(out), std::end(out), 0xEEEEEEEEu);
    // Byte bound: a lead byte without three bytes left ends the conversion.
    EXPECT_EQ(TSSmbs2wcs_n(4, out, u(s), 8), 1);
    EXPECT_EQ(out[1], 0u);
    // The Kanji takes bytes 1 to 4, so a bound of 5 is the smallest that lets it through; the
    // bound of 4 above leaves three bytes for it.
    EXPECT_EQ(TSSmbs2wcs_n(5, out, u(s), 8), 2);
    EXPECT_EQ(TSSmbs2wcs_n(TSS_NO_BOUND, out, u(s), 8), 3);
    // Array size: at most m - 1 values and the 0.
    std::fill(std::begin(out), std::end(out), 0xEEEEEEEEu);
    EXPECT_EQ(TSSmbs2wcs_n(TSS_NO_BOUND, out, u(s), 2), 1);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0xEEEEEEEEu);
    EXPECT_EQ(TSSmbs2wcs_n(0, out, u(s), 8), 0);
    EXPECT_EQ(out[0], 0u);
    // A null source leaves the array alone, unlike the zero bound above, which still writes the
    // closing 0. The 5 tells the two apart.
    out[0] = 5;
    EXPECT_EQ(TSSmbs2wcs_n(10, out, nullptr, 8), 0);
    EXPECT_EQ(out[0], 5u);  // nothing written
    EXPECT_EQ(TSSmbs2wcs_n(10, out, u(s), 0), 0);

    // Here the limit counts characters and not bytes: 2 takes the letter and the whole Kanji, five
    // bytes of source.
    EXPECT_EQ(TSSmbs2wcs_max(2, out, u(s)), 2);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(TSSmbs2wcs_max(0, out, u(s)), 0);
    EXPECT_EQ(out[0], 0u);
}

TEST_F(TssStringTest, BoundedConversionsToBytes) {
    const tsswc values[] = {0x41, kKanjiWc, 0x42, 0};
    struct Case {
        // n limits the values taken and size the bytes of the target. With size 4 the 'A' leaves
        // three bytes, so the Kanji is refused and the conversion ends there, though the 'B' after
        // it would have fitted.
        int n, size;
        int written;
        bool nul;
    } cases[] = {
        {2, 5, 5, false},  // exactly full: no NUL
        {2, 6, 5, true},
        {TSS_NO_BOUND, 6, 6, false},
        {TSS_NO_BOUND, 7, 6, true},
        {TSS_NO_BOUND, 4, 1, true},  // the four-byte value would not fit
        {1, 100, 1, true},
        {0, 100, 0, true},
        {TSS_NO_BOUND, 0, 0, false},
    };
    for (const Case &c : cases) {
        tssmbs out[16];
        // With this filler the byte just after the written text tells whether a NUL was added: 0
        // if so, 0xEE if not.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(TSSwcs2mbs_n(c.n, values, out, c.size), c.written) << c.n << "/" << c.size;
        EXPECT_EQ(out[c.written], c.nul ? 0 : 0xEE) << c.n << "/" << c.size;
    }
    tssmbs out[16];
    EXPECT_EQ(TSSwcsn2mbs(2, values, out), 5);
    EXPECT_EQ(TSSwcs2mbs_size(values, out, 5), 5);
    EXPECT_EQ(TSSwcs2mbs_size(values, out, 16), 6);
    // This reads to the NUL, so it also proves that the call with size 16 ended its six bytes with
    // one.
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out)), "A" + kKanji + "B");

    tsswc copy[4];
    TSSwcscpy(copy, values);
    EXPECT_EQ(TSSwcslen(copy), 3);
    EXPECT_EQ(TSSwcschr(copy, kKanjiWc), copy + 1);
    EXPECT_EQ(TSSwcschr(copy, 0x43), nullptr);
    EXPECT_EQ(TSSwcs_mbslen(copy), 6);
}

TEST_F(TssStringTest, BytesOfLeadingCharacters) {
    Bytes s = "A" + kKanji + "B";
    struct Case {
        // The result is the number of bytes the leading characters take, or -1 when they pass the
        // bound. The text has 3 characters in 6 bytes, so asking for 5 needs 6 + 2 = 8: bound 8
        // gives 8 and bound 7 gives -1.
        int chars, bound, result;
    } cases[] = {{0, 0, 0},  {1, 10, 1}, {2, 10, 5},
                 {3, 6, 6},  {3, 5, -1}, {5, 8, 8},  // two missing characters count one byte each
                 {5, 7, -1}, {2, 4, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(TSSmbsnbytes(c.chars, u(s), c.bound), c.result) << c.chars << "/" << c.bound;

    // A field of exactly `bound` bytes without a NUL: nothing past the bound is read.
    struct Field {
        // The vector's size is the bound. In the last field the 'A' takes one byte and the two
        // characters not found take one each, which makes 3.
        std::vector<tssmbs> bytes;
        int chars, result;
    } fields[] = {{{'A', 'B'}, 3, -1},
                  {{'A', 0x9B, 0x21}, 2, -1},
                  {{'A', 0x9B, 0x21, 0x30, 0x21}, 2, 5},
                  {{'A', 0x9B, 0}, 3, 3}};  // a character cut by a NUL counts as padding
    for (Field &f : fields)
        EXPECT_EQ(TSSmbsnbytes(f.chars, f.bytes.data(), static_cast<int>(f.bytes.size())), f.result)
            << f.bytes.size();
}

TEST_F(TssStringTest, SearchComparesWholeCharacters) {
    Bytes s = "A" + kKanji + "0";
    EXPECT_EQ(TSSmbschr(u(s), u(kKanji)), u(s) + 1);
    EXPECT_EQ(TSSmbschr_wc(u(s), kKanjiWc), u(s) + 1);
    // '0' (0x30) also stands inside the four-byte character; only the real one is found.
    EXPECT_EQ(TSSmbschr_wc(u(s), 0x30), u(s) + 5);
    // The byte 0x21 occurs twice in this text, both times as a trail byte, so there is no match.
    EXPECT_EQ(TSSmbschr_wc(u("A" + kKanji), 0x21), nullptr);
    EXPECT_EQ(TSSmbschr(u(s), u("Z")), nullptr);

    EXPECT_EQ(TSSis_ascii_n(u("abc\xE9"), 3), 1);
    EXPECT_EQ(TSSis_ascii_n(u("abc\xE9"), 4), 0);
    EXPECT_EQ(TSSis_ascii_n(u(s), TSS_NO_BOUND), 0);
}

TEST_F(TssStringTest, FillAndUltimateCharacters) {
    tssmbs buf[16];
    TSSmbsfill(buf, 10, u(kKanji));
    // Ten bytes hold the four-byte character twice, and the two left over become blanks. With
    // three bytes no whole character fits, so the field is blank throughout.
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 10), kKanji + kKanji + "  ");
    TSSmbsfill(buf, 3, u(kKanji));
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 3), "   ");
    TSSmbsfill(buf, 5, u("x"));
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 5), "xxxxx");

    // The values the start-up sets in the second storage mode.
    TssStringSetUltimValue(0, 0x9BBFFFF8u);
    TssStringSetUltimValue(2, 0x5A);
    TssStringSetUltimValue(3, 0x9BBFFFF8u);  // bit 1 set: only the low byte is used
    TssStringSetUltimValue(4, 0x20);
    // The fill length is in bytes, so a four-byte value goes into 8 bytes twice.
    TssStringSetUltim(0, buf, 8);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 8), "\x9B\xBF\xFF\xF8\x9B\xBF\xFF\xF8");
    TssStringSetUltim(2, buf, 3);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 3), "ZZZ");
    TssStringSetUltim(3, buf, 2);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 2), "\xF8\xF8");
    TssStringSetUltim(4, buf, 2);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 2), "  ");
    // The 'q' in the fifth byte must survive, which shows that the fill stops at its length even
    // for an unknown type.
    std::memset(buf, 'q', sizeof buf);
    TssStringSetUltim(8, buf, 4);  // unknown type: logged, NUL bytes
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(buf), 5), Bytes("\0\0\0\0q", 5));
    // The values set above persist between calls and TearDown does not touch them, so they are
    // cleared here for later tests.
    for (int t = 0; t < 8; ++t) TssStringSetUltimValue(t, 0);
}

TEST_F(TssStringTest, SwapPercentInsideFourByteCharacters) {
    Bytes s = Bytes("%d\x9B\x25\x25\x21%s", 8);
    tssmbs out[16];
    // With 1 as the last argument each '%' byte inside a four-byte character becomes 0x01, and
    // with 0 it is turned back. The '%' of "%d" and "%s" stays, and the result counts the bytes
    // swapped.
    EXPECT_EQ(TSSswap_percent_n(16, u(s), out, 1), 2);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out)), Bytes("%d\x9B\x01\x01\x21%s", 8));
    EXPECT_EQ(TSSswap_percent_n(16, out, out, 0), 2);  // in place, back again
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out)), s);
    // Four bytes are copied, which cuts the Kanji after its second byte, so one swap is counted.
    EXPECT_EQ(TSSswap_percent_n(5, u(s), out, 1), 1);  // n - 1 bytes copied
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out)), Bytes("%d\x9B\x01", 4));
    out[0] = 'x';
    EXPECT_EQ(TSSswap_percent_n(16, nullptr, out, 1), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(TSSswap_percent_n(16, u(""), out, 1), 0);
}

// Reverses into a buffer of the source's size plus a NUL. The result is read up to the first NUL,
// so a text cut short comes back shorter.
Bytes reverse(const Bytes &s, int n = TSS_NO_BOUND) {
    std::vector<tssmbs> out(s.size() + 1, 0xEE);
    TSSreverse_tssmbs(out.data(), u(s), n);
    return Bytes(reinterpret_cast<char *>(out.data()));
}

// An escape sequence or a four-byte character moves as one unit. CF characters are different: the
// reversed text has their places, but these are filled in the original order. ESC 03, 8B, 'a', 8C
// therefore becomes 8B, 'a', 8C, ESC 03, and not 8C, 'a', 8B, ESC 03.
TEST_F(TssStringTest, ReverseKeepsCharactersSequencesAndCfOrder) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {"ab" + kKanji + "c", "c" + kKanji + "ba"},
        {"", ""},
        {Bytes("a\x1B\x03z", 4), Bytes("z\x1B\x03"
                                       "a",
                                       4)},                                    // ESC + one byte
        {Bytes("x\x1B\x14\x41\x42y", 6), Bytes("y\x1B\x14\x41\x42x", 6)},      // ESC 20 + two
        {Bytes("x\x1B\x16PQ\x23rst!", 10), Bytes("!\x1B\x16PQ\x23rstx", 10)},  // length byte
        {Bytes("a\x8B\x8C"
               "b",
               4),
         Bytes("b\x8B\x8C"
               "a",
               4)},  // CF order kept
        // A trail byte in CF range is no CF character.
        {Bytes("a\x8B\x9B\x25\x8C\xA1\x8D"
               "b",
               8),
         Bytes("b\x8B\x9B\x25\x8C\xA1\x8D"
               "a",
               8)},
        {Bytes("\x1B\x03\x8B"
               "a\x8C",
               5),
         Bytes("\x8B"
               "a\x8C\x1B\x03",
               5)},
    };
    for (const Case &c : cases) EXPECT_EQ(reverse(c.in), c.out) << c.in;
    EXPECT_EQ(reverse("abcdef", 3), "cba");
    // A four-byte character cut by the bound or the NUL ends the text: no lead byte is left to
    // swallow the characters written after it.
    EXPECT_EQ(reverse("ab" + kKanji + "c", 5), "ba");
    EXPECT_EQ(reverse("ab" + kKanji + "c", 3), "ba");
    EXPECT_EQ(reverse("ab" + kKanji.substr(0, 3)), "ba");
    EXPECT_EQ(reverse("x" + kKanji + "y" + kKanji, 9), "y" + kKanji + "x");
    // Reversing drops a cut character silently, whereas TSSmblen_n reports one.
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(TssStringTest, ReverseManyCfAndSequences) {
    Bytes cf;
    // The bytes run through the sixteen values 0x8B to 0x9A and so stop short of the lead byte
    // 0x9B.
    for (int i = 0; i < 300; ++i) cf += static_cast<char>(0x8B + i % 16);
    Bytes r = reverse("a" + cf);
    EXPECT_EQ(g_messages, std::vector<int>{TSS_MSG_TOO_MANY_CF});
    EXPECT_EQ(r.size(), 257u);  // the first 256 kept in order, the rest left out
    EXPECT_EQ(r.substr(0, 256), cf.substr(0, 256));
    EXPECT_EQ(r.back(), 'a');

    Bytes esc;
    // These 400 escape sequences exceed the 256 allowed for CF characters, and still none may be
    // lost.
    for (int i = 0; i < 400; ++i) esc += Bytes("\x1B\x05", 2) + static_cast<char>('a' + i % 26);
    Bytes expected;
    for (int i = 399; i >= 0; --i) expected += static_cast<char>('a' + i % 26) + Bytes("\x1B\x05");
    EXPECT_EQ(reverse(esc), expected);
}

TEST_F(TssStringTest, MirrorBrackets) {
    Bytes s = "(a]";
    std::vector<tssmbs> b(s.begin(), s.end());
    b.push_back(0);
    // The result counts the bytes gone over, not the brackets changed: "(a]" has two brackets and
    // gives 3.
    EXPECT_EQ(TSSmirror_brackets(b.data(), TSS_NO_BOUND), 3);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(b.data())), ")a[");

    Bytes k = "<" + Bytes("\x9B\x21\x28\x21", 4) + "{:";
    // The four-byte character contains 0x28, the code of '(', which must stay as it is.
    std::vector<tssmbs> kb(k.begin(), k.end());
    kb.push_back(0);
    EXPECT_EQ(TSSmirror_brackets(kb.data(), 5), 5);  // the bound stops before '{'
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(kb.data())),
              ">" + Bytes("\x9B\x21\x28\x21", 4) + "{:");

    // A four-byte character cut by the bound: nothing past the bound is read or counted. The
    // buffer holds exactly the bound's bytes.
    std::vector<tssmbs> cut = {'[', 0x9B, 0x21};
    EXPECT_EQ(TSSmirror_brackets(cut.data(), 3), 3);
    EXPECT_EQ(cut, (std::vector<tssmbs>{']', 0x9B, 0x21}));

    TSSset_mirror_table("empty");
    // With this table nothing is mirrored and the result is 0, even though the text has brackets.
    EXPECT_EQ(TSSmirror_brackets(b.data(), TSS_NO_BOUND), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(b.data())), ")a[");
    TSSset_mirror_table("ab:\xAB\xBB");
    Bytes t = "ab\xAB()";
    std::vector<tssmbs> tb(t.begin(), t.end());
    tb.push_back(0);
    // A table given by name replaces the built-in pairs: 'a' and 'b' change places and 0xAB
    // becomes 0xBB, but the parentheses stay.
    EXPECT_EQ(TSSmirror_brackets(tb.data(), TSS_NO_BOUND), 5);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(tb.data())), "ba\xBB()");
    TSSset_mirror_table("");
    EXPECT_EQ(TSSmirror_brackets(tb.data(), TSS_NO_BOUND), 5);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(tb.data())), "ba\xBB)(");
}

// Each byte gives 0 outside a sequence, 1 for the ESC and 2 for a later byte of the sequence. The
// byte after ESC decides the length: 0x13 takes one more byte, 0x14 two, and 0x17 two and then a
// length byte, where 0x22 means two more. After ESC, a byte that opens no sequence gives 0, and a
// second ESC does not start a new one.
TEST_F(TssStringTest, EscapeStateMachine) {
    struct Case {
        Bytes bytes;
        std::vector<int> results;
    } cases[] = {
        {Bytes("a\x1B\x03"
               "b",
               4),
         {0, 1, 2, 0}},
        {Bytes("\x1B\x30\x1B\x37", 4), {1, 2, 1, 2}},
        {Bytes("\x1B\x13xy", 4), {1, 2, 2, 0}},
        {Bytes("\x1B\x64xy", 4), {1, 2, 2, 0}},
        {Bytes("\x1B\x14xyz", 5), {1, 2, 2, 2, 0}},
        {Bytes("\x1B\x17pq\x22xyz", 8), {1, 2, 2, 2, 2, 2, 2, 0}},
        {Bytes("\x1B\x02z", 3), {1, 0, 0}},
        {Bytes("\x1B\x1B\x03", 3), {1, 0, 0}},
    };
    for (const Case &c : cases) {
        // The state carries over from byte to byte, so each case starts with a fresh one.
        TssEscState st{0, 0};
        std::vector<int> got;
        for (unsigned char b : c.bytes) got.push_back(TSSesc_state(&st, b));
        EXPECT_EQ(got, c.results) << c.bytes;
    }
}

TEST_F(TssStringTest, PrintModes) {
    zdbtest::ChildResult plain = zdbtest::run_in_child([] {
        // In mode 0 the bytes come out as they are, and the two '%' bytes inside the four-byte
        // character of the format must not be read as conversions.
        tss_printf(0,
                   "n=%d "
                   "\x9B\x25\x25\x21"
                   " %s",
                   42, "ok");
    });
    EXPECT_EQ(plain.err, "n=42 \x9B\x25\x25\x21 ok");

    // Mode 2 makes each code visible: 0x80 shows as LDC(0), 0x8B as CF(0), a four-byte character
    // as its hexadecimal value and an escape sequence in brackets, while the newline is kept.
    zdbtest::ChildResult readable = zdbtest::run_in_child(
        [] { tss_printf(2, "%s", "a\x80\x8B\xE9\x9B\x21\x30\x21\x7F\x01\n\x1B\x03z\x9C"); });
    EXPECT_EQ(readable.err, "aLDC(0)CF(0)<e9>[9b213021]<7f?>^A\n[ESC:^[^C]z<9c?>");

    zdbtest::ChildResult native = zdbtest::run_in_child([] { tss_printf(1, "x%cy", 'A'); });
    EXPECT_EQ(native.err, "xAy");
    // Mode 1 writes the current code set: a Kanji character in Japanese EUC, and the
    // substitution character for what Latin 1 lacks.
    zdbtest::ChildResult euc = zdbtest::run_in_child([] {
        // The code set is chosen inside the child, so the Latin 1 case below still runs with the
        // one the parent has.
        tss_codeset_select(tss_codeset_lookup("KANJIEUC"));
        tss_printf(1, "k=%s\xE9", "\x9B\x21\x30\x21");
    });
    // The substitution character has two bytes here and is expected high byte first.
    const uint16_t sub = tss_cnv_euc.SubstitutionCharacter();
    EXPECT_EQ(euc.err, std::string("k=\xB0\xA1") + static_cast<char>(sub >> 8) +
                           static_cast<char>(sub & 0xFF));
    zdbtest::ChildResult latin = zdbtest::run_in_child([] { tss_printf(1, "a\x88\xE9"); });
    EXPECT_EQ(latin.err, "a?\xE9");
}

TEST_F(TssStringTest, PrintCutsLongTextAtItsBuffer) {
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        std::string big(5000, 'x');
        std::string kanji;
        for (int i = 0; i < 400; ++i) kanji += "\x9B\x21\x30\x21";
        tss_printf(0, "%s", big.c_str());
        tss_printf(2, "%s", big.c_str());
        tss_printf(0, "%s", ("ab" + kanji).c_str());
    });
    EXPECT_TRUE(r.exited);
    // Each call writes at most 1023 bytes. In the third, "ab" leaves 1021, which hold 255 whole
    // characters or 1020 bytes, so 1022 come out.
    ASSERT_EQ(r.err.size(), 1023u + 1023u + 1022u);
    // The cut does not leave a piece of a four-byte character behind.
    EXPECT_EQ(r.err.substr(2046, 2), "ab");
    // 0x21 is the last byte of the Kanji, so the output ends on a whole character.
    EXPECT_EQ(r.err.back(), '\x21');
}

}  // namespace
