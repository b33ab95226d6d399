// The test harness itself: temporary roots and child processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

TEST(Support, TemporaryRootIsMadeAndRemoved) {
    std::string path;
    {
        KhuRoot root;
        path = root.path();
        EXPECT_STREQ(std::getenv("KHU"), path.c_str());
        root.write("lib/x/y", "hello");
        EXPECT_EQ(root.read("lib/x/y"), "hello");
        EXPECT_TRUE(root.exists("log"));
    }
    EXPECT_EQ(read_file(path + "/lib/x/y"), "");
}

TEST(Support, ChildExitCodeAndOutput) {
    ChildResult r = run_in_child([] {
        std::printf("out");
        std::fprintf(stderr, "err");
        std::fflush(nullptr);
        std::_Exit(3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
}
