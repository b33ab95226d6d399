// Path helpers: separators, base and directory names, absolute paths.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/al_path.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

// Checks the path helpers with tables of inputs and expected texts, then with four-byte buffers
// that pin down the size limits and errno values. Slash and backslash both separate names on
// input, while a directory or absolute path comes back with slashes. The last test changes the
// current directory, so it works in a child process and hands its results back as printed text.
TEST(PathNames, SeparatorAndBasename) {
    EXPECT_EQ(last_path_separator(nullptr), nullptr);
    EXPECT_EQ(last_path_separator("abc"), nullptr);
    const char *p = "a/b\\c";
    // The backslash at index 3 comes after the slash at index 1, so the later separator wins
    // whichever kind it is.
    EXPECT_EQ(last_path_separator(p), p + 3);

    struct Case {
        const char *path, *base;
    } cases[] = {
        {"a/b/c", "c"},   {"a\\b", "b"}, {"host!dir/file", "file"}, {"host!file", "file"},
        {"file", "file"}, {"dir/", ""},  {"/a!b/c", "c"},           {"", ""},
    };
    for (const Case &c : cases) {
        // The helper is given writable characters, so each literal is copied first. The copy lives
        // to the end of the pass, which covers a result that points into it.
        std::string s = c.path;
        EXPECT_STREQ(path_basename(s.data()), c.base) << c.path;
    }
}

TEST(PathNames, Dirname) {
    struct Case {
        const char *path, *dir;
    } cases[] = {
        {"a/b/", "a/b"}, {"/x", "/"}, {"x", "."},     {"a\\b", "a"}, {"a//b", "a"},
        {"//x", "/"},    {"/", "/"},  {"/a/b", "/a"}, {"\\x", "/"},  {"", "."},
    };
    for (const Case &c : cases) {
        char out[32] = "untouched";
        EXPECT_EQ(path_dirname(sizeof out, c.path, out), out) << c.path;
        EXPECT_STREQ(out, c.dir) << c.path;
        EXPECT_STREQ(path_dirname(1000, c.path, nullptr), c.dir);  // the static buffer
    }
    char small[4] = "xxx";
    errno = 0;
    // "abcd" needs five bytes with its terminator, so it is refused and the buffer emptied. "abc"
    // needs exactly four and fits.
    EXPECT_EQ(path_dirname(sizeof small, "abcd/e", small), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(path_dirname(sizeof small, "abc/e", small), small);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(path_dirname(4, nullptr, small), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(PathNames, AbsolutePath) {
    struct Case {
        const char *path;
        const char *want;  // null: refused
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/..", nullptr},
        {"/a/./b//c/", "/a/b/c"},
        {"\\a\\b", "/a/b"},
        {"C:\\x\\..\\y", "C:/y"},
        {"C:\\..", nullptr},
        {"/", "/"},
        {"/a/..", "/"},
        {"/a/../..", nullptr},
        {"//a///b", "/a/b"},
    };
    for (const Case &c : cases) {
        char out[AL_PATH_MAX];
        int rc = absolute_path(c.path, out);
        if (c.want == nullptr) {
            EXPECT_EQ(rc, -1) << c.path;
            EXPECT_STREQ(out, "");
        } else {
            EXPECT_EQ(rc, 0) << c.path;
            EXPECT_STREQ(out, c.want) << c.path;
        }
    }
    char small[4];
    errno = 0;
    EXPECT_EQ(absolute_path_n("/abcdef", small, sizeof small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The nine characters of input exceed the buffer, but ".." removes "/abc" again and the result
    // "/d" fits. "/abcdef" cannot shrink and needs eight bytes.
    EXPECT_EQ(absolute_path_n("/abc/../d", small, sizeof small), 0);
    EXPECT_STREQ(small, "/d");
}

TEST_F(KhuTest, AbsolutePathOfRelativeName) {
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        // Each step ends the child with a code of its own, so a wrong exit_code tells which one
        // failed.
        if (chdir((root + "/lib").c_str()) != 0) std::_Exit(9);
        char out[AL_PATH_MAX];
        if (absolute_path("x/./y", out) != 0) std::_Exit(1);
        std::printf("%s|", out);
        if (absolute_path("../tmp", out) != 0) std::_Exit(2);
        std::printf("%s", out);
        std::fflush(stdout);
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_code, 0);
    // The root may lie below a symbolic link; the current directory is its resolved form.
    char resolved[AL_PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), resolved), nullptr);
    EXPECT_EQ(r.out, std::string(resolved) + "/lib/x/y|" + resolved + "/tmp");
}
