// The SQL interface's statement functions (zdb_sql.h) as the database client calls them: its
// table scans and its reference checks run statements of their own. The SQL engine sits above the
// client and fills in c_sql when the library is loaded (db/lib/sql/Legacy/SQLClientStatements.cpp,
// linked wherever the client is).
// Single-threaded, process-wide.
#pragma once

#include "zdb_sql.h"

// Each field is the zdb_sql.h function of its name with "sql_" in front (break_cursor: sql_break).
struct c_sql_statements {
    SQLClassicHandle *(*parse)(const char *text, int session, int flags);
    int (*set_rds_full)(SQLClassicHandle *handle, int size);
    int (*bind_input)(SQLClassicHandle *handle, const char *name, int host_type, int length,
                      void *value);
    int (*exec)(SQLClassicHandle *handle, int compnr);
    int (*fetch)(SQLClassicHandle *handle);
    int (*break_cursor)(SQLClassicHandle *handle);
    int (*close)(SQLClassicHandle *handle);
    sql_func (*init_func)(int code, sql_func func);
    // sql_parse for the client's own reference work: the statement reads every row, whatever
    // the user's roles hide, so that integrity sees every row it must. Never handed to programs.
    SQLClassicHandle *(*parse_all_rows)(const char *text, int session, int flags);
};

// The functions in effect; the SQL engine assigns them.
extern c_sql_statements c_sql;
