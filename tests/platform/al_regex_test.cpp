// Regular expressions and LIKE patterns: compiling, the error numbers and their messages,
// matching over TSS texts, agreement with the C library's basic regular expressions, and
// searches that would take too long.
#include <gtest/gtest.h>
#include <regex.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_errno.h"
#include "platform/al_expr.h"
#include "platform/al_log.h"
#include "platform/al_regex.h"
#include "platform/al_resource.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

namespace {

std::vector<std::string> g_messages;
void capture_message(const char *text) {
    g_messages.emplace_back(text);
}

// A match as byte offsets [start, end) into the text.
using Span = std::optional<std::pair<int, int>>;

class Regex : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        expr_err = 0;
        expr_set_message_hook(capture_message);
    }
    void TearDown() override { expr_set_message_hook(nullptr); }

    // Compiles a regular expression; false after an error.
    bool compile(const std::string &pattern) {
        program_.assign(4096, 0);
        char *out = reinterpret_cast<char *>(program_.data());
        return yy_expr_compile_low_level(pattern.c_str(), out, out + program_.size()) != nullptr;
    }
    bool compile_like(const std::string &pattern, char escape) {
        program_.assign(4096, 0);
        char *out = reinterpret_cast<char *>(program_.data());
        return yy_expr_compile_low_level_ansi_like_pattern(out, out + program_.size(),
                                                           pattern.c_str(), escape) != nullptr;
    }
    Span search(const std::string &text) {
        const int found = regex_search(program_.data(), text.c_str(), 0);
        EXPECT_GE(found, 0) << "the search was given up";
        if (found <= 0) return std::nullopt;
        return std::make_pair(static_cast<int>(regex_match_start - text.c_str()),
                              static_cast<int>(regex_match_end - text.c_str()));
    }
    // Compiles (must succeed) and searches.
    Span find(const std::string &pattern, const std::string &text) {
        EXPECT_TRUE(compile(pattern)) << pattern;
        return search(text);
    }
    // The error number of compiling a regular expression (0 when it compiles).
    int error_of(const std::string &pattern) {
        expr_err = 0;
        return compile(pattern) ? 0 : expr_err;
    }
    std::vector<unsigned char> program_;
};

Span at(int start, int end) {
    return std::make_pair(start, end);
}

// A four-byte TSS character whose inner bytes are also ASCII letters.
const std::string kWide = "\x9b\x41\x42\x43";
const std::string kWide2 = "\x9b\xbc\x81\x82";

