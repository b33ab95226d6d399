// Error numbers and their texts, run-time error texts, and the development-tools flags.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdlib>
#include <string>

#include "platform/al_env.h"
#include "platform/al_errno.h"
#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_errno.h"

using namespace zdbtest;

namespace {

// Sets the resource pacc as a resource file would.
void set_pacc(const char *value) {
    al_register_resource_table(al_general_resources());
    // Status 90 lies apart from the small numbers the test bodies exit with, so a failed set-up is
    // not mistaken for a failed check.
    if (al_set_resource("pacc", value, 0) != 0) std::_Exit(90);
}

}  // namespace

TEST(ZdbErrorText, CodesAndTheirTexts) {
    zdb_errno = 999;  // an unknown code must name itself, not the current zdb_errno
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, ""},
        {110, "End of file reached"},
        {111, "No record found"},
        {401, "A configuration file is corrupt"},  // out of numeric order in the table
        {217, "Role file corrupt"},
        {325, "SQL: Invalid escape sequence"},
        {600, "E_ZDB_REFERENCE_START"},  // the marker stands before the ordinary row
        {649, "E_ZDB_REFERENCE_END"},
        {850, "E_ZDB_FATAL_START"},
        {899, "E_ZDB_FATAL_END"},
        {104, "zdb_errno 104"},
        {-5, "zdb_errno -5"},
        {1000, "zdb_errno 1000"},
        {1001, "database error 1"},
        {1003, "database error 3"},
    };
    // Codes above 1000 are reported relative to it: 1003 gives "database error 3". 1000 itself and
    // codes without a row, such as 104 or -5, fall back to "zdb_errno" and the number.
    for (const Case &c : cases) EXPECT_STREQ(zdb_error_text(c.code), c.text) << c.code;
    EXPECT_EQ(zdb_errno, 999);
}

TEST(ZdbErrorText, RuntimeAndSystemTexts) {
    // al_errno_text takes no argument and reads errno, so each case sets errno first. The checks
    // after each call require the lookup to leave errno as it was, for known and unknown numbers
    // alike.
    errno = ENOENT;
    EXPECT_STREQ(al_errno_text(), "No such file or directory");
    EXPECT_EQ(errno, ENOENT);
    errno = 98765;
    EXPECT_STREQ(al_errno_text(), "Error 98765");
    EXPECT_EQ(errno, 98765);

    EXPECT_STREQ(al_win_error_text(EACCES), "Permission denied");
    // Unlike al_errno_text, which makes up "Error 98765", this lookup answers an unknown or
    // negative code with an empty string.
    EXPECT_STREQ(al_win_error_text(98765), "");
    EXPECT_STREQ(al_win_error_text(-1), "");
}

TEST(DevelopmentTools, InstallSetsEveryFlagWithoutLookup) {
    // The resource and the flags derived from it belong to the process, so the child keeps this
    // setting away from the other tests.
    ChildResult r = run_in_child([] {
        set_pacc("Install");
        if (!DT_at_least_7_6() || !DT_at_least_7_3() || !DT_at_least_7_1()) std::_Exit(1);
        if (determine_DT_version() != 1) std::_Exit(2);
        if (*get_DT_vrc_dir() != '\0') std::_Exit(3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");  // no lookup, nothing logged
}

TEST(DevelopmentTools, UndeterminedReleaseLogsAndRetries) {
    KhuRoot khu;  // no package file: the tools object has no definition
    ChildResult r = run_in_child([] {
        log_set_progname("zdb_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        set_pacc("tools");
        // While the release is undetermined the flag queries answer 0, the same as for a release
        // that is too old; only the log tells the two apart.
        if (DT_at_least_7_1() || DT_at_least_7_3()) std::_Exit(1);
        if (determine_DT_version() != 0) std::_Exit(2);
        // The flags stay undetermined, so a later "Install" is still seen.
        set_pacc("Install2");  // only "Install" with its NUL counts
        if (DT_at_least_7_1()) std::_Exit(3);
        set_pacc("Install");
        if (!DT_at_least_7_3()) std::_Exit(4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Development Tools version could not be determined"), std::string::npos)
        << r.err;
}

TEST(DevelopmentTools, ReleaseFoundThroughThePackageFile) {
    KhuRoot khu;
    for (const char *release : {"7.3", "7.6"}) {
        SCOPED_TRACE(release);
        // With release string "6.2" the file is lib/fd6.2.tools. Its odtrel entry names two
        // places: ${KHU}/none, which this test never creates, and ${KHU}/dt/ followed by the
        // release.
        khu.write(
            std::string("lib/fd") + release_string() + ".tools",
            std::string("# development tools\nodtrel:${KHU}/none:${KHU}/dt/") + release + "\n");
        // An empty file is enough, because the release is taken from the directory name and not
        // from the contents.
        khu.write(std::string("dt/") + release + "/odtrel/orelease", "");
        ChildResult r = run_in_child([&] {
            set_pacc("tools");
            if (!DT_at_least_7_3()) std::_Exit(1);
            // This check separates the two rounds: 7.3 must leave the 7.6 flag at 0, while 7.6
            // must set it.
            if (DT_at_least_7_6() != (std::string(release) == "7.6")) std::_Exit(2);
            if (std::string(get_DT_vrc_dir()) != release) std::_Exit(3);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

TEST(DevelopmentTools, ReleaseNameFromPath) {
    struct Case {
        const char *path;
        const char *name;  // null: none
    } cases[] = {
        {"/opt/tools/7.6/dt_release.vobj", "7.6"},
        {"C:\\tools\\7.3b\\dt_release.vobj", "7.3b"},
        {"7.6/dt_release.vobj", nullptr},  // no separator before the name
        {"dt_release.vobj", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        char out[260] = "untouched";
        // The name is the path component just above the file, with either '/' or '\\' as
        // separator, and it needs a separator on both sides.
        int rc = dt_release_from_path(c.path, out, sizeof out);
        if (c.name == nullptr) {
            EXPECT_EQ(rc, -1) << c.path;
        } else {
            EXPECT_EQ(rc, 0) << c.path;
            EXPECT_STREQ(out, c.name);
        }
    }
    char small[3];
    // "7.3b" takes five bytes with its NUL, so a three-byte buffer makes the call fail instead of
    // yielding a shortened release.
    EXPECT_EQ(dt_release_from_path("/x/7.3b/dt_release.vobj", small, sizeof small), -1);
}

TEST(DevelopmentTools, FlagsForRelease) {
    struct Case {
        const char *release;
        int f71, f73, f76;
    } cases[] = {
        {"Install", 1, 1, 1}, {"", 1, 1, 1},     {"7.0", 0, 0, 0}, {"7.1", 1, 0, 0},
        {"7.3", 1, 1, 0},     {"7.5c", 1, 1, 0}, {"7.6", 1, 1, 1}, {"8.0", 1, 1, 1},
        {"Rel4_9", 0, 0, 0},  {"6.2", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting from -1 exposes a flag the function fails to write, since 0 and 1 are both
        // valid results.
        int flags[3] = {-1, -1, -1};
        dt_flags_for_release(c.release, flags);
        EXPECT_EQ(flags[0], c.f71) << c.release;
        EXPECT_EQ(flags[1], c.f73) << c.release;
        EXPECT_EQ(flags[2], c.f76) << c.release;
    }
}
