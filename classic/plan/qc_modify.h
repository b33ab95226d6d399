/* Classic UPDATE and DELETE: the restrictions checked after parsing, the domain check of an
 * UPDATE's new values, and the statement's one database view, which carries the whole statement
 * to the driver of its table and has it applied there.
 *
 * The modify view lives in the query's run-time memory group for as long as the query; later
 * executions for a company served by the same driver re-execute it with the changed host
 * variables (and company number) only. A company whose table lives with another driver closes
 * the old view at its driver and prepares a new one.
 *
 * Single-threaded, like the rest of the classic engine: everything works on the current query
 * (Qpc_top) unless a query is passed. */
#ifndef CLASSIC_PLAN_QC_MODIFY_H
#define CLASSIC_PLAN_QC_MODIFY_H

#include <stdint.h>

#include "classic/model/qc_dbview.h"
#include "classic/model/qc_query.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* Error numbers of this module. */
#define QC_ERR_NO_DRIVER 505 /* "No server specified in tabledef or server cannot be started" */
#define QC_ERR_BUFFERED_FLUSH 520 /* "Error during buffered updates" */
#define QC_ERR_VALUE_RANGE 205

ZDB_BEGIN_DECLS

/* 1 when the query's own statement is an UPDATE or a DELETE, else 0 (also for null). */
int qc_is_modify(const QpcQuery *query);

/* The restrictions of an UPDATE or DELETE on the first table of the query's main select part:
 * - DELETE: an active reference from another table to it reports "Deletes on referenced tables
 *   are not supported yet."; an active reference of its own "Deletes of foreign keys are not
 *   supported yet.";
 * - UPDATE: a SET column of the primary key (key 1, elements of a combined key part included)
 *   reports "Updates on primary key are not allowed."; unless the client does no reference work
 *   (reference_work_installed() is 0), a SET column that is part of a reference used by one of
 *   the table's active references (directly or as an element of a combined referencing column)
 *   reports "Updates on foreign keys are not supported yet.".
 * A reference is active when its check mode is not "never" (flags & 3 != 3) and its flag 0x100
 * is clear; a reference from another table also not when its delete rule is "nothing" (flags &
 * 0xe0 == 0xa0). Reports go through qc_error. 0, or -1 after a report; a statement of another
 * kind passes. */
int qc_check_modify_restrictions(QpcQuery *query);

/* The domain check of an UPDATE's SET values (runs only when the resource "domaincheck" is not 0;
 * otherwise 1 at once). Each value that is a constant or a host variable is written in its
 * column's stored form into a zeroed work buffer at the column's offset (qc_store_update_value)
 * and the column's dictionary domain is checked on it (check_dd_column_values); a value that
 * stores nothing (another combination of value and column kind, an expression) is not checked. A
 * value out of its column's range has been reported by qc_store_update_value; a failing domain
 * check logs the client's check text under "Check dd" and gives zdb_errno and the query's error
 * number 205 with the text "Value not in range". 1 the values pass, 0 one failed. */
int qc_check_update_values(QpcQuery *query);

/* Writes `value` (a long, double or string constant, or a host variable holding one) into
 * `buffer` at the column's offset in the column's stored form: types 1 and 11 one byte (0 to
 * 127), 2 two bytes big-endian (-32768 to 32767), 4 a float (+-9.999999999999e31), 5 a double,
 * 6 and 14 the text padded with blanks to the column's size, 13 nothing, any other four bytes
 * big-endian (a 32-bit integer). Numbers go only into numeric columns and texts only into text
 * columns; a double bound for an integer column is compared with the range as a double and then
 * truncated. The buffer holds at least offset + max(32, size) bytes. 1 stored, 0 nothing stored,
 * -1 after reporting "Value too large for column %s" or "Value too small for column %s" (a text
 * longer than the column counts as too large) with zdb_errno and the query's error number 205. */
int qc_store_update_value(const QpOperand *value, const dd_column *column, unsigned char *buffer);

