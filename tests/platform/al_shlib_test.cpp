// Shared-library loading: the search order over real directories, the ELF image check, names
// and environment variables, symbol and version-function lookups, and what is logged.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_registry.h"
#include "platform/al_shlib.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_khu.h"

using namespace zdbtest;
namespace fs = std::filesystem;

namespace {

const std::string kFixture = zdbtest::binary_dir() + "/tests/fixtures/libshlib_fixture.so";
const char kFixtureFile[] = "libshlib_fixture.so";

// The real path of the file a handle was loaded from.
std::string loaded_from(void *handle) {
    struct link_map *map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "";
    char *real = realpath(map->l_name, nullptr);
    std::string path = real != nullptr ? real : map->l_name;
    std::free(real);
    return path;
}

std::string real(const std::string &path) {
    return fs::weakly_canonical(path).string();
}

void put_fixture(const std::string &dir, const std::string &name = kFixtureFile) {
    make_dirs(dir);
    fs::copy_file(kFixture, dir + "/" + name, fs::copy_options::overwrite_existing);
}

// A 32-bit little-endian ELF header of an x86 shared object, and nothing else.
std::string elf32_header() {
    std::string h(52, '\0');
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(&h[0], ident, sizeof ident);
    auto u16 = [&](size_t at, unsigned v) {
        h[at] = static_cast<char>(v & 0xFF);
        h[at + 1] = static_cast<char>(v >> 8);
    };
    u16(16, 3);   // e_type: shared object
    u16(18, 3);   // e_machine: EM_386
    u16(20, 1);   // e_version
    u16(40, 52);  // e_ehsize
    u16(42, 32);  // e_phentsize
    u16(46, 40);  // e_shentsize
    return h;
}

// Collects al_debug trace text (the loader traces under bit 0x400 of debug_level).
std::string g_trace;
void collect_trace(const char *text) {
    g_trace += text;
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::string *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::string old_;
    bool had_ = false;
};

// Each test starts from the loader's state at load: no search paths of its own, nothing announced
// to PATH, no cached installation root or service mode, and a registry store of its own root.
class ShlibTest : public KhuTest {
  protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        progpath_ = al_get_progpath();
        g_trace.clear();
        al_set_debug_callback(collect_trace);
        al_register_resource_table(al_general_resources());
        al_set_resource("debug_level", "2000", 1);  // octal 0x400: the loader's traces
        sli_reset_search();
        al_registry_reset();
    }
    void TearDown() override {
        al_set_debug_callback(nullptr);
        sli_reset_search();
        al_registry_reset();
        al_set_progpath(progpath_.c_str());
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
    std::string cwd_, progpath_;
    const std::string registry_ = khu.at("registry");
    ScopedEnv store_{"KHU_REGISTRY", &registry_}, name_{"KHU_NAME", nullptr};
};

}  // namespace