TEST_F(Regex, MatchesOfTheEdgeCases) {
    struct Case {
        std::string pattern, text;
        Span want;
    } cases[] = {
        {"a*", "bbb", at(0, 0)},  // an empty match at the start
        {"^a", "bab", std::nullopt},
        {"a$", "baa", at(2, 3)},
        {"ab{2,3}", "abbbb", at(0, 4)},  // greedy, at most 3
        {"ab{2}", "abbbb", at(0, 3)},
        {"ab{2,}", "abbbbc", at(0, 5)},
        {"ab{2,}", "ab", std::nullopt},
        {"(a)(b)\\2", "abb", at(0, 3)},
        {"(a)(b)\\2", "aba", std::nullopt},
        {"(ab*)x\\1", "zabbxabb", at(1, 8)},
        {"[]a]", "]", at(0, 1)},
        {"[]a]", "xa", at(1, 2)},
        {"[]a]", "b", std::nullopt},
        {"[^]a]", "]ab", at(2, 3)},
        {"[^a]", kWide, at(0, 4)},  // a four-byte character is one character
        {"[^a]", "a", std::nullopt},
        {"[a-c]*", "abcd", at(0, 3)},
        {"[a-]", "-", at(0, 1)},
        {"[\\]]", "]", at(0, 1)},
        {"[\\n]", "a\nb", at(1, 2)},
        {"a\\nb", "a\nb", at(0, 3)},
        {"a.c", "abc", at(0, 3)},
        {"x\\.y", "xzy x.y", at(4, 7)},
        {"*a", "b*a", at(1, 3)},  // a leading star is an ordinary character
        {"(*a)", "*a", at(0, 2)},
        {"a+", "aa+", at(1, 3)},   // "+" is ordinary
        {"{1}", "{1}", at(0, 3)},  // "{" at the start or after a group is ordinary
        {"(a){1}", "a{1}", at(0, 4)},
        {"a$b", "a$b", at(0, 3)},  // "$" inside the pattern is ordinary
        {"a^", "a^", at(0, 2)},
        {"ab\ncd", "xab", at(1, 3)},  // a newline ends the pattern
        {"b$\nx", "ab", at(1, 2)},
        {"^$", "", at(0, 0)},
        {"^", "abc", at(0, 0)},
        {"$", "abc", at(3, 3)},
        {"a\\", "a\\", at(0, 2)},  // a backslash at the end stands for itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.text);
        expr_err = 0;
        EXPECT_EQ(find(c.pattern, c.text), c.want);
        EXPECT_EQ(expr_err, 0);
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Regex, FourByteCharactersAreSingleCharacters) {
    struct Case {
        std::string pattern, text;
        Span want;
    } cases[] = {
        {"^a.b$", "a" + kWide + "b", at(0, 6)},
        {"^a..b$", "a" + kWide + "b", std::nullopt},
        {"A", kWide, std::nullopt},  // the inner bytes of a character are not characters
        {"B", kWide + "B", at(4, 5)},
        {"C*$", kWide, at(4, 4)},
        {kWide, "x" + kWide, at(1, 5)},
        {kWide + "*x", kWide + kWide + "x", at(0, 9)},
        {kWide + "{2}", "a" + kWide + kWide + kWide, at(1, 9)},
        {"[" + kWide + "x]", "y" + kWide, at(1, 5)},  // the list form
        {"[" + kWide + "x]*", "x" + kWide + "xB", at(0, 6)},
        {"[^" + kWide + "x]", kWide + "x" + kWide2, at(5, 9)},
        {"[a-" + kWide2 + "]", kWide, at(0, 4)},  // 0x9B4142.. lies below 0x9BBC8182
        {"[a-" + kWide + "]", kWide2, std::nullopt},
        {"[" + kWide + "-" + kWide2 + "]", "z" + kWide, at(1, 5)},
        {"(" + kWide + ")x\\1", kWide + "x" + kWide, at(0, 9)},
        {"\\" + kWide, kWide, at(0, 4)},
        {".", "\x9b", at(0, 1)},  // a lead byte cut short by the end is a character of its own
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.text);
        EXPECT_EQ(find(c.pattern, c.text), c.want);
    }
    // A cut four-byte character ends the pattern.
    EXPECT_EQ(find("ab\x9b\x41", "xab"), at(1, 3));
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Regex, ErrorNumbersAndMessages) {
    struct Case {
        std::string pattern;
        int error;
    } cases[] = {
        {"ab{3,2}", 46},  {"a{256}", 11},
        {"a{1,999}", 11}, {"a{1,2,3}", 44},
        {"a{1,,3}", 44},  {"a{x}", 16},
        {"a{1", 16},      {"a{", 16},
        {"a{}", 16},      {"a{,2}", 16},
        {"\\1", 25},      {"(a\\1)", 25},  // the group is not closed yet
        {"(a)\\2", 25},   {"((((((((((a))))))))))", 43},
        {"a)", 42},       {"(a", 42},
        {"", 41},         {"\nabc", 41},
        {"[abc", 49},     {"[a\nb]", 49},
        {"[a\\", 49},     {"[]", 49},
        {"a\\\nb", 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(error_of(c.pattern), c.error);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], "Regular expression error nr " + std::to_string(c.error) + " (" +
                                     regex_error_text(c.error) + ") in '" + c.pattern + "'\n");
        g_messages.clear();
    }
    // Nine groups are allowed; the tenth "(" is refused.
    EXPECT_EQ(error_of("(((((((((a)))))))))\\9"), 0);
    EXPECT_EQ(error_of("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)"), 43);
    EXPECT_EQ(error_of("a{255}b{0,255}"), 0);
    // A program that does not fit its buffer.
    char small[6];
    expr_err = 0;
    g_messages.clear();
    EXPECT_EQ(yy_expr_compile_low_level("abcdef", small, small + sizeof small), nullptr);
    EXPECT_EQ(expr_err, 50);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Regular expression error nr 50 (Buffer overflow) in 'abcdef'\n");
    // Exactly enough room: "a", "b" and the end take five bytes.
    EXPECT_EQ(yy_expr_compile_low_level("ab", small, small + 5), small + 5);
    EXPECT_EQ(yy_expr_compile_low_level("ab", small, small + 4), nullptr);
    EXPECT_EQ(yy_expr_compile_low_level("[a]", small, small), nullptr);
}

