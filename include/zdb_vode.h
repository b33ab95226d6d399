/* The exported part of the vode trace. */
#ifndef ZDB_VODE_H
#define ZDB_VODE_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Returns the caller's location text (a program position, a statement) that the library puts
 * into its trace records; the text must stay valid until the next call. */
typedef const char *(*vode_loc_fn)(void);

/* Makes `fn` the location function (null restores the default, which returns "-+-+-") and
 * returns `fn`. */
ZDB_API vode_loc_fn vode_set_loc_callback(vode_loc_fn fn);

ZDB_END_DECLS

#endif
