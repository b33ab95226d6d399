/* The logger of the plain-function subsystems. */
#ifndef PLATFORM_AL_LOG_H
#define PLATFORM_AL_LOG_H

#include "zdb_export.h"
#include "zdb_log.h"

/* Flag bits of a message. */
#define LOG_TO_FILE 0x01    /* the program's log file */
#define LOG_TO_STDERR 0x02  /* standard error */
#define LOG_TO_STDOUT 0x04  /* standard output */
#define LOG_TO_SECOND 0x08  /* second log file (never open) */
#define LOG_FLUSH 0x10      /* flush the log file after each write */
#define LOG_ERRNO 0x20      /* append errno and its text on stderr/stdout */
#define LOG_HOOK 0x40       /* call the log hook */
#define LOG_WARNING 0x80    /* the block is a warning */
#define LOG_INFO 0x100      /* the block is information; otherwise an error */

ZDB_BEGIN_DECLS

/* Writes one message from `source`:`line` under `keyword` to the destinations the flags select
 * (ANDed with the process mask; flags without destination bits use the whole mask). */
void Log_mesg(const char *source, int line, const char *keyword, int flags, const char *format, ...)
    ZDB_PRINTF(5, 6);

/* Open a block, add printf-formatted text to it, close it. */
void log_message_start(const char *keyword, int flags, const char *source, int line);
void log_message_text(const char *format, ...) ZDB_PRINTF(1, 2);
void log_message_end(void);

/* Sets up the logger and the process: program name, destination mask, log file names. */
void log_set_progname(const char *program, int mask, int rebuild, int text_mode);

/* Switch logging off and on again (no effect while logging is forced on). */
void log_enable(void);
void log_disable(void);

/* Trace output on stderr when every bit of `class_bits` is set in the resource debug_level. */
void al_debug(unsigned class_bits, const char *format, ...) ZDB_PRINTF(2, 3);

ZDB_END_DECLS

#endif
