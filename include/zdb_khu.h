/* The installation root (KHU). */
#ifndef ZDB_KHU_H
#define ZDB_KHU_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The root in '/' form, cached; empty when KHU is not set. Never null. */
ZDB_API const char *get_khu(void);
/* Makes the text the raw root; null or empty text does nothing. */
ZDB_API void set_khu(const char *text);

ZDB_END_DECLS

#endif