TEST_F(Regex, ErrorTexts) {
    const std::pair<int, const char *> table[] = {
        {11, "Overflow in {n,m}"},
        {16, "Non-digit in {n,m}"},
        {25, "\\<nr> not found"},
        {36, "Newline error"},
        {41, "NUL (\\0) character"},
        {42, "non-matching ')'"},
        {43, "number of '(' larger than 9"},
        {44, "{n,m} too much comma's"},
        {46, "{n,m} range error n > m"},
        {49, "\\0 or \\n in bracket RE"},
        {50, "Buffer overflow"},
        {60, "Range error in bracket (start>end)"},
        {61, "Invalid escape sequence"},
    };
    for (const auto &[number, text] : table) EXPECT_STREQ(regex_error_text(number), text);
    for (int number : {0, 1, 12, 45, 62, -1}) EXPECT_EQ(regex_error_text(number), nullptr);
}

TEST_F(Regex, ProgramLayout) {
    // The program is the documented byte string.
    ASSERT_TRUE(compile("^(a)b*.{2,}[x]\\1$"));
    std::vector<unsigned char> want = {64, 2, 0, 4, 'a', 24, 0, 5, 'b', 11, 2, 255, 12};
    std::vector<unsigned char> set(32, 0);
    set['x' / 8] = 1 << ('x' % 8);
    want.insert(want.end(), set.begin(), set.end());
    want.insert(want.end(), {36, 0, 20, 22});
    EXPECT_EQ(std::vector<unsigned char>(program_.begin(), program_.begin() + 49), want);
    // A negated set also holds every four-byte character (bit 0).
    ASSERT_TRUE(compile("[^a]"));
    EXPECT_EQ(program_[0], REGEX_OP_SET);
    EXPECT_EQ(program_[1] & 1, 1);
    EXPECT_EQ(program_[1 + 'a' / 8] & (1 << ('a' % 8)), 0);
    // The list form: two ranges in ten bytes, then the end.
    ASSERT_TRUE(compile("[a" + kWide + "]"));
    std::vector<unsigned char> list = {REGEX_OP_LIST, 0, 0, 0, 2, 0, 0, 0, 10, 'a', 'a'};
    list.insert(list.end(), kWide.begin(), kWide.end());
    list.insert(list.end(), kWide.begin(), kWide.end());
    list.push_back(REGEX_OP_END);
    EXPECT_EQ(std::vector<unsigned char>(program_.begin(), program_.begin() + 20), list);
}

TEST_F(Regex, LikePatterns) {
    struct Case {
        std::string pattern;
        char escape;
        std::string text;
        bool match;
    } cases[] = {
        {"a%c", 0, "ac", true},
        {"a%c", 0, "abbc", true},
        {"a%c", 0, "acb", false},
        {"a%c", 0, "xabc", false},  // anchored at both ends
        {"a!%c", '!', "a%c", true},
        {"a!%c", '!', "abc", false},
        {"a!%c", '!', "a%%c", false},
        {"a!_c", '!', "a_c", true},
        {"a!_c", '!', "abc", false},
        {"a!!c", '!', "a!c", true},
        {"_", 0, kWide, true},  // one character
        {"__", 0, kWide, false},
        {"%", 0, "", true},
        {"%%%%%%%%%%%%%%%%%%%%x", 0, std::string(3000, 'a'), false},
        {"", 0, "", true},
        {"", 0, "a", false},
        {"%" + kWide + "%", 0, "ab" + kWide + "c", true},
        {"%A%", 0, kWide, false},
        {"a.c*", 0, "a.c*", true},  // regular-expression characters are ordinary
        {"a.c*", 0, "abcc", false},
        {"a\\%", 0, "a\\bc", true},  // the backslash is no escape unless chosen
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.text);
        ASSERT_TRUE(compile_like(c.pattern, c.escape));
        EXPECT_EQ(search(c.text).has_value(), c.match);
        if (c.match) {
            EXPECT_EQ(*search(c.text), at(0, static_cast<int>(c.text.size())));
        }
    }
    // The escape character before anything else is error 61, without a message.
    for (const char *bad : {"a!b", "a!",
                            "!"
                            "\x9b\x41\x42\x43"}) {
        SCOPED_TRACE(bad);
        expr_err = 0;
        EXPECT_FALSE(compile_like(bad, '!'));
        EXPECT_EQ(expr_err, 61);
    }
    EXPECT_TRUE(g_messages.empty());
    // A program that does not fit is error 50 with its message.
    char small[4];
    expr_err = 0;
    EXPECT_EQ(yy_expr_compile_low_level_ansi_like_pattern(small, small + sizeof small, "ab%", 0),
              nullptr);
    EXPECT_EQ(expr_err, 50);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Regular expression error nr 50 (Buffer overflow) in 'ab%'\n");
}

