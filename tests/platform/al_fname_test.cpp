// Logical file names: definition files per company and per user, the path forms of the kinds,
// alternatives and options, variable references, DYN_PATH_ELEMS, and directory creation.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"

namespace {

// Every path a name explodes to, in order.
std::vector<std::string> explode_all(const std::string &name) {
    std::vector<std::string> paths;
    explode_state st{};
    char out[EXPLODE_PATH_MAX];
    while (_explode_fname(out, name.c_str(), "test", 0, &st)) paths.push_back(out);
    return paths;
}

std::string last_path() {
    char buf[AL_STREAM_PATH_MAX];
    return get_last_sopen_path(sizeof buf, buf);
}

// Each test gets its own root, its own user and freshly read definition files.
class Fname : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        set_khu_tmp(khu.at("tmp").c_str());
        al_register_resource_table(al_general_resources());
        resource("compnr", "0");
        resource("language", "2");
        resource("pacc", "pk");
        use_user("u");
        fname_forget_definitions();
        root = khu.path();
    }
    void TearDown() override {
        fname_forget_definitions();
        set_dyn_path_hook(nullptr);
        unsetenv("KHU_USER");
    }
    static void resource(const char *name, const char *value) {
        ASSERT_EQ(al_set_resource(name, value, 0), 0) << name;
    }
    static void use_user(const char *user) {
        setenv("KHU_USER", user, 1);
        ASSERT_EQ(initVornUserName(0), 1);
        fname_forget_definitions();  // user lines are chosen when a file is read
    }
    void isamdef(const std::string &text) { khu.write(def("isamdef"), text); }
    void auditdef(const std::string &text) { khu.write(def("auditdef"), text); }
    void package(const std::string &pkg, const std::string &text) {
        khu.write(def("fd") + "." + pkg, text);
    }
    static std::string def(const char *what) {
        return std::string("lib/") + what + release_string();
    }

    std::string root;
};

using Paths = std::vector<std::string>;

TEST_F(Fname, TablesResolvePerCompanyAndPerUser) {
    isamdef(
        "# data files of the tables\n"
        "tdsls:000:/d0\n"
        "tdsls:*:/dx\n"
        "{U,w}tdsls:*:/du\n"
        "{other}tdsls:000:/wrong\n"
        "tdpur, tccom :*:/data/#:/data2/#\n"
        "no colon on this line\n"
        "*:*:/rest\r\n");
    struct Case {
        const char *name;
        Paths paths;
    };
    const Case cases[] = {
        {"{cnum=0}F_TABL:tdsls001", {"/d0/ttdsls/tsls001000"}},
        // The user's line comes before the general one, but not before a company match.
        {"{cnum=5}F_TABL:tdsls001", {"/du/ttdsls/tsls001005"}},
        {"{cnum=7}F_TABL:ttdsls001", {"/du/ttdsls/tsls001007"}},  // 9 characters: type dropped
        {"{cnum=7}F_TABL:tccom100",
         {"/data/007/ttccom/tcom100007", "/data2/007/ttccom/tcom100007"}},
        {"{cnum=12}F_TABL:xxabc123", {"/rest/txxabc/tabc123012"}},
        {"F_TABL:tdsls001", {"/d0/ttdsls/tsls001000"}},  // the compnr resource
        {"{cnum=-1}F_TABL:tdsls001", {"/d0/ttdsls/tsls001000"}},
        {"hostx!F_TABL:tdsls001", {"hostx!/d0/ttdsls/tsls001000"}},
    };
    for (const Case &c : cases) EXPECT_EQ(explode_all(c.name), c.paths) << c.name;

    resource("compnr", "5");
    char out[EXPLODE_PATH_MAX];
    EXPECT_EQ(explode_table_path("tdsls001", out), 1);
    EXPECT_STREQ(out, "/du/ttdsls/tsls001005");

    // Another user sees only the general lines.
    use_user("v");
    EXPECT_EQ(explode_all("{cnum=5}F_TABL:tdsls001"), Paths{"/dx/ttdsls/tsls001005"});
    EXPECT_EQ(explode_all("{cnum=0}F_TABL:tdsls001"), Paths{"/d0/ttdsls/tsls001000"});
}

