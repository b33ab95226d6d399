// The conversions' fast paths (runs of ASCII taken in blocks, table lookups in place of the
// converters' per-character operations) against the character-by-character route: for every code
// set, storage mode, flag and bound, both give the same result, target bytes, counts and reports.
// Besides, a few texts whose right answer is known pin the places where a block meets something
// it must not take: a combining mark, a lead byte at the edge of a block, the end of the room, a
// substitution, bad data.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/tss_conversion_outcome.h"
#include "support/iconv_sets.h"
#include "support/khu_root.h"
#include "text/tss_codeset.h"
#include "text/tss_collate.h"
#include "text/tss_convert.h"
#include "text/tss_convert_tables.h"
#include "text/tss_converter.h"
#include "text/tss_icu.h"
#include "text/tss_index.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

using namespace tssconv;

template <typename Src, typename Dst>
using ConvertFn = int (*)(const Src *, Dst *, TssConvertRequest *);

// Runs one conversion with the fast paths on or off.
template <typename Src, typename Dst>
Outcome run(ConvertFn<Src, Dst> fn, const std::vector<Src> &source, TssConvertRequest request,
            bool fast) {
    const int previous = TssConvertSetFastPaths(fast ? 1 : 0);
    g_reports.clear();
    std::vector<Dst> target(request.target_size + 8, static_cast<Dst>(0xEEEEEEEEu));
    Outcome o;
    o.result = fn(source.data(), target.data(), &request);
    TssConvertSetFastPaths(previous);
    o.target.resize(target.size() * sizeof(Dst));
    std::memcpy(o.target.data(), target.data(), o.target.size());
    o.source_used = request.source_used;
    o.chars_done = request.chars_done;
    o.target_used = request.target_used;
    o.reports = g_reports;
    return o;
}

// Holds the two routes against each other for one request.
template <typename Src, typename Dst>
void expect_same(ConvertFn<Src, Dst> fn, const std::vector<Src> &source,
                 const TssConvertRequest &request, const std::string &what) {
    const Outcome slow = run(fn, source, request, false);
    const Outcome fast = run(fn, source, request, true);
    EXPECT_TRUE(fast == slow) << what << "\nslow: " << show(slow) << "\nfast: " << show(fast);
}

// The requests each text is converted with: flags, room (the size the text needs, a little less
// and much less) and character limits, the source taken whole or from an offset.
template <typename Src, typename Dst>
void expect_same_for_requests(ConvertFn<Src, Dst> fn, const std::vector<Src> &text,
                              const std::string &what) {
    const int32_t flag_sets[] = {0,
                                 TSS_CONV_STOP_AT_NUL,
                                 TSS_CONV_NO_TERMINATOR,
                                 TSS_CONV_TRIM_BLANKS,
                                 TSS_CONV_PAD_BLANKS,
                                 TSS_CONV_NO_MARK_ORDER | TSS_CONV_STOP_AT_NUL,
                                 TSS_CONV_NO_LINE_DRAWING | TSS_CONV_STOP_AT_NUL | 1,
                                 TSS_CONV_MODIFIED_UTF8};
    for (int32_t flags : flag_sets) {
        // The size the whole text needs, from the ordinary route.
        TssConvertRequest probe{static_cast<int32_t>(text.size()), -1, 0, flags, 0, 0, 0};
        const uint32_t needed = run(fn, text, probe, false).target_used + 1;
        const uint32_t sizes[] = {needed,
                                  needed > 1 ? needed - 1 : 0,
                                  needed > 2 ? needed - 2 : 0,
                                  needed > 3 ? needed - 3 : 0,
                                  needed / 2,
                                  7};
        for (uint32_t size : sizes) {
            for (int32_t limit : {-1, 5, static_cast<int32_t>(text.size() / 3)}) {
                TssConvertRequest r{static_cast<int32_t>(text.size()), limit, size, flags, 0, 0, 0};
                expect_same(fn, text, r,
                            what + ", flags " + std::to_string(flags) + ", room " +
                                std::to_string(size) + ", limit " + std::to_string(limit));
            }
        }
        for (size_t offset : {1u, 3u, 7u}) {
            if (offset >= text.size()) continue;
            const std::vector<Src> tail(text.begin() + static_cast<long>(offset), text.end());
            TssConvertRequest r{static_cast<int32_t>(tail.size()), -1, needed, flags, 0, 0, 0};
            expect_same(fn, tail, r,
                        what + ", from offset " + std::to_string(offset) + ", flags " +
                            std::to_string(flags));
        }
    }
}

class FastPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_error_ = TssConvertSetErrorHook(capture_report);
        previous_utf_t_ = TssConvertSetUtfTHook(hooked_utf_t_answer);
        g_utf_t = 1;
    }
    void TearDown() override {
        TssConvertSetErrorHook(previous_error_);
        TssConvertSetUtfTHook(previous_utf_t_);
    }

  private:
    TssConvertErrorFn previous_error_ = nullptr;
    TssConvertAnswerFn previous_utf_t_ = nullptr;
};

// Native text of the current code set: runs of ASCII letters and blanks of every length up to 20
// between high bytes taken at random, lead bytes with a trail byte at random, and a NUL now and
// then.
std::vector<unsigned char> random_native(std::mt19937 &rng, size_t size) {
    const CDbcs_Converter *cv = tss_codeset_converter();
    std::vector<unsigned char> text;
    std::uniform_int_distribution<int> run(0, 20), high(0x80, 0xFF), any(1, 0xFF), pick(0, 99);
    while (text.size() < size) {
        const int n = run(rng);
        for (int i = 0; i < n; ++i) text.push_back(pick(rng) < 15 ? ' ' : 'a' + i % 26);
        const int what = pick(rng);
        if (what < 2) {
            text.push_back(0);
        } else {
            const unsigned char b = static_cast<unsigned char>(high(rng));
            text.push_back(b);
            const TssNativeChar c = {b, 0, cv};
            if (cv->IsLeadByte(&c) && what < 97)
                text.push_back(static_cast<unsigned char>(any(rng)));
        }
    }
    return text;
}

// Every single byte and every pair the current code set reads, each after a few ASCII letters
// (so that characters fall on every position of a block).
std::vector<unsigned char> every_character() {
    const CDbcs_Converter *cv = tss_codeset_converter();
    std::vector<unsigned char> text;
    int k = 0;
    for (int b = 0x80; b < 256; ++b) {
        TssNativeChar c = {static_cast<uint8_t>(b), 0, cv};
        if (!cv->IsLeadByte(&c)) {
            if (!cv->IsValidSingleByte(&c)) continue;
            text.insert(text.end(), static_cast<size_t>(k++ % 9), 'x');
            text.push_back(static_cast<unsigned char>(b));
            continue;
        }
        for (int s = 1; s < 256; ++s) {
            c.second = static_cast<uint8_t>(s);
            if (!cv->IsValidPair(&c)) continue;
            text.insert(text.end(), static_cast<size_t>(k++ % 9), 'x');
            text.push_back(static_cast<unsigned char>(b));
            text.push_back(static_cast<unsigned char>(s));
        }
    }
    return text;
}

TEST_F(FastPathTest, NativeToTssAgreesWithTheOrdinaryRoute) {
    for (const zdbtest::IconvSet &set : zdbtest::kIconvSets) {
        CodeSet current(set.name);
        std::mt19937 rng(7);
        for (int utf_t : {1, 0}) {
            g_utf_t = utf_t;
            const std::string what = std::string(set.name) + (utf_t ? " UTF-T" : " code-set");
            const std::vector<unsigned char> all = every_character();
            TssConvertRequest r{static_cast<int32_t>(all.size()),
                                -1,
                                static_cast<uint32_t>(4 * all.size() + 1),
                                0,
                                0,
                                0,
                                0};
            expect_same(TssConvertNativeToTss, all, r, what + ", every character");
            for (int i = 0; i < 3; ++i)
                expect_same_for_requests(TssConvertNativeToTss, random_native(rng, 300),
                                         what + ", random text " + std::to_string(i));
        }
    }
}

