// The table of the classic engine's entry points.
#include "db/lib/sql/Legacy/SQLClassicEngine.h"

namespace {

const SQLClassicEntryPoints *g_entries = &qc_classic_entry_points;

}  // namespace

const SQLClassicEntryPoints &SQLClassicEngine() {
    return *g_entries;
}

const SQLClassicEntryPoints *SQLSetClassicEngine(const SQLClassicEntryPoints *entries) {
    const SQLClassicEntryPoints *previous = g_entries;
    g_entries = entries != nullptr ? entries : &qc_classic_entry_points;
    return previous;
}