TEST_F(Fname, PackageObjectsAndTheirPathForms) {
    package("pk",
            "ottdll:${KHU}/a:/skip/__SKIPDIR__:${KHU}/b\n"
            "?tt:/q\n"
            "o:/o1\n"
            "ftdsls:/forms/#\n"
            "*:/star\n");
    package("other", "ottdll:/other\n");
    resource("compnr", "3");
    struct Case {
        const char *name;
        Paths paths;
    };
    const Case cases[] = {
        {"F_OBJ:ottdllbw", {root + "/a/ottdll/odllbw", root + "/b/ottdll/odllbw"}},
        {"F_OBJ:rttdllbwx", {root + "/a/ottdllx/odllbwx", root + "/b/ottdllx/odllbwx"}},
        {"F_OBJ:ottdllbw.dbg", {root + "/a/ottdll/odllbw.dbg", root + "/b/ottdll/odllbw.dbg"}},
        {"F_OBJ:ottabc", {"/q/ottabc/oabc"}},
        {"F_OBJ:ozzabc", {"/o1/ozzabc/oabc"}},
        {"{package=other}F_OBJ:ottdllbw", {"/other/ottdll/odllbw"}},
        {"F_OBJ:sub/dir/x", {"sub/dir/x"}},  // a path in logical dress
        {"F_OBJ:xyz", {"xyz"}},              // not an object name
        // Forms: the 16th character is the version, else the language resource.
        {"F_FORM:ftdsls4101m000 4", {"/forms/003/ftdsls4/fsls4101m0004"}},
        {"F_FORM:ftdsls4101m000", {"/forms/003/ftdsls2/fsls4101m0002"}},
        {"F_BRDD:tdsls001", {"/star/tdsls0/tdsls001"}},
        {"F_SRC:ptdsls4101", {"/star/ptdsls/psls4101"}},
        {"F_ADDF:bzzdll", {"/star/bzzdll/bdll"}},
    };
    for (const Case &c : cases) EXPECT_EQ(explode_all(c.name), c.paths) << c.name;

    // An object is found in the first directory that holds it.
    khu.write("b/ottdll/odllbw", "obj");
    char out[EXPLODE_PATH_MAX];
    EXPECT_EQ(_find_object(out, "F_OBJ:ottdllbw", sizeof out), 1);
    EXPECT_EQ(out, root + "/b/ottdll/odllbw");
    const char *found = find_object_path("ottdllbw");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), root + "/b/ottdll/odllbw");
    EXPECT_EQ(_find_object(out, "{nolog}F_OBJ:ottdllzz", sizeof out), 0);
    EXPECT_STREQ(out, "");

    // A path that does not fit the caller's buffer is not cut (that would name another file):
    // the object is not handed back at all. One byte more and it fits.
    const std::string whole = root + "/b/ottdll/odllbw";
    std::vector<char> small(whole.size(), '#');
    errno = 0;
    EXPECT_EQ(_find_object(small.data(), "F_OBJ:ottdllbw", static_cast<int>(small.size())), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small.data(), "");
    small.assign(whole.size() + 1, '#');
    EXPECT_EQ(_find_object(small.data(), "F_OBJ:ottdllbw", static_cast<int>(small.size())), 1);
    EXPECT_EQ(small.data(), whole);
}

