// The host name helper and the trailing-blank helpers of the platform layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/al_strip.h"
#include "platform/al_hostname.h"
#include "platform/al_log.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

// Checks the host name helper against gethostname itself, then with a null buffer, a zero size and
// a size one byte short. The last runs in a child process, so that its log set-up stays there and
// its standard error can be read. The trailing-blank helpers are then run over a table that shows
// where the two differ.
TEST(IpcHostname, FillsTheBufferOrFailsWithoutOverrun) {
    char expect[256];
    ASSERT_EQ(gethostname(expect, sizeof expect), 0);
    char buf[256];
    EXPECT_EQ(ipc_hostname(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, expect);

    errno = 0;
    EXPECT_EQ(ipc_hostname(nullptr, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ipc_hostname(buf, 0), -1);

    // A buffer too small for the name: empty result, -1, the failure logged, nothing overrun.
    const size_t len = std::strlen(expect);
    ASSERT_GT(len, 0u);
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        log_set_progname("hosttest", LOG_TO_STDERR, 0, 1);
        char small[64];
        std::memset(small, '#', sizeof small);
        const int rc = ipc_hostname(small, static_cast<int>(len));  // no room for the terminator
        // small[len] is the first byte past the size that was passed, so a '#' there shows that
        // the call stayed within it.
        std::printf("%d|%s|%c", rc, small, small[len]);
    });
    EXPECT_EQ(r.out, "-1||#");
    EXPECT_NE(r.err.find("hosttest: gethostname() and GetComputerName() failed (error "),
              std::string::npos)
        << r.err;
}

TEST(CStrip, TrailingBlanksAndSpace) {
    struct Case {
        const char *in;
        // Only spaces are removed for this column, so a tab or newline ends the stripping: "a b
        // \t\n " loses just its last character.
        const char *blanks;
        const char *space;
    };
    const Case cases[] = {
        {"", "", ""},
        {"abc", "abc", "abc"},
        {"abc   ", "abc", "abc"},
        {"   ", "", ""},
        {"a b \t\n ", "a b \t\n", "a b"},
        {"x\t", "x\t", "x"},
        {" lead", " lead", " lead"},
    };
    for (const auto &c : cases) {
        // Both functions edit their argument in place, so each needs its own copy.
        std::string a = c.in, b = c.in;
        EXPECT_EQ(strip_trailing_blanks(a.data()), a.data());
        EXPECT_STREQ(a.c_str(), c.blanks) << '"' << c.in << '"';
        EXPECT_EQ(strip_trailing_space(b.data()), b.data());
        EXPECT_STREQ(b.c_str(), c.space) << '"' << c.in << '"';
    }
    EXPECT_EQ(strip_trailing_blanks(nullptr), nullptr);
    EXPECT_EQ(strip_trailing_space(nullptr), nullptr);
}
