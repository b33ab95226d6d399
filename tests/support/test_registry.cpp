// Every test program keeps its registry store in a temporary folder of its own, so that start-up
// (which records settings such as the processor affinity in the store) never writes the machine's
// store and parallel test programs never share one. A test that needs the machine's default
// store, or a store of its own, sets or unsets KHU_REGISTRY itself.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "khu_root.h"

namespace {

struct TestRegistry {
    std::string path;
    pid_t owner = 0;

    TestRegistry() {
        if (getenv("KHU_REGISTRY") != nullptr) return;
        char dir[] = "/tmp/zdb-registry-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        path = dir;
        owner = getpid();
        setenv("KHU_REGISTRY", dir, 1);
    }
    // Only the process that made the folder removes it: forked children leave it to the parent.
    ~TestRegistry() {
        if (path.empty() || getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

TestRegistry g_test_registry;

}  // namespace

namespace zdbtest {

void restore_test_registry() {
    if (g_test_registry.path.empty())
        unsetenv("KHU_REGISTRY");
    else
        setenv("KHU_REGISTRY", g_test_registry.path.c_str(), 1);
}

bool test_registry_made_here() { return !g_test_registry.path.empty(); }

}  // namespace zdbtest

// In the sanitized build: the run-time's defaults for every test program (ASAN_OPTIONS given at
// run time still override each of them). The leak check at exit reads the dynamic thread-local
// blocks of the modules the program loaded; with this compiler's run-time and this C library it
// can misread the block list of a module that was loaded and closed again (our in-process driver)
// and then crashes in its own tracer ("Tracer caught signal 11", "LeakSanitizer has encountered a
// fatal error") after every test passed. Without the interception of those blocks the leak check
// still scans every thread's stack, static thread-local storage and all globals.
extern "C" const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
