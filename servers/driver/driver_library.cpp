// The database driver as a library inside the client's process (a combined driver): the client
// loads it for a registry line with protocol "D", hands it the channel operations and calls
// driver_main_loop after each request it has written. The same request handling as the driver
// program serves the channel; the client's process is already set up (logging, installation,
// text mode), so the library starts nothing of its own beyond its state.
//
// The state lives from driver_init until the library is unloaded; unloading (or a second
// driver_init) ends it as end of input ends the program: open transactions are rolled back and
// the database files closed.
#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <memory>

#include "platform/al_log.h"
#include "servers/driver/driver_core.h"
#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_settings.h"
#include "servers/driver/driver_wire.h"
#include "zdb_build_info.h"
#include "zdb_combo_driver.h"
#include "zdb_shm_combo.h"

namespace {

const char *const kSource = "driver_library";

struct ChannelOps {
    combo_read_fn read = nullptr;
    combo_write_fn write = nullptr;
    combo_close_fn close = nullptr;
    combo_reset_errors_fn reset_errors = nullptr;
};

// One connection's driver: the wire over the channel and the request handling on it.
struct InProcessDriver {
    driver::Wire wire;
    driver::Server server;
    explicit InProcessDriver(const driver::WireChannel &channel)
        : wire(channel), server(wire, driver::load_settings_in_process(), 0, nullptr) {}
};

ChannelOps g_ops;
InProcessDriver *g_driver = nullptr;
// The connection could not be followed any more: the driver answers nothing until the next
// driver_init, and the client meets the end of its input.
bool g_stopped = false;

void end_driver() {
    delete g_driver;  // rolls back and closes the database connections
    g_driver = nullptr;
}

// Reads and drops whatever is waiting, so that the client meets the end of its input instead of
// the rest of a request it would take for a reply.
void drain_channel() {
    unsigned char scratch[4096];
    while (g_ops.read(0, scratch, sizeof scratch) > 0) {
    }
}

// The platform layer the library is linked with takes a foreign table through its own
// AlShmSetCombo, which this library's export of the same name hides from a call by name.
int platform_shm_set_combo(const al_shm_combo_ops *table) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&al_shm_combo_table), &info) == 0 ||
        info.dli_fname == nullptr)
        return -1;
    void *platform = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (platform == nullptr) return -1;
    auto set = reinterpret_cast<combo_shm_set_fn>(dlsym(platform, COMBO_SHM_SET));
    const int rc = set != nullptr ? set(table) : -1;
    dlclose(platform);
    return rc;
}

__attribute__((destructor)) void unload_driver() {
    end_driver();
}

}  // namespace

extern "C" {

// The host's shared-memory operations. A host that shares this library's platform layer (the
// client library itself) hands its own table, which is in use already: 0. Another host's table
// is installed in the platform layer (its result).
__attribute__((visibility("default"))) int AlShmSetCombo(const al_shm_combo_ops *table) {
    if (table == nullptr) return -1;
    const al_shm_combo_ops *own = al_shm_combo_table();
    if (table == own || std::memcmp(table, own, sizeof *table) == 0) return 0;
    return platform_shm_set_combo(table);
}

// The channel operations, kept for driver_init. 0, or -1 when one is null (nothing kept).
__attribute__((visibility("default"))) int IpcDirSetCombo(combo_read_fn read, combo_write_fn write,
                                                          combo_close_fn close,
                                                          combo_reset_errors_fn reset_errors) {
    if (read == nullptr || write == nullptr || close == nullptr || reset_errors == nullptr)
        return -1;
    g_ops = ChannelOps{read, write, close, reset_errors};
    return 0;
}

// Starts the driver's state over the channel (the four arguments are not used). An earlier state
// is ended first. 0; -1 before IpcDirSetCombo, or when the state cannot be made (memory that
// could not be allocated): nothing is served then, and no exception reaches the client.
__attribute__((visibility("default"))) int driver_init(int, int, int, int) {
    end_driver();
    g_stopped = false;
    if (g_ops.read == nullptr) {
        Log_mesg(kSource, __LINE__, "driver", 0, "driver_init: no channel to serve");
        return -1;
    }
    try {
        g_driver = new InProcessDriver(driver::WireChannel{g_ops.read, g_ops.write, 0});
    } catch (const std::exception &e) {
        Log_mesg(kSource, __LINE__, "driver", 0, "driver_init: the driver cannot start: %s",
                 e.what());
        return -1;
    } catch (...) {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "driver_init: the driver cannot start: an exception of unknown type");
        return -1;
    }
    return 0;
}

// Answers every request waiting in the channel when it is called, and returns; an empty channel
// is "nothing now". A request that cannot be followed (it ends early, or its layout is refused)
// stops the driver as it would end the program: its state is ended and the channel drained.
__attribute__((visibility("default"))) void driver_main_loop(void) {
    if (g_driver == nullptr || g_stopped) return;
    // Nothing may leave this function for the client's code: taking the input can fail to
    // allocate too, which stops the driver like a request it cannot follow.
    try {
        if (g_driver->wire.take_waiting() &&
            driver::serve_requests(g_driver->wire, g_driver->server) == driver::ServeEnd::kInputEnd)
            return;
    } catch (const std::exception &e) {
        Log_mesg(kSource, __LINE__, "driver", 0, "The driver stops: %s", e.what());
    } catch (...) {
        Log_mesg(kSource, __LINE__, "driver", 0, "The driver stops: an exception of unknown type");
    }
    g_stopped = true;
    end_driver();
    drain_channel();
    g_ops.reset_errors();
}

// The version texts of this build: the porting number (0), the release (8) and the build time
// (14); "unknown" for the other items.
__attribute__((visibility("default"))) const char *get_zdb_driver_version(int index) {
    switch (index) {
        case 0:
            return ZDB_BUILD_PORTING_NUMBER;
        case 8:
            return ZDB_BUILD_RELEASE;
        case 14:
            return ZDB_BUILD_TIME_TEXT;
        default:
            return "unknown";
    }
}

}  // extern "C"
