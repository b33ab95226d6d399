/* The exported environment call of the user set-up. */
#ifndef ZDB_USER_H
#define ZDB_USER_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Puts a text NAME=value into the environment (a permanent copy is kept); putenv's result, or
 * -1 for a text without '=' or without memory. */
ZDB_API int vorn_putenv(const char *text);

ZDB_END_DECLS

#endif
