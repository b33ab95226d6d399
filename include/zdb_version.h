/* The library's version strings. */
#ifndef ZDB_VERSION_H
#define ZDB_VERSION_H

#include <stdint.h>

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The text of one fact about this build, never null:
 *   0 the porting number (a short build label)      8 the release text ("6.2a.01")
 *   1, 2, 5, 6, 7 and above 14 "unknown"             9 the interface level ("%1d.%1d")
 *   3 "Intel" (processor)                           10 the legal-notice line
 *   4 "Win32" (platform)                            11 the product name
 *   12, 13 the file version ("%d.%d.%d.%d")         14 "release build: " and weekday, date, time
 * Indexes 9, 11, 12 and 13 are formatted into one static buffer that the next such call
 * overwrites; the other texts are constants. */
ZDB_API const char *get_quillon_version(uint32_t index);

ZDB_END_DECLS

#endif
