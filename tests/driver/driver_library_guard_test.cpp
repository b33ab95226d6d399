// The driver library loaded into a client's process (protocol "D") never lets an exception out of
// its step into the client: a failure to allocate while it takes the waiting input stops the
// driver as a request it cannot follow does (its channel drained, the channel's errors reset),
// and the client goes on. The program replaces operator new with one that fails large
// allocations on demand; the channel is the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/build_tree.h"
#include "servers/driver/driver_codes.h"
#include "support/khu_root.h"
#include "zdb_combo_driver.h"
#include "zdb_khu.h"

namespace {

size_t g_fail_from = 0;  // while not 0, every operator new of at least this many bytes fails

}  // namespace

// The replacements take their memory from malloc and give it back with free, which the compiler
// cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    if (g_fail_from != 0 && size >= g_fail_from) throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// The channel: `input` is read in pieces of at most 64 KiB, then "nothing now" (0) once; the
// driver's writes are counted.
std::string g_input;
size_t g_read = 0;
int g_resets = 0;

long channel_read(intptr_t, void *buffer, long size) {
    const size_t n = std::min<size_t>({static_cast<size_t>(size), g_input.size() - g_read, 65536});
    std::memcpy(buffer, g_input.data() + g_read, n);
    g_read += n;
    return static_cast<long>(n);
}
long channel_write(intptr_t, const void *, long size) {
    return size;
}
int channel_close(intptr_t) {
    return 0;
}
void channel_reset_errors() {
    ++g_resets;
}

class DriverLibraryGuard : public zdbtest::KhuTest {};

TEST_F(DriverLibraryGuard, AFailedAllocationWhileTakingInputStopsTheDriverNotTheClient) {
    set_khu(khu.path().c_str());
    void *library = dlopen(zdbtest::product("driver_library").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set_combo = reinterpret_cast<combo_dir_set_fn>(dlsym(library, "IpcDirSetCombo"));
    auto init = reinterpret_cast<int (*)(int, int, int, int)>(dlsym(library, "driver_init"));
    auto step = reinterpret_cast<void (*)()>(dlsym(library, "driver_main_loop"));
    ASSERT_TRUE(set_combo != nullptr && init != nullptr && step != nullptr);
    ASSERT_EQ(set_combo(channel_read, channel_write, channel_close, channel_reset_errors), 0);
    ASSERT_EQ(init(0, 0, 0, 0), 0);
    // The first 4 MiB of an SQL message: the driver's input grows past 1 MiB to hold them.
    g_input.assign(1, static_cast<char>(DRV_SQL_MESSAGE));
    g_input.append("\x00\x40\x00\x00", 4);
    g_input.resize(4u << 20, '\x01');
    g_read = 0;
    bool escaped = false;
    g_fail_from = 1u << 20;
    try {
        step();
    } catch (...) {
        escaped = true;
    }
    g_fail_from = 0;
    EXPECT_FALSE(escaped);
    EXPECT_EQ(g_read, g_input.size());  // what it could not take was drained
    EXPECT_EQ(g_resets, 1);
    // Stopped: a further step reads nothing.
    g_input = std::string(1, static_cast<char>(DRV_DET_SERVER));
    g_read = 0;
    step();
    EXPECT_EQ(g_read, 0u);
    dlclose(library);
}

// A driver state that cannot be made (every allocation fails) is a failed driver_init, not an
// exception in the client; a later driver_init starts the driver.
TEST_F(DriverLibraryGuard, AFailedAllocationInDriverInitFailsItNotTheClient) {
    set_khu(khu.path().c_str());
    void *library = dlopen(zdbtest::product("driver_library").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set_combo = reinterpret_cast<combo_dir_set_fn>(dlsym(library, "IpcDirSetCombo"));
    auto init = reinterpret_cast<int (*)(int, int, int, int)>(dlsym(library, "driver_init"));
    auto step = reinterpret_cast<void (*)()>(dlsym(library, "driver_main_loop"));
    ASSERT_TRUE(set_combo != nullptr && init != nullptr && step != nullptr);
    ASSERT_EQ(set_combo(channel_read, channel_write, channel_close, channel_reset_errors), 0);
    int rc = 0;
    bool escaped = false;
    g_fail_from = 1;
    try {
        rc = init(0, 0, 0, 0);
    } catch (...) {
        escaped = true;
    }
    g_fail_from = 0;
    EXPECT_FALSE(escaped);
    EXPECT_EQ(rc, -1);
    // Not started: a step reads nothing.
    g_input = std::string(1, static_cast<char>(DRV_DET_SERVER));
    g_read = 0;
    step();
    EXPECT_EQ(g_read, 0u);
    EXPECT_EQ(init(0, 0, 0, 0), 0);
    dlclose(library);
}

}  // namespace
