// The SQL interface's statement functions, registered with the database client
// (dbclient/c_sql_statements.h) when the library is loaded. A program linked from the static
// archive names sql_client_statements_installed as undefined (CMakeLists.txt), so that the object
// that registers them is linked wherever the client is.
#pragma once

#include "zdb_export.h"

ZDB_BEGIN_DECLS

// 1 once the functions are registered (they are before main).
int sql_client_statements_installed(void);

ZDB_END_DECLS