// UTF-16 text: runs of ASCII between units taken at random from the Basic Multilingual Plane, the
// units the encoder treats apart (U+007F, NUL, surrogates alone and in pairs, box drawing, the
// private-use units with bytes of their own, U+FFFD) and Japanese characters.
std::vector<uint16_t> random_utf16(std::mt19937 &rng, size_t size) {
    static const uint16_t kApart[] = {0x7F,   0,      0xD800, 0xDC00, 0xDBFF, 0x2500,
                                      0x2502, 0x2503, 0x253C, 0xF8E0, 0xF8EF, 0xFFFD};
    std::vector<uint16_t> text;
    std::uniform_int_distribution<int> run(0, 12), any(0x80, 0xFFFF), pick(0, 99),
        kana(0x3041, 0x3096), apart(0, sizeof kApart / sizeof kApart[0] - 1);
    while (text.size() < size) {
        const int n = run(rng);
        for (int i = 0; i < n; ++i) text.push_back(pick(rng) < 15 ? ' ' : 'a' + i % 26);
        const int what = pick(rng);
        if (what < 10) {
            text.push_back(kApart[apart(rng)]);
        } else if (what < 15) {
            text.push_back(0xD83D);  // a pair
            text.push_back(0xDE00);
        } else if (what < 60) {
            text.push_back(static_cast<uint16_t>(kana(rng)));
        } else {
            text.push_back(static_cast<uint16_t>(any(rng)));
        }
    }
    return text;
}

TEST_F(FastPathTest, Utf16ToTssAgreesWithTheOrdinaryRoute) {
    for (const char *name : {"ISO88591", "CP1252", "SHIFTJIS", "CP949", "ISO88596", "BIG5"}) {
        CodeSet current(name);
        std::mt19937 rng(11);
        for (int utf_t : {1, 0}) {
            g_utf_t = utf_t;
            const std::string what = std::string(name) + (utf_t ? " UTF-T" : " code-set");
            for (int i = 0; i < 3; ++i) {
                const std::vector<uint16_t> units = random_utf16(rng, 300);
                expect_same_for_requests(TssConvertUtf16ToTss, units,
                                         what + ", units, random text " + std::to_string(i));
                // The same units as bytes, low byte first and high byte first (flag bit 1 of the
                // requests' flags), and with an odd byte at the end.
                std::vector<unsigned char> low_first, high_first;
                for (uint16_t u : units) {
                    low_first.push_back(static_cast<unsigned char>(u));
                    low_first.push_back(static_cast<unsigned char>(u >> 8));
                    high_first.push_back(static_cast<unsigned char>(u >> 8));
                    high_first.push_back(static_cast<unsigned char>(u));
                }
                expect_same_for_requests(TssConvertUtf16BytesToTss, low_first,
                                         what + ", bytes, random text " + std::to_string(i));
                high_first.push_back('x');
                expect_same_for_requests(
                    TssConvertUtf16BytesToTss, high_first,
                    what + ", bytes high first, random text " + std::to_string(i));
            }
        }
    }
}

// The units as bytes, high byte first or low byte first.
std::vector<unsigned char> utf16_bytes(const std::vector<uint16_t> &units, bool high_first) {
    std::vector<unsigned char> bytes;
    for (uint16_t u : units) {
        const auto hi = static_cast<unsigned char>(u >> 8), lo = static_cast<unsigned char>(u);
        bytes.push_back(high_first ? hi : lo);
        bytes.push_back(high_first ? lo : hi);
    }
    return bytes;
}

// Both byte orders of `units` (as machine-order units too), whole, through both routes.
void expect_same_for_utf16(const std::vector<uint16_t> &units, int32_t flags,
                           const std::string &what) {
    const auto room = static_cast<uint32_t>(4 * units.size() + 1);
    TssConvertRequest r{static_cast<int32_t>(units.size()), -1, room, flags, 0, 0, 0};
    expect_same(TssConvertUtf16ToTss, units, r, what + ", units");
    for (bool high_first : {false, true}) {
        const std::vector<unsigned char> bytes = utf16_bytes(units, high_first);
        TssConvertRequest rb{
            static_cast<int32_t>(bytes.size()), -1, room, flags | (high_first ? 1 : 0), 0, 0, 0};
        expect_same(TssConvertUtf16BytesToTss, bytes, rb,
                    what + (high_first ? ", high byte first" : ", low byte first"));
    }
}

