// The host's callbacks as the statement interface calls them (see zdb_sql.h for the contracts the
// host fulfils). One process-wide table of five slots, filled by sql_init_func; a slot that holds
// null, or was never filled, runs its default, which writes "Function <slot name> not defined\n"
// to the standard error stream and returns 0.
//
// Single-threaded: the table is unlocked process-wide state.
#pragma once

#include <cstdint>

#include "zdb_sql.h"

namespace SQLHost {

// The external variable `name` of kind `kind` (SQL_EXTVAR_*); for a table record `record`
// receives the host's record address. 0 when the host has none.
sql_extvar CreateExtVar(const char *name, unsigned char kind, void **record);
// Reads a variable into the 8-byte area `value`, the host type and the length; 0 on success.
int GetExtVar(sql_extvar var, void *value, unsigned char *hostType, int32_t *length);
// Writes `length` bytes of images of `hostType`, with the depth block {depth, 0, 0}.
void PutExtVar(sql_extvar var, const void *image, int hostType, int length, int32_t *depthBlock);
// Writes a table record: the record address from the create call and the SQL_RECORD_* mode.
void PutRecord(sql_extvar var, void *record, int mode);
// Hands an error message with its line number (0: none) to the host.
void ReportError(int number, const char *text);

// Longest qualified column name handed to the host's where-used callback.
constexpr int kWhereUsedColumnMax = 19;
// The where-used forwarder that a statement parsed with SQL_PARSE_WHERE_USED hands to name
// resolution: passes the name and kind to the installed callback. A column name (kind 3) longer
// than kWhereUsedColumnMax characters is cut to that length, so the host never gets more than its
// 20-byte buffer holds. Returns the callback's result.
int WhereUsedForwarder(const char *name, int kind);

// Installs `func` under `code` (SQL_FUNC_*, SQL_WHERE_USED) in this table alone, leaving the
// classic engine's as it is; returns the slot's previous content (null for an unknown code).
// sql_init_func is this plus the classic engine's installer.
sql_func InstallOwn(int code, sql_func func);

}  // namespace SQLHost
