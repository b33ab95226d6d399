// The table of the classic engine's entry points.
#include "db/lib/sql/Legacy/SQLClassicEngine.h"

#include "classic/qc_error.h"

namespace {

constexpr int kIllegalState = 215;

QpcQuery *NoParse(const char *, int, int) {
    zdb_errno = kIllegalState;
    return nullptr;
}
int NoBind(QpcQuery *, const char *, int, int, void *) {
    zdb_errno = kIllegalState;
    return -1;
}
int NoQueryInt(QpcQuery *, int) {
    zdb_errno = kIllegalState;
    return -1;
}
int NoQuery(QpcQuery *) {
    zdb_errno = kIllegalState;
    return -1;
}
int NoGetError(QpcQuery *, int *, const char **) {
    zdb_errno = kIllegalState;
    return -1;
}
int NoSelectBind(QpcQuery *, const char *, sql_extvar) {
    zdb_errno = kIllegalState;
    return -1;
}

sql_func InstallInClassicErrorReport(sql_func func, int code) {
    if (code != SQL_FUNC_ERROR) return nullptr;
    return reinterpret_cast<sql_func>(qc_set_error_function(reinterpret_cast<qc_error_fn>(func)));
}

const SQLClassicEntryPoints kBuiltIn = {
    NoParse, NoBind,     NoQueryInt,   NoQuery,    NoQuery,
    NoQuery, NoGetError, NoSelectBind, NoQueryInt, NoQueryInt,
    NoQuery, NoQuery,    NoQuery,      NoQuery,    InstallInClassicErrorReport,
};

const SQLClassicEntryPoints *g_entries = &kBuiltIn;

}  // namespace

const SQLClassicEntryPoints &SQLClassicEngine() {
    return *g_entries;
}

const SQLClassicEntryPoints *SQLSetClassicEngine(const SQLClassicEntryPoints *entries) {
    const SQLClassicEntryPoints *previous = g_entries;
    g_entries = entries != nullptr ? entries : &kBuiltIn;
    return previous;
}
