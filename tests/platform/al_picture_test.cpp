// Number pictures: formatting through a picture with the default resources and with changed
// ones, overflow, digit counts, widths and integer texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_expr.h"
#include "platform/al_picture.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "support/child_process.h"

namespace {

class Picture : public ::testing::Test {
  protected:
    void SetUp() override {
        al_register_resource_table(al_general_resources());
        defaults();
    }
    void TearDown() override { defaults(); }
    static void defaults() {
        ASSERT_EQ(al_set_resource("radixchar", ",", 0), 0);
        ASSERT_EQ(al_set_resource("thousep", ".", 0), 0);
        ASSERT_EQ(al_set_resource("overflow_ch", "!", 0), 0);
    }
};

// Formats into a work area set up as an evaluation would; returns the text left there and
// whether the number fit.
struct Formatted {
    std::string text;
    bool fits;
};
Formatted format_in_area(const char *picture, const char *number) {
    std::vector<char> area(256, '#');
    std::vector<char> copy(number, number + std::strlen(number) + 1);
    char *saved_pos = expr_work_pos;
    const int saved_size = expr_work_size;
    expr_work_pos = area.data();
    expr_work_size = static_cast<int>(area.size()) - 1;
    const char *r = picture_format_number(picture, copy.data());
    expr_work_pos = saved_pos;
    expr_work_size = saved_size;
    if (r != nullptr) {
        EXPECT_EQ(r, area.data());
    }
    return {area.data(), r != nullptr};
}

TEST_F(Picture, OutputsWithTheDefaultResources) {
    struct Case {
        const char *picture, *number, *text;
        bool fits;
    } cases[] = {
        {"ZZ9", "5", "  5", true},
        {"999", "5", "005", true},
        {"ZZZ", "0", "   ", true},
        {"ZZ9", "", "  0", true},
        {"ZZ9DV99", "12.5", " 12,50", true},
        {"ZZTZZ9DV99", "1234.5", " 1.234,50", true},
        {"ZZ9V99", "12.345", " 1234", true},  // the 5 is dropped, not rounded
        {"ZZ9V99", "12,345", " 1234", true},  // "," separates too
        {"*ZZ9", "5", "**5", true},
        {"*ZZ9VZZ", "1.5", "**15*", true},
        {"99", "123", "!!", false},
        {"ZZ9", "1a", "!", false},  // not a number: one overflow character
        {"ZZ9", "1.2.3", "!", false},
        {"-ZZ9V99", "-5", "  -500", true},  // the sign floats to the digits
        {"ZZ9V99-", "-5", "  500-", true},
        {"+ZZ9", "5", "  +5", true},
        {"ZZ9-", "-5", "  5-", true},
        {"(ZZ9)", "-5", "  (5)", true},
        {"(ZZ9)", "5", "   5 ", true},
        {"ZZ9", "-5", " -5", true},
        {"99", "-5", "!!", false},      // no place for the sign
        {"(ZZ9", "-5", "!!!!", false},  // "(" without ")"
        {"ZZ9", "  007 ", "  7", true},
        {"ZZ9", "-007", " -7", true},   // zeros after the sign are leading zeros too
        {"ZZ9", "12 34", " 12", true},  // a blank after the number ends it
        {"ZZ9", "100", "100", true},
        {"Z9", "100", "!!", false},
        {"ZZZ", "0.000", "   ", true},
        {"9T999", "5", "0.005", true},  // a separator before a 9 position still prints
        {"ZTZZ9", "5", "    5", true},
        {"ZTZZ9", "1234", "1.234", true},
        {"ZTZZ9", "12345", "!!!!!", false},
        {"ZZ9D99", "5", "  0,05", true},  // without V every position is an integer one
        {"Fl ZZ9", "5", "Fl   5", true},
        {"", "", "", true},
        {"", "-1", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " / " + c.number);
        const Formatted f = format_in_area(c.picture, c.number);
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(f.fits, c.fits);
    }
}

TEST_F(Picture, ResourcesChooseSeparatorsAndOverflow) {
    ASSERT_EQ(al_set_resource("radixchar", ".", 0), 0);
    ASSERT_EQ(al_set_resource("thousep", ",", 0), 0);
    ASSERT_EQ(al_set_resource("overflow_ch", "#", 0), 0);
    EXPECT_EQ(format_in_area("ZZTZZ9DV99", "1234.5").text, " 1,234.50");
    EXPECT_EQ(format_in_area("99", "123").text, "##");
    // Empty resources: the letters themselves and "!".
    al_res_radixchar = 0;
    al_res_thousep = 0;
    al_res_overflow_ch = 0;
    EXPECT_EQ(format_in_area("ZZTZZ9DV99", "1234.5").text, " 1T234D50");
    EXPECT_EQ(format_in_area("99", "123").text, "!!");
}

TEST_F(Picture, FourByteCharactersPrintWhole) {
    // Inner bytes '9' and 'Z' of a four-byte character are not positions.
    const std::string wide = "\x9b\x81\x39\x5a";
    EXPECT_EQ(format_in_area(("ZZ9" + wide).c_str(), "5").text, "  5" + wide);
    EXPECT_EQ(format_in_area((wide + "Z9").c_str(), "-5").text, wide + "-5");
    // An overflow turns the character into one overflow character.
    EXPECT_EQ(format_in_area((wide + "9").c_str(), "12").text, "!!");
}

TEST_F(Picture, TheNumberTextIsReadInPlace) {
    char number[] = " 42 tail";
    std::vector<char> area(64);
    expr_work_pos = area.data();
    expr_work_size = 63;
    picture_format_number("ZZ9", number);
    expr_work_pos = nullptr;
    expr_work_size = 0;
    EXPECT_STREQ(number, " 42");  // the blank after the number became the end
    EXPECT_STREQ(area.data(), " 42");
}

TEST_F(Picture, OutsideAnEvaluationTheModuleWritesItsOwnBuffer) {
    ASSERT_EQ(expr_work_pos, nullptr);
    char number[] = "1234.5";
    const char *r = picture_format_number("ZZTZZ9DV99", number);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, " 1.234,50");
    // A work area without room for the result is not written either.
    char tiny[4] = "abc";
    expr_work_pos = tiny;
    expr_work_size = 3;
    char again[] = "1234.5";
    r = picture_format_number("ZZTZZ9DV99", again);
    expr_work_pos = nullptr;
    expr_work_size = 0;
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, tiny);
    EXPECT_STREQ(r, " 1.234,50");
    EXPECT_STREQ(tiny, "abc");
    // Null texts count as empty.
    r = picture_format_number(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "");
    char blank[] = "";
    EXPECT_STREQ(picture_format_number("9", blank), "0");
    // An earlier result formatted again, even with a picture long enough to move the buffer.
    char first[] = "42";
    char *earlier = picture_format_number("9999", first);
    ASSERT_NE(earlier, nullptr);
    const std::string long_picture = std::string(5000, 'Z') + "9";
    r = picture_format_number(long_picture.c_str(), earlier);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), std::string(4999, ' ') + "42");  // "0042" read again
}

