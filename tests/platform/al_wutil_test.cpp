// Processor affinity from the registry, command-line splitting, string resources of a module and
// the logon user name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_registry.h"
#include "platform/al_wutil.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

const std::string kRcFixture = zdbtest::binary_dir() + "/tests/fixtures/librcstrings_fixture.so";

// ---- processor affinity ----

class AffinityTest : public KhuTest {
  protected:
    void SetUp() override {
        // The variables are set before the registry is reset, and the child started by
        // run_affinity inherits them. "AffTest" is also the name under which the tests read and
        // write the values.
        setenv("KHU_REGISTRY", khu.at("registry").c_str(), 1);
        setenv("KHU_NAME", "AffTest", 1);
        al_registry_reset();
    }
    void TearDown() override {
        zdbtest::restore_test_registry();
        unsetenv("KHU_NAME");
        al_registry_reset();
    }
    // Runs the affinity set-up as program "affprog" in a child; "result|processors|values" with
    // the processors the child may run on afterwards and the two registry values.
    static std::string run_affinity() {
        // Processor affinity belongs to the running process and is inherited by its children, so
        // it is changed in a child; otherwise a narrowed set would carry over into later tests.
        ChildResult r = run_in_child([] {
            // The last part of this path, "affprog", is the name of the program's own registry
            // value.
            al_init("/opt/bin/affprog");
            const int result = SetProcessAffinityFromRegistry();
            cpu_set_t set;
            sched_getaffinity(0, sizeof set, &set);
            std::string cpus;
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set)) cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
            // The 99s are markers: a value that could not be read shows up as 99, which no test
            // expects, rather than passing for a stored 0.
            uint32_t own = 99, fallback = 99;
            RegReadInstallationDword("AffTest", &own, "ProcessAffinity", "affprog");
            RegReadInstallationDword("AffTest", &fallback, "ProcessAffinity", "default");
            std::printf("%d|%s|%u,%u", result, cpus.c_str(), own, fallback);
        });
        return r.out;
    }
    // Builds the list in the same form as run_affinity, such as "0,1,3", so an unchanged affinity
    // compares equal as text.
    static std::string current_cpus() {
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        std::string cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
        return cpus;
    }
    static bool may_run_on(int cpu) {
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        return CPU_ISSET(cpu, &set);
    }
};

TEST_F(AffinityTest, FirstStartCreatesZeroValuesAndChangesNothing) {
    // The registry starts without these values, so the "0,0" at the end shows that the set-up
    // itself created both.
    EXPECT_EQ(run_affinity(), "1|" + current_cpus() + "|0,0");
}

TEST_F(AffinityTest, ProgramValueWinsOverTheDefault) {
    if (!may_run_on(0) || !may_run_on(1)) GTEST_SKIP() << "needs processors 0 and 1";
    // The value is a bit mask: 2 has bit 1 set and stands for processor 1, while the 1 written
    // further down has bit 0 set and stands for processor 0.
    ASSERT_EQ(RegWriteInstallationDword("default", 2, "AffTest", "ProcessAffinity"), 1);
    // The program's own value is created as 0, and 0 counts as not set, so the default 2 applies.
    EXPECT_EQ(run_affinity(), "1|1|0,2");  // no program value yet: the default
    ASSERT_EQ(RegWriteInstallationDword("affprog", 1, "AffTest", "ProcessAffinity"), 1);
    EXPECT_EQ(run_affinity(), "1|0|1,2");
}

TEST_F(AffinityTest, MaskOutsideTheSystemChangesNothing) {
    // 0x80000000 sets just bit 31, which names a real processor once 32 or more are configured.
    if (get_nprocs_conf() >= 32) GTEST_SKIP() << "every bit names a processor here";
    ASSERT_EQ(RegWriteInstallationDword("affprog", 0x80000000u, "AffTest", "ProcessAffinity"), 1);
    EXPECT_EQ(run_affinity(), "0|" + current_cpus() + "|2147483648,0");
}

