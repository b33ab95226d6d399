/* Error reporting of the classic engine: counted error messages handed to the host's error
 * function, and the error number and error text kept in the current query.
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
