// The classic engine's entry points as the exported SQL functions reach them: the parse and the
// execution side of the statement interface with its retry points.
#include "classic/qc_entries.h"

#include "classic/qc_exec.h"
#include "classic/plan/qc_retry.h"
#include "classic/qc_stmt.h"

namespace {

int Exec(QpcQuery *query, int compnr) {
    return SqlExec(query, compnr);
}
int RowsPerBatch(QpcQuery *query, int rows) {
    return SqlSetRdsFull(query, rows);
}
int Timeout(QpcQuery *query, int seconds) {
    return SqlSetTimeout(query, seconds);
}
QpcQuery *Parse(const char *text, int session, int flags) {
    return SqlParse(text, session, flags);
}
int SelectBind(QpcQuery *query, const char *name, sql_extvar var) {
    return SqlSelectBind(query, name, var);
}
sql_func InitFunc(sql_func func, int code) {
    return SqlInitFunc(code, func);
}

}  // namespace

const SQLClassicEntryPoints qc_classic_entry_points = {
    Parse,         SqlBind,
    Exec,          SqlFetch,
    SqlBreak,      SqlClose,
    SqlGetError,   SelectBind,
    RowsPerBatch,  Timeout,
    SqlRetry,      SqlSaveRpoint,
    SqlActionType, SqlQueryWithRpoint,
    InitFunc,
};
