// Noticing a full disk under the driver's database. Connections opened with the file layer named
// by space_watch_vfs() pass every file operation to SQLite's default layer and note, for the
// calling thread, a write, truncation, sync or size change that failed for want of space: SQLite
// answered SQLITE_FULL, or an I/O error with errno ENOSPC, EDQUOT or EFBIG (a file-size limit;
// the driver ignores SIGXFSZ so such a write fails instead of ending the process).
#pragma once

#include <cstdint>

namespace driver {

// The name of the watching file layer, registered (not as the default) at the first call; null
// when it cannot be registered, which opens connections with the default layer.
const char *space_watch_vfs();

// True when a file operation of this thread failed for want of space since the last call; the
// note is cleared.
bool take_space_failure();

// Clears this thread's note (at the start of a request).
void clear_space_failure();

}  // namespace driver
