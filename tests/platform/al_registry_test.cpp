// The installation registry over its file-backed key store, in a temporary installation root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_registry.h"
#include "support/child_process.h"
#include "support/khu_root.h"

namespace {

// Gives the tests a key store of their own inside the temporary installation root. The registry
// functions find it through KHU_REGISTRY, so a value file written by value() is what they read
// back. The library keeps the installation name and directory once it has found them. A test that
// changes KHU_NAME or KHU afterwards must call al_registry_reset() before it can see the change,
// and the fixture resets on both sides of a test.
class Registry : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        const char *path = std::getenv("PATH");
        // An unset PATH and an empty one are different states, so the flag is kept beside the
        // text. The text is copied because a later setenv may invalidate the pointer from getenv.
        had_path_ = path != nullptr;
        if (had_path_) path_ = path;
        setenv("KHU_REGISTRY", khu.at("registry").c_str(), 1);
        unsetenv("KHU_NAME");
        // Comes after the environment changes, so that the first lookup in the test works from
        // them and not from a name cached earlier.
        al_registry_reset();
    }
    void TearDown() override {
        zdbtest::restore_test_registry();
        unsetenv("KHU_NAME");
        if (had_path_) setenv("PATH", path_.c_str(), 1);
        al_registry_reset();
    }
    // Writes a value file of installation "Khu" (subkey may be empty).
    void value(const std::string &subkey, const std::string &name, const std::string &content) {
        // Subkey "Environment" and name "Count" give registry/SOFTWARE/Vorn/Khu/Environment/Count.
        // The first line of the content names the type, such as REG_SZ, and the data follows it; a
        // file without a type line is read as text.
        std::string key = "registry/SOFTWARE/Vorn/Khu" + (subkey.empty() ? "" : "/" + subkey);
        khu.write(key + "/" + name, content);
    }
    // The entries of an environment block.
    static std::vector<std::string> entries(const char *block) {
        std::vector<std::string> out;
        // The block is a run of NUL-terminated entries closed by an empty one. In "A=1\0B=2\0\0"
        // the pointer moves on by 4 twice and then stands on the closing NUL.
        for (const char *p = block; *p != '\0'; p += std::strlen(p) + 1) out.push_back(p);
        return out;
    }
    std::string path_;  // the process's PATH, put back after each test
    bool had_path_ = false;
};

TEST_F(Registry, InstallationNameDefaultsAndIsCached) {
    EXPECT_STREQ(GetInstallationName(), "Khu");
    al_registry_reset();
    // A KHU_NAME that is set but empty counts as no name, so the default applies again.
    setenv("KHU_NAME", "", 1);
    EXPECT_STREQ(GetInstallationName(), "Khu");
    al_registry_reset();
    setenv("KHU_NAME", "Prod", 1);
    EXPECT_STREQ(GetInstallationName(), "Prod");
    // There is deliberately no reset here: the old answer has to survive the change.
    setenv("KHU_NAME", "Test", 1);
    EXPECT_STREQ(GetInstallationName(), "Prod");  // cached
}

