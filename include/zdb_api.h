/* The record-level database API: process set-up, logon and sessions, the error number of the
 * last call, the detail of a failed buffered update and the client's message text. */
#ifndef ZDB_API_H
#define ZDB_API_H

#include <stdint.h>

#include "zdb_errno.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Receives the text layer's reports while the locale is set (severity, text). */
typedef int (*zdb_locale_handler)(int severity, const char *text);

/* Prepares the process, in this order: the logger under `program_name` (`log_mask` selects the
 * destinations of log messages, LOG_TO_FILE 1, LOG_TO_STDERR 2, LOG_TO_STDOUT 4; 0 means the log
 * file), the user and the environment from the user's files, the vode trace, the shared memory
 * when `link_shared_memory` is nonzero, the data dictionary, the locale of the text layer (the
 * resource locale, default "ISO-8859-1", with `locale_handler`), and the dictionary mode that
 * loads the tables that refer to a loaded table. Without `link_shared_memory` the shared memory is
 * still attached when its service runs (quietly; its absence is no error). 0, or the first
 * nonzero status of a step: 1 to 4 for the user set-up (1 data language or company number, 2 no
 * terminal authorisation, 3 outside the working time, 4 user not allowed or user file missing),
 * the shared-memory attach's, -1 for the dictionary or the locale. */
ZDB_API int zdb_init_api(int log_mask, const char *program_name, int link_shared_memory,
                         zdb_locale_handler locale_handler);

/* Logs on as `logon_name` (its first 8 characters are sent to every driver): installs the request
 * coders, loads the database resources ("lib/defaults/db_resource", then the file named by
 * USR_DBC_RES), the audit columns and the default driver (resource zdb_driver), takes the debug
 * flags (resource zdb_debug) and refreshes the SQL engine's trace flags; a later change of
 * zdb_debug, vorn_sql_trace or zt_sql_trace takes effect at once. 0, or -1: 502 already logged on
 * (also after zdb_logoff), 251 audit columns that cannot be loaded, 102 a null name; when the
 * development-tools version cannot be determined, zdb_errno is left as it was and a log line says
 * so. */
ZDB_API int zdb_logon(const char *logon_name);

/* Ends every session (DET_SESSION to each of its drivers) and detaches every driver (DET_SERVER);
 * all session and server records are freed. 0, or -1: 508 when not logged on, else the code of
 * the first request that failed (everything is released all the same). A second zdb_logon is
 * still refused. */
ZDB_API int zdb_logoff(void);

/* Starts a session: a stopped session of exactly this name gets its id (and its driver
 * attachments) back; otherwise the lowest free id from 1 to 255. A session whose name changes
 * sends the new name (at most 15 characters are kept) to every driver it is attached to. The
 * session id, or 0: 525 when all 255 ids are in use (the message "Maximum number of ZDB sessions
 * (255) reached" is added to the client message text and logged), 501 memory, 102 a null name. */
ZDB_API int zdb_start_session(const char *session_name);

/* Stops a session: its delayed locks end, its SQL statements are closed and its id is free again;
 * the record and its driver attachments stay for the next start of the same name. 0, or -1 with
 * 518 for an id that is not in use (logged). */
ZDB_API int zdb_stop_session(int session_id);

/* Sets the default query time-out of a session. 0, or -1 with 518
 * for an id that is not in use. The value is reset to 0 when the session is started again. */
ZDB_API int zdb_set_default_query_timeout(int session_id, int timeout);

/* The current value of zdb_errno. */
ZDB_API int zdb_get_zdb_errno(void);

/* The detail of the last failed buffered update of a session (the error a driver reported with
 * reply code 520). When the session has a detail, its table name (8 characters), its company and
 * its extra text (or null) are stored into the outputs that are not null and the detail code is
 * returned; the texts belong to the session and stay valid until its next update reply. Without a
 * detail, null, -1 and null are stored and 0 is returned. -1 when the session id is not valid
 * (zdb_errno 518, logged) or its record cannot be made (zdb_errno 501). */
ZDB_API int zdb_get_detail_error(char **table, int16_t *company, char **extra, int session_id);

/* The client's message text: the messages of the last row or table operation, one after another
 * (null before the first message). The text belongs to the library. */
ZDB_API char *get_zdb_msg(void);
/* Empties the message text and returns it (null before the first message). */
ZDB_API char *reset_zdb_msg(void);

ZDB_END_DECLS

#endif
