/* The database client's two small configuration sources.
 *
 * The database resource table holds the client's settings. It is loaded at logon from
 * "lib/defaults/db_resource" and then from the file named by USR_DBC_RES (later values win); an
 * environment variable of the upper-cased resource name overrides a file value.
 *
 * The audit columns of "lib/audit_cols" say which tables, companies and columns are audited and
 * how. They are kept in a hash table of keys "table:company" and "table:company:column", where
 * the table part is a full table name, a 5- or 2-character prefix or "*", and the company part is
 * three digits or "*". */
#ifndef DBCLIENT_C_DBRES_H
#define DBCLIENT_C_DBRES_H

#include <stdint.h>

#include "platform/al_resource.h"
#include "platform/al_stream.h"
#include "zdb_export.h"

/* Audit levels as stored in the audit table. */
#define AUDIT_LOG_NEVER 0
#define AUDIT_SOME_COLUMN 1 /* some column of the table is logged */
#define AUDIT_WHEN_CHANGED 2
#define AUDIT_ALWAYS 3

/* Longest key of the audit table: an 8-character table, two colons, a company item and an
 * 8-character column. */
#define AUDIT_KEY_MAX 21

ZDB_BEGIN_DECLS

/* ---- database resources ---- */

/* The variables of the database resource table. */
extern int32_t dbres_ssts_set_rows;
extern int32_t dbres_zdb_max_server_schedule;
extern int32_t dbres_rds_full;
extern int32_t dbres_zt_sql_trace;
extern int32_t dbres_use_shm_info;
extern int32_t dbres_ipc_start_timeout;
extern int32_t dbres_ipc_login_timeout;
extern int32_t dbres_zdb_reply_wait;
extern int32_t dbres_zdb_reply_grace;
extern int32_t dbres_zdb_debug;
extern char *dbres_zdb_driver;
extern int32_t dbres_dbcinit;
extern int32_t dbres_audit_per_compnr;
extern int32_t dbres_vorn_sql_trace;
extern int32_t dbres_vorn_sql_stmt_cache_size;
extern int32_t dbres_vorn_sql_cacherows;
extern int32_t dbres_vorn_sql_soft_close_delay;

/* The table itself (ended by an empty record). */
al_resource *db_resource_table(void);

/* Loads "lib/defaults/db_resource" into the table, then the file named by USR_DBC_RES when set
 * and not empty (an absolute path as it stands, a relative one under the installation root),
 * then registers the table so that records no file set take their defaults. Missing files are
 * skipped. Returns the number of values set from the files. */
int load_db_resources(void);

/* Applies assignment commands ("name=value name+bits ...") to the records of this table; when
 * none of them names a record of it, to every registered table. Returns the number of commands
 * applied. */
int update_db_resources(const char *commands);

/* Installs the change callback of a record of this table. 0, or -1 with zdb_errno 215. */
int set_db_resource_callback(const char *name, al_resource_change_fn callback);

/* Plain accessors for the SQL engine. The trace settings follow their environment variables
 * (VORN_SQL_TRACE, ZT_SQL_TRACE) whenever those change, so a value exported after start-up still
 * overrides the files; a run-time update of the resource holds until the variable changes. */
int32_t db_resource_vorn_sql_trace(void);
int32_t db_resource_zt_sql_trace(void);
int32_t db_resource_rds_full(void);
int32_t db_resource_stmt_cache_size(void);
int32_t db_resource_cacherows(void);
int32_t db_resource_soft_close_delay(void);

/* ---- audit columns ---- */

/* Reads "lib/audit_cols". A missing file is no error (no audit columns). A line with a syntax
 * error or an invalid item is logged with its number and skipped; the other lines apply. 0, or -1
 * after a logged error when the file cannot be read or memory runs out (zdb_errno 501; the keys
 * built so far stay, the table is not marked loaded). A second call after a successful load does
 * nothing. */
int load_audit_cols(void);
/* 1 when the file was loaded and the audit table exists. */
int audit_cols_active(void);
/* The strongest level that applies to a column: 1 for "log when changed", 2 for "log always",
 * else 0. The table part is tried as given, then by its first 5 and first 2 characters, then
 * "*"; the company as given, then "*". */
int audit_column_level(const char *table, int company, const char *column);
/* 1 when some key of the table at the company, without a column, has a level above 0. */
int table_is_audited(const char *table, int company);
/* Writes the AUDITCOLS payload: the file's modification time (32 bits), each key with its NUL
 * and its level (32 bits), then an empty text. Big-endian. 0, or -1 when the stream fails. */
int send_audit_cols(al_stream *stream);
/* Rebuilds the audit table from an AUDITCOLS payload. 0, or -1 after a logged error (a key
 * longer than AUDIT_KEY_MAX, a short payload, out of memory). */
int receive_audit_cols(al_stream *stream);
/* The file's modification time (seconds), 0 when none was read. */
int64_t audit_cols_time(void);
/* "Auditcols entries:" and one line per key with its level's text. */
void print_audit_cols(al_stream *stream);
/* Forgets the audit table and the loaded flag (tests, reloading). */
void audit_cols_forget(void);

ZDB_END_DECLS

#endif