TEST_F(FastPathTest, Utf16ToTssAgreesForEveryUnit) {
    // Every unit of the Basic Multilingual Plane that is not a surrogate, and a surrogate pair of
    // every high surrogate, each after a run of 0..10 letters taken in turn from ASCII and from
    // the upper half of Latin-1, so that every unit meets every position of a block.
    std::vector<uint16_t> units;
    static const uint16_t kLetters[] = {'a', 0xE9, 'b', 'c', 0xFC, 0xA0, 'd', 0xFF, 'e', 0xDF, 'f'};
    uint32_t k = 0;
    auto letters = [&] {
        for (uint32_t i = 0; i < k % 11; ++i) units.push_back(kLetters[(k + i) % 11]);
        ++k;
    };
    for (uint32_t u = 1; u <= 0xFFFF; ++u) {
        if (u >= 0xDC00 && u <= 0xDFFF) continue;
        letters();
        units.push_back(static_cast<uint16_t>(u));
        if (u >= 0xD800 && u <= 0xDBFF) units.push_back(static_cast<uint16_t>(0xDC00 + u % 1024));
    }
    for (const char *name : {"ISO88591", "CP1252", "SHIFTJIS", "ISO88596"}) {
        CodeSet current(name);
        for (int utf_t : {1, 0}) {
            g_utf_t = utf_t;
            const std::string what = std::string(name) + (utf_t ? " UTF-T" : " code-set");
            for (int32_t flags : {0, TSS_CONV_STOP_AT_NUL, TSS_CONV_NO_LINE_DRAWING})
                expect_same_for_utf16(units, flags, what + ", flags " + std::to_string(flags));
        }
    }
}

TEST_F(FastPathTest, Utf16ToTssAgreesWhereverTheSourceIsCut) {
    // Runs of ASCII and of Latin-1 letters, long and short, between the units the encoder
    // treats apart, a pair and a lone surrogate at the end; cut after every byte.
    std::vector<uint16_t> units;
    auto add = [&](std::initializer_list<uint16_t> more) { units.insert(units.end(), more); };
    for (int round = 0; round < 3; ++round) {
        for (uint16_t c = 'a'; c < 'a' + 9 + round; ++c) units.push_back(c);
        for (uint16_t c = 0xE0; c < 0xE0 + 11 - round; ++c) units.push_back(c);
        add({'x', 0x7F, 'y', 0xE9, 0x85, 0x3042, 0xD83D, 0xDE00, 0x2502, 'z', 0xF8E0, 0xFFFD});
        add({0xFF, 0xFE, 0xA0, 0xA1, 0, 'q', 0x9F, 0xC0, 'r', 0xFF, 0x100, 0x80});
        for (int i = 0; i < 12; ++i) units.push_back(i % 3 == 0 ? 0xF1 : 'm');
    }
    add({'e', 'n', 'd', 0xD800});
    for (const char *name : {"ISO88591", "SHIFTJIS"}) {
        CodeSet current(name);
        for (int utf_t : {1, 0}) {
            g_utf_t = utf_t;
            for (bool high_first : {false, true}) {
                const std::vector<unsigned char> all = utf16_bytes(units, high_first);
                for (size_t cut = 0; cut <= all.size(); ++cut) {
                    // The source ends exactly at the cut, so that a read past it is reported.
                    const std::vector<unsigned char> bytes(all.begin(),
                                                           all.begin() + static_cast<long>(cut));
                    for (int32_t flags : {0, TSS_CONV_STOP_AT_NUL}) {
                        TssConvertRequest r{static_cast<int32_t>(cut),
                                            -1,
                                            static_cast<uint32_t>(2 * cut + 1),
                                            flags | (high_first ? 1 : 0),
                                            0,
                                            0,
                                            0};
                        expect_same(TssConvertUtf16BytesToTss, bytes, r,
                                    std::string(name) + (utf_t ? " UTF-T" : " code-set") +
                                        (high_first ? ", high first" : ", low first") +
                                        ", cut at " + std::to_string(cut) + ", flags " +
                                        std::to_string(flags));
                    }
                }
            }
        }
    }
}