TEST_F(Fname, AlternativesOptionsAndLimits) {
    isamdef("tdsls:*:/d\nlongx:*:/short:/" + std::string(250, 'l') + "\n");
    // Two alternatives give two results, then none; a skipped one leaves no gap.
    EXPECT_EQ(explode_all("${KHU}/a;;${NOT_SET_FNAME}/x;{cnum=2}F_TABL:tdsls001"),
              (Paths{root + "/a", "{cnum=2}F_TABL:tdsls001"}));  // options only lead the name
    EXPECT_EQ(explode_all("{nolog}{cnum=2}${KHU}/a;F_TABL:tdsls001"),
              (Paths{root + "/a", "/d/ttdsls/tsls001002"}));

    // A path that would not fit is passed over with its reason.
    explode_state st{};
    char out[EXPLODE_PATH_MAX];
    ASSERT_EQ(_explode_fname(out, "{nolog}F_TABL:longx001", "test", 0, &st), 1);
    EXPECT_STREQ(out, "/short/tlongx/tngx001000");
    EXPECT_EQ(_explode_fname(out, "{nolog}F_TABL:longx001", "test", 0, &st), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The same for a caller's smaller buffer.
    explode_state st2{};
    char tiny[10];
    EXPECT_EQ(_explode_fname_n(tiny, sizeof tiny, "{nolog}${KHU}/a", "test", 0, &st2), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(tiny, "");

    // finish ends an iteration at once.
    explode_state st3{};
    ASSERT_EQ(_explode_fname(out, "${KHU}/a;${KHU}/b", "test", 0, &st3), 1);
    EXPECT_EQ(last_path(), root + "/a");
    EXPECT_EQ(_explode_fname(out, "${KHU}/a;${KHU}/b", "test", 1, &st3), 0);
    EXPECT_EQ(_explode_fname(out, "${KHU}/a;${KHU}/b", "test", 0, &st3), 0);

    // Options that cannot be read refuse the name rather than pick another company or package.
    for (const char *bad : {"{nolog}{cnum=abc}F_TABL:tdsls001", "{nolog}{cnum=1000}F_TABL:x",
                            "{nolog}{package=toolongname}F_OBJ:ox", "{nolog}{cnum=3"}) {
        explode_state s{};
        errno = 0;
        EXPECT_EQ(_explode_fname(out, bad, "test", 0, &s), 0) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    explode_state s{};
    errno = 0;
    EXPECT_EQ(_explode_fname(nullptr, "x", "test", 0, &s), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Fname, AuditNamesAndTheMessagesAtTheEnd) {
    auditdef("tdsls:*:/aud/#\n");
    char out[EXPLODE_PATH_MAX];
    EXPECT_EQ(explode_audit(3, out, "tdsls001"), 1);
    EXPECT_STREQ(out, "/aud/003/atdsls/asls001003.inf");
    EXPECT_EQ(explode_audit(3, out, "xxnone01"), 0);
    EXPECT_STREQ(out, "");

    // A missing definition is reported unless silenced; a plain missing file is not.
    struct Case {
        const char *name;
        const char *message;  // null: nothing logged
    };
    const Case cases[] = {
        {"F_AUD:xxnone01", "No definition in definition file for test(F_AUD:xxnone01, )"},
        {"{nolog}F_AUD:xxnone01", nullptr},
        {"{nofdlog}F_AUD:xxnone01", nullptr},
        {"${KHU}/missing", nullptr},
        {"{nosyslog}F_AUD:xxnone01", "No definition in definition file"},
    };
    for (const Case &c : cases) {
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            log_set_progname("fname_test", LOG_TO_STDERR, 0, 1);
            std::_Exit(explode_all(c.name).size() <= 1 ? 0 : 1);
        });
        EXPECT_EQ(r.exit_code, 0) << c.name;
        if (c.message == nullptr)
            EXPECT_EQ(r.err, "") << c.name;
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // A failure other than a missing file is an error of its own, silenced by "{nosyslog}".
    khu.write("plain", "x");
    for (const char *options : {"", "{nosyslog}"}) {
        std::string name = options + khu.at("plain/under");
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            log_set_progname("fname_test", LOG_TO_STDERR, 0, 1);
            std::_Exit(sopen_default(name.c_str(), "r") == nullptr && errno == ENOTDIR ? 0 : 1);
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err.find("Error during sopen") != std::string::npos, *options == '\0') << r.err;
    }
    // A definition file that cannot be read is reported once, when first needed.
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        log_set_progname("fname_test", LOG_TO_STDERR, 0, 1);
        explode_all("{nolog}{package=nopkg}F_OBJ:oabc");
        explode_all("{nolog}{package=nopkg}F_OBJ:oabd");
    });
    std::string expected = "Can not open '" + root + "/lib/fd" + release_string() + ".nopkg'";
    size_t first = r.err.find(expected);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(expected, first + 1), std::string::npos) << r.err;
}

