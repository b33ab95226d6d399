// The ICU binding and the ICU operations on TSS strings. Expected values come from the system's
// ICU itself, opened here directly (not through the library's binding) by its versioned names.
#define U_SHOW_CPLUSPLUS_API 0
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "text/tss_icu.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"

using namespace zdbtest;

static_assert(sizeof(TssIcuCharIterator) == sizeof(UCharIterator));
static_assert(offsetof(TssIcuCharIterator, reservedField) ==
              offsetof(UCharIterator, reservedField));
static_assert(offsetof(TssIcuCharIterator, getIndex) == offsetof(UCharIterator, getIndex));
static_assert(offsetof(TssIcuCharIterator, setState) == offsetof(UCharIterator, setState));
static_assert(sizeof(TssIcuUChar) == sizeof(UChar) && sizeof(TssIcuBool) == sizeof(UBool));

namespace {

// The system's ICU, bound by the test on its own.
struct RealIcu {
    decltype(&ucol_open) open = nullptr;
    decltype(&ucol_setStrength) set_strength = nullptr;
    decltype(&ucol_strcoll) strcoll = nullptr;
    decltype(&uiter_setString) set_string = nullptr;
    decltype(&uiter_next32) next32 = nullptr;
    decltype(&uiter_previous32) previous32 = nullptr;
    decltype(&uiter_current32) current32 = nullptr;
    decltype(&u_charType) char_type = nullptr;
    UCollator *tertiary = nullptr;
    UCollator *primary = nullptr;
};

const std::string kSuffix = "_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);

template <typename F>
void bind(void *lib, const char *name, F &out) {
    out = reinterpret_cast<F>(dlsym(lib, (name + kSuffix).c_str()));
    if (out == nullptr) throw std::runtime_error(std::string("no ICU function ") + name);
}

RealIcu &real_icu() {
    static RealIcu icu = [] {
        RealIcu r;
        const std::string major = std::to_string(U_ICU_VERSION_MAJOR_NUM);
        void *uc = dlopen(("libicuuc.so." + major).c_str(), RTLD_NOW);
        void *in = dlopen(("libicui18n.so." + major).c_str(), RTLD_NOW);
        if (uc == nullptr || in == nullptr) throw std::runtime_error("ICU not loadable");
        bind(in, "ucol_open", r.open);
        bind(in, "ucol_setStrength", r.set_strength);
        bind(in, "ucol_strcoll", r.strcoll);
        bind(uc, "uiter_setString", r.set_string);
        bind(uc, "uiter_next32", r.next32);
        bind(uc, "uiter_previous32", r.previous32);
        bind(uc, "uiter_current32", r.current32);
        bind(uc, "u_charType", r.char_type);
        UErrorCode status = U_ZERO_ERROR;
        r.tertiary = r.open("root", &status);
        r.primary = r.open("root", &status);
        if (U_FAILURE(status)) throw std::runtime_error("no root collator");
        r.set_strength(r.tertiary, UCOL_TERTIARY);
        r.set_strength(r.primary, UCOL_PRIMARY);
        return r;
    }();
    return icu;
}

// One character in both forms: its TSS bytes and its UTF-16 units.
struct Piece {
    std::string tss;
    std::u16string utf16;
};

// The Unicode TSS character of a code point (0x9B and three 7-bit groups).
Piece unicode_piece(char32_t u) {
    Piece p;
    if (u < 0x10000) {
        p.tss = {'\x9B', static_cast<char>(0xBC | (u >> 14)),
                 static_cast<char>(0x80 | ((u >> 7) & 0x7F)), static_cast<char>(0x80 | (u & 0x7F))};
        p.utf16 = {static_cast<char16_t>(u)};
    } else {
        p.tss = {'\x9B', static_cast<char>(0xC0 + ((u - 0x10000) >> 14)),
                 static_cast<char>(0x80 | ((u >> 7) & 0x7F)), static_cast<char>(0x80 | (u & 0x7F))};
        p.utf16 = {static_cast<char16_t>(0xD800 | ((u - 0x10000) >> 10)),
                   static_cast<char16_t>(0xDC00 | (u & 0x3FF))};
    }
    return p;
}

Piece byte_piece(unsigned char b, char16_t unit) {
    return Piece{std::string(1, static_cast<char>(b)), std::u16string(1, unit)};
}

Piece ascii(char c) {
    return byte_piece(static_cast<unsigned char>(c), static_cast<char16_t>(c));
}

std::string tss(std::initializer_list<Piece> pieces) {
    std::string s;
    for (const auto &p : pieces) s += p.tss;
    return s;
}

const tssmbs *T(const std::string &s) {
    return reinterpret_cast<const tssmbs *>(s.c_str());
}

// The characters random strings are made of: ASCII, blanks, Latin letters with and without
// combining marks, expansions and ligatures, Hangul, CJK, supplementary letters and symbols, and
// the single-byte TSS forms (Latin-1, line drawing, private use).
std::vector<Piece> alphabet() {
    std::vector<Piece> a;
    for (char c : std::string("abcdeABCxyz -1.,")) a.push_back(ascii(c));
    for (char32_t u : {0xE9u,    0xC9u,    0x301u,   0x308u,   0xE4u,   0xDFu,   0xF8u,   0x130u,
                       0x131u,   0xFB01u,  0xAC00u,  0x1100u,  0x4E00u, 0x4E01u, 0x3000u, 0xFF21u,
                       0x1F600u, 0x1D400u, 0x1D41Au, 0x10400u, 0x61u,   0x20u})
        a.push_back(unicode_piece(u));
    a.push_back(byte_piece(0xE9, 0xE9));
    a.push_back(byte_piece(0xC4, 0xC4));
    a.push_back(byte_piece(0x88, 0x2500));
    a.push_back(byte_piece(0x8B, 0xF8E0));
    return a;
}

struct Text {
    std::string tss;
    std::u16string utf16;
};

Text random_text(std::mt19937 &rng, const std::vector<Piece> &a, int max_pieces) {
    Text t;
    const int n = std::uniform_int_distribution<int>(0, max_pieces)(rng);
    for (int i = 0; i < n; ++i) {
        const Piece &p = a[std::uniform_int_distribution<size_t>(0, a.size() - 1)(rng)];
        t.tss += p.tss;
        t.utf16 += p.utf16;
    }
    return t;
}

// The UTF-16 text as the pad mode reads it: trailing blanks dropped, then blanks up to `size`.
std::u16string padded(std::u16string u, size_t size) {
    while (!u.empty() && u.back() == u' ') u.pop_back();
    if (u.size() < size) u.append(size - u.size(), u' ');
    return u;
}

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

std::vector<uint16_t> read_all(TssUtf16Reader *r) {
    std::vector<uint16_t> units;
    while (r->HasUnit()) units.push_back(r->Take());
    return units;
}

// A reader request: no character limit.
TssConvertRequest request(int32_t length, int32_t target, int flags) {
    return TssConvertRequest{length, -1, static_cast<uint32_t>(target), flags, 0, 0, 0};
}

}  // namespace

