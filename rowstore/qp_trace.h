/* The trace output of the classic engine and the row store below it: one function that every
 * classic module and the row store write their diagnostics through, onto the standard error
 * stream, indented by depth; and the trace flags that decide which of them are written.
 *
 * Single-threaded like the rest of the classic engine. */
#ifndef ROWSTORE_QP_TRACE_H
#define ROWSTORE_QP_TRACE_H

#include <stdint.h>

#include "zdb_export.h"

/* Trace flag bits of the classic engine (the setting ZT_SQL_TRACE). */
#define QP_TRACE_WARNINGS 0x2
#define QP_TRACE_DUMP 0x4
#define QP_TRACE_ERRORS 0x40
#define QP_TRACE_CALLS 0x400
#define QP_TRACE_DBV 0x4000 /* DBV messages and the row data store's transfers */

/* Deepest indentation qp_trace writes, in blanks. */
#define QP_TRACE_MAX_INDENT 129

ZDB_BEGIN_DECLS

/* The trace flags now in effect; 0 traces nothing. Set by the classic engine's trace set-up (and
 * by tests); every caller tests its bit before it traces. */
extern int32_t qp_trace_flags;

/* Whether the statement interface's calls are traced (flag QP_TRACE_CALLS). */
static inline int qp_calls_traced(void) {
    return (qp_trace_flags & QP_TRACE_CALLS) != 0;
}

/* Writes depth x 3 blanks (at most QP_TRACE_MAX_INDENT; none for depth 0 or below) and then the
 * formatted text to the standard error stream. Prints unconditionally: callers test the flags. */
void qp_trace(int depth, const char *format, ...) ZDB_PRINTF(2, 3);

/* Writes the trace "Illegal condition at <source>:<line>\n" of an internal inconsistency. */
void qp_illegal(const char *source, int line);

ZDB_END_DECLS

#endif
