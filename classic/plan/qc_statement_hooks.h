/* The statement interface's operations that the planner runs statements of its own with: the
 * guard of a role's condition, the select and the change by key of an UPDATE or DELETE whose rows
 * the library chooses, and the break, the id check, the new execution and the call trace of a
 * retry.
 *
 * The statement interface (classic/qc_stmt.cpp) fills the table in when the library is loaded,
 * before any statement runs; each entry has the contract of the operation it names (qc_stmt.h,
 * qc_exec.h). Single-threaded. */
#ifndef CLASSIC_PLAN_QC_STATEMENT_HOOKS_H
#define CLASSIC_PLAN_QC_STATEMENT_HOOKS_H

#include <stdint.h>

#include "classic/model/qc_query.h"
#include "zdb_export.h"
#include "zdb_sql.h"

/* Parse modes of SqlParse. */
#define QC_MODE_QUIET 0x1 /* errors are counted, never reported */

ZDB_BEGIN_DECLS

typedef struct QcStatementHooks {
    QpcQuery *(*parse)(const char *text, int32_t session, int mode); /* SqlParse */
    int (*bind)(QpcQuery *query, const char *name, int type, int length, void *value); /* SqlBind */
    int (*select_bind)(QpcQuery *query, const char *name, sql_extvar target); /* SqlSelectBind */
    sql_func (*init_func)(int code, sql_func fn);                             /* SqlInitFunc */
    int (*exec)(QpcQuery *query, int compnr);                                 /* SqlExec */
    int (*fetch)(QpcQuery *query);                                            /* SqlFetch */
    int (*stop)(QpcQuery *query);                                             /* SqlBreak */
    int (*close)(QpcQuery *query);                                            /* SqlClose */
    int (*enter_query)(QpcQuery *query);                                      /* qc_enter_query */
    void (*reset_views)(QpcQuery *query, int compnr);                         /* qc_reset_views */
    void (*trace_call)(const QpcQuery *query, const char *label);             /* qp_dump_header */
} QcStatementHooks;

extern QcStatementHooks qc_statement_hooks;

ZDB_END_DECLS

#endif
