// The version strings: the index table, the shared buffer of the formatted texts, the lookup that
// the message-text variables use, and equal build values in a second shared object of the build.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/build_tree.h"
#include "platform/al_shlib.h"
#include "platform/al_version.h"
#include "zdb_version.h"

namespace {

// regex_match has to cover the whole text, so a pattern such as "unknown" stands for exactly that
// word and trailing characters fail the case. The last index is the largest uint32_t value, which
// shows that the lookup has an answer far beyond its highest entry.
TEST(Version, IndexTable) {
    struct Case {
        uint32_t index;
        const char *pattern;
    } const cases[] = {
        {0, R"(p\d{5}\.\d{4})"},
        {1, "unknown"},
        {2, "unknown"},
        {3, "Intel"},
        {4, "Win32"},
        {5, "unknown"},
        {6, "unknown"},
        {7, "unknown"},
        {8, R"(\d+\.\d+[a-z]\.\d+)"},
        {9, R"(\d\.\d)"},
        {10, R"(Copyright \(c\) \d{4} .+\. All rights reserved\.)"},
        {11, R"(\S.*)"},
        {12, R"(\d+\.\d+\.\d+\.\d+)"},
        {13, R"(\d+\.\d+\.\d+\.\d+)"},
        {14, R"(release build: (Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"},
        {15, "unknown"},
        {0xFFFFFFFFu, "unknown"},
    };
    for (const Case &c : cases) {
        const char *text = get_quillon_version(c.index);
        // An ASSERT, because the next line hands the pointer to regex_match, which must not get
        // null.
        ASSERT_NE(text, nullptr) << c.index;
        EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << c.index << ": " << text;
    }
    EXPECT_STREQ(get_quillon_version(9), "6.2");
    EXPECT_STREQ(get_quillon_version(12), get_quillon_version(13));
}

TEST(Version, FormattedTextsShareOneBuffer) {
    const char *level = get_quillon_version(9);
    // The text has to be copied before the next formatted lookup. Afterwards level still points to
    // the same place, but other characters stand there.
    const std::string saved = level;
    const char *file_version = get_quillon_version(12);
    // Comparing two const char pointers with EXPECT_EQ compares addresses, not characters. The
    // check with std::string below compares the contents.
    EXPECT_EQ(level, file_version);  // the next formatted text overwrote it
    EXPECT_NE(saved, std::string(level));
    // Constant texts stay where they are.
    const char *release = get_quillon_version(8);
    get_quillon_version(11);
    EXPECT_EQ(release, get_quillon_version(8));
}

// The first argument comes back for items whose table text is "unknown", such as 1, 7 and 15, and
// for -1. Items with a real text ignore it.
TEST(Version, StringLookupGivesDefaultForItemsWithoutValue) {
    EXPECT_STREQ(get_quillon_version_string("unknown", 8, 8), get_quillon_version(8));
    EXPECT_STREQ(get_quillon_version_string("unknown", 0, 0), get_quillon_version(0));
    EXPECT_STREQ(get_quillon_version_string("unknown", 3, 3), "Intel");
    EXPECT_STREQ(get_quillon_version_string("unknown", 4, 4), "Win32");
    EXPECT_STREQ(get_quillon_version_string("none", 1, 1), "none");
    EXPECT_STREQ(get_quillon_version_string("none", 7, 7), "none");
    EXPECT_STREQ(get_quillon_version_string("none", 15, 15), "none");
    EXPECT_STREQ(get_quillon_version_string("none", -1, -1), "none");
}

TEST(Version, SecondSharedObjectOfTheBuildHasEqualTexts) {
    // RTLD_LOCAL keeps the symbols of the fixture out of the lookup for objects loaded later. Its
    // version function is reached through the handle instead.
    void *handle = dlopen(zdbtest::product("version_fixture").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    sli_version_function version = sli_get_version_function(handle, zdbtest::product("version_fixture").c_str());
    ASSERT_NE(version, nullptr);
    for (int index : {8, 0, 14})
        EXPECT_STREQ(version(index), get_quillon_version(static_cast<uint32_t>(index))) << index;
    // Closing comes last because the function pointer must not be called once its object may be
    // unloaded.
    dlclose(handle);
}

}  // namespace