// ---- command-line splitting ----

std::string module_name() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink does not terminate the text, so its length comes from n, and a failure (-1) gives
    // an empty name. The cut at 59 matches the longest argument a slot takes.
    return std::string(path, static_cast<size_t>(n > 0 ? n : 0)).substr(0, 59);
}

struct SplitCase {
    const char *text;
    std::vector<std::string> args;  // after argument 0
};

TEST(SplitCommandLine, QuotesGroupAndAreRemoved) {
    // Quotes inside a word join it to its neighbours, and one kind of quote is plain text within
    // the other. An empty pair of quotes still yields an argument, while empty or null text yields
    // none beyond argument 0.
    const SplitCase cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"'x y'z", {"x yz"}},
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"\"\" ''", {"", ""}},
        {"  spaced\targs  ", {"spaced", "args"}},
        {"pre\"mid dle\"post", {"premid dlepost"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const SplitCase &c : cases) {
        std::vector<char> buffer(AL_SPLIT_MAX_ARGS * AL_SPLIT_SLOT);
        // One entry more than the most arguments, as the list ends with a null pointer.
        char *argv[AL_SPLIT_MAX_ARGS + 1];
        const int argc = SplitCommandLine(c.text, buffer.data(), argv);
        ASSERT_EQ(argc, static_cast<int>(c.args.size()) + 1) << (c.text ? c.text : "(null)");
        EXPECT_EQ(argv[0], module_name());
        for (size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(argv[i + 1], c.args[i]) << c.text;
            // Compares addresses, not text: argument n starts at n * AL_SPLIT_SLOT in the caller's
            // buffer, so argv is valid just as long as that buffer.
            EXPECT_EQ(argv[i + 1], buffer.data() + (i + 1) * AL_SPLIT_SLOT);
        }
        EXPECT_EQ(argv[argc], nullptr);
    }
}

TEST(SplitCommandLine, ArgumentsBeyondTheSlotsAreRefused) {
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    std::vector<char> buffer(AL_SPLIT_MAX_ARGS * AL_SPLIT_SLOT);
    char *argv[AL_SPLIT_MAX_ARGS + 1];
    const std::string longest(59, 'x');
    // The text is 61 characters long with its quotes, but the quotes are removed and do not count
    // towards the 59.
    EXPECT_EQ(SplitCommandLine(("\"" + longest + "\"").c_str(), buffer.data(), argv), 2);
    EXPECT_EQ(argv[1], longest);
    EXPECT_EQ(SplitCommandLine(("a " + longest + "y").c_str(), buffer.data(), argv), -1);
    // On refusal the list is left empty, so a caller that overlooks the -1 finds no arguments in
    // it.
    EXPECT_EQ(argv[0], nullptr);
    std::string many;
    // One word fewer than the limit, because argument 0 takes the first slot. The trailing space
    // keeps the word appended below separate.
    for (int i = 1; i < AL_SPLIT_MAX_ARGS; ++i) many += "w ";
    EXPECT_EQ(SplitCommandLine(many.c_str(), buffer.data(), argv), AL_SPLIT_MAX_ARGS);
    EXPECT_EQ(SplitCommandLine((many + "one-too-many").c_str(), buffer.data(), argv), -1);
    EXPECT_EQ(SplitCommandLine("a", nullptr, argv), -1);
    EXPECT_EQ(SplitCommandLine("a", buffer.data(), nullptr), -1);
    log_set_log_hook(nullptr);
    EXPECT_NE(captured_log().find("argument 2 is longer than 59 characters"), std::string::npos)
        << captured_log();
    EXPECT_NE(captured_log().find("more than 64 arguments"), std::string::npos);
}

// ---- string resources ----

class ResourceStringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = dlopen(kRcFixture.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is no module to
        // close.
        if (module_ != nullptr) dlclose(module_);
    }
    void *module_ = nullptr;
};