TEST_F(Regex, MatchFromAGivenOperation) {
    ASSERT_TRUE(compile("xb*c"));
    const char text[] = "bbcd";
    // From the operation after "x": b*c at the start of the text.
    EXPECT_EQ(regex_match(text, program_.data() + 2), 1);
    EXPECT_EQ(regex_match_end, text + 3);
    EXPECT_EQ(regex_match("d", program_.data() + 2), 0);
    EXPECT_EQ(regex_match(nullptr, program_.data()), 0);
    EXPECT_EQ(regex_search(nullptr, "a", 0), 0);
    ASSERT_TRUE(compile("^$"));
    EXPECT_EQ(regex_search(program_.data(), nullptr, 0), 1);  // null is the empty text
}

// Our pattern in the C library's basic syntax: groups and intervals are escaped there.
std::string to_basic(const std::string &pattern) {
    std::string out;
    bool in_bracket = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (in_bracket) {
            out += c;
            if (c == ']' &&
                !(pattern[i - 1] == '[' || (pattern[i - 1] == '^' && pattern[i - 2] == '[')))
                in_bracket = false;
            continue;
        }
        if (c == '[') in_bracket = true;
        if (c == '\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
            continue;
        }
        if (c == '(' || c == ')' || c == '{' || c == '}') out += '\\';
        out += c;
    }
    return out;
}

TEST_F(Regex, AgreesWithTheCLibraryOnCommonConstructs) {
    const char *patterns[] = {
        "abc",         "a.c",
        "a*",          "ba*c",
        ".*",          "^ab",
        "b$",          "^a*$",
        "x*y",         "a+",
        "[abc]",       "[a-c]*d",
        "[^0-9]",      "[^0-9]*",
        "[]x]",        "[^]x]",
        "[a-]",        "[-a]x",
        "a{2}",        "a{2,}",
        "a{1,3}b",     "a{0,1}b",
        "a{0}b",       "(ab)c\\1",
        "(a*)b\\1",    "(a)(b*)\\2\\1",
        "*a",          "a$b",
        "a^b",         "\\.",
        "a\\*",        ".*b.*c",
        "[ab]*b[bc]*", "a.*a",
        "^.*$",        "(x*)y\\1",
        "b*$",         "[a-z]{2,3}[0-9]",
        "a*ab",
    };
    const char *texts[] = {
        "",        "a",   "abc",   "aaa",   "baac", "xxy", "a+b", "ab1",    "zx]",  "abcabc",
        "ababcab", "aab", "aabaa", "abbba", "*a",   "a$b", "a^b", "a.b",    "a*b",  "aaab",
        "abbcbc",  "xyx", "xxyxx", "q12",   "abz9", "{}",  "-x",  "aaaaab", "dcba",
    };
    for (const char *p : patterns) {
        const std::string basic = to_basic(p);
        regex_t re;
        ASSERT_EQ(regcomp(&re, basic.c_str(), 0), 0) << basic;
        ASSERT_TRUE(compile(p)) << p;
        for (const char *t : texts) {
            SCOPED_TRACE(std::string(p) + " / " + t);
            regmatch_t m[1];
            Span want;
            if (regexec(&re, t, 1, m, 0) == 0)
                want = at(static_cast<int>(m[0].rm_so), static_cast<int>(m[0].rm_eo));
            EXPECT_EQ(search(t), want);
        }
        regfree(&re);
    }
}