// Every step of the search order in turn: the copy found first is loaded, and once it is gone the
// next directory of the order supplies the library.
TEST_F(ShlibTest, SearchOrderOverFixtureDirectories) {
    const std::string primary = khu.at("primary"), shlib = khu.at("shlib_env"),
                      libpath = khu.at("libpath"), progdir = khu.at("prog/bin"),
                      progshlib = khu.at("prog/shlib"), pathdir = khu.at("pathdir"),
                      extra = khu.at("extra"), cwd = khu.at("cwd");
    const std::string path = pathdir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ScopedEnv env_shlib("KHU_SHLIB", &shlib), env_libpath("KHU_LIB_PATH", &libpath),
        env_path("PATH", &path);
    make_dirs(progdir);
    al_set_progpath((progdir + "/tester").c_str());
    sli_set_search_path(primary.c_str());
    sli_add_search_dir(extra.c_str());
    make_dirs(cwd);
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    const std::vector<std::string> order = {primary, shlib, libpath, progshlib,
                                            pathdir, extra, cwd};
    for (const auto &dir : order) put_fixture(dir);
    for (const auto &dir : order) {
        SCOPED_TRACE(dir);
        void *h = sli_load(nullptr, "shlib_fixture");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(loaded_from(h), real(dir + "/" + kFixtureFile));
        auto answer = reinterpret_cast<int (*)()>(sli_get_function(h, "shlib_fixture_answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        sli_unload(h);
        fs::remove(dir + "/" + kFixtureFile);
    }
    // Nothing left on the path, and the system has no library of that name.
    EXPECT_EQ(sli_load_quiet(nullptr, "shlib_fixture"), nullptr);
    // The library directories were announced to PATH, in front of it.
    EXPECT_EQ(std::string(std::getenv("PATH")).rfind(shlib + ":" + libpath, 0), 0u);
}

TEST_F(ShlibTest, WithoutLibraryVariablesTheRootsShlibComesBeforePath) {
    ScopedEnv env_shlib("KHU_SHLIB", nullptr), env_libpath("KHU_LIB_PATH", nullptr);
    const std::string pathdir = khu.at("pathdir");
    const std::string path = pathdir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ScopedEnv env_path("PATH", &path);
    put_fixture(pathdir);
    put_fixture(khu.at("shlib"));
    void *h = sli_load_by_name("shlib_fixture");
    EXPECT_EQ(loaded_from(h), real(khu.at("shlib/") + kFixtureFile));
    sli_unload(h);
}

// A 32-bit image earlier on the path is skipped (and traced); the 64-bit one after it is loaded.
TEST_F(ShlibTest, ImageOfTheWrongElfClassIsSkipped) {
    const std::string wrong = khu.at("wrong"), right = khu.at("right");
    write_file(wrong + "/" + kFixtureFile, elf32_header());
    put_fixture(right);

    const std::string wrong_file = wrong + "/" + kFixtureFile;
    EXPECT_EQ(sli_image_machine(wrong_file.c_str()), 3);
    EXPECT_EQ(sli_image_matches(wrong_file.c_str()), 0);
    EXPECT_EQ(sli_image_matches(kFixture.c_str()), 1);
    EXPECT_EQ(sli_image_machine(kFixture.c_str()), sli_current_machine());

    sli_set_search_path((wrong + ":" + right).c_str());
    void *h = sli_load(nullptr, "shlib_fixture");
    EXPECT_EQ(loaded_from(h), real(right + "/" + kFixtureFile));
    sli_unload(h);
    EXPECT_NE(
        g_trace.find("Skipped '" + wrong_file + "', because its type (ELF32 EM_386) differs " +
                     "from current binary's type (ELF64 " +
                     sli_machine_name(sli_current_machine()) + ")"),
        std::string::npos)
        << g_trace;

    // Alone on the path the wrong image is never handed to the system.
    sli_set_search_path(wrong.c_str());
    EXPECT_EQ(sli_load_quiet(nullptr, "shlib_fixture"), nullptr);
}

TEST_F(ShlibTest, ImageCheckRejectsWhatIsNoElfImage) {
    const std::string full = read_file(kFixture);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "INPUT(-lc)\n"},
        {"identification only", full.substr(0, 16)},
        {"header cut short", full.substr(0, 40)},
        {"32-bit header cut short", elf32_header().substr(0, 50)},
        {"unknown class", std::string("\x7F"
                                      "ELF\x03\x01\x01",
                                      7) +
                              std::string(57, '\0')},
    };
    for (const auto &c : cases) {
        const std::string file = khu.at(std::string("img/") + c.what);
        write_file(file, c.bytes);
        EXPECT_EQ(sli_image_machine(file.c_str()), -1) << c.what;
        EXPECT_EQ(sli_image_matches(file.c_str()), -1) << c.what;
    }
    EXPECT_EQ(sli_image_machine(khu.at("img").c_str()), -1);  // a directory
    EXPECT_EQ(sli_image_machine(khu.at("missing").c_str()), -1);
    EXPECT_EQ(sli_image_machine(nullptr), -1);
}

TEST_F(ShlibTest, NamesMembersAndTheEnvironmentVariable) {
    const std::string dir = khu.at("libs");
    put_fixture(dir);
    put_fixture(dir, "libother6.2.so");
    sli_set_search_path(dir.c_str());
    const std::string expected = real(dir + "/" + kFixtureFile);

    // A member after '!' is cut off and traced; a file name of a shared object is kept.
    void *h = sli_load(nullptr, "shlib_fixture!part");
    EXPECT_EQ(loaded_from(h), expected);
    EXPECT_NE(g_trace.find("\tmember name 'part' specified\n"), std::string::npos) << g_trace;
    sli_unload(h);
    h = sli_load(nullptr, kFixtureFile);
    EXPECT_EQ(loaded_from(h), expected);
    sli_unload(h);

    // A library name holding a directory separator is refused before any search.
    g_trace.clear();
    EXPECT_EQ(sli_load_quiet(nullptr, (dir + "/" + kFixtureFile).c_str()), nullptr);
    EXPECT_EQ(sli_load_quiet(nullptr, "sub\\shlib_fixture"), nullptr);
    EXPECT_EQ(g_trace.find("SearchAndLoad"), std::string::npos) << g_trace;

    // The variable wins over the library name: a path is loaded as it is, a name is searched.
    const std::string full = dir + "/libother6.2.so";
    {
        ScopedEnv var("FIXTURE_LIB", &full);
        h = sli_load("FIXTURE_LIB", "shlib_fixture");
        EXPECT_EQ(loaded_from(h), real(full));
        sli_unload(h);
    }
    {
        const std::string name = "shlib_fixture";
        ScopedEnv var("FIXTURE_LIB", &name);
        h = sli_load("FIXTURE_LIB", "absent_library");
        EXPECT_EQ(loaded_from(h), expected);
        sli_unload(h);
    }
    {
        ScopedEnv var("FIXTURE_LIB", nullptr);  // unset: the library name is used
        h = sli_load("FIXTURE_LIB", "shlib_fixture");
        EXPECT_EQ(loaded_from(h), expected);
        sli_unload(h);
    }
}

