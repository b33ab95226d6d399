/* The exported part of the logger. */
#ifndef ZDB_LOG_H
#define ZDB_LOG_H

#include "zdb_export.h"

/* Destinations of log messages (the log mask of zdb_init_api). */
#define LOG_TO_FILE 0x01   /* the program's log file, <log folder>/<program>.log */
#define LOG_TO_STDERR 0x02 /* standard error */
#define LOG_TO_STDOUT 0x04 /* standard output */

ZDB_BEGIN_DECLS

/* A function that receives the text of every message logged with the hook bit. */
typedef void (*al_log_hook)(const char *message);

/* Sets the log hook and turns the hook destination on (off for null). */
ZDB_API void log_set_log_hook(al_log_hook hook);

/* With a path: reopens standard error on that file (mode default "w"), unbuffered; 0 or the errno.
 * With null: flushes and closes the redirected stream; 0. */
ZDB_API int redirect_stderr_for_trace(const char *path, const char *mode);

ZDB_END_DECLS

#endif