// TSS text: runs of ASCII between line-drawing and private-use bytes, single bytes 0x9C..0xFF,
// Unicode TSS characters (also of U+0000, of surrogate values and of supplementary characters),
// the four-byte forms of every code set (also with byte values no set has), four-byte characters
// cut short or with a zero byte, and NULs.
std::vector<tssmbs> random_tss(std::mt19937 &rng, size_t size) {
    static const tssmbs kSets[] = {0x21, 0x23, 0x25, 0x27, 0x31, 0x32, 0x9C, 0x40};
    std::vector<tssmbs> text;
    std::uniform_int_distribution<int> run(0, 12), pick(0, 99), byte(1, 0xFF), seven(0x21, 0x7E),
        high(0x81, 0xFE), set(0, sizeof kSets / sizeof kSets[0] - 1), bmp(0x80, 0xFFFF),
        line(0x80, 0x9A), single(0x9C, 0xFF);
    auto four = [&](tssmbs b1, int b2, int b3) {
        text.insert(text.end(), {TSS_LEAD, b1, static_cast<tssmbs>(b2), static_cast<tssmbs>(b3)});
    };
    auto unicode = [&](uint32_t value) {
        tssmbs out[4];
        TssUnicodeToTssChar(value, out);
        text.insert(text.end(), out, out + 4);
    };
    while (text.size() < size) {
        const int n = run(rng);
        for (int i = 0; i < n; ++i) text.push_back(pick(rng) < 15 ? ' ' : 'a' + i % 26);
        const int what = pick(rng);
        if (what < 3) {
            text.push_back(0);
        } else if (what < 8) {
            text.push_back(static_cast<tssmbs>(line(rng)));
        } else if (what < 25) {
            text.push_back(static_cast<tssmbs>(single(rng)));
        } else if (what < 45) {
            unicode(static_cast<uint32_t>(bmp(rng)));
        } else if (what < 48) {
            four(0xBC, 0x80, 0x80);  // U+0000
        } else if (what < 50) {
            unicode(0x1F600);
        } else if (what < 52) {
            four(0xBD, 0xB0, 0x80);  // a surrogate value
        } else if (what < 85) {
            const tssmbs b1 = kSets[set(rng)];
            if (b1 == 0x23)
                four(b1, pick(rng) < 80 ? 0x21 : byte(rng), byte(rng));
            else if (b1 == 0x9C)
                four(b1, pick(rng) < 80 ? 0x9D : byte(rng), byte(rng));
            else if (b1 == 0x21)
                four(b1, seven(rng), pick(rng) < 90 ? seven(rng) : byte(rng));
            else
                four(b1, high(rng), byte(rng));
        } else if (what < 88) {
            text.insert(text.end(), {TSS_LEAD, static_cast<tssmbs>(byte(rng)), 0, 0x41});
        } else {
            text.push_back(TSS_LEAD);  // cut short, or followed by whatever comes next
        }
    }
    return text;
}

TEST_F(FastPathTest, FromTssAgreesWithTheOrdinaryRoute) {
    for (const char *name : {"ISO88591", "CP1252", "SHIFTJIS", "CP932", "KANJIEUC", "CP949", "BIG5",
                             "CP936", "CP1361", "ISO88596", "ISO88597", "CP1251"}) {
        CodeSet current(name);
        std::mt19937 rng(13);
        for (int i = 0; i < 3; ++i) {
            const std::string what = std::string(name) + ", random text " + std::to_string(i);
            const std::vector<tssmbs> text = random_tss(rng, 300);
            expect_same_for_requests(TssConvertTssToUtf8, text, what + " into UTF-8");
            expect_same_for_requests(TssConvertTssToUtf16, text, what + " into UTF-16");
            expect_same_for_requests(TssConvertTssToNative, text, what + " into native");
        }
    }
}

// Collation through ICU takes texts of ASCII and Unicode TSS characters as ready UTF-16 copies,
// and others through the iterators: the order and the reports are those of the iterators alone.
TEST_F(FastPathTest, IcuComparisonAgreesWithTheIterators) {
    CodeSet current("ISO88591");
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> pick(0, 99), len(0, 30);
    auto word = [&](bool simple) {
        std::vector<tssmbs> w;
        const int n = len(rng);
        for (int i = 0; i < n; ++i) {
            const int what = pick(rng);
            tssmbs out[4];
            if (what < 50) {
                w.push_back(static_cast<tssmbs>("aAbBe ,"[what % 7]));
            } else if (what < 80 || (simple && what < 98)) {
                static const uint32_t kValues[] = {0xE9, 0xC9, 0x301, 0x1F600, 0x4E00, 0xFF21};
                TssUnicodeToTssChar(kValues[what % 6], out);
                w.insert(w.end(), out, out + 4);
            } else if (simple) {
                w.push_back(' ');
            } else {
                const std::vector<std::vector<tssmbs>> kOthers = {{0xE9},
                                                                  {0x80},
                                                                  {TSS_LEAD, 0x21, 0x30, 0x21},
                                                                  {TSS_LEAD, 0xBC, 0x80, 0x80},
                                                                  {TSS_LEAD, 0xBC}};
                const auto &o = kOthers[what % kOthers.size()];
                w.insert(w.end(), o.begin(), o.end());
            }
        }
        return w;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<tssmbs> a = word(round % 3 != 0), b = a;
        b.resize(b.size() - std::min(b.size(), static_cast<size_t>(len(rng) % 6)));
        const std::vector<tssmbs> tail = word(round % 4 != 0);
        b.insert(b.end(), tail.begin(), tail.end());
        if (round % 10 == 0) a.push_back(0);  // a NUL inside the bound
        const std::vector<tssmbs> rest = word(true);
        a.insert(a.end(), rest.begin(), rest.end());
        a.push_back(0);
        b.push_back(0);
        const int pad = round % 2, nocase = (round / 2) % 2;
        // Bounds: none, the whole text, or one that may cut a character.
        const int32_t la = round % 3 == 0 ? -1 : static_cast<int32_t>(a.size() - 1 - round % 3);
        const int32_t lb = round % 5 == 0 ? -1 : static_cast<int32_t>(b.size() - 1);
        int order[2];
        std::vector<std::string> reports[2];
        for (int fast = 0; fast < 2; ++fast) {
            const int previous = TssConvertSetFastPaths(fast);
            g_reports.clear();
            order[fast] = ICUStringNNCmp(pad, a.data(), std::max(la, -1), b.data(), lb, nocase);
            reports[fast] = g_reports;
            TssConvertSetFastPaths(previous);
        }
        EXPECT_EQ(order[1], order[0]) << "round " << round;
        EXPECT_EQ(reports[1], reports[0]) << "round " << round;
    }
}