TEST_F(ShlibTest, FunctionsAndVersionFunctions) {
    const std::string dir = khu.at("libs");
    put_fixture(dir);
    put_fixture(dir, "libother6.2.so");
    sli_set_search_path(dir.c_str());

    void *h = sli_load(nullptr, "shlib_fixture");
    ASSERT_NE(h, nullptr);
    sli_version_function v = sli_get_version_function(h, (dir + "/libshlib_fixture.so").c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v(0), "fixture-release");
    EXPECT_EQ(sli_get_function(h, nullptr), nullptr);
    EXPECT_EQ(sli_get_symbol_quiet(nullptr, "get_version"), nullptr);
    sli_unload(h);

    // get_other_version does not exist, so the generic version function is taken.
    h = sli_load(nullptr, "other6.2");
    ASSERT_NE(h, nullptr);
    v = sli_get_version_function(h, "C:\\khu\\shlib\\other6.2.dll");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v(0), "generic-release");
    sli_unload(h);
    EXPECT_EQ(sli_get_version_function(nullptr, "x"), nullptr);
}

// The first candidate of the right image type is the one loaded: when that load fails the result
// is -1 and no handle, and the search does not go on to a copy further along the path.
TEST_F(ShlibTest, MatchingCandidateThatFailsToLoadGivesMinusOne) {
    const std::string broken = khu.at("broken"), whole = khu.at("whole");
    const std::string broken_file = broken + "/" + kFixtureFile;
    write_file(broken_file, read_file(kFixture).substr(0, 64));  // the ELF header alone
    put_fixture(whole);
    ASSERT_EQ(sli_image_matches(broken_file.c_str()), 1);
    sli_set_search_path((broken + ":" + whole).c_str());

    void *h = &g_trace;  // any non-null value: it must be cleared
    EXPECT_EQ(SearchAndLoad(&h, nullptr, kFixtureFile), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(sli_load_quiet(nullptr, "shlib_fixture"), nullptr);

    // With no candidate at all the system's own search fails: that is 0, not -1.
    h = &g_trace;
    EXPECT_EQ(SearchAndLoad(&h, nullptr, "libno_such_fixture.so"), 0);
    EXPECT_EQ(h, nullptr);
    // With the broken copy gone the whole one is found.
    fs::remove(broken_file);
    EXPECT_EQ(SearchAndLoad(&h, nullptr, kFixtureFile), 0);
    EXPECT_EQ(loaded_from(h), real(whole + "/" + kFixtureFile));
    sli_unload(h);
}

// A service searches the directory of the library's module where a program searches its own.
TEST_F(ShlibTest, ServiceModeSearchesTheModulesDirectory) {
    ScopedEnv env_shlib("KHU_SHLIB", nullptr), env_libpath("KHU_LIB_PATH", nullptr);
    const std::string module_dir = khu.at("service/bin");
    put_fixture(module_dir, "libsvc_module.so");
    put_fixture(module_dir, "libsvc_neighbour.so");
    void *module = dlopen((module_dir + "/libsvc_module.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);

    EXPECT_EQ(sli_load_quiet(nullptr, "svc_neighbour"), nullptr);  // not a program's directory
    EnableServiceMode(module);
    g_trace.clear();
    void *h = sli_load(nullptr, "svc_neighbour");
    EXPECT_EQ(loaded_from(h), real(module_dir + "/libsvc_neighbour.so"));
    EXPECT_NE(g_trace.find("searching with path '" + module_dir + ":"), std::string::npos)
        << g_trace;
    sli_unload(h);
    dlclose(module);

    // Without a module of its own a service works from this library's file.
    al_registry_reset();
    EnableServiceMode(nullptr);
    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&sli_load), &self), 0);
    const std::string own = self.dli_fname;
    g_trace.clear();
    EXPECT_EQ(sli_load_quiet(nullptr, "svc_neighbour"), nullptr);
    EXPECT_NE(g_trace.find("searching with path '" + own.substr(0, own.rfind('/')) + ":"),
              std::string::npos)
        << g_trace;
}

