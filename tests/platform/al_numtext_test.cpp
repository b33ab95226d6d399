// Number text: reading, rounding, comparing and printing doubles; escapes; key codes; positions.
#include <gtest/gtest.h>

#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "platform/al_numtext.h"

// Both '.' and ',' serve as the decimal mark, at most one per text, and blanks are allowed around
// the number but not inside it. A text that is not wholly a number gives 0.0, so a caller cannot
// tell it from a real zero. Hexadecimal is refused, unlike in strtod.
TEST(StrToDouble, Texts) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *text;
        double value;
    } cases[] = {
        {" -1,5e2 ", -150.0},
        {"1.5x", 0.0},
        {".5", 0.5},
        {",25", 0.25},
        {"5.", 5.0},
        {"+7", 7.0},
        {"\t42\t", 42.0},
        {"2.5E-3", 0.0025},
        {"1e+2", 100.0},
        {"0.3", 0.3},
        {"0.000001", 1e-6},
        {"123456789012345678", 123456789012345678.0},
        {"3.14159265358979323846", 3.141592653589793},
        {"1e400", inf},
        {"", 0.0},
        {"  ", 0.0},
        {"-", 0.0},
        {".", 0.0},
        {"1e", 0.0},
        {"1e+", 0.0},
        {"1,2,3", 0.0},
        {"- 1", 0.0},
        {"1 2", 0.0},
        {"0x10", 0.0},
    };
    // EXPECT_EQ compares without tolerance, so the reader must hit the very double the compiler
    // chose for the literal, and infinity for 1e400.
    for (const Case &c : cases) EXPECT_EQ(str_to_double(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(str_to_double(nullptr), 0.0);
}

// Texts of up to 15 significant digits read exactly as the run-time library reads them.
TEST(StrToDouble, AgreesWithStrtodOnPrintedValues) {
    // The sequence grows by about 1.37 per step and is scaled down by 1e15 once it passes 1e12, so
    // the 2000 steps cover many magnitudes. Each step tries both signs and a smaller value, and
    // "%.15g" also yields exponent forms.
    double v = 1.0;
    for (int i = 0; i < 2000; ++i) {
        v = v * 1.37 + 0.001 * i;
        if (v > 1e12) v /= 1e15;
        for (double x : {v, -v, v / 1e5}) {
            char text[64];
            std::snprintf(text, sizeof text, "%.15g", x);
            // ASSERT ends the test at the first mismatch instead of reporting thousands of them.
            ASSERT_EQ(str_to_double(text), std::strtod(text, nullptr)) << text;
        }
    }
}

TEST(RoundDouble, ModesAndThresholds) {
    struct Case {
        double x;
        int decimals, mode;
        double want;
    } cases[] = {
        {2.675, 2, ROUND_HALF, 2.68},  // the half threshold absorbs 2.67499999...
        {-2.675, 2, ROUND_HALF, -2.68},
        {1.005, 2, ROUND_HALF, 1.01},
        {2.5, 0, ROUND_HALF, 3.0},
        {2.4, 0, ROUND_HALF, 2.0},
        {-2.5, 0, ROUND_HALF, -3.0},
        {2.67, 2, ROUND_TRUNCATE, 2.67},  // not 2.66: the truncation threshold absorbs 266.999...
        {2.19, 1, ROUND_TRUNCATE, 2.1},
        {-2.19, 1, ROUND_TRUNCATE, -2.1},
        {2.001, 2, ROUND_AWAY, 2.01},
        {-2.001, 2, ROUND_AWAY, -2.01},
        {2.00000000000001, 2, ROUND_AWAY, 2.0},  // noise below the away threshold
        {0.123456789012, 11, ROUND_HALF, 0.12345678901},
        {123456789012.25, 2, ROUND_HALF, 123456789012.25},
    };
    for (const Case &c : cases) {
        // The start value -99 is none of the wanted results, so a call that reports success
        // without writing is noticed.
        double out = -99;
        EXPECT_EQ(round_double_to(&out, c.x, c.decimals, c.mode), 0) << c.x;
        EXPECT_EQ(out, c.want) << c.x << " to " << c.decimals << " mode " << c.mode;
        EXPECT_EQ(round_double(c.x, c.decimals, c.mode), c.want);
    }
    EXPECT_EQ(round_double_default(2.675, 2), 2.68);
}

TEST(RoundDouble, RefusedRounding) {
    // No refused call may touch out, so -99 has to survive down to the last line of this test.
    double out = -99;
    // Twelve integer digits leave 3 spare digits: 4 decimals cannot be trusted.
    EXPECT_EQ(round_double_to(&out, 123456789012.5, 4, ROUND_HALF), -1);
    EXPECT_EQ(out, -99);
    // round_double has no way to report a refusal: it hands back x unrounded. Callers that must
    // know use round_double_to.
    EXPECT_EQ(round_double(123456789012.5, 4, ROUND_HALF), 123456789012.5);
    EXPECT_EQ(round_double_to(nullptr, 1.0, 2, ROUND_HALF), -1);
    EXPECT_EQ(round_double_to(&out, 1.0, -1, ROUND_HALF), -1);
    EXPECT_EQ(round_double_to(&out, 1.0, 2, 3), -1);
    EXPECT_EQ(round_double_to(&out, NAN, 2, ROUND_HALF), -1);
    // A decimals count so large that the digit arithmetic would wrap is refused, not used.
    EXPECT_EQ(round_double_to(&out, 1.0e300, INT_MAX, ROUND_HALF), -1);
    // 1.0e300 has 301 integer digits; adding INT_MAX decimals to them would leave the range of
    // int, so the limit has to be checked without forming that sum.
    EXPECT_EQ(round_double(1.0e300, INT_MAX, ROUND_AWAY), 1.0e300);
    float fout;
    EXPECT_EQ(round_float_to(&fout, 1.0e30f, INT_MAX, ROUND_HALF), -1);
    EXPECT_EQ(out, -99);
}

// Integer digits and decimals together may come to six: 1234.56f with 2 decimals needs 4 + 2 and
// is rounded, 12345.6f needs 5 + 2 and is refused. The expected values carry the f suffix because
// 2.68f and the double 2.68 are different numbers.
TEST(RoundFloat, SixSignificantDigits) {
    EXPECT_EQ(round_float(2.675f, 2, ROUND_HALF), 2.68f);
    EXPECT_EQ(round_float(2.67f, 2, ROUND_TRUNCATE), 2.67f);
    EXPECT_EQ(round_float(1234.56f, 2, ROUND_HALF), 1234.56f);
    float out = -99;
    EXPECT_EQ(round_float_to(&out, 12345.6f, 2, ROUND_HALF), -1);  // 7 digits asked for
    EXPECT_EQ(out, -99);
    EXPECT_EQ(round_float(12345.6f, 2, ROUND_HALF), 12345.6f);
}

TEST(CompareDouble, ToleranceAndAuto) {
    // The values differ by 5e-7: within a tolerance of 1e-6 they count as equal, with 1e-7 the
    // smaller first value gives -1.
    EXPECT_EQ(compare_double(1.0, 1.0000005, 1e-6), 0);
    EXPECT_EQ(compare_double(1.0, 1.0000005, 1e-7), -1);
    EXPECT_EQ(compare_double(2.0, 1.0, 0.5), 1);

    // compare_double_auto takes its tolerance from the spare digits of the values, so the allowed
    // difference grows with their size: 0.001 is a difference at 1.0, while 0.0001 is none at
    // 1e12.
    struct Case {
        double a, b;
        int want;
    } cases[] = {
        {0.1 + 0.2, 0.3, 0},     {1.0, 1.0 + 1e-15, 0},    {1.0, 1.001, -1},
        {5.0, 3.0, 1},           {1e12, 1e12 + 0.0001, 0},  // 2 spare digits: tolerance 0.001
        {1e12, 1e12 + 0.01, -1}, {0.5, 2000.0, -1},  // spare digits differ, values by more than 1
        {1e20, 1e20 + 1e5, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compare_double_auto(c.a, c.b), c.want) << c.a << " " << c.b;
    // The count is 15 less the digits before the decimal point, where a lone 0 counts as one: 0.5
    // gives 14 and the twelve digits of 123456789012 leave 3.
    EXPECT_EQ(available_digits(0.5), 14);
    EXPECT_EQ(available_digits(0.0), 14);
    EXPECT_EQ(available_digits(123456789012.5), 3);
}

TEST(IntPower, Values) {
    EXPECT_EQ(int_power(2, 10), 1024);
    EXPECT_EQ(int_power(3, 0), 1);
    EXPECT_EQ(int_power(-2, 3), -8);
    EXPECT_EQ(int_power(10, 9), 1000000000);
    // A negative exponent gives -1, which is also a proper result for a base of -1, so callers
    // must check the exponent themselves.
    EXPECT_EQ(int_power(2, -1), -1);
}

// Trailing zeros and a bare decimal point are dropped, and a value that rounds to zero loses its
// sign: -1e-12 prints as "0". Ties go away from zero, so 0.5 with 0 decimals gives "1" where
// printf gives "0". Asking for 16 decimals does not bring out noise: 0.1 stays "0.1" and 1/3 stops
// after 14 digits.
TEST(FormatDouble, CompactText) {
    struct Case {
        double x;
        int decimals;
        const char *text;
    } cases[] = {
        {1.5, 6, "1.5"},
        {-0.000001, 6, "-0.000001"},
        {0.0000001, 6, "0"},
        {0.0, 6, "0"},
        {-0.0, 6, "0"},
        {-1e-12, 6, "0"},
        {2.0, 6, "2"},
        {0.25, 6, "0.25"},
        {-3.75, 1, "-3.8"},
        {0.5, 0, "1"},
        {1234567.891, 2, "1234567.89"},
        {0.1, 16, "0.1"},
        {1.0 / 3, 16, "0.33333333333333"},
        {1e-7, 16, "0"},
        {123456789012.345, 6, "123456789012.345"},
        {1e20, 6, "100000000000000000000"},
        {-1.7976931348623157e308, 6, nullptr},  // 309 digits still fit
    };
    for (const Case &c : cases) {
        char out[FORMAT_DOUBLE_MAX];
        int n = format_double(c.x, c.decimals, out);
        EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
        // The largest double is checked by length alone: 309 digits and the minus sign make 310
        // characters, so FORMAT_DOUBLE_MAX must be at least 311.
        if (c.text != nullptr)
            EXPECT_STREQ(out, c.text) << c.x << " with " << c.decimals;
        else
            EXPECT_EQ(n, 310);
    }
    // "123.5" needs 6 bytes with its closing zero. With 5 nothing is written but an empty text,
    // since a number cut short would read as another value.
    char small[5] = "xxxx";
    errno = 0;
    EXPECT_EQ(format_double_n(123.5, 6, small, sizeof small), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    char fits[6];
    EXPECT_EQ(format_double_n(123.5, 6, fits, sizeof fits), 5);
    EXPECT_STREQ(fits, "123.5");
}

TEST(FormatDouble, FixedExponentAndGeneralForms) {
    char out[FORMAT_DOUBLE_MAX];
    int sign = -1;
    // The text holds the magnitude and the minus goes to sign, so a caller that ignores sign loses
    // it. The result is the length of the text.
    EXPECT_EQ(format_double_fixed(2, out, -3.14159, &sign), 4);
    EXPECT_STREQ(out, "3.14");
    EXPECT_EQ(sign, 1);
    // A negative digit count selects a default: 7 decimals here, but 6 in format_double_exp below.
    // The sign left at 1 by the previous call must be cleared.
    format_double_fixed(-1, out, 1.0, &sign);
    EXPECT_STREQ(out, "1.0000000");
    EXPECT_EQ(sign, 0);
    errno = 0;
    EXPECT_EQ(format_double_fixed(1000, out, 1.0, nullptr), 0);  // would need 1002 bytes
    EXPECT_EQ(errno, ENAMETOOLONG);

    // The exponent has at least two digits and grows to three for 1e100. The given letter stands
    // in the text as it is, and 0 digits leave out the decimal point.
    struct ExpCase {
        int digits;
        double x;
        char letter;
        const char *text;
        int sign;
    } exps[] = {
        {3, 12345.678, 'E', "1.235E+04", 0},
        {-1, 1e100, 'e', "1.000000e+100", 0},
        {2, -0.000123, 'D', "1.23D-04", 1},
        {0, 5.0, 'e', "5e+00", 0},
    };
    for (const ExpCase &c : exps) {
        int n = format_double_exp(c.digits, out, c.x, c.letter, &sign);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(sign, c.sign);
    }

    // The switch to the exponent form is one power later than that of printf's %g: with 6 digits
    // 1e6 is still written out and 1e7 is not. At the low end 0.0001 stays plain and 0.00001 does
    // not. A digit count of 0 works like 1, so 1.5 gives "2".
    struct GenCase {
        double x;
        int digits;
        char letter;
        const char *text;
    } gens[] = {
        {100000.0, -1, 'e', "100000"},
        {1e6, 6, 'e', "1000000"},
        {1e7, 6, 'e', "1e+07"},
        {0.0001, 6, 'e', "0.0001"},
        {0.00001, 6, 'e', "1e-05"},
        {3.14159265, 4, 'e', "3.142"},
        {0.0, 6, 'e', "0"},
        {-2.5e-5, 6, 'E', "2.5E-05"},
        {1.5, 0, 'e', "2"},
    };
    for (const GenCase &c : gens) {
        int n = format_double_general(out, c.x, c.digits, c.letter, &sign);
        EXPECT_STREQ(out, c.text) << c.x;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

TEST(Unescape, Escapes) {
    struct Case {
        std::string text;
        int keep;
        std::string want;
    } cases[] = {
        {"a\\nb", 0, "a\nb"},
        {"\\b\\E\\f\\N\\r\\t\\v\\s", 0, "\b\x1b\f\n\r\t\v "},
        {"\\\\", 0, "\\"},
        {"\\\\", 1, "\\\\"},
        {"\\^x", 0, "^x"},
        {"^A^[", 0, "\x01\x1b"},
        {"\\65\\0101\\0x41\\0x4a", 0, "AAAJ"},
        {"\\0x0", 1, "\\0"},
        {"\\0", 1, "\\0"},
        {"a\\0x0\\sb", 0, std::string("a\0 b", 4)},  // an escaped 0 is written and counted
        {"\\q\\\"", 0, "q\""},
        {"abc\\", 0, "abc"},
        {"abc^", 0, "abc"},
        {"x\x9b\x21\x22\x23y", 0, "x\x9b\x21\x22\x23y"},
        {"x\x9b\x21", 0, "x"},  // an incomplete 4-byte character ends the text
    };
    for (const Case &c : cases) {
        char out[64];
        int n = unescape_string(c.text.c_str(), out, c.keep);
        // The length comes from n and not from strlen, because an unescaped zero may stand inside
        // the text.
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.want) << c.text;
    }
    char small[4] = "xxx";
    errno = 0;
    EXPECT_EQ(unescape_string_n("abcdef", small, sizeof small, 0), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    // The size is measured on the output: four input characters become three, which fill the 4
    // bytes together with the closing zero.
    EXPECT_EQ(unescape_string_n("a\\tb", small, sizeof small, 0), 3);
    EXPECT_STREQ(small, "a\tb");
}

TEST(Escape, ModesAndBase) {
    // The last two digits of mode choose the number base: 0 hexadecimal, 8 octal, 10 decimal. The
    // hundreds choose what is left alone: 100 keeps blanks, 200 keeps complete 4-byte characters,
    // 300 keeps \xe9 but still escapes \x85 and blanks, 400 keeps blanks as well. So 410 leaves
    // \xe9 and the blank and writes \x85 as \133.
    struct Case {
        const char *text;
        int mode;
        const char *want;
    } cases[] = {
        {"a b", 0, "a\\sb"},
        {"a b", 100, "a b"},
        {"\t\n\x1b\b\v\f\r", 0, "\\t\\n\\e\\b\\v\\f\\r"},
        {"\\^", 0, "\\\\\\^"},
        {"\x01\x1f", 0, "^A^_"},
        {"\xe9", 0, "\\0xe9"},
        {"\xe9", 10, "\\233"},
        {"\xe9", 8, "\\0351"},
        {"\xe9", 110, "\\233"},
        {"\xe9\x85 ", 300, "\xe9\\0x85\\s"},
        {"\xe9\x85 ", 410, "\xe9\\133 "},
        {"\x7f", 300, "\\0x7f"},
        {"\x9b\x21\x22\x23", 200, "\x9b\x21\x22\x23"},
        {"\x9b\x21\x22\x23", 0, "\\0x9b!\"#"},
        {"\x9b\x21", 200, "\\0x9b!"},
    };
    for (const Case &c : cases) {
        // The buffer is static to keep ESCAPE_STRING_MAX + 1 bytes off the stack; each call writes
        // it afresh.
        static char out[ESCAPE_STRING_MAX + 1];
        int n = escape_string(out, c.text, c.mode);
        EXPECT_STREQ(out, c.want) << c.text << " mode " << c.mode;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

TEST(Escape, RoundTripsEveryByteAndStaysBounded) {
    std::string all;
    // Byte 0 is left out because it would end the C string passed to escape_string.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    for (int mode : {0, 8, 10}) {
        static char escaped[ESCAPE_STRING_MAX + 1];
        escape_string(escaped, all.c_str(), mode);
        // Unescaping does not lengthen these texts, so the escaped length plus the closing zero is
        // room enough.
        std::string back(std::strlen(escaped) + 1, '\0');
        int n = unescape_string(escaped, back.data(), 0);
        EXPECT_EQ(back.substr(0, static_cast<size_t>(n)), all) << "mode " << mode;
    }

    // 5000 tabs escape to 10000 characters: the output stops at a whole escape within the cap.
    std::string tabs(5000, '\t');
    static char capped[ESCAPE_STRING_MAX + 1];
    EXPECT_EQ(escape_string(capped, tabs.c_str(), 0), ESCAPE_STRING_MAX);
    // 1638 escapes of 5 characters make 8190. One more would pass the cap, and half an escape
    // could not be read back.
    std::string lots(3000, '\xe9');  // 5 characters each: 8190 fit, the next escape does not
    EXPECT_EQ(escape_string(capped, lots.c_str(), 0), 8190);

    char small[6] = "xxxxx";
    errno = 0;
    // Three tabs need 6 characters and a closing zero, one byte more than there is. Unlike
    // escape_string, which cuts at its cap, the sized form refuses the whole text.
    EXPECT_EQ(escape_string_n(small, sizeof small, "\t\t\t", 0), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(escape_string_n(small, sizeof small, "\t\t", 0), 4);
}

TEST(KeyCode, Descriptions) {
    // Function keys count from 1043, with F20 sharing the code of F0, and '~' adds 2048 to the
    // code of what follows. A text that fits no form gives its first character: F21 is no function
    // key and counts as 'F', and a lone '~' is itself. Numeric codes may exceed a byte, as 12345
    // does.
    struct Case {
        const char *text;
        int code;
    } cases[] = {
        {"a", 97},      {"\\n", 10},          {"\\65", 65},         {"\\12345", 12345},
        {"\\0x41", 65}, {"\\0x1234", 0x1234}, {"\\0101", 65},       {"^C", 3},
        {"F1", 1044},   {"F0", 1043},         {"f20", 1043},        {"F21", 'F'},
        {"F", 'F'},     {"~a", 2048 + 97},    {"~F1", 2048 + 1044}, {"~", '~'},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(key_code_from_text(c.text), c.code) << c.text;
    EXPECT_EQ(key_code_from_text(nullptr), 0);
}

TEST(Positions, FirstAndLast) {
    // Positions count from 1, which leaves 0 free for "not found". An empty pattern and a null
    // text also give 0.
    EXPECT_EQ(al_pos("abcabc", "bc"), 2);
    EXPECT_EQ(al_rpos("abcabc", "bc"), 5);
    // Matches may overlap: "aa" starts at 1, 2 and 3 in "aaaa", and the last start counts.
    EXPECT_EQ(al_rpos("aaaa", "aa"), 3);
    // A pattern longer than the text must be caught before the last possible start is worked out,
    // as that would lie before the text.
    EXPECT_EQ(al_rpos("abc", "abcd"), 0);
    EXPECT_EQ(al_rpos("abc", "abc"), 1);
    EXPECT_EQ(al_rpos("xyz", "q"), 0);
    EXPECT_EQ(al_pos("abcabc", ""), 0);
    EXPECT_EQ(al_rpos("abcabc", ""), 0);
    EXPECT_EQ(al_pos("abc", "x"), 0);
    EXPECT_EQ(al_rpos("abc", "x"), 0);
    EXPECT_EQ(al_rpos("aaa", "aa"), 2);
    EXPECT_EQ(al_pos(nullptr, "a"), 0);
}