TEST_F(ResourceStringTest, InsertsAreFormattedByNumber) {
    char buffer[512];
    // The result is the length of the finished text without its terminator.
    EXPECT_EQ(LoadResourceString(buffer, 1, module_, sizeof buffer, "Ann", 5, "messages"), 35);
    EXPECT_STREQ(buffer, "Hello Ann, you have 5 new messages.");
    LoadResourceString(buffer, 2, module_, sizeof buffer, "first", "second");
    EXPECT_STREQ(buffer, "second before first");
    // The inserts are variadic arguments, so nothing converts them: the types passed here have to
    // be those the text's formats expect.
    LoadResourceString(buffer, 3, module_, sizeof buffer, 12.345, 7ul, -9ll);
    EXPECT_STREQ(buffer, "Rate 12.35% of 7 (-9)");
    LoadResourceString(buffer, 4, module_, sizeof buffer);
    EXPECT_STREQ(buffer, "line\r\nnext\ttab\r .!");
    LoadResourceString(buffer, 5, module_, sizeof buffer);
    EXPECT_STREQ(buffer, "stop");
    LoadResourceString(buffer, 6, module_, sizeof buffer, "unused");
    // In printf terms * takes a width from another argument and n writes through a pointer;
    // neither is carried out here, and the text is copied as it stands.
    EXPECT_STREQ(buffer, "%1!*s! and %1!n! stay as text");
    // An insert the text skips still takes its place among the arguments.
    LoadResourceString(buffer, 9, module_, sizeof buffer, "one", "two", "three");
    EXPECT_STREQ(buffer, "three one");
}

TEST_F(ResourceStringTest, TextsAreCutAndMissingOnesNamed) {
    char buffer[512];
    EXPECT_EQ(LoadResourceString(buffer, 8, module_, sizeof buffer), AL_RC_STRING_MAX);
    EXPECT_EQ(std::string(buffer).find("cut"), std::string::npos);
    char small[6];
    // Six bytes hold five characters and the terminator, so "plain" is what fits.
    EXPECT_EQ(LoadResourceString(small, 7, module_, sizeof small), 5);
    EXPECT_STREQ(small, "plain");
    // 0 does not mean an empty buffer: the message naming the missing id is written to it all the
    // same.
    EXPECT_EQ(LoadResourceString(buffer, 77, module_, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "RC string id 77 not found");
    // The test program carries no string table.
    EXPECT_EQ(LoadResourceString(buffer, 1, nullptr, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "RC string id 1 not found");
    EXPECT_EQ(LoadResourceString(nullptr, 1, module_, 10), 0);
}

// ---- user names ----

TEST(LogonUserName, PlainAndHostQualified) {
    const struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    char buffer[AL_LOGON_NAME_SIZE];
    EXPECT_STREQ(al_logon_user_name(buffer), pw->pw_name);
    // Without a buffer the name is still returned, so it comes from storage that is not the
    // caller's.
    EXPECT_STREQ(al_logon_user_name(nullptr), pw->pw_name);

    char host[256] = "";
    gethostname(host, sizeof host);
    // The host name is cut at its first dot and put in capitals, so user ann on build7.local is
    // expected as BUILD7\ann.
    std::string expected(host, std::strcspn(host, "."));
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char &c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expected += std::string("\\") + pw->pw_name;
    char sam[300];
    EXPECT_EQ(al_logon_user_name_sam(sam, sizeof sam), 0);
    EXPECT_EQ(sam, expected);
    // A size equal to the text's length leaves no room for the terminator, which gives ERANGE
    // instead of a shortened name.
    EXPECT_EQ(al_logon_user_name_sam(sam, static_cast<int>(expected.size())), ERANGE);
    EXPECT_EQ(al_logon_user_name_sam(nullptr, 10), EINVAL);
}

}  // namespace
