/* Error reporting of the classic engine: counted error messages handed to the host's error
 * function, and the error number and error text kept in the current query. A failure of an
 * operation goes through qc_fail (one rule for the report, the query's error and zdb_errno), a
 * refusal through qc_refuse, memory that ran out through qc_fail_no_memory.
 *
 * Single-threaded: the error counter, the scanner line and the error function are process-wide. */
#ifndef CLASSIC_MODEL_QC_ERROR_H
#define CLASSIC_MODEL_QC_ERROR_H

#include <stdint.h>

#include "zdb_export.h"

/* Longest formatted error message, with its terminator. */
#define QC_ERROR_MAX 1024

/* The error numbers (zdb_errno) the classic engine gives a query's operations. */
enum {
    QC_ERR_END_OF_FILE = 110,   /* no more rows */
    QC_ERR_NO_RECORD = 111,     /* no row of a single-row read */
    QC_ERR_ILLEGAL_STATE = 215, /* the engine cannot do what it was asked (a refusal) */
    QC_ERR_FAILED = 301,        /* the statement failed: its message says why */
    QC_ERR_REF_NOT_FOUND = 303, /* a row's referenced row is missing */
    QC_ERR_OUT_OF_MEMORY = 501
};

ZDB_BEGIN_DECLS

/* The host's error function: the scanner line (0 outside a parse) and the message text. */
typedef int (*qc_error_fn)(int32_t line, const char *text);

/* Errors reported through qc_error since the counter was last set to 0. */
extern int32_t qc_error_count;
/* The scanner's current line while a statement text is parsed, else 0. */
extern int32_t qc_scan_line;

/* Installs the function that receives every reported error (null puts back the default, which
 * traces "Function SQL_FUNC_ERROR not defined\n"); returns the previous one. */
qc_error_fn qc_set_error_function(qc_error_fn fn);

/* Reports an error: counts it; unless the current query parses quietly, formats the message (cut
 * to QC_ERROR_MAX - 1 bytes), hands it to the error function with the scanner line and, when any
 * trace flag is set, traces it. */
void qc_error(const char *format, ...) ZDB_PRINTF(1, 2);

/* The message of the last error reported through qc_error (also one of a query that parses
 * quietly, whose message goes nowhere else), "" before the first; valid until the next report. */
const char *qc_last_error(void);

/* The failure route of the classic engine: every failure of an operation on a query ends here,
 * in one of two forms under one rule.
 * - qc_fail: a failure the engine finds. Its message (formatted, cut to QC_ERROR_MAX - 1 bytes)
 *   is reported as qc_error reports it: counted, and handed to the error function unless the
 *   current query parses quietly.
 * - qc_pass_on: a failure that a lower layer (a driver's error reply, the database client, the
 *   record API, the row store) or an earlier step of the engine found and has told already. It is
 *   not reported again (not counted, no call of the error function). `code` is the lower layer's
 *   number (0 stands for 301); `text` its text, taken as text, not as a format (cut alike); a
 *   null or empty `text` stands for the record API's text of `code` (zdb_error_text).
 * In both forms, when the current query has no error number yet, `code` becomes its number and
 * the message, without a line end that closes it, its error text; a query that has one keeps both
 * (the first failure of an operation is its cause). zdb_errno becomes the current query's error
 * number, or `code` without a current query. Both return -1, for callers that pass the failure
 * on. */
int qc_fail(int32_t code, const char *format, ...) ZDB_PRINTF(2, 3);
int qc_pass_on(int32_t code, const char *text);

/* A refusal of what the engine cannot run: qc_fail of 215 with "<message>: '<detail>'", or the
 * message alone when `detail` is null. -1. */
#ifdef __cplusplus
int qc_refuse(const char *message, const char *detail = nullptr);
#else
int qc_refuse(const char *message, const char *detail);
#endif

/* qc_fail of 501 with the engine's text for memory that ran out, "No more memory". -1. */
int qc_fail_no_memory(void);

struct QpcQuery;

/* Where an operation of the engine begins, for qc_settle_memory: the memory groups' count of
 * refused allocations. */
uint64_t qc_memory_mark(void);
/* Ends an operation on `query` (null or no live query: none) that began at `mark`. When memory ran
 * out since, the operation failed for that, whatever its code made of the failed allocation: the
 * query's error becomes 501 "No more memory" (in place of an error that followed from it) through
 * qc_fail, and -1 is returned. Else `result`. */
int qc_settle_memory(struct QpcQuery *query, uint64_t mark, int result);

/* qc_pass_on, with `query` as the current query for the call, of the number a lower layer or an
 * earlier step left in zdb_errno (`fallback` when that is 0) and no text of its own. -1. */
int qc_failed(struct QpcQuery *query, int32_t fallback);

/* Records an error number for the current query when it has none yet (traced under flag 0x40);
 * without a current query only traces. */
void qc_set_errno(int32_t code);

/* Appends formatted text to the current query's error text, growing it in the query's compile
 * group; without a current query traces the illegal condition. */
void qc_append_error(const char *format, ...) ZDB_PRINTF(1, 2);

/* Sets the current query's error number to 0 and empties its error text. */
void qc_clear_error(void);

ZDB_END_DECLS

#endif
