#include "db/lib/sql/Common/SQLOutOfMemory.h"

#include <cstdlib>
#include <new>

#include "db/lib/sql/Common/String.h"
#include "platform/al_log.h"
#include "zdb_errno.h"

namespace {

String *g_noMoreMemory = nullptr;
std::new_handler g_previousHandler = nullptr;
void (*g_unloadSteps[SQL_UNLOAD_RANKS])(void) = {};

void UnloadEngine() {
    for (int rank = 0; rank < SQL_UNLOAD_RANKS; ++rank) {
        void (*step)(void) = g_unloadSteps[rank];
        g_unloadSteps[rank] = nullptr;
        if (step != nullptr) step();
    }
    delete g_noMoreMemory;
    g_noMoreMemory = nullptr;
    std::set_new_handler(g_previousHandler);
}

// Runs when the library is loaded; the only work of this module at load time.
struct EngineLoad {
    EngineLoad() {
        if (g_noMoreMemory == nullptr) g_noMoreMemory = new String("No more memory");
        g_previousHandler = std::set_new_handler(SQLNewHandler);
        std::atexit(UnloadEngine);
    }
};

EngineLoad g_engineLoad;

}  // namespace

void SQLNewHandler() {
    zdb_errno = SQL_NATIVE_OUT_OF_MEMORY;
    // An allocation of the logger itself failed: the message in progress would drop this one
    // anyway, and the logger must not be entered again from inside itself.
    if (!al_log_in_progress()) Log_mesg(__FILE__, __LINE__, "Memory", 0, "Out of memory!");
    throw std::bad_alloc();
}

void SQLOutOfMemory() {
    SQLNewHandler();
}

const String &SQLNoMoreMemoryText() {
    // Only after the unload teardown can the text be missing; build it again then.
    if (g_noMoreMemory == nullptr) g_noMoreMemory = new String("No more memory");
    return *g_noMoreMemory;
}

int SQLRegisterUnloadStep(int rank, void (*step)(void)) {
    if (rank < 0 || rank >= SQL_UNLOAD_RANKS) return -1;
    g_unloadSteps[rank] = step;
    return 0;
}
