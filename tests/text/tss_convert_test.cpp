// The conversion pipeline through TssConvertNativeToTss: the target writer (room, terminator,
// blank trimming and padding, groups), the source bounds (length, character limit, NUL stop),
// the result codes and the error reports, and the hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "text/tss_convert.h"
#include "text/tss_error.h"

namespace {

std::vector<std::string> g_reports;

void capture_report(const char *routine, const char *format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_reports.push_back(std::string(routine) + "|" + text);
}

int utf_t_yes() {
    return 1;
}

constexpr int kSameAsSource = -2;  // source_length = the size of the source text

struct Case {
    const char *name;
    std::string source;
    int32_t source_length;
    int32_t char_limit;
    uint32_t target_size;
    int32_t flags;
    int result;
    std::string target;  // the whole target after the call; 0xEE where nothing was written
    int32_t source_used;
    int32_t chars_done;
    uint32_t target_used;
    std::string report;  // "" when nothing is reported
};

class TssConvertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reports.clear();
        previous_error_ = TssConvertSetErrorHook(capture_report);
        previous_utf_t_ = TssConvertSetUtfTHook(utf_t_yes);
    }
    void TearDown() override {
        TssConvertSetErrorHook(previous_error_);
        TssConvertSetUtfTHook(previous_utf_t_);
    }

    void run(const Case &c) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        std::vector<unsigned char> source(c.source.begin(), c.source.end());
        source.push_back(0xFF);  // never read: a bound that is not respected shows here
        std::vector<tssmbs> target(c.target_size + 8, 0xEE);
        TssConvertRequest r{c.source_length == kSameAsSource ? static_cast<int32_t>(c.source.size())
                                                             : c.source_length,
                            c.char_limit,
                            c.target_size,
                            c.flags,
                            0,
                            0,
                            0};
        int result = TssConvertNativeToTss(source.data(), target.data(), &r);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(target.begin(), target.begin() + c.target_size), c.target);
        EXPECT_EQ(std::string(target.begin() + c.target_size, target.end()), std::string(8, '\xEE'))
            << "written past the target";
        EXPECT_EQ(r.source_used, c.source_used);
        EXPECT_EQ(r.chars_done, c.chars_done);
        EXPECT_EQ(r.target_used, c.target_used);
        if (c.report.empty()) {
            EXPECT_TRUE(g_reports.empty());
        } else {
            ASSERT_EQ(g_reports.size(), 1u);
            EXPECT_EQ(g_reports[0], c.report);
        }
    }

  private:
    TssConvertErrorFn previous_error_ = nullptr;
    TssConvertAnswerFn previous_utf_t_ = nullptr;
};

std::string s(const char *text, size_t n) {
    return std::string(text, n);
}
const std::string kE4 = "\xEE\xEE\xEE\xEE";

