/* Error reports of the text layer: one routine, one table of message texts, a replaceable handler
 * and an abort switch (environment variable TSSABORT) for finding where a report comes from. */
#ifndef TEXT_TSS_ERROR_H
#define TEXT_TSS_ERROR_H

#include <stddef.h>

#include "zdb_export.h"

/* Severities of a report. */
#define TSS_SEV_ERROR 1   /* ends the process when no handler is installed */
#define TSS_SEV_WARNING 2 /* only reported */

/* Number of texts in the message table (0 .. TSS_MESSAGE_COUNT - 1). */
#define TSS_MESSAGE_COUNT 54

ZDB_BEGIN_DECLS

/* Receives a report: its severity and the complete text; its result becomes tss_error's result. */
typedef int (*tss_error_handler)(int severity, const char *text);

/* Reports message `number` of the table, formatted with the arguments, for `routine` (NULL or ""
 * for none). With a handler the text "(locale) [*** Error in routine:\n]message" is built in a
 * bounded buffer (truncated, never overrun) and handed to it; its result is returned. Without a
 * handler the routine line and the message go to standard error, the number of bytes written is
 * returned, and a severity with bit 0 set ends the process with exit code 1. With TSSABORT=N
 * (1..127, read on the first report) the N-th report aborts the process. Never fails. */
int tss_error(int severity, const char *routine, int number, ...);

/* The text of message `number`; "Unknown error code\n" outside 0..53. */
const char *tss_message_text(int number);

/* Handler control. The set call replaces the handler (NULL: none). Save copies the handler into
 * the spare slot when that is empty; restore puts the spare back (even when it is empty), empties
 * the slot and returns the handler now installed. */
void TSSset_error_handler(tss_error_handler fn);
tss_error_handler TSSget_error_handler(void);
void TSSsave_error_handler(void);
tss_error_handler TSSrestore_error_handler(void);
/* While the keep flag is set, TSSfatal_errors changes nothing. */
void TSSkeep_error_handler(int flag);
/* Flag 1: saves the handler and installs the fatal handler (severity 1 prints and exits with 1,
 * other severities return severity - 1). Flag 0: restores the saved handler. */
void TSSfatal_errors(int flag);
/* The locale name shown in report prefixes (copied, at most 63 bytes; NULL: none). */
void TSSset_message_locale(const char *name);

/* Writes `length` bytes of `text` straight to the standard error descriptor, after flushing the
 * stdio stream, so that reports keep their order with buffered output; stops at a failed write. */
void tss_write_stderr(const char *text, size_t length);

ZDB_END_DECLS

#endif
