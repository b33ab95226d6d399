/* Reference functions by SQL: the rows of a child table whose referencing columns hold a parent
 * key are found with one generated statement through the exported SQL functions, run on the
 * child's company cursor with host callbacks of this module that deliver the key-1 columns of
 * each fetched row into a row buffer of the child table (its error callback logs a failing
 * statement's message: a run never calls the program's SQL callbacks):
 *
 *   SELECT k1 FROM T  WHERE { c1 ,c2 } = { :1 ,:2 } AS SET WITH 1 ROWS     (check)
 *   SELECT k1 ,k2 FROM T  WHERE { c1 ,c2 } = { :1 ,:2 }                    (delete, update)
 *
 * Each fetched row is then read again by key with a lock (the driver's own record bytes, held as
 * a delayed lock) and deleted or updated through the row engine; a row gone meanwhile is passed
 * over.
 *
 * A visit, which writes nothing, reads whole rows instead: SELECT T.* FROM T  WHERE ...
 *
 * The statements are the library's own integrity work: they read every row of the child table,
 * whatever the user's roles hide (c_sql.parse_all_rows); what is written to a row is checked
 * against the roles by the row engine, as any write.
 *
 * The current run (company cursor, row buffer, callbacks) is process-wide and saved and restored
 * around each run, so that a child write that runs reference statements of its own nests.
 * Single-threaded. */
#ifndef DBCLIENT_C_REFERENCE_SQL_H
#define DBCLIENT_C_REFERENCE_SQL_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* Modes of a run. */
#define REF_RUN_CHECK 1
#define REF_RUN_DELETE 2
#define REF_RUN_UPDATE 3
/* The statement of a visit: every column of the rows ("SELECT T.* FROM T  WHERE ..."). */
#define REF_RUN_VISIT 4

ZDB_BEGIN_DECLS

/* Runs one child reference: `old_key` and `new_key` are packed images of the parent's referenced
 * column, read part by part with the child's `leaves` (NULL-terminated). Check: 605 when a child
 * row holds the old key. Delete: every such row is deleted (command 61). Update: every such row
 * gets `new_key` in its leaves (command 63). 0, or -1 with zdb_errno (the failing step's code,
 * kept across the close of the statement); `rows` (may be null) receives
 * the number of rows deleted or updated. A child table without key 1 cannot be checked: -1 with
 * 102. */
int process_reference_rows(const unsigned char *old_key, const unsigned char *new_key,
                           c_company_cursor *child, dd_column *const *leaves, int mode,
                           uint32_t row_flags, int32_t *rows);

/* The visitor of visit_reference_rows: gets the row image of the child table (valid during the
 * call) and answers 0 to go on, anything else to stop with that answer. */
typedef int (*ref_row_visitor)(void *context, const unsigned char *row);

/* Hands every row of `child` whose `leaves` hold `old_key` to `visit`, read without a lock
 * (nothing is written): whole, as the statement of the visit delivers it; a table with a
 * multi-language column, which a statement reads only in the user's data language, has the keys
 * of its rows delivered and each row read again by key (a row gone meanwhile is passed over). 0,
 * the first non-zero answer of `visit`, or -1 with zdb_errno. */
int visit_reference_rows(const unsigned char *old_key, c_company_cursor *child,
                         dd_column *const *leaves, ref_row_visitor visit, void *context);

/* visit_reference_rows over every row of the company cursor's table. */
int visit_table_rows(c_company_cursor *company_cursor, ref_row_visitor visit, void *context);

/* Reads the rows of the company cursor's table with a lock through one statement and deletes
 * them (command 61, row flags 0) until `limit` rows are deleted (0: no limit) or none is left.
 * `deleted` receives the number deleted. 0, or -1 with zdb_errno. */
int delete_table_rows(c_company_cursor *company_cursor, int32_t limit, int32_t *deleted);

/* The text of the statement of a run, into `buffer` of `size` bytes; -1 (215) when it does not
 * fit or the child has no key 1 for a check. */
int reference_statement_text(char *buffer, int size, const dd_table *child,
                             dd_column *const *leaves, int mode);

ZDB_END_DECLS

#endif
