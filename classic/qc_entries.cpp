// The classic engine's entry points as the exported SQL functions reach them: the parse side is
// the statement interface's; UPDATE and DELETE execute; other executions, fetching, break, retry
// points, batch size and time-out are refused with 215 ("Illegal state") until the engine runs
// statements.
#include "classic/qc_modify.h"
#include "classic/qc_stmt.h"
#include "db/lib/sql/Legacy/SQLClassicEngine.h"

namespace {

constexpr int kIllegalState = 215;

int refuse(QpcQuery *query) {
    if (!qc_valid_query_id(query)) return SqlActionType(query);  // reports the unknown id
    zdb_errno = kIllegalState;
    return -1;
}
int NotYetInt(QpcQuery *query, int) {
    return refuse(query);
}
// UPDATE and DELETE run; other statements are refused.
int Exec(QpcQuery *query, int compnr) {
    if (qc_valid_query_id(query) && qc_is_modify(query)) return qc_exec_modify(query, compnr);
    return refuse(query);
}
int NotYet(QpcQuery *query) {
    return refuse(query);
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
    Exec,
    NotYet,  // fetch
    NotYet,  // break
    SqlClose,      SqlGetError,
    SelectBind,
    NotYetInt,  // rows per batch
    NotYetInt,  // time-out
    NotYet,     // retry
    NotYet,     // save retry point
    SqlActionType, SqlQueryWithRpoint,
    InitFunc,
};
