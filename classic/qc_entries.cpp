// The classic engine's entry points as the exported SQL functions reach them: the parse and the
// execution side of the statement interface with its retry points. An operation during which
// memory ran out fails with 501 (qc_settle_memory), whatever its own code made of the failed
// allocation.
#include "classic/qc_entries.h"

#include "classic/model/qc_error.h"
#include "classic/qc_exec.h"
#include "classic/plan/qc_retry.h"
#include "classic/model/qc_query.h"
#include "classic/qc_stmt.h"

namespace {

int Exec(QpcQuery *query, int compnr) {
    const uint64_t mark = qc_memory_mark();
    return qc_settle_memory(query, mark, SqlExec(query, compnr));
}
int Fetch(QpcQuery *query) {
    const uint64_t mark = qc_memory_mark();
    return qc_settle_memory(query, mark, SqlFetch(query));
}
int Bind(QpcQuery *query, const char *name, int host_type, int length, void *value) {
    const uint64_t mark = qc_memory_mark();
    return qc_settle_memory(query, mark, SqlBind(query, name, host_type, length, value));
}
int Retry(QpcQuery *query) {
    const uint64_t mark = qc_memory_mark();
    return qc_settle_memory(query, mark, SqlRetry(query));
}
int SaveRpoint(QpcQuery *query) {
    const uint64_t mark = qc_memory_mark();
    return qc_settle_memory(query, mark, SqlSaveRpoint(query));
}
int RowsPerBatch(QpcQuery *query, int rows) {
    return SqlSetRdsFull(query, rows);
}
int Timeout(QpcQuery *query, int seconds) {
    return SqlSetTimeout(query, seconds);
}
// A parse during which memory ran out gives no query: one it made is closed.
QpcQuery *Parse(const char *text, int session, int flags) {
    const uint64_t mark = qc_memory_mark();
    QpcQuery *query = SqlParse(text, session, flags);
    if (qc_memory_mark() == mark) return query;
    if (query != nullptr) SqlClose(query);
    qc_settle_memory(nullptr, mark, -1);
    return nullptr;
}
int SelectBind(QpcQuery *query, const char *name, sql_extvar var) {
    return SqlSelectBind(query, name, var);
}
sql_func InitFunc(sql_func func, int code) {
    return SqlInitFunc(code, func);
}

}  // namespace

const SQLClassicEntryPoints qc_classic_entry_points = {
    Parse,         Bind,
    Exec,          Fetch,
    SqlBreak,      SqlClose,
    SqlGetError,   SelectBind,
    RowsPerBatch,  Timeout,
    Retry,         SaveRpoint,
    SqlActionType, SqlQueryWithRpoint,
    InitFunc,
};
