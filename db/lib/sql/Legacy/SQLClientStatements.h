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

#ifdef __cplusplus
struct SQLClassicHandle;

// sql_parse for the database client's own reference statements: the statement reads every row of
// its tables, whatever the user's roles hide (its parsed form and execution trees are kept apart
// from those of sql_parse, whose mode never asks for it). Registered as c_sql.parse_all_rows.
SQLClassicHandle *SQLParseAllRows(const char *text, int session, int flags);
#endif