/* Sets up the query's modify view for company `company`: a new view (made and attached) the first
 * time; the same view again while the driver of its table stays the same (protocol state 2, or 1
 * when the driver never received it, fetch state 2; a changed company is marked to be sent; the
 * session's buffered record writes are sent first, as at the attach); for a company served by
 * another driver the view is closed at the old one (qc_close_modify_view) and the same record,
 * with view id 0, attached to the new one (so switching drivers allocates nothing). The driver is
 * the plan's (qc_driver_for: "No database specified for '%s' (company %03d)" with 301 when the
 * table has none for the company; 505 when its driver cannot be reached). A failed lookup leaves
 * the view as it was. 0, or -1 with the query's error number set. */
int qc_prepare_modify(int company, QpcQuery *query);

/* Attaches `view` to the driver of its first table for `company` (qc_driver_for, and the
 * connection from the process's one connection list, qc_driver_connection), then sends the
 * session's buffered record writes to their drivers (flush_buffered_updates). The view is marked
 * to send its company number, protocol state 1, fetch state 2. -1 when the table has no driver for
 * the company (reported by qc_driver_for, 301), when none can be reached (qc_driver_connection:
 * the attach's number passed on, 505 when it left none) or when the buffered writes fail
 * (qc_buffered_writes_failed). */
int qc_attach_modify_view(QpcDbView *view, int company);

/* Passes on (qc_pass_on) the failure of flush_buffered_updates for `session`: the number it left
 * in zdb_errno (520 when none) and as text the text of that number and, when the driver refused a
 * write (520) and left its detail in the session, ": " and the text of the detail's error number,
 * " in <table> company <nnn>" and ": <the driver's own text>" when it sent one, so that the
 * program learns which write failed and why. `session` may be null (no detail). -1. */
int qc_buffered_writes_failed(const struct c_server_session *session);

/* Puts the view's driver id on its connection's close list (sent with the next message, or at once
 * when the list is full), marks it closed and takes it off its query's list of views. 0, or -1
 * when an id had to be dropped (qc_queue_close). */
int qc_close_modify_view(QpcDbView *view);

/* Runs the view at its driver when a request is due (fetch state 2): one message with the
 * statement (first time), the execution values and DBV_SEND_EXEC; the dictionaries the driver
 * misses are sent and the request repeated. 0 when the driver answered success (fetch state 4);
 * -1 when the message failed (zdb_errno, 215 when 0, passed on as the query's error) or the
 * driver answered an error (its number and text are the query's). */
int qc_send_modify(QpcDbView *view);

/* Runs the query's modify view: under trace flag 0x4 "Update statement:\n" and the dump of the
 * main select part, then qc_send_modify. 0 or -1. */
int qc_run_modify(QpcQuery *query);

/* After the modify view ran at the table's read driver: runs the same statement at every other
 * server of the table for `company` (its copies and its audit server), in the order of the table
 * definition, each through a view of its own that follows the main view on the query's list
 * (made at the first execution, sent its values at later ones), after the session's buffered
 * writes to that driver. 0, or -1 after the failure route: a driver that cannot be reached
 * (qc_driver_connection), a failed flush (qc_buffered_writes_failed), the driver's error; the
 * servers after the failing one are not sent the statement. */
int qc_run_modify_copies(QpcQuery *query, int company);

/* Runs an UPDATE or DELETE query, current and with its host variables read, for `company` (the
 * execution of the statement interface hands these statements here): refuses it with 204
 * "Transaction is read only" in a session whose transaction was set read only, checks an UPDATE's
 * values,
 * prepares and runs the modify view, then the views of the table's other servers
 * (qc_run_modify_copies). A statement whose condition asks a correlated subquery on another driver
 * than its table's (QPC_CHOSEN_ROWS) has its rows chosen by a select of the library first, all of
 * them before any change, and is then run once per chosen row by the row's primary key. 0, or -1
 * after a report (the query's error number and text hold the cause). */
int qc_run_modify_statement(QpcQuery *query, int company);

/* Releases what an UPDATE or DELETE whose rows the library chooses (QPC_CHOSEN_ROWS) keeps: the
 * select that chooses the rows and the statement that changes one row by its key, both queries of
 * their own made at its first execution. Nothing without them. */
void qc_release_chosen_rows(QpcQuery *query);

ZDB_END_DECLS

#endif