// Bytes placed so that the last of them is the last readable byte before a page that cannot be
// read: a read past them ends the process.
class Guarded {
  public:
    explicit Guarded(const std::vector<unsigned char> &bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<unsigned char *>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        mprotect(base_ + page_, page_, PROT_NONE);
        data_ = base_ + page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~Guarded() { munmap(base_, 2 * page_); }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    const unsigned char *data() const { return data_; }

  private:
    size_t page_ = 0;
    unsigned char *base_ = nullptr;
    unsigned char *data_ = nullptr;
};

// Texts that end with their NUL at the end of a readable page, read without a bound (or with one
// past the NUL): every conversion and comparison stops at the NUL, with the fast paths as
// without them.
TEST_F(FastPathTest, TextsEndingAtAPageEndAreReadUpToTheirNul) {
    CodeSet current("ISO88591");
    std::mt19937 rng(19);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> text = random_native(rng, static_cast<size_t>(round % 40));
        for (unsigned char &c : text)
            if (c == 0) c = 'z';
        text.push_back(0);
        const Guarded g(text);
        const int32_t length = round % 2 == 0 ? -1 : static_cast<int32_t>(text.size()) + 64;
        for (int fast = 0; fast < 2; ++fast) {
            const int previous = TssConvertSetFastPaths(fast);
            std::vector<tssmbs> tss(4 * text.size() + 8);
            TssConvertRequest r{
                length, -1, static_cast<uint32_t>(tss.size()), TSS_CONV_STOP_AT_NUL, 0, 0, 0};
            EXPECT_NE(TssConvertNativeToTss(g.data(), tss.data(), &r), TSS_CONV_BAD_DATA);
            EXPECT_EQ(r.source_used, static_cast<int32_t>(text.size())) << "round " << round;
            // The TSS text at a page end, into each target, and compared with itself.
            std::vector<unsigned char> tss_text(tss.begin(), tss.begin() + r.target_used);
            tss_text.push_back(0);
            const Guarded t(tss_text);
            std::vector<unsigned char> out8(4 * tss_text.size() + 8);
            std::vector<uint16_t> out16(tss_text.size() + 8);
            TssConvertRequest r8{
                length, -1, static_cast<uint32_t>(out8.size()), TSS_CONV_STOP_AT_NUL, 0, 0, 0};
            TssConvertRequest r16 = r8, rn = r8;
            r16.target_size = static_cast<uint32_t>(out16.size());
            TssConvertTssToUtf8(t.data(), out8.data(), &r8);
            TssConvertTssToUtf16(t.data(), out16.data(), &r16);
            TssConvertTssToNative(t.data(), out8.data(), &rn);
            EXPECT_EQ(r8.source_used, static_cast<int32_t>(tss_text.size()));
            EXPECT_EQ(r16.source_used, static_cast<int32_t>(tss_text.size()));
            EXPECT_EQ(rn.source_used, static_cast<int32_t>(tss_text.size()));
            EXPECT_EQ(ICUStringNNCmp(round % 3 == 0, t.data(), length, t.data(), length, 0), 0);
            // The UTF-16 bytes at a page end.
            std::vector<unsigned char> u16;
            for (size_t i = 0; i < r16.target_used; ++i) {
                u16.push_back(static_cast<unsigned char>(out16[i]));
                u16.push_back(static_cast<unsigned char>(out16[i] >> 8));
            }
            u16.push_back(0);
            u16.push_back(0);
            const Guarded w(u16);
            TssConvertRequest rw{
                length, -1, static_cast<uint32_t>(tss.size()), TSS_CONV_STOP_AT_NUL, 0, 0, 0};
            EXPECT_NE(TssConvertUtf16BytesToTss(w.data(), tss.data(), &rw), TSS_CONV_BAD_DATA);
            EXPECT_EQ(rw.source_used, static_cast<int32_t>(u16.size()));
            TssConvertSetFastPaths(previous);
        }
    }
}

