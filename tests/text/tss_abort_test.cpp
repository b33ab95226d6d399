// The TSSABORT switch. The setting is read on the first report of a process, so every case runs
// in a fresh child and this program reports nothing itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"
#include "text/tss_error.h"

namespace {

int quiet(int, const char *) {
    return 0;
}

// Makes three warning reports, printing a mark after each that returned.
zdbtest::ChildResult three_reports(const char *setting) {
    return zdbtest::run_in_child([setting] {
        if (setting != nullptr)
            setenv("TSSABORT", setting, 1);
        else
            unsetenv("TSSABORT");
        TSSset_error_handler(quiet);
        for (int i = 1; i <= 3; ++i) {
            tss_error(TSS_SEV_WARNING, "r", 40);
            std::printf("%d", i);
            std::fflush(stdout);
        }
    });
}

TEST(TssAbort, SecondReportAbortsWithTwo) {
    zdbtest::ChildResult r = three_reports("2");
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.out, "1");
    EXPECT_NE(r.err.find(": tss_error: aborting process...\n"), std::string::npos) << r.err;
}

TEST(TssAbort, FirstReportAbortsWithOne) {
    zdbtest::ChildResult r = three_reports("1");
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.out, "");
}

TEST(TssAbort, OffForAnythingButAWholeNumberInRange) {
    for (const char *setting : {"0", "abc", "128", "-2", "", "2abc", "2 ", " 2", "+2", "0x2",
                                "99999999999999999999", static_cast<const char *>(nullptr)}) {
        zdbtest::ChildResult r = three_reports(setting);
        EXPECT_TRUE(r.exited) << (setting ? setting : "(unset)");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "123");
    }
}

}  // namespace