TEST_F(Regex, LongSearchesGiveTheCLibrarysAnswer) {
    // Every start position before the match repeats far: the work must not grow with the square
    // of the text, nor may any budget cut the search short.
    const std::string as(5000, 'a'), digits(5000, '7'), letters(3000, 'q');
    struct Case {
        const char *pattern;
        std::string text;
    } cases[] = {
        {"a*b", as + "c" + "ab"},          {"[0-9]*x", digits + "-" + "7x"},
        {"a*b", as + as + as + "b"},       {".*.*.*x", as + as},
        {".*.*.*x", as + as + "x"},        {"q*q*q*r", letters + "s" + letters},
        {"q{2,}r", letters + "s" + "qqr"}, {"[a-z]*[0-9]{1,3}$", letters + "12" + letters + "123"},
        {"^.*a.*b.*c", as + "b" + as},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string basic = to_basic(c.pattern);
        regex_t re;
        ASSERT_EQ(regcomp(&re, basic.c_str(), 0), 0) << basic;
        regmatch_t m[1];
        Span want;
        if (regexec(&re, c.text.c_str(), 1, m, 0) == 0)
            want = at(static_cast<int>(m[0].rm_so), static_cast<int>(m[0].rm_eo));
        regfree(&re);
        EXPECT_EQ(find(c.pattern, c.text), want);
    }
}

TEST_F(Regex, RandomPatternsAgreeWithTheCLibrary) {
    // Sequences of repeated and single items over a small alphabet: every way the remembered
    // failures and the skipped start positions could go wrong shows as a different span.
    const char *items[] = {"a",  "b",     ".",     "[ab]",   "[^a]",  "a*",    "b*",   ".*",
                           "c*", "[ab]*", "[^b]*", "a{1,2}", "b{2,}", "a{0,}", "(a*)", "(b)"};
    std::mt19937 rng(57);
    for (int round = 0; round < 3000; ++round) {
        std::string pattern = rng() % 4 == 0 ? "^" : "";
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) pattern += items[rng() % (sizeof items / sizeof *items)];
        if (rng() % 4 == 0) pattern += "$";
        std::string text(rng() % 14, 'a');
        for (char &c : text) c = "abc"[rng() % 3];
        const std::string basic = to_basic(pattern);
        regex_t re;
        ASSERT_EQ(regcomp(&re, basic.c_str(), 0), 0) << basic;
        regmatch_t m[1];
        Span want;
        if (regexec(&re, text.c_str(), 1, m, 0) == 0)
            want = at(static_cast<int>(m[0].rm_so), static_cast<int>(m[0].rm_eo));
        regfree(&re);
        ASSERT_EQ(find(pattern, text), want) << pattern << " / " << text;
    }
}

