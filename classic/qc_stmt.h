/* The classic engine's statement interface, parse side: the operations that the exported SQL
 * functions forward a classic statement handle to (parse, bind, select bind, error, action type,
 * close), the host function table behind sql_init_func, and the trace control (ZT_SQL_TRACE).
 *
 * Every operation but SqlInitFunc and SqlParse first checks its query id against the list of live
 * queries (never reading a closed query's memory), reports "Undefined SqlId (%p) .. can't
 * continue" and returns -1 for an unknown one, then makes the query current (Qpc_top) and, except
 * SqlGetError, clears its error. A failing operation reports its message through qc_error, keeps
 * error number 301 (unless one was set) and the message as the query's error, sets zdb_errno to
 * the query's error number and returns -1; SqlGetError hands that error back until the next
 * operation.
 *
 * Single-threaded: the current query, the query list, the host function table and the trace flags
 * are process-wide. */
#ifndef CLASSIC_QC_STMT_H
#define CLASSIC_QC_STMT_H

#include <stdint.h>

#include "classic/model/qc_query.h"
#include "classic/plan/qc_statement_hooks.h"
#include "zdb_export.h"
#include "zdb_sql.h"

/* Parse modes of SqlParse beside QC_MODE_QUIET (qc_statement_hooks.h). */
#define QC_MODE_NAMES 0x2 /* the host-variable-name list replaces the statement text */
/* The query reads every row, whatever the user's roles hide: the database client's own reference
 * statements. The exported SQL functions never pass it. */
#define QC_MODE_ALL_ROWS 0x4

/* Host function codes of SqlInitFunc beyond those of zdb_sql.h. */
#define QC_FUNC_UNUSED 3
#define QC_FUNC_FOR_UPDATE 9

/* Trace flag bits (qp_trace_flags) used here. */
#define QC_TRACE_EVALUATED 0x20 /* the statement text after each parse */
#define QC_TRACE_IGNORED 0x100  /* never in effect */
#define QC_TRACE_TIMESTAMP 0x20000
#define QC_TRACE_PLAN 0x10000

ZDB_BEGIN_DECLS

/* Compiles `text` for the session `session` into a new query. `mode` QC_MODE_QUIET counts errors
 * without reporting them; QC_MODE_NAMES keeps the query current afterwards and, on success,
 * overwrites the caller's text buffer (which must be writable) with the list of host-variable
 * names the statement uses, except pseudo variables (a digit after ':'): per name a kind byte (1
 * select target, 2 expression), a 0 byte, a length byte, the name and a 0 byte, the list ending in
 * a 0 byte. The list never takes more than strlen(text) + 1 bytes: one that does not fit fails the
 * parse with "Host variable list does not fit in the statement text", as does a name of more than
 * 255 bytes. The query (status 2, on the
 * query list, QID from 1001 on), or null with zdb_errno set: the query's error number, 301 when
 * none was recorded; nothing of a failed parse is left behind. */
QpcQuery *SqlParse(const char *text, int32_t session, int mode);

/* Binds the value at `value` to the query's host variable `name` (first match): host type 3 a
 * 32-bit integer, 5 a double, 6 the address of a text pointer of which at most `length` bytes
 * (up to a NUL) are taken. 0 also when no host variable has the name; -1 on a type error. */
int SqlBind(QpcQuery *query, const char *name, int type, int length, void *value);

/* Stores a bound value into `var` (see SqlBind for the host types), fixing its declared type on
 * first use and setting its changed flag (0x1) only when the value differs. -1 after reporting
 * "Illegal type assigned to %s, expected %s" or "Type %d not implemented in fill_where_var". */
int fill_where_var(int type, int length, void *value, QpcHostvarEntry *var);

/* Gives every select item of the main select part whose host target is `name` the external
 * variable `target`. 0 (also when none matched), -1 for an invalid id. */
int SqlSelectBind(QpcQuery *query, const char *name, sql_extvar target);

/* The query's error number and text ("" when none) without clearing them. 0, or -1. */
int SqlGetError(QpcQuery *query, int *error_number, const char **text);

/* Releases the query (qc_free_query); the id is invalid afterwards. 0, or -1. */
int SqlClose(QpcQuery *query);

/* 1 select, 2 update, 4 delete, 0 anything else; -1 for an invalid id. */
int SqlActionType(QpcQuery *query);

/* 1 when the query's main select part has a retry clause, 0 when not, -1 for an invalid id. */
int SqlQueryWithRpoint(QpcQuery *query);

/* Installs `fn` as the classic handler of host function `code` (SQL_FUNC_ERROR,
 * SQL_FUNC_CRT_EXTVAR, SQL_FUNC_GET_EXTVAR, SQL_FUNC_PUT_EXTVAR, SQL_WHERE_USED, 3 or 9; null
 * puts the default back) and returns the handler installed before (null: the default). An unknown
 * code traces "Unknown function code %d in sql_init_func\n" and returns null. */
sql_func SqlInitFunc(int code, sql_func fn);

/* The installed host handlers, or their defaults, which trace "Function ... not defined\n" and
 * return 0 (create), -1 (get) or nothing. */
sql_extvar qc_host_create_extvar(const char *name, unsigned char *kind, void **record, int length,
                                 int group);
int qc_host_get_extvar(sql_extvar var, void *value, unsigned char *type, int32_t *length);
int qc_host_put_extvar(sql_extvar var, const void *data, int type, int length, int32_t *format);
int qc_host_where_used(const char *name, int kind);

/* The text of a statement kind: 1 "select", 2 "update", 4 "delete", other "unknown sql
 * statement". */
ZDB_API const char *sql_action(int kind);

/* Sets the trace flags from the database resource zt_sql_trace (bit 0x100 removed, 0 for a value
 * of 0 or less) unless they are already set, printing "Tracing on: ZT_SQL_TRACE = %#o\n" when
 * non-zero, and attaches qc_trace_changed to the resource. The attach result: 0, or -1 with
 * zdb_errno 215. */
ZDB_API int init_qpc_debug(void);

/* The resource's change callback: takes the new flags; a newly set 0x400 dumps every live query,
 * a newly set 0x80 gives each query zeroed fetch-time counters; prints "\n---- ZT_SQL_TRACE set
 * to %#o\n" and exports ZT_SQL_TRACE. Returns 0. */
int qc_trace_changed(void);

/* The call trace header: with flag 0x20000 a local time prefix, then "%s[%s] SqlId : %p - QID :
 * %ld - Status : %d\n" with the label. */
void qp_dump_header(const QpcQuery *query, const char *label);

/* Prints the fetch-time counters of a query (nothing when no row was fetched and no time
 * counted) with `where` as the operation's name, then zeroes them. */
void qc_report_fetch_times(QpcQuery *query, const char *where);

ZDB_END_DECLS

#endif