TEST(ShlibNames, VersionFunctionNames) {
    struct Case {
        const char *path;
        const char *name;  // null: no name
    } cases[] = {
        {"libabc6.2.so", "get_abc_version"},
        {"abc6.2.dll", "get_abc_version"},
        {"libx.y.so", "get_x_y_version"},
        {"x.y.DLL", "get_x_y_version"},
        {"/usr/lib/libicuuc.so.72.1", "get_icuuc_version"},
        {"libabc.so.6.1", "get_abc_version"},
        {"host!/opt/khu/shlib/libdrv6.1x.so", "get_drv_version"},
        {"C:\\khu\\shlib\\zdrv.dll!member", "get_member_version"},
        {"plain", "get_plain_version"},
    };
    for (const auto &c : cases) {
        char out[64];
        ASSERT_EQ(sli_version_function_name(c.path, out, sizeof out), 1) << c.path;
        EXPECT_STREQ(out, c.name) << c.path;
    }
    const std::string long_name(SLI_PATH_MAX + 1, 'a');
    char out[2048];
    EXPECT_EQ(sli_version_function_name(long_name.c_str(), out, sizeof out), 0);
    EXPECT_EQ(sli_version_function_name(long_name.substr(1).c_str(), out, sizeof out), 1);
    EXPECT_EQ(sli_version_function_name("libabc.so", out, 8), 0);  // does not fit
}

TEST(ShlibNames, MachineNamesAndPathPrepend) {
    EXPECT_STREQ(sli_machine_name(62), "EM_X86_64");
    EXPECT_STREQ(sli_machine_name(3), "EM_386");
    EXPECT_STREQ(sli_machine_name(183), "EM_AARCH64");
    EXPECT_STREQ(sli_machine_name(9999), "BAD_IMAGE_FILE_MACHINE");
    EXPECT_STREQ(sli_machine_name(-1), "BAD_IMAGE_FILE_MACHINE");

    const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ScopedEnv saved("PATH", &old);
    ASSERT_EQ(sli_prepend_path("/opt/first"), 0);
    EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/first:" + old);
    const std::string empty;
    {
        ScopedEnv path("PATH", &empty);
        ASSERT_EQ(sli_prepend_path("/opt/only"), 0);
        EXPECT_STREQ(std::getenv("PATH"), "/opt/only");
    }
    errno = 0;
    EXPECT_EQ(sli_prepend_path(""), -1);
    EXPECT_EQ(errno, EINVAL);
}

// What the loader logs: one entry per failed load or lookup, none in the quiet forms.
TEST_F(ShlibTest, FailuresAreLoggedExceptInTheQuietForms) {
    const std::string dir = khu.at("libs");
    put_fixture(dir);
    ChildResult r = run_in_child([&] {
        al_set_debug_callback(nullptr);
        al_set_resource("debug_level", "0", 1);
        setenv("KHU_USER", "tester", 1);
        log_set_progname("shltest", LOG_TO_STDERR, 0, 1);
        sli_set_search_path(dir.c_str());
        sli_load_quiet(nullptr, "absent_quiet");
        sli_load(nullptr, "absent_loud");
        sli_load(nullptr, "sub/refused");
        sli_load("NO_SUCH_VARIABLE_SET", nullptr);
        void *h = sli_load(nullptr, "shlib_fixture");
        sli_get_function(h, "no_function");
        sli_get_symbol(h, "no_symbol");
        sli_get_symbol_quiet(h, "no_quiet_symbol");
        sli_get_version_function(h, "libnothing.so");
        // Logging is back on after a quiet call.
        Log_mesg("test", 1, "end", 0, "still logging");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("absent_quiet"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Load of shared library failed 'absent_loud','-'; "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Load of shared library failed 'sub/refused','-'; "), std::string::npos);
    EXPECT_NE(r.err.find("Load of shared library failed 'NULL','NO_SUCH_VARIABLE_SET'; "),
              std::string::npos);
    EXPECT_NE(r.err.find("Load of function symbol failed 'no_function' ()"), std::string::npos);
    EXPECT_NE(r.err.find("Load of symbol failed 'no_symbol' ()"), std::string::npos);
    EXPECT_EQ(r.err.find("no_quiet_symbol"), std::string::npos);
    EXPECT_EQ(r.err.find("get_nothing_version"), std::string::npos);
    EXPECT_EQ(r.err.find("get_version"), std::string::npos);
    EXPECT_NE(r.err.find("still logging"), std::string::npos);
}