TEST_F(Regex, ABackReferenceSearchTooLongIsGivenUpAndSaysSo) {
    const std::string text(3000, 'a');
    ChildResult r = run_in_child([&] {
        log_set_progname("regex_test", LOG_TO_STDERR, 0, 1);
        std::vector<unsigned char> program(256);
        char *out = reinterpret_cast<char *>(program.data());
        if (yy_expr_compile_low_level("(.*)(.*)(.*)\\1\\2\\3x", out, out + program.size()) ==
            nullptr)
            std::_Exit(10);
        // Not "no match": the caller can tell that the answer is missing.
        if (regex_search(program.data(), text.c_str(), 0) != -1) std::_Exit(11);
        if (regex_search(program.data(), text.c_str(), 0) != -1) std::_Exit(12);
        // A short text is searched to the end.
        if (regex_search(program.data(), "aaaaaa", 0) != 0) std::_Exit(13);
        if (regex_search(program.data(), "abab y", 0) != 0) std::_Exit(14);
        if (regex_search(program.data(), "ababx", 0) != 1) std::_Exit(15);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string message = "Regular expression search given up after";
    const size_t first = r.err.find(message);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(message, first + 1), std::string::npos) << "logged once: " << r.err;
}

TEST_F(Regex, RepetitionsThatConsumeNothingStop) {
    // The empty group repeated: each repetition consumes nothing.
    EXPECT_EQ(find("()\\1*b", "aab"), at(2, 3));
    EXPECT_EQ(find("()\\1{3,}b", "aab"), at(2, 3));
    EXPECT_EQ(find("(a*)\\1*c", "bc"), at(1, 2));
}

TEST_F(Regex, LongTextsAndManyItemsNeedNoFixedStack) {
    // Several repeated items each hold a position per character: more than the text's length.
    std::string text(20000, 'a');
    text += "b";
    EXPECT_EQ(find("a*a*a*b", text), at(0, 20001));
    EXPECT_EQ(find(".*.*b$", text), at(0, 20001));
    EXPECT_EQ(find("[a-z]*b", text + "b"), at(0, 20002));
    // Very many nested repetitions end without running out of stack.
    std::string many;
    for (int i = 0; i < 6000; ++i) many += "a*";
    std::vector<unsigned char> program(many.size() * 2 + 16);
    char *out = reinterpret_cast<char *>(program.data());
    ASSERT_NE(yy_expr_compile_low_level((many + "c").c_str(), out, out + program.size()), nullptr);
    // Their nesting is limited: past the limit the search is given up, which is not "no match".
    ChildResult r = run_in_child([&] {
        if (regex_search(program.data(), "aab", 0) != -1) std::_Exit(1);
        std::vector<unsigned char> fewer(program.size());
        char *f = reinterpret_cast<char *>(fewer.data());
        std::string some;
        for (int i = 0; i < 1000; ++i) some += "a*";
        if (yy_expr_compile_low_level((some + "c").c_str(), f, f + fewer.size()) == nullptr)
            std::_Exit(2);
        if (regex_search(fewer.data(), "aab", 0) != 0) std::_Exit(3);
        if (regex_search(fewer.data(), "aabc", 0) != 1) std::_Exit(4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Sets the resource pacc as a resource file would.
void set_pacc(const char *value) {
    al_register_resource_table(al_general_resources());
    if (al_set_resource("pacc", value, 0) != 0) std::_Exit(90);
}

TEST(RegexRanges, AReversedRangeIsAnErrorWithRelease76Tools) {
    ChildResult r = run_in_child([] {
        set_pacc("Install");
        expr_set_message_hook([](const char *text) { std::fputs(text, stdout); });
        char out[256];
        expr_err = 0;
        if (yy_expr_compile_low_level("[z-a]", out, out + sizeof out) != nullptr) std::_Exit(1);
        if (expr_err != 60) std::_Exit(2);
        if (yy_expr_compile_low_level("[a-z]", out, out + sizeof out) == nullptr) std::_Exit(3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Regular expression error nr 60 (Range error in bracket (start>end)) in '[z-a]'\n");
}

TEST(RegexRanges, OlderToolsTakeTheEndsAsMembers) {
    KhuRoot khu;
    khu.write(std::string("lib/fd") + release_string() + ".tools",
              "# development tools\nodtrel:${KHU}/none:${KHU}/dt/7.3\n");
    khu.write("dt/7.3/odtrel/orelease", "");
    ChildResult r = run_in_child([] {
        set_pacc("tools");
        expr_set_message_hook([](const char *text) { std::fputs(text, stdout); });
        char out[256];
        expr_err = 0;
        if (yy_expr_compile_low_level("[z-a]", out, out + sizeof out) == nullptr) std::_Exit(1);
        if (expr_err != 0) std::_Exit(2);
        const regex_program *p = reinterpret_cast<const regex_program *>(out);
        if (!regex_search(p, "a", 0) || !regex_search(p, "z", 0) || regex_search(p, "m", 0))
            std::_Exit(3);
        // The list form warns and goes on; the warning leaves expr_err alone.
        const std::string wide = "[\x9b\xbc\x81\x82-a]";
        if (yy_expr_compile_low_level(wide.c_str(), out, out + sizeof out) == nullptr)
            std::_Exit(4);
        if (expr_err != 0) std::_Exit(5);
        if (!regex_search(p, "a", 0) || !regex_search(p, "\x9b\xbc\x81\x82", 0) ||
            regex_search(p, "m", 0))
            std::_Exit(6);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Regular expression warning nr 60 (Range error in bracket (start>end)) in '[" +
                         std::string("\x9b\xbc\x81\x82") + "-a]'\n");
}

}  // namespace