// --- the binding ---

TEST(IcuBinding, FirstUseBindsTheInstalledVersion) {
    ChildResult r = run_in_child([] {
        tss_icu_forget_binding();  // other tests of this program may have bound ICU already
        std::printf("bound-before=%d\n", tss_icu_is_bound());
        // The first call of any function goes through its stub, which binds them all.
        std::printf("type=%d\n", tss_icu.u_charType('A'));
        std::printf("bound-after=%d suffix=%s\n", tss_icu_is_bound(), tss_icu_symbol_suffix());
        auto before = tss_icu.ucol_open;
        initialize_icuwrappers();  // a second binding changes nothing
        std::printf("same=%d\n", before == tss_icu.ucol_open);
        std::printf("real=%d\n", reinterpret_cast<void *>(tss_icu.ucol_strcoll) ==
                                     reinterpret_cast<void *>(real_icu().strcoll));
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "bound-before=0\ntype=" + std::to_string(U_UPPERCASE_LETTER) +
                         "\nbound-after=1 suffix=" + kSuffix + "\nsame=1\nreal=1\n");
}

// A process that cannot bind ICU ends with exit code 1 and says what is missing, with or without
// a logger set up.
TEST(IcuBinding, MissingIcuEndsTheProcess) {
    KhuRoot khu;
    struct Case {
        const char *common;
        const char *i18n;
        bool logger;
        std::vector<std::string> said;
        std::vector<std::string> not_said;
    } cases[] = {
        {"icuuc_absent", nullptr, true, {"Failed to open shared library icuuc_absent"}, {}},
        {"icuuc_absent", nullptr, false, {"Failed to open shared library icuuc_absent"}, {}},
        {"icuuc",
         "icui18n_absent",
         true,
         {"Failed to open shared library icui18n_absent"},
         {"Load of symbol failed", "icuuc_absent"}},
        // A library without the i18n functions: each missing one is logged, then the summary.
        {"icuuc",
         "zdb_internal",
         true,
         {"Load of symbol failed 'ucol_setStrength" + kSuffix + "' ()",
          "Load of symbol failed 'ucol_setAttribute" + kSuffix + "' ()",
          "Failed resolve all needed ICU symbols"},
         {"u_init" + kSuffix + "'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.common) + " " + (c.i18n ? c.i18n : "-"));
        ChildResult r = run_in_child([&] {
            tss_icu_forget_binding();
            setenv("KHU_USER", "tester", 1);
            if (c.logger) log_set_progname("icutest", LOG_TO_STDERR, 0, 1);
            tss_icu_set_library_names(c.common, c.i18n);
            static const tssmbs kA[] = "a";
            ICUIsLower(kA);
            std::printf("not reached\n");
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        for (const auto &s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        for (const auto &s : c.not_said) EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
    }
}

// --- the TSS to UTF-16 reader the operations are built on ---

TEST(IcuReader, UnitsBlanksAndTerminators) {
    const std::string supp = tss({ascii('a'), unicode_piece(0x1F600), ascii('b')});
    TssUtf16Reader r;
    TssConvertRequest req = request(-1, -1, TSS_CONV_STOP_AT_NUL | TSS_CONV_NO_TERMINATOR);
    r.Init(&req, T(supp));
    EXPECT_EQ(r.Take(), 0xFFFF);  // nothing is ready before a fill
    EXPECT_EQ(r.Peek(), 'a');
    EXPECT_EQ(r.Take(), 'a');
    EXPECT_EQ(r.Peek(), 0xD83D);  // a supplementary character: high unit first
    EXPECT_EQ(r.produced, 3u);
    EXPECT_EQ(r.Take(), 0xD83D);
    EXPECT_EQ(r.Take(), 0xDE00);
    TssUtf16Reader copy = r;  // an independent reader at the same place
    EXPECT_EQ(read_all(&copy), std::vector<uint16_t>({'b'}));
    EXPECT_EQ(read_all(&r), std::vector<uint16_t>({'b'}));
    EXPECT_EQ(r.Finish(&req), 4);
    EXPECT_EQ(req.source_used, 7);  // the NUL that ended the text counts
    r.Rewind();
    EXPECT_EQ(read_all(&r), std::vector<uint16_t>({'a', 0xD83D, 0xDE00, 'b'}));

    struct Case {
        const char *text;
        int32_t length, target;
        int flags;
        std::vector<uint16_t> units;
    } cases[] = {
        {"ab ", 3, 5, 0x03C, {'a', 'b', ' ', ' ', ' '}},  // trimmed, then padded
        {"a b  ", 5, 5, 0x03C, {'a', ' ', 'b', ' ', ' '}},
        {"ab", -1, -1, 0x00C, {'a', 'b'}},
        {"ab", -1, -1, 0x004, {'a', 'b', 0}},
        {"ab", -1, 2, 0x004, {'a', 'b'}},  // no room for the terminator
        {"ab  ", 4, -1, 0x01C, {'a', 'b'}},
        {"a  b", 4, -1, 0x01C, {'a', ' ', ' ', 'b'}},
        {"abc", 2, -1, 0x00C, {'a', 'b'}},
    };
    for (const auto &c : cases) {
        TssConvertRequest q = request(c.length, c.target, c.flags);
        r.Init(&q, reinterpret_cast<const tssmbs *>(c.text));
        EXPECT_EQ(read_all(&r), c.units) << '"' << c.text << "\" " << std::hex << c.flags;
    }
}

TEST(IcuReader, MalformedAndUnmappedCharacters) {
    TssConvertErrorFn hook = TssConvertSetErrorHook(nullptr);
    uint16_t out[8];
    const std::string cut = "a\x9B\xBC";
    TssConvertRequest r = request(3, 8, 0);
    EXPECT_EQ(TssConvertTssToUtf16(T(cut), out, &r), -1);
    EXPECT_EQ(out[0], 'a');
    const std::string zero_inside = std::string("\x9B\x21\0\x41", 4);
    r = request(4, 8, 0x008);
    EXPECT_EQ(TssConvertTssToUtf16(T(zero_inside), out, &r), -1);
    EXPECT_EQ(r.source_used, 3);  // the zero byte is consumed
    // A code-set character without a Unicode value: U+26A0 and -3.
    const std::string unassigned = "\x9B\x22\x30\x21";
    r = request(4, 8, 0x008);
    EXPECT_EQ(TssConvertTssToUtf16(T(unassigned), out, &r), -3);
    EXPECT_EQ(out[0], 0x26A0);
    // Single-byte forms: line drawing, private use, Latin-1, the non-ISO table.
    const std::string singles = "\x88\x8B\x9A\xE9\x9B\x9C\x9D\x5F";
    r = request(-1, 8, 0x00C);
    EXPECT_EQ(TssConvertTssToUtf16(T(singles), out, &r), 5);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(out), 5),
              u"\u2500\uF8E0\uF8EF\u00E9\u0178");
    // The way back writes the same forms and refuses a lone surrogate.
    TssConvertAnswerFn utf_t = TssConvertSetUtfTHook(nullptr);
    tssmbs back[16];
    const uint16_t units[] = {0x2500, 0xF8E5, 0xE9, 'A', 0xD800, 0xDC00, 0};
    r = TssConvertRequest{7, 7, 16, 0x004, 0, 0, 0};
    EXPECT_EQ(TssConvertUtf16ToTss(units, back, &r), 11);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 12),
              std::string("\x88\x90\x9B\xBC\x81\xE9"
                          "A\x9B\xC0\x80\x80",
                          11) +
                  '\0');
    const uint16_t lone[] = {'a', 0xDC00};
    r = TssConvertRequest{2, 2, 16, 0, 0, 0, 0};
    EXPECT_EQ(TssConvertUtf16ToTss(lone, back, &r), -1);
    TssConvertSetUtfTHook(utf_t);
    TssConvertSetErrorHook(hook);
}

// --- collation ---

TEST(IcuCollation, PaddingAndCaseFlags) {
    struct Case {
        int pad;
        std::string a;
        int32_t la;
        std::string b;
        int32_t lb;
        int nocase;
        int expected;
    } cases[] = {
        {1, "ab", 2, "ab   ", 5, 0, 0},
        {0, "ab", 2, "ab   ", 5, 0, -1},
        {1, "ab", -1, "ab   ", -1, 0, 0},
        {1, "abc", 3, "abc  ", 5, 0, 0},
        {1, "ab", 2, "abc", 3, 0, -1},
        {1, "ab ", 3, "ab\0xx", 5, 0, 0},  // the NUL ends the second text
        {1, "ab", 2, "ab  c", 5, 0, -1},
        {1, "a", 1, "A", 1, 1, 0},
        {1, "a", 1, "A", 1, 0, -1},  // the strength goes back to tertiary
        {0, "A", -1, "a", -1, 1, 0},
        {0, "abc", 2, "abd", 2, 0, 0},  // lengths bound the texts
        {0, "", 0, "", -1, 0, 0},
        {0, "", -1, "a", -1, 0, -1},
        // e-acute sorts between e and f, whatever its TSS bytes are.
        {0, tss({unicode_piece(0xE9)}), -1, "f", -1, 0, -1},
        {0, tss({unicode_piece(0xE9)}), -1, "e", -1, 0, 1},
        {0, tss({unicode_piece(0xE9)}), -1, tss({ascii('e'), unicode_piece(0x301)}), -1, 0, 0},
        {0, "\xE9", -1, tss({unicode_piece(0xE9)}), -1, 0, 0},
        {0, tss({unicode_piece(0x1F600)}), -1, tss({unicode_piece(0x1F601)}), -1, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(ICUStringNNCmp(c.pad, T(c.a), c.la, T(c.b), c.lb, c.nocase), c.expected);
        EXPECT_EQ(ICUStringNNCmp(c.pad, T(c.b), c.lb, T(c.a), c.la, c.nocase), -c.expected);
    }
    EXPECT_EQ(ICUStringNNCmp(0, nullptr, -1, T("a"), -1, 0), -1);
}

// ICU drives the TSS iterator exactly as it drives its own iterator over the UTF-16 copy.
TEST(IcuCollation, IteratorMatchesIcusStringIterator) {
    RealIcu &icu = real_icu();
    std::mt19937 rng(12);
    const auto a = alphabet();
    for (int round = 0; round < 300; ++round) {
        const Text t = random_text(rng, a, round == 0 ? 0 : 10);
        TssIcuIterState state;
        const TssConvertRequest req = request(-1, -1, 0x00C);
        state.reader.Init(&req, T(t.tss));
        TssIcuCharIterator ours;
        tss_uiter_init(&ours, &state);
        UCharIterator theirs;
        icu.set_string(&theirs, t.utf16.data(), static_cast<int32_t>(t.utf16.size()));
        UCharIterator *o = reinterpret_cast<UCharIterator *>(&ours);
        for (int step = 0; step < 80; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 10)(rng);
            const int delta = std::uniform_int_distribution<int>(-4, 4)(rng);
            const auto origin =
                static_cast<UCharIteratorOrigin>(std::uniform_int_distribution<int>(0, 4)(rng));
            int64_t x = 0, y = 0;
            switch (op) {
                case 0:
                    x = o->next(o), y = theirs.next(&theirs);
                    break;
                case 1:
                    x = o->previous(o), y = theirs.previous(&theirs);
                    break;
                case 2:
                    x = o->current(o), y = theirs.current(&theirs);
                    break;
                case 3:
                    x = o->hasNext(o), y = theirs.hasNext(&theirs);
                    break;
                case 4:
                    x = o->hasPrevious(o), y = theirs.hasPrevious(&theirs);
                    break;
                case 5:
                    x = o->getIndex(o, origin), y = theirs.getIndex(&theirs, origin);
                    break;
                case 6:
                    x = o->move(o, delta, origin), y = theirs.move(&theirs, delta, origin);
                    break;
                case 7:
                    x = icu.next32(o), y = icu.next32(&theirs);
                    break;
                case 8:
                    x = icu.previous32(o), y = icu.previous32(&theirs);
                    break;
                case 9:
                    x = icu.current32(o), y = icu.current32(&theirs);
                    break;
                default:
                    x = o->getState(o), y = theirs.getState(&theirs);
                    break;
            }
            ASSERT_EQ(x, y) << "round " << round << " step " << step << " op " << op << " delta "
                            << delta << " origin " << origin;
        }
    }
    // The empty iterator has no units at all.
    TssIcuCharIterator empty;
    tss_uiter_init(&empty, nullptr);
    EXPECT_EQ(empty.next(&empty), -1);
    EXPECT_EQ(empty.current(&empty), -1);
    EXPECT_EQ(empty.hasNext(&empty), 0);
    EXPECT_EQ(empty.getIndex(&empty, TSS_ICU_ITER_LENGTH), 0);
}

// For 10^4 random pairs, in every mode, the order through the TSS iterators is ICU's order of the
// UTF-16 copies.
TEST(IcuCollation, RandomStringsAgreeWithIcu) {
    RealIcu &icu = real_icu();
    std::mt19937 rng(2026);
    const auto a = alphabet();
    int disagreements = 0;
    for (int i = 0; i < 10000; ++i) {
        // Every other pair shares a start, so that the difference is found late.
        const Text start = random_text(rng, a, i % 2 == 1 ? 8 : 0);
        const Text tx = random_text(rng, a, 8), ty = random_text(rng, a, 8);
        const Text x{start.tss + tx.tss, start.utf16 + tx.utf16};
        const Text y{start.tss + ty.tss, start.utf16 + ty.utf16};
        const int pad = i % 3 == 0;
        const int nocase = (i / 2) % 2;
        const bool exact = i % 5 < 2;  // explicit lengths, else NUL-terminated
        std::u16string ux = x.utf16, uy = y.utf16;
        if (pad) {
            const size_t size = std::max(x.tss.size(), y.tss.size());
            ux = padded(ux, size);
            uy = padded(uy, size);
        }
        const int expected = sign(icu.strcoll(nocase ? icu.primary : icu.tertiary, ux.data(),
                                              static_cast<int32_t>(ux.size()), uy.data(),
                                              static_cast<int32_t>(uy.size())));
        const int got = ICUStringNNCmp(pad, T(x.tss), exact ? int32_t(x.tss.size()) : -1, T(y.tss),
                                       exact ? int32_t(y.tss.size()) : -1, nocase);
        if (got != expected && ++disagreements <= 5)
            ADD_FAILURE() << "pair " << i << " pad " << pad << " nocase " << nocase << ": got "
                          << got << ", ICU says " << expected;
    }
    EXPECT_EQ(disagreements, 0);
}

// --- case, classes, width ---

TEST(IcuCase, ConversionInPlaceAndOverflow) {
    const Piece n_apos = unicode_piece(0x149);  // upper case: U+02BC U+004E, one byte longer
    struct Case {
        std::string text;  // the n-byte area (may hold a NUL)
        int upper;
        int result;
        std::string after;
    } cases[] = {
        {"abc", 1, 0, "ABC"},
        {std::string("ABC\0", 4), 0, 0, std::string("abc\0", 4)},
        {tss({unicode_piece(0xE9), ascii('x')}), 1, 0, tss({unicode_piece(0xC9), ascii('X')})},
        // A Latin-1 byte becomes a four-byte character, which two bytes cannot hold.
        {"\xE9z", 1, -1, "\xE9z"},
        // Shorter results are followed by NUL bytes.
        {tss({unicode_piece(0xDF)}), 1, 0, std::string("SS\0\0", 4)},
        // Longer results: accepted when only blanks do not fit.
        {tss({n_apos, ascii(' '), ascii(' ')}), 1, 0,
         tss({unicode_piece(0x2BC), ascii('N'), ascii(' ')})},
        {tss({n_apos, ascii('a'), ascii('b')}), 1, -1, tss({n_apos, ascii('a'), ascii('b')})},
        {tss({n_apos}), 1, -1, tss({n_apos})},
        // A NUL-terminated text that fills the area keeps its NUL in the last byte.
        {tss({n_apos, ascii(' ')}) + '\0', 1, 0, tss({unicode_piece(0x2BC), ascii('N')}) + '\0'},
        {tss({n_apos, ascii('a')}) + '\0', 1, -1, tss({n_apos, ascii('a')}) + '\0'},
        // Malformed text is refused and left alone.
        {"a\x9B\xBC", 1, -1, "a\x9B\xBC"},
    };
    for (const auto &c : cases) {
        std::string s = c.text;
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(s.data()),
                                          static_cast<int>(s.size()), c.upper),
                  c.result);
        EXPECT_EQ(s, c.after);
    }
    // Only the first n bytes change.
    std::string s = "abcdef";
    EXPECT_EQ(ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(s.data()), 3, 1), 0);
    EXPECT_EQ(s, "ABCdef");
    std::string empty;
    EXPECT_EQ(ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(empty.data()), 0, 1), 0);
    EXPECT_EQ(ICUTssStringConvertCase(nullptr, 3, 1), -1);
}

