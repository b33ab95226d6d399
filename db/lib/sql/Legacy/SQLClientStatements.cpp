// The statement functions the database client's table scans and reference checks run, registered
// with the client when the library is loaded.
#include "db/lib/sql/Legacy/SQLClientStatements.h"

#include "dbclient/c_sql_statements.h"

namespace {

const bool g_installed = [] {
    c_sql = c_sql_statements{sql_parse, sql_set_rds_full, sql_bind_input, sql_exec,       sql_fetch,
                             sql_break, sql_close,        sql_init_func,  SQLParseAllRows};
    return true;
}();

}  // namespace

int sql_client_statements_installed(void) {
    return g_installed ? 1 : 0;
}