// The blank-padded comparison in code-set mode, with the Latin-1 fast path and with double-byte
// weights: the same order with the fast paths as without them, also for texts that end at a page
// end.
TEST(FastPathCollation, PaddedComparisonAgreesWithTheOrdinaryRoute) {
    zdbtest::KhuRoot khu;
    set_khu(khu.path().c_str());
    TSSreset_state();
    khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\nja_JP: CP932, C\n");
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pick(0, 99), len(0, 40);
    auto text = [&](std::vector<tssmbs> start) {
        const int n = len(rng);
        for (int i = 0; i < n; ++i) {
            const int what = pick(rng);
            if (what < 70)
                start.push_back(static_cast<tssmbs>("ab c"[what % 4]));
            else if (what < 85)
                start.push_back(static_cast<tssmbs>(0xE0 + what % 16));
            else if (what < 93)
                start.insert(start.end(),
                             {TSS_LEAD, 0x21, 0x30, static_cast<tssmbs>(0x21 + what % 3)});
            else if (what < 96)
                start.insert(start.end(), {TSS_LEAD, 0x9C, 0x9D, 0x42});
            else
                start.push_back(what % 2 == 0 ? 0 : TSS_LEAD);  // a NUL, or a character cut short
        }
        return start;
    };
    for (const char *locale : {"ISO-8859-1", "ja_JP"}) {
        ASSERT_EQ(TSSsetlocale(locale, [](int, const char *) { return 0; }), 0);
        for (int round = 0; round < 4000; ++round) {
            std::vector<tssmbs> a = text({}), b = a;
            b.resize(b.size() - std::min(b.size(), static_cast<size_t>(pick(rng) % 5)));
            b = text(b);
            a.push_back(0);
            b.push_back(0);
            const Guarded ga(a), gb(b);
            // Bounds: none, the text, shorter, or past the NUL.
            auto bound = [&](const std::vector<tssmbs> &t) {
                const int k = pick(rng) % 4;
                return k == 0   ? -1
                       : k == 1 ? static_cast<int>(t.size()) - 1
                       : k == 2 ? static_cast<int>(t.size()) / 2
                                : static_cast<int>(t.size()) + 40;
            };
            const int la = bound(a), lb = bound(b);
            int order[2];
            for (int fast = 0; fast < 2; ++fast) {
                const int previous = TssConvertSetFastPaths(fast);
                order[fast] = TssMbsNNCmp(ga.data(), la, gb.data(), lb);
                TssConvertSetFastPaths(previous);
            }
            auto hex = [](const std::vector<tssmbs> &t) {
                std::string h;
                char x[4];
                for (tssmbs c : t) {
                    std::snprintf(x, sizeof x, " %02X", c);
                    h += x;
                }
                return h;
            };
            EXPECT_EQ((order[1] > 0) - (order[1] < 0), (order[0] > 0) - (order[0] < 0))
                << locale << " round " << round << "\n"
                << la << ":" << hex(a) << "\n"
                << lb << ":" << hex(b);
        }
    }
    TSSreset_state();
}

// The Unicode TSS character of `u`.
std::string u(uint32_t code_point) {
    tssmbs out[4];
    TssUnicodeToTssChar(code_point, out);
    return std::string(reinterpret_cast<const char *>(out), 4);
}

struct Pinned {
    const char *codeset;
    const char *name;
    int utf_t;
    std::string source;
    uint32_t target_size;
    int result;
    std::string target;  // the whole room, 0xEE where nothing was written
    int32_t chars_done;
    uint32_t target_used;
    std::string report;
};