TEST_F(TssConvertTest, WriterAndSourceBounds) {
    const Case cases[] = {
        {"empty source", "", 0, -1, 4, 0, 0, s("\0", 1) + "\xEE\xEE\xEE", 0, 0, 0, ""},
        {"empty source, no room", "", 0, -1, 0, 0, 0, "", 0, 0, 0, ""},
        {"target size 0", "abc", kSameAsSource, -1, 0, 0, TSS_CONV_TOO_SMALL, "", 3, 3, 3, ""},
        {"room for part", "abcd", kSameAsSource, -1, 2, 0, TSS_CONV_TOO_SMALL, "ab", 4, 4, 4, ""},
        {"exact fit, no terminator", "abc", kSameAsSource, -1, 3, 0, 3, "abc", 3, 3, 3, ""},
        {"terminator fits", "abc", kSameAsSource, -1, 4, 0, 3, s("abc\0", 4), 3, 3, 3, ""},
        {"no terminator flag", "abc", kSameAsSource, -1, 5, TSS_CONV_NO_TERMINATOR, 3,
         "abc\xEE\xEE", 3, 3, 3, ""},
        {"trim trailing blanks", "ab  ", kSameAsSource, -1, 6, TSS_CONV_TRIM_BLANKS, 2,
         s("ab\0", 3) + "\xEE\xEE\xEE", 4, 2, 2, ""},
        {"inner blank kept", "a b", kSameAsSource, -1, 4, TSS_CONV_TRIM_BLANKS, 3, s("a b\0", 4), 3,
         3, 3, ""},
        {"withheld blanks past the room", "a  b", kSameAsSource, -1, 2, TSS_CONV_TRIM_BLANKS,
         TSS_CONV_TOO_SMALL, "a ", 4, 4, 4, ""},
        {"pad", "ab", kSameAsSource, -1, 5, TSS_CONV_PAD_BLANKS, 2, "ab   ", 2, 2, 2, ""},
        {"pad replaces withheld blanks", "ab  ", kSameAsSource, -1, 5,
         TSS_CONV_PAD_BLANKS | TSS_CONV_TRIM_BLANKS, 2, "ab   ", 4, 2, 2, ""},
        {"stop at NUL", s("ab\0cd", 5), kSameAsSource, -1, 6, TSS_CONV_STOP_AT_NUL, 2,
         s("ab\0", 3) + "\xEE\xEE\xEE", 3, 2, 2, ""},
        {"NUL is a character without the stop", s("ab\0cd", 5), kSameAsSource, -1, 6, 0, 5,
         s("ab\0cd\0", 6), 5, 5, 5, ""},
        {"unbounded source, NUL stop", s("ab\0", 3), -1, -1, 4, TSS_CONV_STOP_AT_NUL, 2,
         s("ab\0", 3) + "\xEE", 3, 2, 2, ""},
        {"unbounded source, character limit", "abc", -1, 2, 4, 0, 2, s("ab\0", 3) + "\xEE", 2, 2, 2,
         ""},
        {"character limit 1", "abc", kSameAsSource, 1, 4, 0, 1, s("a\0", 2) + "\xEE\xEE", 1, 1, 1,
         ""},
    };
    for (const Case &c : cases) run(c);
}

TEST_F(TssConvertTest, NullRequestIsRefused) {
    unsigned char source[1] = {'a'};
    tssmbs target[2];
    EXPECT_EQ(TssConvertNativeToTss(source, target, nullptr), TSS_CONV_BAD_DATA);
}

TEST_F(TssConvertTest, NullBuffersWithAnEmptyRequestAskTheUtfTHookOnce) {
    static int asked;
    asked = 0;
    TssConvertSetUtfTHook([] { return ++asked; });
    TssConvertRequest r{0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TssConvertNativeToTss(nullptr, nullptr, &r), 0);
    EXPECT_EQ(asked, 1);
}

TEST(TssConvertHooks, DefaultErrorReportAndStorageMode) {
    static std::string text;
    TSSset_error_handler([](int, const char *t) {
        text = t;
        return 0;
    });
    TssConvertInstallHooks();
    auto report = [&](const char *format, ...) {
        va_list args;
        va_start(args, format);
        TssConvertErrorHook("TssConvertNativeToTss", format, args);
        va_end(args);
    };
    report("Incorrect scalar value: %s", "80 (Kanji EUC: Japanese)");
    EXPECT_NE(text.find("*** Error in TssConvertNativeToTss:\nIncorrect scalar value: 80 "
                        "(Kanji EUC: Japanese):\n"),
              std::string::npos)
        << text;
    std::string long_detail(2000, 'x');
    report("%s", long_detail.c_str());  // cut, never overrun
    EXPECT_LT(text.size(), 700u);

    int before = TssConvertSetStorageMode(TSS_STORAGE_UTF_T);
    EXPECT_EQ(TssConvertUtfTHook(), 1);
    TssConvertSetStorageMode(TSS_STORAGE_CODESET);
    EXPECT_EQ(TssConvertUtfTHook(), 0);
    TssConvertSetStorageMode(before);
    TSSset_error_handler(nullptr);
}

}  // namespace
