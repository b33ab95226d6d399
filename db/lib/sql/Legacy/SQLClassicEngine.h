// The classic query engine as the exported SQL functions reach it: one table of its entry points.
//
// A statement handle that carries a classic query forwards every call to these entries, and
// sql_init_func hands every callback to the classic installer first. The table in use is
// process-wide; SQLSetClassicEngine replaces it (tests install recording fakes). The built-in
// table is the classic engine's own (qc_classic_entry_points).
#pragma once

#include "classic/qc_entries.h"

// The entries in use.
const SQLClassicEntryPoints &SQLClassicEngine();
// Makes `entries` (not copied; it must outlive its use) the table in use; null puts the built-in
// entries back. Returns the table used before.
const SQLClassicEntryPoints *SQLSetClassicEngine(const SQLClassicEntryPoints *entries);
