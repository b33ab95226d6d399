// The main function of every test program. A program holds the test files of one folder; some of
// them test what the library does once per process (its start-up, settings read once, the first
// dictionary loaded, ...) and keep a process of their own: the program names them in
// zdb_test_own_process_files (written by tests/CMakeLists.txt from its list). Run whole (without a
// test filter), the program runs the other files' tests in its own process, then starts itself
// again for each such file, with a filter that selects that file's tests and the environment it
// was started with, and fails when any of those processes fails. With a filter (ctest gives each
// file's tests so) or a listing request it is GoogleTest's own main.
#include <errno.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "khu_root.h"

extern char **environ;

// Space-separated names of the files (without folder and extension) that keep a process of their
// own; defined by each program's generated list.
extern const char *const zdb_test_own_process_files;

namespace {

// The name of a source file without its folder and extension.
std::string file_stem(const char *path) {
    std::string name = path == nullptr ? "" : path;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// The GoogleTest filter of each listed file's tests in this program: `Suite.*` for a suite that
// only that file defines, else each test by name. Files without tests here are left out.
std::map<std::string, std::string> own_process_filters(const std::set<std::string> &own) {
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    std::map<std::string, std::string> filters;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        std::set<std::string> files;
        for (int t = 0; t < suite.total_test_count(); ++t)
            files.insert(file_stem(suite.GetTestInfo(t)->file()));
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &info = *suite.GetTestInfo(t);
            std::string file = file_stem(info.file());
            if (own.count(file) == 0) continue;
            std::string &filter = filters[file];
            if (files.size() == 1) {
                if (t > 0) continue;
                filter += std::string(filter.empty() ? "" : ":") + suite.name() + ".*";
            } else {
                filter += std::string(filter.empty() ? "" : ":") + suite.name() + "." + info.name();
            }
        }
    }
    return filters;
}

// Starts this program again with `args` and `env`, waits for it and returns whether it passed.
bool run_again(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        perror("starting the test program again");
        return false;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The environment as the program found it, for the processes it starts (a test may change its
    // own, and the registry store made for this process is its own).
    std::vector<std::string> start_env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "KHU_REGISTRY=", 13) == 0 && zdbtest::test_registry_made_here()) continue;
        start_env.push_back(*e);
    }
    std::vector<std::string> start_args(argv, argv + argc);

    testing::InitGoogleTest(&argc, argv);
    std::set<std::string> own;
    std::istringstream names(zdb_test_own_process_files);
    for (std::string name; names >> name;) own.insert(name);
    bool whole = std::string(GTEST_FLAG_GET(filter)) == "*" && !GTEST_FLAG_GET(list_tests);
    if (!whole || own.empty()) return RUN_ALL_TESTS();

    std::map<std::string, std::string> filters = own_process_filters(own);
    std::string excluded;
    for (const auto &[file, filter] : filters) excluded += (excluded.empty() ? "" : ":") + filter;
    if (!excluded.empty()) GTEST_FLAG_SET(filter, "*-" + excluded);
    bool passed = RUN_ALL_TESTS() == 0;

    // Output files named by the caller are this process's; the others report on the terminal.
    std::vector<std::string> child_args;
    for (const std::string &a : start_args)
        if (a.rfind("--gtest_output", 0) != 0 && a.rfind("--gtest_filter", 0) != 0)
            child_args.push_back(a);
    std::vector<std::string> failed;
    for (const auto &[file, filter] : filters) {
        printf("[ PROCESS  ] %s: its tests in a process of their own\n", file.c_str());
        std::vector<std::string> args = child_args;
        args.push_back("--gtest_filter=" + filter);
        if (!run_again(args, start_env)) failed.push_back(file);
    }
    printf("[ PROCESS  ] %zu file(s) ran in processes of their own, %zu failed%s", filters.size(),
           failed.size(), failed.empty() ? "\n" : ":");
    for (const std::string &file : failed) printf(" %s", file.c_str());
    if (!failed.empty()) printf("\n");
    return passed && failed.empty() ? 0 : 1;
}
