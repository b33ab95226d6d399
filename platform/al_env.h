/* Installation root and environment lookup. */
#ifndef PLATFORM_AL_ENV_H
#define PLATFORM_AL_ENV_H

#include "zdb_export.h"
#include "zdb_khu.h"

ZDB_BEGIN_DECLS

/* The process environment's value of `name` (registry 0), or with registry 1 the installation's
 * registry "Environment" value first. Null when neither has it. */
const char *al_getenv(const char *name, int registry);

ZDB_END_DECLS

#endif