TEST_F(Fname, VariableReferences) {
    setenv("FNAME_VAR", "val", 1);
    unsetenv("FNAME_UNSET");
    struct Case {
        const char *text;
        int result;
        std::string out;
        int error;
    };
    const Case cases[] = {
        {"${KHU}/bin", 1, root + "/bin", 0},
        {"${KHU_TMP}", 1, root + "/tmp", 0},
        {"a${FNAME_VAR}b${FNAME_VAR}", 1, "avalbval", 0},
        {"${DYN_PATH_ELEMS}/x:${FNAME_VAR}", 2, "${DYN_PATH_ELEMS}/x:val", 0},
        {"h${FNAME_VAR}!${KHU}/x:${FNAME_VAR}", 1, "hval!${KHU}/x:val", 0},  // the host's part
        {"pre/${FNAME_UNSET}/post", 0, "pre/", ENOENT},
        {"pre/${FNAME_VAR", 0, "pre/", EINVAL},
        {"$FNAME_VAR", 1, "$FNAME_VAR", 0},
    };
    for (const Case &c : cases) {
        char out[EXPAND_PATH_MAX];
        errno = 0;
        EXPECT_EQ(expand_path_vars(out, c.text), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
    }
    // Results that do not fit fail instead of running over.
    char small[8];
    errno = 0;
    EXPECT_EQ(expand_path_vars_n(small, sizeof small, "${KHU}"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(expand_path_vars_n(small, sizeof small, "1234567"), 1);
    EXPECT_EQ(expand_path_vars_n(small, sizeof small, "12345678"), 0);
    std::string huge(EXPAND_PATH_MAX, 'h');
    char out[EXPAND_PATH_MAX];
    EXPECT_EQ(expand_path_vars(out, huge.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

const char *g_dyn_value = nullptr;
const char *dyn_value() {
    return g_dyn_value;
}

TEST_F(Fname, DynamicPathElements) {
    package("pk", "odynam:${KHU}/${DYN_PATH_ELEMS}/x:/fixed\n");
    set_dyn_path_hook(dyn_value);
    g_dyn_value = "p:q";
    EXPECT_EQ(explode_all("F_OBJ:odynamo"),
              (Paths{root + "/p/x/odynam/onamo", "/fixed/odynam/onamo", root + "/q/x/odynam/onamo",
                     "/fixed/odynam/onamo"}));
    g_dyn_value = "r";  // a new value is taken up by the next use
    EXPECT_EQ(explode_all("F_OBJ:odynamo"),
              (Paths{root + "/r/x/odynam/onamo", "/fixed/odynam/onamo"}));
    g_dyn_value = nullptr;  // without elements the directories that need one are left out
    EXPECT_EQ(explode_all("F_OBJ:odynamo"), Paths{"/fixed/odynam/onamo"});

    set_dyn_path_hook(nullptr);  // then the environment gives the value
    setenv("DYN_PATH_ELEMS", "e", 1);
    EXPECT_EQ(explode_all("F_OBJ:odynamo"),
              (Paths{root + "/e/x/odynam/onamo", "/fixed/odynam/onamo"}));
    unsetenv("DYN_PATH_ELEMS");
}

TEST_F(Fname, MakingDirectories) {
    khu.write("file", "x");
    struct Case {
        std::string path;
        int result;
        int error;
    };
    const Case cases[] = {
        {root + "/lib", 0, 0},
        {root + "/n1/n2/n3/", 1, 0},
        {root + "/n1/n2/n3", 0, 0},
        {root + "/file", -1, ENOTDIR},
        {root + "/file/sub", -1, ENOTDIR},
        {"", -1, EINVAL},
        {"host!/x/y", -1, ENOENT},  // no file server reachable
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(make_path_dirs(c.path.c_str()), c.result) << c.path;
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(khu.at("n1/n2/n3")));
    EXPECT_EQ(make_path_dirs(nullptr), -1);

    // A relative path is made from the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(make_path_dirs("rel/a"), 1);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(std::filesystem::is_directory(khu.at("rel/a")));
}

}  // namespace