TEST(IcuCase, OverflowIsLogged) {
    KhuRoot khu;
    ChildResult r = run_in_child([] {
        setenv("KHU_USER", "tester", 1);
        log_set_progname("icutest", LOG_TO_STDERR, 0, 1);
        std::string s = tss({unicode_piece(0x149)});
        ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(s.data()), 4, 1);
        std::string bad = "a\x9B";
        ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(bad.data()), 2, 1);
        ICUIsSpace(T(bad.substr(1)));
        // The character is cut by the bound although its bytes follow in memory.
        std::string quoted = "say \"hi\"\t\\\x9B\x21\x30\x21";
        ICUTssStringConvertCase(reinterpret_cast<tssmbs *>(quoted.data()), 12, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.err.find("String overflow"), std::string::npos) << r.err;
    // The text is quoted with its bytes escaped: a cut character cannot take the closing quote.
    EXPECT_NE(r.err.find("Cannot convert \"a\\x9B\" to Utf16"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Cannot convert \"say \\\"hi\\\"\\x09\\\\\\x9B!\" to Utf16"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Cannot convert to Utf16"), std::string::npos) << r.err;
}

TEST(IcuClasses, LowerUpperSpace) {
    struct Case {
        std::string c;
        int lower, upper, space;
    } cases[] = {
        {"a", 1, 0, 0},
        {"A", 0, 1, 0},
        {" ", 0, 0, 1},
        {"1", 0, 0, 0},
        {"\xE9", 1, 0, 0},  // a Latin-1 single byte
        {tss({unicode_piece(0xC9)}), 0, 1, 0},
        {tss({unicode_piece(0x3000)}), 0, 0, 1},
        // Supplementary letters are tested as code points, not as their high surrogate.
        {tss({unicode_piece(0x1D400)}), 0, 1, 0},
        {tss({unicode_piece(0x1D41A)}), 1, 0, 0},
        {tss({unicode_piece(0x10400)}), 0, 1, 0},
        {"\x9B\xBC", -1, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.c));
        EXPECT_EQ(ICUIsLower(T(c.c)), c.lower);
        EXPECT_EQ(ICUIsUpper(T(c.c)), c.upper);
        EXPECT_EQ(ICUIsSpace(T(c.c)), c.space);
    }
}

TEST(IcuWidth, CharactersAndTexts) {
    const int previous = tss_codeset_select(tss_codeset_lookup("ISO88591"));
    EXPECT_EQ(ICUCharWidth(0x301), 0);   // combining acute accent
    EXPECT_EQ(ICUCharWidth(0x20DD), 0);  // enclosing circle
    EXPECT_EQ(ICUCharWidth(0x07), 0);    // control
    EXPECT_EQ(ICUCharWidth('a'), 1);
    EXPECT_EQ(ICUCharWidth(0xFF71), 1);  // halfwidth katakana
    EXPECT_EQ(ICUCharWidth(0x4E00), 2);
    EXPECT_EQ(ICUCharWidth(0xFF21), 2);   // fullwidth
    EXPECT_EQ(ICUCharWidth(0x1F600), 2);  // wide, outside the BMP
    EXPECT_EQ(ICUCharWidth(0xA1), 1);     // ambiguous, single-byte code set
    tss_codeset_select(tss_codeset_lookup("CP936"));
    EXPECT_EQ(ICUCharWidth(0xA1), 2);  // ambiguous, double-byte code set
    EXPECT_EQ(ICUCharWidth(0x3B1), 2);
    tss_codeset_select(previous);

    struct Case {
        std::string text;
        int n;
        int width;
    } cases[] = {
        {"ab", 2, 2},
        {"\x1B\x30"
         "ab",
         4, 2},  // an escape sequence counts 0
        {"abc", 2, 2},
        {std::string("ab\0c", 4), 4, 2},
        {"\x80\x8A\x8B\x9A", 4, 2},  // line drawing 1, private use 0
        {tss({unicode_piece(0x4E00), ascii('a'), unicode_piece(0x1F600)}), 12, 5},
        {tss({ascii('e'), unicode_piece(0x301)}), 5, 1},
        {"a\x9B\xBC", 3, 1},  // a cut character ends the text
        {"\x07x", 2, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ICUMbsWidth_n(T(c.text), c.n), c.width) << testing::PrintToString(c.text);
    EXPECT_EQ(ICUMbsWidth_n(nullptr, 3), 0);
}
