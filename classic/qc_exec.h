/* The classic engine's statement interface, execution side: the operations that the exported SQL
 * functions forward a classic statement handle to for execution, fetching, break, batch size and
 * time-out. Each checks the id like the parse side (reporting "Undefined SqlId (%p) .. can't
 * continue"), makes the query current and clears its error; a failure returns -1 with zdb_errno
 * the query's error number and the message as its error text. Single-threaded. */
#ifndef CLASSIC_QC_EXEC_H
#define CLASSIC_QC_EXEC_H

#include "classic/model/qc_query.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Executes a SELECT for company `compnr` (16 bits): reads the host variables not bound with
 * SqlBind through the host's functions, fills today and now, creates the select items' targets,
 * decides the tables' drivers, builds or reuses the plan, attaches the database views to their
 * driver sessions (sending the sessions' buffered record updates) and applies AS SET WITH x ROWS.
 * A running query is broken first. 0, or -1. An UPDATE or DELETE goes whole to the driver of its
 * table as a modify view (qc_run_modify_statement) after the host variables are read. */
int SqlExec(QpcQuery *query, int compnr);

/* Delivers the next row into the host's targets: 0 a row (zdb_errno 303 with the list of columns
 * whose referenced row was missing, else 0); -1 at the end (zdb_errno 111 when the execution gave
 * no row, else 110) or on an error (the query's error number). */
int SqlFetch(QpcQuery *query);

/* Stops the query: its database views go to their connections' break lists, the walk starts
 * again at the next execution; under DBG_TIMES the fetch times are reported. 0, or -1. */
int SqlBreak(QpcQuery *query);

/* Rows per batch of the query's database views made from now on; -1 after "RDS_FULL should be at
 * least 1" for rows < 1. */
int SqlSetRdsFull(QpcQuery *query, int rows);

/* Time-out in seconds of each later execution (0 none), counted from its first fetch. 0, or -1. */
int SqlSetTimeout(QpcQuery *query, int seconds);

/* A new execution over the plan in place: every database view the driver knows gets its execution
 * values sent again (and its rows asked for anew), the company `compnr` (none when negative) and
 * the query's rows per batch for views not yet sent. */
void qc_reset_views(QpcQuery *query, int compnr);

/* Notes a column whose referenced row was missing in the delivered row: error 303 and the column's
 * name in the current query's comma-separated error text (once), unless another error is set. */
void qc_note_overflow(const char *column);

/* The id check of every operation of the statement interface: for a live `query`, makes it the
 * current query and clears its error (1); for an unknown id reports "Undefined SqlId (%p) ..
 * can't continue", clears the current query and sets zdb_errno to 301 (0). */
int qc_enter_query(QpcQuery *query);

ZDB_END_DECLS

#endif
