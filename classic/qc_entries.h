// The classic query engine's entry points, as the exported SQL functions reach a classic query:
// one table, which the SQL interface above the engine dispatches through (SQLClassicEngine.h).
#pragma once

#include <cstdint>

#include "zdb_sql.h"

struct QpcQuery;

struct SQLClassicEntryPoints {
    // The classic query of `text` for `session`, with the classic flags 0x1 (quiet), 0x2 and 0x4
    // (the query reads every row, whatever the user's roles hide); null with zdb_errno set on
    // failure.
    QpcQuery *(*parse)(const char *text, int session, int flags);
    int (*bind)(QpcQuery *query, const char *name, int hostType, int length, void *value);
    int (*exec)(QpcQuery *query, int compnr);
    int (*fetch)(QpcQuery *query);
    int (*breakCursor)(QpcQuery *query);
    // Frees the query.
    int (*close)(QpcQuery *query);
    int (*getError)(QpcQuery *query, int *nativeError, const char **message);
    int (*selectBind)(QpcQuery *query, const char *name, sql_extvar var);
    int (*setRdsFull)(QpcQuery *query, int size);
    int (*setTimeout)(QpcQuery *query, int timeout);
    int (*retry)(QpcQuery *query);
    int (*saveRpoint)(QpcQuery *query);
    // 1 select, 2 update, 4 delete, 0 otherwise; -1 for an invalid query.
    int (*actionType)(QpcQuery *query);
    // 1 when the query has a retry point, else 0.
    int (*withRpoint)(QpcQuery *query);
    // Installs a host callback in the classic engine's own table; returns the previous one.
    sql_func (*initFunc)(sql_func func, int code);
};

// The classic engine's own entries (classic/qc_entries.cpp).
extern const SQLClassicEntryPoints qc_classic_entry_points;
