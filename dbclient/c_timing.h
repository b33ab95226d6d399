/* Statement timing: durations and trace records of the operations on SQL and classic statements.
 *
 * The statement methods report each operation (prepare, execute, fetch, break, close, retry) with
 * its statement id and an operation code. The level and threshold of the vode class "sql"
 * (al_vode.h), read at every call, decide what is measured and written as records of class
 * VODE_SQL:
 *
 *   level bit 1   durations are summed per statement; a statistics record is written at close
 *   level bit 2   operation records: with the threshold off, an operation start record per
 *                 operation; with a threshold (0 or more microseconds), a timed-operation record
 *                 per operation that lasts at least the threshold
 *   level bit 8   the statement's location record carries the statement text
 *
 * With bit 1 and a threshold above 0, only statements whose longest measured value reaches the
 * threshold get a statistics record. Which operation records bit 2 gives is decided once per
 * process, at the first operation, from the settings of that moment.
 *
 * Times come from al_clock_gettime (millisecond resolution; tests replace it with
 * al_set_clock_source). Timing never fails an operation: no memory skips the measurement and the
 * trace writer's result is ignored. Single-threaded; the state is process-wide. The module puts
 * its begin and end operations into the statements' timing link (SQLSetStatementTiming,
 * c_statement_timing.h) at logon. */
#ifndef DBCLIENT_C_TIMING_H
#define DBCLIENT_C_TIMING_H

#include <stdint.h>

#include "zdb_export.h"

/* Operation codes. Prepare is also the classic engine's parse, fetch also skipping rows. */
#define STMT_TIMING_PREPARE 1
#define STMT_TIMING_EXEC 2
#define STMT_TIMING_FETCH 3
#define STMT_TIMING_BREAK 4
#define STMT_TIMING_CLOSE 5
#define STMT_TIMING_RETRY 9
#define STMT_TIMING_NOTE 10 /* type of the value-note record */

/* Types of the records written besides the operation codes. */
#define STMT_TIMING_REC_LOCATION 0
#define STMT_TIMING_REC_STATISTICS 8

ZDB_BEGIN_DECLS

/* Puts stmt_timing_begin and stmt_timing_end into the statement layer's method frame (done by
 * zdb_logon); until then no SQL statement method is timed. A statement that is destroyed without
 * its close operation then also drops its record, without writing anything for it. */
void stmt_timing_install(void);

/* Before an operation of `operation` (code modulo 100 picks its time slot, 0 to 10) on statement
 * `statement_id`: makes the statement current, takes the start time when something is measured
 * and runs the begin routine of the process. A code whose slot is out of range is still made
 * current but not measured. */
void stmt_timing_begin(int statement_id, int operation);

/* After the operation: takes the end time, sums the duration into the statement's statistics
 * (bit 1), runs the end routine, and for close (5) writes the statistics record when due and
 * forgets the statement. Clears the current statement. */
void stmt_timing_end(int operation, int statement_id);

/* After a statement is prepared (SQL) or parsed (classic): keeps the session id, a copy of the
 * statement text (null is empty) and a copy of the caller's location text (vode_location_text).
 * Callers make this call only when some bit of the "sql" level is set. When the process writes
 * operation start records and the statement's location record is not written yet, it is written
 * now, so that a location given after the prepare still reaches the trace. */
void stmt_timing_set_location(int statement_id, int session_id, const char *statement_text);

/* Notes a value (the network fetch: the id of the remote statement) for the current statement:
 * written at once as a value-note record when the statement's location record has been written,
 * else kept and written right after it, the last note first. Nothing without a current statement.
 */
void stmt_timing_note_value(int32_t value);

/* For tests: forgets every statement and the current one, and lets the next operation choose the
 * begin and end routines again. */
void stmt_timing_reset(void);

/* For tests: the number of statements whose records are kept. */
int stmt_timing_statement_count(void);

ZDB_END_DECLS

#endif
