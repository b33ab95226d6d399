// Installation root, temporary directory, environment and release helpers. The root and the
// temporary directory are cached per process, so every case that reads them runs in a child.
#include <gtest/gtest.h>

#include <filesystem>

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/al_log.h"
#include "platform/al_env.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

namespace {

// Runs `body` in a child process whose logger writes into a log directory of its own (KHU_LOG);
// returns what the body returned and, in `log`, standard error followed by the log file.
// `environment` runs first, before the program starts its logger: the logger's set-up reads the
// root (for the default resources), so what a program finds at its start is set there.
std::string in_child(const std::function<std::string()> &body, std::string *log = nullptr,
                     const std::function<void()> &environment = {}) {
    char dir_template[] = "/tmp/env_test_log.XXXXXX";
    std::string log_dir = mkdtemp(dir_template);
    ChildResult r = run_in_child([&] {
        if (environment) environment();
        setenv("KHU_LOG", log_dir.c_str(), 1);
        log_set_progname("env_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        std::string s = body();
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fflush(nullptr);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    std::string file = zdbtest::read_file(log_dir + "/env_test.log");
    std::filesystem::remove_all(log_dir);
    if (log != nullptr) *log = r.err + file;
    return r.out;
}

std::string str(const char *s) {
    return s != nullptr ? s : "(null)";
}

}  // namespace

TEST(AlEnv, RootFormsFromKhu) {
    struct Case {
        const char *khu;  // null: unset
        const char *slash, *native;
    } cases[] = {
        {"D:\\inst\\", "D:/inst", "D:\\inst\\"},
        {"/opt/khu/", "/opt/khu", "/opt/khu"},
        {"/opt/khu", "/opt/khu", "/opt/khu"},
        {"/", "/", "/"},
        {"a\\", "a", "a\\"},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const Case &c : cases) {
        std::string out = in_child(
            [&] {
                // Native first: its cache must not leak into the '/' form, nor the other way
                // round.
                std::string n = get_khu_ex(KHU_NATIVE_FORM);
                std::string s = get_khu();
                return s + "|" + n + "|" + get_khu_ex(KHU_SLASH_FORM) + "|" +
                       get_khu_ex(KHU_RAW_FORM);
            },
            nullptr,
            [&] {
                if (c.khu != nullptr)
                    setenv("KHU", c.khu, 1);
                else
                    unsetenv("KHU");
            });
        std::string raw = c.khu != nullptr ? c.khu : "";
        EXPECT_EQ(out, std::string(c.slash) + "|" + c.native + "|" + c.slash + "|" + raw)
            << "KHU=" << str(c.khu);
    }
}

TEST(AlEnv, SetKhu) {
    std::string log;
    std::string out = in_child(
        [] {
            std::string r = get_khu();
            set_khu("");
            set_khu(nullptr);
            r += "|" + std::string(get_khu());
            set_khu("D:/other");
            r += "|" + std::string(get_khu()) + "|" + get_khu_ex(KHU_NATIVE_FORM);
            // An over-long root is refused whole; nothing is copied past the buffer.
            std::string longer(KHU_ROOT_MAX + 1, 'x');
            set_khu(longer.c_str());
            r += "|" + std::string(get_khu());
            std::string fits(KHU_ROOT_MAX, 'y');
            set_khu(fits.c_str());
            r += "|" + std::to_string(std::string(get_khu()).size());
            return r;
        },
        &log, [] { setenv("KHU", "/first/", 1); });
    EXPECT_EQ(out, "/first|/first|D:/other|D:/other|D:/other|255");
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST(AlEnv, OverlongKhuIsRefused) {
    std::string log;
    std::string out =
        in_child([] { return std::string(get_khu()) + "|" + get_khu_ex(KHU_RAW_FORM); }, &log,
                 [] { setenv("KHU", ("/" + std::string(400, 'k')).c_str(), 1); });
    EXPECT_EQ(out, "|");
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST_F(KhuTest, TemporaryDirectoryCandidates) {
    const std::string root = khu.path();
    const std::string missing = root + "/no/such/dir";
    const std::string own_tmp = root + "/sys-tmp";
    make_dirs(own_tmp);
    make_dirs(root + "/given-tmp");
    struct Case {
        const char *name;
        std::string khu, khu_tmp, tmpdir;  // "" = unset
        std::string want;
        std::string warned;  // a text the log must hold ("" = no warning at all)
    } cases[] = {
        {"KHU_TMP usable", root, root + "/given-tmp", "", root + "/given-tmp", ""},
        {"KHU_TMP unset", root, "", "", root + "/tmp", ""},
        {"KHU_TMP missing", root, missing, "", root + "/tmp",
         missing + ": not accessible/writable; defaulting to $KHU/tmp"},
        {"root without tmp", root + "/lib", "", own_tmp, own_tmp,
         root + "/lib/tmp: not accessible/writable; defaulting to TEMP directory"},
        {"nothing usable", root + "/lib", missing, missing, "(null)",
         missing + ": not accessible/writable\n"},
    };
    for (const Case &c : cases) {
        std::string log;
        std::string out = in_child([&] { return str(get_khu_tmp(0)); }, &log,
                                   [&] {
                                       setenv("KHU", c.khu.c_str(), 1);
                                       if (c.khu_tmp.empty())
                                           unsetenv("KHU_TMP");
                                       else
                                           setenv("KHU_TMP", c.khu_tmp.c_str(), 1);
                                       if (c.tmpdir.empty())
                                           unsetenv("TMPDIR");
                                       else
                                           setenv("TMPDIR", c.tmpdir.c_str(), 1);
                                   });
        EXPECT_EQ(out, c.want) << c.name;
        if (c.warned.empty())
            EXPECT_EQ(log, "") << c.name;
        else
            EXPECT_NE(log.find(c.warned), std::string::npos) << c.name << "\n" << log;
    }
}

TEST_F(KhuTest, TemporaryDirectoryCachesAndOverride) {
    const std::string root = khu.path();
    std::string out = in_child([&] {
        std::string r = get_khu_tmp(0);
        const char *first = get_khu_tmp(0);
        r += std::string("|") + (first == get_khu_tmp(0) ? "cached" : "recomputed");
        set_khu_tmp("");
        set_khu_tmp("C:\\elsewhere");  // taken untested and unconverted
        r += "|" + std::string(get_khu_tmp(0));
        r += "|" + std::string(get_khu_tmp(KHU_NATIVE_FORM));
        // try_khu_tmp without a warning format takes the directory untested.
        r += "|" + str(try_khu_tmp("x\\y", 0, nullptr));
        r += "|" + std::string(get_khu_tmp(0));
        return r;
    });
    EXPECT_EQ(out, root + "/tmp|cached|C:\\elsewhere|" + root + "/tmp|x/y|x/y");
}

TEST(AlEnv, ReleaseString) {
    std::string out = in_child([] {
        std::string r = release_string();
        set_release_number(75);
        r += std::string("|") + release_string();
        set_release_number(7);
        return r + "|" + release_string();
    });
    EXPECT_EQ(out, "6.2|7.5|0.7");
}

TEST(AlEnv, SetenvAndGetenv) {
    ChildResult r = run_in_child([] {
        if (al_setenv("ZDB_ENV_TEST", "one") != 0) std::_Exit(1);
        if (str(al_getenv("ZDB_ENV_TEST", 0)) != "one") std::_Exit(2);
        // No registry yet: registry lookups fall back to the process environment.
        if (str(al_getenv("ZDB_ENV_TEST", 1)) != "one") std::_Exit(3);
        if (al_setenv("ZDB_ENV_TEST", "") != 0 || al_getenv("ZDB_ENV_TEST", 0) != nullptr)
            std::_Exit(4);
        errno = 0;
        if (al_setenv("A=B", "x") != -1 || errno != EINVAL) std::_Exit(5);
        if (al_setenv(nullptr, "x") != -1 || al_setenv("", "x") != -1) std::_Exit(6);
        if (al_getenv(nullptr, 0) != nullptr || al_getenv("ZDB_NOT_SET_ANYWHERE", 1) != nullptr)
            std::_Exit(7);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(KhuTest, GetenvReadsTheInstallationRegistry) {
    // A registry store of the test's own under the root: the installation "Khu" with its root
    // directory and two values of its "Environment" key.
    const std::string key = "registry/SOFTWARE/Vorn/Khu/";
    khu.write(key + "KHU", "/inst\n");
    khu.write(key + "Environment/ZDB_REG_PLAIN", "from registry\n");
    khu.write(key + "Environment/ZDB_REG_LIB", "%KHU%\\lib\n");
    khu.write(key + "Environment/ZDB_REG_LIB2", "%KHU%\\lib\n");
    ChildResult r = run_in_child([&] {
        setenv("KHU_REGISTRY", khu.at("registry").c_str(), 1);
        unsetenv("KHU_NAME");
        setenv("ZDB_REG_PLAIN", "from environment", 1);
        setenv("ZDB_ENV_ONLY", "environment only", 1);
        std::string out = str(al_getenv("ZDB_REG_PLAIN", 1));
        out += "|" + str(al_getenv("ZDB_REG_PLAIN", 0));
        out += "|" + str(al_getenv("ZDB_ENV_ONLY", 1));
        // Values taken from the registry are kept: a later change of the store is not seen.
        khu.write(key + "Environment/ZDB_REG_PLAIN", "changed\n");
        const char *first = al_getenv("ZDB_REG_PLAIN", 1);
        out += "|" + str(first) + (first == al_getenv("ZDB_REG_PLAIN", 1) ? "|same" : "|copy");
        // "%KHU%\" is rebased onto the installation's root when KHU is not in the environment;
        // with it there, the registry's reading already put the environment's value in.
        const std::string khu_env = getenv("KHU");
        unsetenv("KHU");
        out += "|" + str(al_getenv("ZDB_REG_LIB", 1));
        setenv("KHU", khu_env.c_str(), 1);
        out += "|" + str(al_getenv("ZDB_REG_LIB2", 1));
        std::printf("%s", out.c_str());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out,
              "from registry|from environment|environment only|from registry|same|"
              "/inst\\lib|" +
                  khu.path() + "\\lib");
}

TEST_F(KhuTest, ProgramPathUnderBinOrRoot) {
    const std::string root = khu.path();
    khu.write("own-bin/tool6.2", "");
    khu.write("bin/tool6.2", "");
    khu.write("bin/other6.2", "");
    struct Case {
        const char *program;
        std::string bin;  // "" = unset
        int found;
        std::string path;
    } cases[] = {
        {"tool", root + "/own-bin", 1, root + "/own-bin/tool6.2"},
        {"other", root + "/own-bin", 1, root + "/bin/other6.2"},
        {"other", "", 1, root + "/bin/other6.2"},
        {"none", root + "/own-bin", 0, root + "/bin/none6.2"},
    };
    for (const Case &c : cases) {
        std::string out = in_child([&] {
            if (c.bin.empty())
                unsetenv("KHU_BIN");
            else
                setenv("KHU_BIN", c.bin.c_str(), 1);
            char path[KHU_PATH_MAX];
            int found = khu_bin_path(path, c.program);
            return std::to_string(found) + "|" + path;
        });
        EXPECT_EQ(out, std::to_string(c.found) + "|" + c.path) << c.program;
    }
    std::string out = in_child([] {
        std::string huge(KHU_PATH_MAX, 'p');
        char path[KHU_PATH_MAX];
        errno = 0;
        int found = khu_bin_path(path, huge.c_str());
        return std::to_string(found) + "|" + path + "|" + (errno == ENAMETOOLONG ? "E" : "-");
    });
    EXPECT_EQ(out, "0||E");
}
