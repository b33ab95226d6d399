/* The row store fills in the database client's update-buffer stores (dbclient/c_update_stores.h)
 * when the library is loaded. A program linked from the static archive names
 * rds_update_stores_installed as undefined (CMakeLists.txt), so that the object that installs
 * them is linked wherever the client is. */
#ifndef ROWSTORE_RDS_UPDATE_STORES_H
#define ROWSTORE_RDS_UPDATE_STORES_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* 1 once the stores are installed (they are before main). */
int rds_update_stores_installed(void);

ZDB_END_DECLS

#endif