TEST_F(FastPathTest, NativeToTssWhereABlockMeetsSomethingElse) {
    using std::string;
    const string nul(1, '\0');
    const Pinned cases[] = {
        {"ISO88596", "combining marks after an ASCII run come out in class order", 1,
         "abcdefg\xF1\xEE"
         "xyzuvwrs",
         64, 23, "abcdefg" + u(0x064E) + u(0x0651) + "xyzuvwrs" + nul + string(40, '\xEE'), 17, 23,
         ""},
        {"SHIFTJIS", "a lead byte at the end of a block, its trail in the next", 1,
         "abcdefg\x82\xA0"
         "hijklmnop",
         32, 20, "abcdefg" + u(0x3042) + "hijklmnop" + nul + string(11, '\xEE'), 17, 20, ""},
        {"SHIFTJIS", "a lead byte ends the source", 1, "abcdefghij\x82", 32, TSS_CONV_BAD_DATA,
         "abcdefghij" + nul + string(21, '\xEE'), 10, 10,
         "TssConvertNativeToTss|Premature end of data: 8200 (Shift JIS to Kanji EUC: Japanese)"},
        {"ISO88591", "the room ends inside a four-byte character", 1,
         "abcdefgh\xE9"
         "ijklmnop",
         10, TSS_CONV_TOO_SMALL, "abcdefgh\xEE\xEE", 17, 20, ""},
        {"ISO88591", "the room ends inside an ASCII run", 0, "abcdefghijklmnopqrstu\xE9vwxyz", 13,
         TSS_CONV_TOO_SMALL, "abcdefghijklm", 27, 27, ""},
        {"ISO88597", "a character without Unicode value is substituted", 1,
         "abcdefgh\xA5"
         "ijklmnop",
         32, TSS_CONV_SUBSTITUTED, "abcdefgh" + u(0x26A0) + "ijklmnop" + nul + string(11, '\xEE'),
         17, 20, ""},
        {"SHIFTJIS", "a bad byte inside a block ends the conversion", 1, "abcdefg\x80xyzabcdefgh",
         16, TSS_CONV_BAD_DATA, "abcdefg" + nul + string(8, '\xEE'), 7, 7,
         "TssConvertNativeToTss|Incorrect scalar value: 80 (Shift JIS to Kanji EUC: Japanese)"},
    };
    for (const Pinned &c : cases) {
        SCOPED_TRACE(c.name);
        CodeSet current(c.codeset);
        g_utf_t = c.utf_t;
        const std::vector<unsigned char> source(c.source.begin(), c.source.end());
        TssConvertRequest r{static_cast<int32_t>(source.size()), -1, c.target_size, 0, 0, 0, 0};
        const Outcome o = run(TssConvertNativeToTss, source, r, true);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(string(o.target.begin(), o.target.begin() + c.target_size), c.target);
        EXPECT_EQ(string(o.target.begin() + c.target_size, o.target.end()), string(8, '\xEE'));
        EXPECT_EQ(o.chars_done, c.chars_done);
        EXPECT_EQ(o.target_used, c.target_used);
        EXPECT_EQ(o.reports.empty() ? string() : o.reports[0], c.report);
    }
}

TEST_F(FastPathTest, Utf16BytesToTssWhereABlockMeetsSomethingElse) {
    CodeSet current("ISO88591");
    g_utf_t = 1;
    // High byte first: "ab", e-acute, "cdefgh", a box-drawing line, "ij", and an odd byte.
    const std::string text("\0a\0b\0\xE9\0c\0d\0e\0f\0g\0h\x25\x02\0i\0jx", 25);
    const std::vector<unsigned char> source(text.begin(), text.end());
    TssConvertRequest r{static_cast<int32_t>(source.size()), -1, 24, 1, 0, 0, 0};
    const Outcome o = run(TssConvertUtf16BytesToTss, source, r, true);
    EXPECT_EQ(o.result, TSS_CONV_BAD_DATA);
    EXPECT_EQ(std::string(o.target.begin(), o.target.begin() + 16),
              "ab" + u(0xE9) + "cdefgh\x89ij" + std::string(1, '\0'));
    EXPECT_EQ(o.chars_done, 12);
    EXPECT_EQ(o.target_used, 15u);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0],
              "TssConvertUtf16BytesToTss|Premature end of data: 78 (Byte sequentialized Word)");
}

}  // namespace
