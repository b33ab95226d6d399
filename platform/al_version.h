/* The version texts of the build as the platform's own modules ask for them. */
#ifndef PLATFORM_AL_VERSION_H
#define PLATFORM_AL_VERSION_H

#include "zdb_export.h"
#include "zdb_version.h"

ZDB_BEGIN_DECLS

/* The version text of `item` (see get_quillon_version), or `default_text` for an item that has
 * no value of this build (1, 2, 5, 6, 7, above 14, negative). `index` names the same item in the
 * old two-number form and is not used: the one table of texts serves both. */
const char *get_quillon_version_string(const char *default_text, int item, int index);

ZDB_END_DECLS

#endif