// Started with this variable set, the program formats a non-number through the empty picture
// before anything else has grown the module's buffer, prints whether it overflowed and ends
// before any test runs.
constexpr const char *kFreshBufferProbe = "ZDB_PICTURE_FRESH_BUFFER_PROBE";
const int g_fresh_buffer_probe = [] {
    if (std::getenv(kFreshBufferProbe) == nullptr) return 0;
    char number[] = "1234a";  // a buffer of 8 bytes, written to its ninth before the fix
    std::printf("%s", picture_format_number("", number) == nullptr ? "overflow" : "fits");
    std::fflush(stdout);
    _exit(0);
}();

TEST(PictureBuffer, EmptyPictureAndANonNumberStayInsideTheModulesBuffer) {
    // The single overflow character is written into a buffer that was sized for the empty
    // picture; the sanitizer build sees a write past it.
    const zdbtest::ChildResult r =
        zdbtest::run_program({"/proc/self/exe"}, {{kFreshBufferProbe, "1"}});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "overflow");
}

TEST(PictureDigits, CountsAndWidths) {
    struct Case {
        const char *picture;
        int integer, fraction;
    } cases[] = {
        {"ZZ9V99", 3, 2},  {"-ZZ9V99", 3, 2}, {"ZZ9V99-", 3, 2},
        {" ZZ9 \t", 3, 0}, {"+ZZ9-", 4, 0},  // the last sign is the sign; the first one counts then
        {"9T999", 4, 0},   {"V99", 0, 2},     {"", 0, 0},
        {"*ZZ9", 3, 0},    {"ZZ9-  ", 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture);
        int integer = -1, fraction = -1;
        EXPECT_EQ(picture_count_digits(c.picture, &integer, &fraction), c.integer + c.fraction);
        EXPECT_EQ(integer, c.integer);
        EXPECT_EQ(fraction, c.fraction);
    }
    EXPECT_EQ(picture_count_digits(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(picture_width("ZZ9V99"), 5);
    EXPECT_EQ(picture_width("ZZ9D99"), 6);
    EXPECT_EQ(picture_width(""), 0);
    EXPECT_EQ(picture_width(nullptr), 0);
}

TEST(IntToText, DecimalTexts) {
    struct Case {
        int value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {1000, "1000"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const Case &c : cases) {
        char out[INT_TEXT_MAX];
        EXPECT_STREQ(int_to_text(c.value, out), c.text);
        EXPECT_EQ(int_to_text(c.value, out), out);
    }
}

}  // namespace