// A KHU_NAME too long for the 256-byte name is refused with a warning, and the installation's
// registry is then out of reach: the default installation's keys belong to another one.
TEST_F(Registry, OverlongInstallationNameIsRefused) {
    // These two values are decoys. If a refused name fell back to the default installation, the
    // child below would find them and report 1 instead of 0.
    value("Environment", "DB_HOST", "REG_SZ\nhost-of-khu");
    value("", "KHU", "REG_SZ\n/khu/root");
    // The longest name still accepted: 255 characters, which with the NUL fill the 256 bytes. The
    // child adds one more "n" to get the 256 characters quoted in the warning.
    const std::string longest(AL_REG_NAME_MAX, 'n');
    khu.write("registry/SOFTWARE/Vorn/" + longest + "/Environment/DB_HOST", "REG_SZ\nhost-of-n");

    setenv("KHU_NAME", longest.c_str(), 1);
    EXPECT_EQ(GetInstallationName(), longest);
    char buf[64];
    EXPECT_EQ(al_registry_env_value("DB_HOST", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "host-of-n");

    // Runs in a child so that its standard error can be searched for the warning and its
    // environment changes do not reach this process.
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        setenv("KHU_USER", "tester", 1);
        log_set_progname("regtest", LOG_TO_STDERR, 0, 1);
        setenv("KHU_NAME", (longest + "n").c_str(), 1);
        setenv("DB_HOST", "host-of-process", 1);
        // The child inherits the accepted name that was cached above; without this reset the
        // overlong one would not be looked at.
        al_registry_reset();
        char value[64] = "untouched";
        int status = -1;
        char *block = BuildInstallationEnvironment(nullptr, "/inst", &status);
        std::printf("[%s]|%d|%d|%s|%d|%d|[%s]", GetInstallationName(),
                    al_registry_env_value("DB_HOST", value, sizeof value),
                    al_registry_khu_value(value, sizeof value), al_getenv("DB_HOST", 1),
                    block == nullptr, status, GetInstallationName());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // In order: empty name, no registry value, no registry KHU, DB_HOST from the process
    // environment, no block, status 1, and the name still empty on the second request.
    EXPECT_EQ(r.out, "[]|0|0|host-of-process|1|1|[]");
    const std::string warning = "installation name of 256 characters in KHU_NAME refused";
    size_t at = r.err.find(warning);
    EXPECT_NE(at, std::string::npos) << r.err;
    // The refused name is asked for repeatedly in the child, yet a search starting just after the
    // first warning must find no second one.
    EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "warned more than once";
}

TEST_F(Registry, InstallationDirectoryFromKhu) {
    EXPECT_EQ(std::string(GetInstallationDirectory()), khu.path());
    setenv("KHU", "/elsewhere", 1);
    EXPECT_EQ(std::string(GetInstallationDirectory()), khu.path());  // cached once found
    al_registry_reset();
    unsetenv("KHU");
    EXPECT_STREQ(GetInstallationDirectory(), "");
    setenv("KHU", "/later", 1);  // an empty result is not cached
    EXPECT_STREQ(GetInstallationDirectory(), "/later");
}

TEST_F(Registry, ReadInstallationValue) {
    setenv("REG_TEST_DIR", "/data/x/long/directory", 1);
    value("Environment", "Count", "REG_DWORD\n42\n");
    value("Environment", "Minus", "REG_DWORD\n-7\n");
    value("Environment", "Hex", "REG_DWORD\n0x10\n");
    // The stored text has 20 characters and would just fit the size of 21 used below. Expanded it
    // has 22 + 6 = 28 and needs 29 bytes, so that case fails on the expansion and not on the raw
    // text.
    value("Environment", "Where", "REG_EXPAND_SZ\n%REG_TEST_DIR%/files");
    value("Environment", "Cased", "REG_EXPAND_SZ\n%reg_test_dir%/files");
    value("Environment", "Unknown", "REG_SZ\n%NO_SUCH_VARIABLE_X% and 100%");
    value("Environment", "Long", "REG_SZ\nabcdefghij");
    value("Environment", "Plain", "/plain/text\n");
    // The length 14 is the 11 bytes of the type line with its newline plus three data bytes.
    value("Environment", "Blob", std::string("REG_BINARY\n\x01\x02\x03", 14));
    value("", "KHU", "REG_SZ\n/inst/root");
    // Plain text that is too long is cut and still reported as 1, while a number, an expanded text
    // or binary data that does not fit gives 0. A null text means that the buffer is not checked.
    // The sizes must stay within the 64 bytes of buf.
    struct Case {
        const char *installation;
        const char *subkey;
        const char *name;
        int size;
        int result;
        const char *text;
    } cases[] = {
        {"Khu", "Environment", "Count", 64, 1, "42"},
        {"Khu", "Environment", "Minus", 64, 1, "-7"},
        {"Khu", "Environment", "Hex", 64, 1, "16"},
        {"Khu", "Environment", "Count", 2, 0, nullptr},  // "42" needs 3 bytes
        {"Khu", "Environment", "Where", 64, 1, "/data/x/long/directory/files"},
        {"Khu", "Environment", "Where", 21, 0, nullptr},  // the expansion does not fit
        {"Khu", "Environment", "Cased", 64, 1, "%reg_test_dir%/files"},  // names are exact
        {"Khu", "Environment", "Unknown", 64, 1, "%NO_SUCH_VARIABLE_X% and 100%"},
        {"Khu", "Environment", "Long", 5, 1, "abcd"},  // cut at size - 1
        {"Khu", "Environment", "Long", 1, 1, ""},
        {"Khu", "Environment", "long", 64, 1, "abcdefghij"},  // names ignore case
        {"khu", "environment", "Plain", 64, 1, "/plain/text"},
        {"Khu", "Environment", "Blob", 2, 0, nullptr},
        {"Khu", nullptr, "KHU", 64, 1, "/inst/root"},
        {"Khu", "Environment", "Missing", 64, 0, nullptr},
        {"Other", "Environment", "Count", 64, 0, nullptr},
        {"Khu", "Environment", "../Environment/Count", 64, 0, nullptr},
        {"..", "Khu", "KHU", 64, 0, nullptr},
        {nullptr, "Khu", "KHU", 64, 1, "/inst/root"},  // no installation: the product key
    };
    for (const Case &c : cases) {
        char buf[64];
        // With the filler in place, a result written without its NUL would run on into '#' and not
        // compare equal. This matters for size 1, where the NUL is all that is written.
        std::memset(buf, '#', sizeof buf);
        int r = RegReadInstallationValue(c.installation, c.subkey, buf, c.name, c.size);
        EXPECT_EQ(r, c.result) << c.name << " size " << c.size;
        if (c.text != nullptr && r == 1) {
            EXPECT_STREQ(buf, c.text) << c.name;
        }
    }
    char blob[8] = {};
    // The same value failed with size 2 above, so binary data is delivered whole or not at all.
    EXPECT_EQ(RegReadInstallationValue("Khu", "Environment", blob, "Blob", 8), 1);
    EXPECT_EQ(std::string(blob, 3), "\x01\x02\x03");
}

TEST_F(Registry, SizeZeroFailsBeforeAnyRead) {
    value("Environment", "Count", "REG_DWORD\n42\n");
    char buf[4] = {'x', 'x', 'x', 'x'};
    // The value exists and is readable, so the 0 can come only from the size.
    EXPECT_EQ(RegReadInstallationValue("Khu", "Environment", buf, "Count", 0), 0);
    EXPECT_EQ(RegReadInstallationValue("Khu", "Environment", buf, "Count", -5), 0);
    // Compared by length, since the four characters carry no NUL.
    EXPECT_EQ(std::string(buf, 4), "xxxx");
}

TEST_F(Registry, DwordAndStringWritesRoundTrip) {
    // Mind the argument order: the write functions take name, value, installation, subkey, whereas
    // the DWORD read takes installation, result, subkey, name. Several of these are plain strings,
    // so the compiler does not notice a swap.
    EXPECT_EQ(RegWriteInstallationDword("Mask", 0xF0u, "Khu", "ProcessAffinity"), 1);
    uint32_t n = 0;
    EXPECT_EQ(RegReadInstallationDword("Khu", &n, "ProcessAffinity", "Mask"), 1);
    EXPECT_EQ(n, 0xF0u);
    EXPECT_EQ(RegReadInstallationDword("Khu", &n, "ProcessAffinity", "Other"), 0);
    EXPECT_EQ(RegWriteInstallationString("KHU", "/x/y", "Khu", nullptr), 1);
    EXPECT_EQ(RegReadInstallationDword("Khu", &n, nullptr, "KHU"), 0);  // a text is no number
    EXPECT_EQ(khu.read("registry/SOFTWARE/Vorn/Khu/KHU"), "REG_SZ\n/x/y");
    char buf[32];
    // The root is the KHU value directly under the installation key, which is why the write above
    // passes a null subkey.
    EXPECT_EQ(RegReadInstallationRoot("Khu", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/x/y");
    EXPECT_EQ(RegWriteInstallationString("KHU", nullptr, "Khu", nullptr), 1);  // deletes
    EXPECT_EQ(RegReadInstallationRoot("Khu", buf, sizeof buf), 0);
    // A value's name becomes a file name in the store, so a name with a slash is refused.
    EXPECT_EQ(RegWriteInstallationDword("bad/name", 1, "Khu", nullptr), 0);
}

TEST_F(Registry, MultiStrings) {
    const char *texts[] = {"one", "two", "three"};
    ASSERT_EQ(RegWriteInstallationMultiString("List", texts, 3, "Khu", nullptr), 1);
    char buf[64];
    char *out[3];
    EXPECT_EQ(RegReadInstallationMultiString("Khu", nullptr, "List", buf, sizeof buf, out, 3), 3);
    EXPECT_STREQ(out[2], "three");
    // Three strings do not fit an array of two; the result is 0 and not a partial count.
    EXPECT_EQ(RegReadInstallationMultiString("Khu", nullptr, "List", buf, sizeof buf, out, 2), 0);
    // The packed list takes 4 + 4 + 6 bytes for the strings and one for the final NUL, 15 in all,
    // so 8 are too few.
    EXPECT_EQ(RegReadInstallationMultiString("Khu", nullptr, "List", buf, 8, out, 3), 0);
    // The packed list may hold 2047 bytes: 2045 characters, their NUL and the final NUL.
    std::string fits(2045, 'a'), over(2046, 'a');
    const char *one[] = {fits.c_str()};
    EXPECT_EQ(RegWriteInstallationMultiString("Big", one, 1, "Khu", nullptr), 1);
    one[0] = over.c_str();
    EXPECT_EQ(RegWriteInstallationMultiString("Bigger", one, 1, "Khu", nullptr), 0);
    // 2046 characters would need 2048 bytes. The refusal must come before anything is written, so
    // no file may appear.
    EXPECT_FALSE(khu.exists("registry/SOFTWARE/Vorn/Khu/Bigger"));
}

TEST_F(Registry, KeyTreesCopyAndDelete) {
    value("Environment", "A", "REG_SZ\nalpha");
    value("Environment/Deep", "B", "REG_DWORD\n5\n");
    value("", "KHU", "REG_SZ\n/root/a");
    // Key paths are written with backslashes here, though the store keeps them as directories with
    // slashes.
    ASSERT_EQ(RegCopyKeyTree(nullptr, "SOFTWARE\\Vorn\\Khu", nullptr, "SOFTWARE\\Vorn\\Copy"), 1);
    char buf[32];
    EXPECT_EQ(RegReadInstallationValue("Copy", "Environment", buf, "A", sizeof buf), 1);
    EXPECT_STREQ(buf, "alpha");
    EXPECT_EQ(RegReadInstallationValue("Copy", "Environment\\Deep", buf, "B", sizeof buf), 1);
    EXPECT_STREQ(buf, "5");
    // With neither a name nor data the call clears the key itself. The next two checks show how
    // far that reaches: A is gone from the copy's Environment, while the KHU value one level up
    // remains.
    EXPECT_EQ(
        RegSetValueByPath(nullptr, "SOFTWARE\\Vorn\\Copy\\Environment", nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(RegReadInstallationValue("Copy", "Environment", buf, "A", sizeof buf), 0);
    EXPECT_EQ(RegReadInstallationRoot("Copy", buf, sizeof buf), 1);
    EXPECT_EQ(RegDeleteInstallationKey("Copy", nullptr), 1);
    EXPECT_EQ(RegReadInstallationRoot("Copy", buf, sizeof buf), 0);
    EXPECT_EQ(RegDeleteInstallationKey("Copy", nullptr), 0);  // already gone
    // Deleting the copy must leave the tree it was copied from intact.
    EXPECT_EQ(RegReadInstallationRoot("Khu", buf, sizeof buf), 1);
}

TEST_F(Registry, FindInstallationByDirectoryAndServiceMode) {
    khu.write("registry/SOFTWARE/Vorn/Alpha/KHU", "REG_SZ\n/opt/Alpha");
    // Stored with backslashes and a trailing separator. It must still match "/srv/BETA/", so the
    // comparison ignores case and the kind of separator.
    khu.write("registry/SOFTWARE/Vorn/Beta/KHU", "REG_SZ\n\\srv\\beta\\");
    char name[64];
    EXPECT_EQ(FindInstallationByDirectory("/opt/alpha", name, sizeof name), 1);
    EXPECT_STREQ(name, "Alpha");
    EXPECT_EQ(FindInstallationByDirectory("/srv/BETA/", name, sizeof name), 1);
    EXPECT_STREQ(name, "Beta");
    EXPECT_EQ(FindInstallationByDirectory("/nowhere", name, sizeof name), 0);
    // A miss empties the buffer, so the "Beta" of the previous call cannot be taken for an answer.
    EXPECT_STREQ(name, "");

    // In service mode the name comes from the installation whose KHU is the root directory; the
    // root directory comes from this library's location or the product directory.
    EnableServiceMode(nullptr);
    // Asked for before the name, because Gamma must hold this directory by the time
    // GetInstallationName() searches for it and caches the result.
    std::string root = GetInstallationDirectory();
    EXPECT_FALSE(root.empty());
    khu.write("registry/SOFTWARE/Vorn/Gamma/KHU", "REG_SZ\n" + root);
    EXPECT_STREQ(GetInstallationName(), "Gamma");
}

TEST_F(Registry, RootFromModulePath) {
    // The root is what precedes the first "/bin/" or "\bin\", matched in exact case:
    // "/a/bin/b/bin/c" gives "/a" and not "/a/bin/b". A path without such a part gives 0.
    struct Case {
        const char *path;
        int size;
        int result;
        const char *root;
    } cases[] = {
        {"/opt/Khu/bin/libzdb.so", 64, 1, "/opt/Khu"},
        {"C:\\Vorn\\Bin\\x.dll", 64, 0, nullptr},  // "\Bin\" is not "\bin\"
        {"C:\\vorn\\bin\\x.dll", 64, 1, "C:\\vorn"},
        {"/usr/lib/libzdb.so", 64, 0, nullptr},
        {"/a/bin/b/bin/c", 64, 1, "/a"},
        {"/opt/khu/bin/x", 8, 0, nullptr},  // "/opt/khu" needs 9 bytes
    };
    for (const Case &c : cases) {
        char out[64] = "";
        EXPECT_EQ(al_registry_root_from_module_path(c.path, out, c.size), c.result) << c.path;
        if (c.root != nullptr) {
            EXPECT_STREQ(out, c.root);
        }
    }
}

TEST_F(Registry, RemoteHostFailsCleanly) {
    char msg[200] = "";
    // Starts as "junk" to show that a failure empties the result.
    char out[64] = "junk";
    EXPECT_EQ(GetGenericVornDirectoryOnRemoteHost(msg, "hostb", out, sizeof out, sizeof msg), 0);
    EXPECT_STREQ(out, "");
    // rfind with position 0 can match only at the start, so this is a prefix test. The error
    // number that follows is left open.
    EXPECT_EQ(std::string(msg).rfind(
                  "GetGenericVornDirectoryOnRemoteHost: RegConnectRegistry ('hostb') failed "
                  "(last error= ",
                  0),
              0u)
        << msg;
    EXPECT_EQ(GetGenericVornDirectoryOnRemoteHost(nullptr, nullptr, nullptr, 0, 0), 0);
    char small[10];
    EXPECT_EQ(GetGenericVornDirectoryOnRemoteHost(small, "h", out, sizeof out, sizeof small), 0);
    EXPECT_EQ(std::strlen(small), 9u);  // bounded by the message size
    char dir[16];
    EXPECT_EQ(GetWindowsProductDirectory(dir, sizeof dir, nullptr, 0), 1);
    EXPECT_STREQ(dir, "/opt/vorn");
    // "/opt/vorn" needs 10 bytes with its NUL; a directory that does not fit is refused, not cut.
    EXPECT_EQ(GetWindowsProductDirectory(dir, 5, msg, sizeof msg), 0);
}

TEST_F(Registry, EnvironmentBlockStaysSorted) {
    // A null block starts a new one. Each call returns the block to go on with, so its result has
    // to replace the old pointer; the caller frees the last one with al_free.
    char *b = EnvBlockSet(nullptr, "M", "1");
    b = EnvBlockSet(b, "b", "2");
    b = EnvBlockSet(b, "Z", "3");
    b = EnvBlockSet(b, "a", "4");
    b = EnvBlockSet(b, "m", "5");  // another variable than M
    b = EnvBlockSet(b, "b", "6");  // replaces b
    // The order is by byte value, with capitals before small letters, so M and Z come before a,
    // and m is last.
    EXPECT_EQ(entries(b), (std::vector<std::string>{"M=1", "Z=3", "a=4", "b=6", "m=5"}));
    EXPECT_STREQ(EnvBlockGet(b, "Z"), "3");
    EXPECT_EQ(EnvBlockGet(b, "z"), nullptr);
    EXPECT_STREQ(EnvBlockGet(b, "m"), "5");
    EXPECT_EQ(EnvBlockGet(b, "zz"), nullptr);
    // Names longer than 63 characters are told apart by their whole length.
    std::string long_a(70, 'X'), long_b(70, 'X');
    // Index 68 lies past the first 63 characters, so a comparison limited to those would take the
    // two names for one variable.
    long_b[68] = 'Y';
    b = EnvBlockSet(b, long_a.c_str(), "first");
    b = EnvBlockSet(b, long_b.c_str(), "second");
    EXPECT_STREQ(EnvBlockGet(b, long_a.c_str()), "first");
    EXPECT_STREQ(EnvBlockGet(b, long_b.c_str()), "second");
    al_free(b);
}

TEST_F(Registry, InstallationEnvironmentBlock) {
    setenv("REG_TEST_PATH_BASE", "/base", 1);
    setenv("REG_TEST_OTHER_BASE", "/other", 1);
    // %KHU% must come out as the "/inst" passed to the call, not as the KHU of the process.
    value("Environment", "Tools", "REG_EXPAND_SZ\n%KHU%/tools:%REG_TEST_OTHER_BASE%/t");
    // References name variables exactly, as the process environment does.
    value("Environment", "Cased", "REG_SZ\n%khu%:%reg_test_other_base%");
    // A reference that cannot be resolved stays as written, and so does a single percent sign.
    value("Environment", "Name", "REG_SZ\n%KHU_NAME%-%UNRESOLVED_X%-50%");
    value("Environment", "Level", "REG_DWORD\n3\n");
    value("Environment", "REG_TEST_PATH_BASE", "REG_SZ\n/replaced");
    int status = -1;
    char *b = BuildInstallationEnvironment(nullptr, "/inst", &status);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(EnvBlockGet(b, "KHU"), "/inst");
    EXPECT_STREQ(EnvBlockGet(b, "KHU_NAME"), "Khu");
    EXPECT_STREQ(EnvBlockGet(b, "Tools"), "/inst/tools:/other/t");
    EXPECT_STREQ(EnvBlockGet(b, "Cased"), "%khu%:%reg_test_other_base%");
    EXPECT_STREQ(EnvBlockGet(b, "Name"), "Khu-%UNRESOLVED_X%-50%");
    EXPECT_STREQ(EnvBlockGet(b, "Level"), "3");
    EXPECT_STREQ(EnvBlockGet(b, "REG_TEST_PATH_BASE"), "/replaced");
    std::vector<std::string> all = entries(b);
    for (size_t i = 1; i < all.size(); ++i) {
        // Names are compared without their values because '=' sorts after the digits: as whole
        // entries "A1=x" would come before "A=x", though A is the smaller name. Searching from
        // index 1 keeps a name that itself starts with '=' from becoming empty. The strict
        // comparison below also rules out duplicates.
        std::string x = all[i - 1].substr(0, all[i - 1].find('=', 1));
        std::string y = all[i].substr(0, all[i].find('=', 1));
        EXPECT_LT(x, y);
    }
    al_free(b);
}

// The installation's PATH goes in front of the process's, joined with ':'; a value named in
// another case is a variable of its own and leaves PATH alone.
TEST_F(Registry, PathValueGainsProcessPath) {
    setenv("PATH", "/usr/bin", 1);
    // The process's PATH is appended unless the value already brought it in: "%PATH%:/k/bin"
    // becomes "/usr/bin:/k/bin" with nothing added, while "%path%" resolves to nothing and so
    // still gets "/usr/bin" behind it. A trailing ':' is not doubled.
    struct Case {
        const char *name;
        const char *stored;
        const char *path;  // PATH in the block
        const char *own;   // the value's own entry when it is not PATH
    } cases[] = {
        {"PATH", "/k/bin:", "/k/bin:/usr/bin", nullptr},
        {"PATH", "/k/bin", "/k/bin:/usr/bin", nullptr},
        {"PATH", "", "/usr/bin", nullptr},  // no empty element: that would be "."
        {"PATH", "%PATH%:/k/bin", "/usr/bin:/k/bin", nullptr},
        {"PATH", "/k/bin:%path%", "/k/bin:%path%:/usr/bin", nullptr},
        {"Path", "/k/bin", "/usr/bin", "/k/bin"},
        {"Path", "/k/bin:%PATH%", "/usr/bin", "/k/bin:/usr/bin"},
    };
    for (const Case &c : cases) {
        const std::string key = "registry/SOFTWARE/Vorn/Khu/Environment";
        khu.write(key + "/" + c.name, std::string("REG_SZ\n") + c.stored);
        int status = -1;
        char *b = BuildInstallationEnvironment("Khu", "/inst", &status);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(EnvBlockGet(b, "PATH"), c.path) << c.name << "=" << c.stored;
        if (c.own != nullptr) {
            EXPECT_STREQ(EnvBlockGet(b, c.name), c.own) << c.stored;
        }
        al_free(b);
        // PATH and Path are separate files, so one left behind would also feed the block of the
        // cases that follow.
        std::remove(khu.at(key + "/" + c.name).c_str());
    }
    // Without a PATH to extend, the value is taken as it is.
    unsetenv("PATH");
    value("Environment", "PATH", "REG_SZ\n/k/bin");
    char *b = BuildInstallationEnvironment("Khu", "/inst", nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(EnvBlockGet(b, "PATH"), "/k/bin");
    al_free(b);
}

TEST_F(Registry, InstallationEnvironmentFailures) {
    int status = -1;
    char *b = BuildInstallationEnvironment("NoSuch", "/inst", &status);
    ASSERT_NE(b, nullptr);  // no Environment key: the process environment with KHU set
    // Status 2 comes with a usable block, unlike 1 and 3, which come with null. A caller therefore
    // has to look at the pointer as well as the status.
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(EnvBlockGet(b, "KHU_NAME"), "NoSuch");
    al_free(b);

    // The stored text has just 30 characters but expands to 40000, so it is the expanded length
    // that makes the build fail.
    setenv("REG_TEST_HUGE", std::string(20000, 'h').c_str(), 1);
    value("Environment", "Huge", "REG_SZ\n%REG_TEST_HUGE%%REG_TEST_HUGE%");
    EXPECT_EQ(BuildInstallationEnvironment("Khu", "/inst", &status), nullptr);
    EXPECT_EQ(status, 3);
    unsetenv("REG_TEST_HUGE");
}

TEST_F(Registry, EnvironmentLookupServices) {
    value("Environment", "DB_HOST", "REG_SZ\nhost7");
    value("", "KHU", "REG_SZ\n/registry/root");
    char buf[512];
    EXPECT_EQ(al_registry_env_value("DB_HOST", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "host7");
    EXPECT_EQ(al_registry_env_value("NOT_THERE", buf, sizeof buf), 0);
    EXPECT_EQ(al_registry_khu_value(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/registry/root");
    // No reset is needed for this change: the store's location is looked up again on the next
    // read, unlike the installation name.
    setenv("KHU_REGISTRY", khu.at("empty-store").c_str(), 1);
    EXPECT_EQ(al_registry_env_value("DB_HOST", buf, sizeof buf), 0);
}

TEST_F(Registry, TextHelpers) {
    char t[] = "a\\b/c\\d";
    EXPECT_STREQ(al_backslash_to_slash(t), "a/b/c/d");
    EXPECT_STREQ(al_slash_to_backslash(t), "a\\b\\c\\d");
    char q[8];
    // Five characters, two quotes and the NUL fill the 8 bytes exactly.
    EXPECT_EQ(al_quote_text(q, sizeof q, "abcde"), 1);
    EXPECT_STREQ(q, "\"abcde\"");
    EXPECT_EQ(al_quote_text(q, sizeof q, "abcdef"), 0);  // text and quotes need 9 bytes
    // Text that is already quoted is kept as it is. A second pair of quotes would have fitted,
    // with 7 characters and the NUL, so lack of room is not the reason.
    EXPECT_EQ(al_quote_text(q, sizeof q, "\"quo\""), 1);
    EXPECT_STREQ(q, "\"quo\"");
}

}  // namespace
