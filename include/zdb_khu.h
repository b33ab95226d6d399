/* The installation root (KHU). */
#ifndef ZDB_KHU_H
#define ZDB_KHU_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The root in '/' form: the raw root with every '\' turned into '/' and one trailing '/' removed
 * (a one-character root is kept). Cached; empty when KHU is not set. Never null. The text stays
 * valid for the life of the process, also after set_khu. */
ZDB_API const char *get_khu(void);

/* Makes the text the raw root. Null or empty text does nothing; a text longer than 255 characters
 * is refused with a warning and changes nothing. */
ZDB_API void set_khu(const char *text);

ZDB_END_DECLS

#endif
