/* The process-wide error number of the plain-function subsystems and its texts. */
#ifndef ZDB_ERRNO_H
#define ZDB_ERRNO_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* 0: no error; 1..1000 the library's own codes; above 1000 a driver's own error plus 1000. */
extern ZDB_API int zdb_errno;

/* Text for an error number; never null. 0 gives ""; a code of 1000 or less its message, or
 * "zdb_errno %d" with that code when it has none; a code above 1000 "database error %d" with the
 * driver's number. Built texts live in a static buffer overwritten by the next call. */
ZDB_API const char *zdb_error_text(int code);

ZDB_END_DECLS

#endif
