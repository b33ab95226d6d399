// The event-message library: event categories of the system's programs, and the report of an
// event text to the event log.
#include <cstdint>
#include <cstring>

#include "platform/al_eventlog_sink.h"

namespace {

// The event id of a text reported by a program of the system.
constexpr uint32_t kProgramTextEvent = 1001;

// Categories by program name (the name, or the name followed by digits or an extension).
struct Category {
    const char *program;
    int number;
};
constexpr Category kCategories[] = {
    {"zdb_driver", 2}, {"fs", 3}, {"shm", 4}, {"ipc_boot", 5}, {"logind", 5},
};
constexpr int kGeneralCategory = 1;

bool names_program(const char *name, const char *program) {
    const size_t n = std::strlen(program);
    if (std::strncmp(name, program, n) != 0) return false;
    const char next = name[n];
    return next == '\0' || next == '.' || (next >= '0' && next <= '9');
}

}  // namespace

extern "C" {

// The category of a program's events: its own for the servers of the system, 1 for any other.
__attribute__((visibility("default"))) int RuvuVuzFindCategory(const char *program) {
    if (program == nullptr) return kGeneralCategory;
    for (const Category &c : kCategories)
        if (names_program(program, c.program)) return c.number;
    return kGeneralCategory;
}

// Reports one event text under the system's source with the category and event type (1 error,
// 2 warning, 4 notice). Non-zero when reported.
__attribute__((visibility("default"))) int RuvuVuzReportEvent(int category, int type,
                                                              const char *text) {
    return al_event_log_write("Vorn", kProgramTextEvent, category, type, text);
}
}
