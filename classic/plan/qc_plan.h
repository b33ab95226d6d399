/* The distribution plan of a classic query and its evaluation: the driver of every table, the
 * database views that the drivers evaluate, and the evaluation record of the main select part
 * whose step walk delivers the result rows one at a time.
 *
 * Today a plan has one database view: every table of the statement lives with one driver, and
 * that driver evaluates the whole statement (its conditions, joins, grouping with HAVING and
 * ordering). A table read in other companies than the query's is read company by company, one
 * pass per driver (qc_company_pass.h). A statement that needs more (subqueries, tables of several
 * drivers) is refused at execution with a message and 215.
 *
 * Plan records live in the query's compile group (qp_alloc) and are rebuilt only when a table's
 * driver changes; the driver records are process-wide and never freed. This module owns the
 * process's one list of driver connections (DbvConnection), shared by queries and by UPDATE and
 * DELETE views: one record per driver session and server, with one break and one close list. A
 * record lives until its driver session ends (qc_end_session). Single-threaded, like the rest of
 * the classic engine. */
#ifndef CLASSIC_PLAN_QC_PLAN_H
#define CLASSIC_PLAN_QC_PLAN_H

#include <stdint.h>

#include "classic/model/qc_dbview.h"
#include "classic/model/qc_eval_record.h"
#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The driver of a table at a logical company: the company mapped through the table's company map,
 * its read driver, and the process-wide record of that driver (added when new). Null after
 * reporting "No database specified for '%s' (company %03d)". */
QpDriver *qc_driver_for(QpcTable *table, int company);

/* The connection of the query's session with `driver`: the session's driver session on it
 * (attached, the driver started when needed) and its record on the process's connection list
 * (made on first use). Null after the failure route (qc_error.h): a failed attach passed on with
 * its number (505 when it left none) and its reason, which names the driver: the database
 * client's message when it gave the driver's connection up, else what the client added to its
 * message text during the attach (a driver's refusal); 501 when memory runs out. */
DbvConnection *qc_driver_connection(const QpcQuery *query, const QpDriver *driver);

/* The end of a driver session (before it is detached from its driver): the pending break and close
 * lists of its connection records are sent (a failed message is logged with the ids it drops),
 * every database view attached to one of them forgets it (connection null, view id 0, a new
 * statement at its next execution) and the records are unlinked and freed, so that no id of the
 * ended session reaches a later session and nothing refers to the freed driver session. 0, or -1
 * when a message failed (the records are dropped all the same). */
int qc_end_session(struct c_server_session *session);

/* Drops every connection record without sending anything (the database client's state is reset);
 * the views attached to them forget them as at qc_end_session. */
void qc_forget_connections(void);

/* The database client gave up the connection of `server` (the step it calls, installed when a
 * connection record is looked up): the views attached to a connection record of the server forget
 * it as at qc_end_session, and the records' break and close lists (ids of views of the driver that
 * is gone) are emptied, sending nothing. The records stay, for the server's sessions attached
 * again. */
void qc_server_given_up(struct c_server *server);

/* Decides the driver of every table of the current query: 1 when some driver changed, 0 when none
 * did, -1 after an error was reported. */
int qc_determine_drivers(void);

/* Builds the query's plan, or reuses it when no table's driver changed: 1 reused, 0 (re)built, -1
 * after a report (zdb_errno and the query's error set). Works on the main select part. */
int qc_distribute(QpcQuery *query);

/* Forgets the query's plan: the views the drivers know go to their close lists, the plan's
 * records and stores (all in the run-time group) are freed with the group's contents, and the
 * tables lose their plan marks. Records of the old plan must not be used afterwards. */
void qc_release_plan(QpcQuery *query);

/* Gives the query a run-time memory group of its own (1024-byte steps) unless it has one, so that
 * releasing a plan or a view made there gives its memory back. 0, or -1 when the group cannot be
 * made. */
int qc_separate_runtime_group(QpcQuery *query);

/* Attaches every database view of the query to its driver's session and sends the session's
 * buffered record updates. 0, or -1 after the failure route (qc_driver_connection,
 * qc_buffered_writes_failed). */
int qc_attach_views(QpcQuery *query);

/* Puts every database view of the query that the driver may still be running on its connection's
 * break list (qc_queue_break). */
void qc_break_views(QpcQuery *query);

/* Puts every database view of the query that the driver knows on its connection's close list
 * (qc_queue_close), for the query's release. */
void qc_close_views(QpcQuery *query);

ZDB_END_DECLS

#endif
