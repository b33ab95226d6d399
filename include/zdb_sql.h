/* The SQL statement interface: statement handles over SQL text, the binding of input values and
 * output variables, execution, fetching into the caller's host variables, break, close, errors,
 * retry points, time-out and fetch buffer size; and the host callbacks through which statements
 * read and write the caller's external variables.
 *
 * Host types: the codes in which values cross this interface, the data dictionary's column type
 * codes (zdb_dd.h) plus 17 for a multi-language string. Input values use 3 (32-bit integer),
 * 5 (double), 6 (text) and, for sql_bind_input only, 15 (raw bytes). Result columns are delivered
 * as 3 for INTEGER and INTERVAL DAYS, 5 for REAL and INTERVAL SECONDS, 6 for STRING, 7 for DATE,
 * 8 for TIMESTAMP, 15 for RAW and 17 for a multi-language string.
 *
 * Value images handed to the put-value callback (a column of depth n gives n images one after
 * the other): host types 3, 7 and 8 a 32-bit big-endian integer; 5 an 8-byte little-endian IEEE
 * double; 6 the text padded with blanks to the column's length; 15 the raw bytes; 17 the padded
 * text followed by one language byte (0x7F for text without a language, 0x40 | the data-language
 * index otherwise, 0xC0 | the element index for an element without a language code).
 *
 * Errors: every function but sql_init_func sets zdb_errno (zdb_errno.h) as it fails and keeps a
 * message in the handle ("SQLState " SQLSTATE ": " text ...), which sql_get_error returns and the
 * error callback receives. A failure whose error carries no number of its own (a call out of
 * sequence, a value of the wrong type, an invalid company number ...) sets zdb_errno and the
 * handle's native error to 301; its message carries no number. No exception leaves a function: an
 * error from outside the engine is reported as "QP999" with zdb_errno 215. A handle that is null,
 * was never returned by sql_parse or is already closed makes a function return -1 (sql_parse
 * aside) with zdb_errno 314; only the error callback then gets "SQLState HYL00: Invalid Sql id: "
 * and the handle's 8 bytes in memory order as 16 hexadecimal digits. The handle itself is not read.
 *
 * End of a session: zdb_stop_session and zdb_logoff close the statements of the sessions they end.
 * A handle of such a statement stays valid, but every call on it but sql_get_error and sql_close
 * then fails with "HY010" ("... called after the session of the statement ended", zdb_errno 301);
 * sql_close frees it as usual.
 *
 * Closing a handle from a callback: a callback that a function runs for a handle (put-value,
 * create, get-value, error) may call sql_close on that handle. The close returns 0 and the handle
 * is invalid for every later call at once, but it is freed only when the function that ran the
 * callback returns: that function makes no further callbacks and touches the statement no more
 * (sql_fetch then returns 0, the other functions -1).
 *
 * Single-threaded: handles, the callback table and zdb_errno are unlocked process-wide state. */
#ifndef ZDB_SQL_H
#define ZDB_SQL_H

#include <stdint.h>

#include "zdb_errno.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* ---------------------------------------------------------------- host callbacks */

/* Codes of sql_init_func. */
#define SQL_FUNC_ERROR 1
#define SQL_FUNC_CRT_EXTVAR 5
#define SQL_FUNC_GET_EXTVAR 6
#define SQL_FUNC_PUT_EXTVAR 7
#define SQL_WHERE_USED 8

/* Kinds of external variable asked for by the create callback. */
#define SQL_EXTVAR_VARIABLE 1 /* a parameter or a select item's output variable */
#define SQL_EXTVAR_RECORD 2   /* the record of a table (table.* select item) */

/* Kinds of name given to the where-used callback. */
#define SQL_WHERE_USED_TABLE 2
#define SQL_WHERE_USED_COLUMN 3 /* "table.column", at most 19 characters */

/* Modes of the put-value call for a table record. */
#define SQL_RECORD_READ 0         /* not for update */
#define SQL_RECORD_UPDATE 1       /* for update */
#define SQL_RECORD_UPDATE_RETRY 2 /* for update, the statement has saved retry values */

/* An external variable: an opaque non-zero value chosen by the host; 0 means none. */
typedef uint32_t sql_extvar;

/* The generic form in which sql_init_func takes and returns callbacks; cast to and from the
 * typed forms below. */
typedef void (*sql_func)(void);

/* SQL_FUNC_CRT_EXTVAR: looks up the external variable `name` of `*kind`. For kind 2 the name is a
 * table name and `record` the place where the host stores the address of its record buffer;
 * otherwise `record` is null. The last two arguments are 0. Returns the variable, 0 when there is
 * none. */
typedef sql_extvar (*sql_crt_extvar_func)(const char *name, unsigned char *kind, void **record,
                                          int reserved1, int reserved2);
/* SQL_FUNC_GET_EXTVAR: reads a variable: stores its host type into `*host_type` and its value:
 * for type 3 a 32-bit integer at `value`, for 5 a double there, for 6 a pointer to the text there
 * and the text's maximum length into `*length`. `value` is an 8-byte area aligned for a double.
 * Returns 0 on success. */
typedef int (*sql_get_extvar_func)(sql_extvar var, void *value, unsigned char *host_type,
                                   int32_t *length);
/* SQL_FUNC_PUT_EXTVAR: writes a result column into a variable: its `length` bytes of value images
 * at `image` (valid only during the call) in `host_type`, with `depth` pointing at three 32-bit
 * words {number of images, 0, 0}. For a table record: `image` is the record address the create
 * callback stored, `host_type` 0, `length` the SQL_RECORD_* mode and `depth` null. The result is
 * not used. */
typedef int (*sql_put_extvar_func)(sql_extvar var, const void *image, int host_type, int length,
                                   int32_t *depth);
/* SQL_FUNC_ERROR: receives an error message with the line number of its diagnostic record (0 when
 * it has none). The text is valid only during the call. The result is not used. */
typedef int (*sql_error_func)(int number, const char *text);
/* SQL_WHERE_USED: told the names a statement parsed with flag 0x8 uses: a table name (kind 2) or a
 * qualified column name (kind 3). The result is not used. */
typedef int (*sql_where_used_func)(const char *name, int kind);

/* Installs `func` (a null function too) for the callback `code` and returns the function the slot
 * held before. Every code is first handed to the classic engine's own installer. Codes other than
 * the five above change nothing here and return null. Until a callback is installed its default
 * writes "Function <slot name> not defined\n" to the standard error stream and returns 0; a slot
 * holding null behaves as its default. */
ZDB_API sql_func sql_init_func(int code, sql_func func);

/* ---------------------------------------------------------------- statements */

/* A statement handle (the "Sql id" of the messages). */
typedef struct SQLClassicHandle SQLClassicHandle;

/* Flags of sql_parse. */
#define SQL_PARSE_QUIET 0x1      /* no error callback when parsing fails */
#define SQL_PARSE_MODE_1 0x2     /* preparation mode bit 0x1 */
#define SQL_PARSE_MODE_2 0x4     /* preparation mode bit 0x2 */
#define SQL_PARSE_WHERE_USED 0x8 /* report the names used to the where-used callback */
#define SQL_PARSE_MODE_10 0x10   /* preparation mode bit 0x10 */
#define SQL_PARSE_MODE_20 0x20   /* preparation mode bit 0x20 */
#define SQL_PARSE_CLASSIC 0x40   /* run the statement on the classic engine */
#define SQL_PARSE_CLASSIC_2 0x80 /* classic engine: its flag 0x2 */

/* Parses and checks `text` for the database session `session` and returns a new handle, or null
 * with zdb_errno set (301 when preparing failed without a native error, 302 for errors of parsing
 * and checking, among them a text longer than 2147483647 bytes (54000), 501 out of memory, else
 * the engine's native error). With SQL_PARSE_WHERE_USED the where-used callback is told every
 * name the text uses, also when its parsed form comes from the statement cache. The classic engine
 * is used with SQL_PARSE_CLASSIC or under development tools older than 7.3. A select item without
 * an output variable name fails with HYL06 ("select item <n> must be bound explicitly"), one of a
 * type without a host form (an ARRAY) with HYC00. */
ZDB_API SQLClassicHandle *sql_parse(const char *text, int session, int flags);

/* Binds the input parameter `name` (the first parameter of that name) from the value at `value`:
 * host type 3 a 32-bit integer, 5 a double; 6 a pointer to a text, of which the bytes before the
 * first NUL and at most `length` are bound (a parameter of raw type takes `length` bytes); 15 a
 * pointer to `length` raw bytes. The parameter then counts as bound for the life of the handle,
 * even when the bind failed. 0, or -1: HYL01 for another host type, HYL02 for an unknown name,
 * HY009 for a null value address or text pointer, HY090 for a negative length of raw bytes (all
 * with zdb_errno 301), or the bind's error. */
ZDB_API int sql_bind_input(SQLClassicHandle *handle, const char *name, int host_type, int length,
                           void *value);
/* The same as sql_bind_input. */
ZDB_API int sql_wh_bind(SQLClassicHandle *handle, const char *name, int host_type, int length,
                        void *value);
/* Binds every result column whose output variable is `name` to the external variable `var`.
 * 0, also when no column has that name; -1 for an invalid handle or one whose session ended. */
ZDB_API int sql_sel_bind(SQLClassicHandle *handle, const char *name, sql_extvar var);

/* Executes the statement for company number `compnr` (the SQL engine uses its low 16 bits). An open
 * cursor is broken first. Parameters not bound by sql_bind_input are read again at every call
 * through the create and get-value callbacks; output variables and table records are created on
 * the first call. 0, or -1: HYL03 for a parameter without a name or a pseudo variable (a name
 * starting with a digit) that is not bound, HYL04 for an external variable that the host does not
 * know, HYL05 when reading one fails, HYL01 for an unsupported host type of a read value
 * (zdb_errno 301 for all of these), 111 when the statement finds no data, or the engine's error. */
ZDB_API int sql_exec(SQLClassicHandle *handle, int compnr);

/* Fetches the next row and hands each result column to the put-value callback, then each table
 * record of a table.* item. 0 with a row, or -1: zdb_errno 111 when the query delivered no row at
 * all, 110 after the last row, 501 out of memory, else the engine's or the conversion's error. */
ZDB_API int sql_fetch(SQLClassicHandle *handle);

/* Stops the open cursor, if any. 0, or -1. */
ZDB_API int sql_break(SQLClassicHandle *handle);

/* Frees the handle (closing its cursor). 0 (the classic engine: its result), or -1 for an invalid
 * handle. The handle must not be used afterwards; it is then recognised as invalid. */
ZDB_API int sql_close(SQLClassicHandle *handle);

/* Stores the native error of the last failure reported for the handle and a pointer to its
 * message ("" when there is none), valid until the next failing call on the handle or its close.
 * 0, or -1. */
ZDB_API int sql_get_error(SQLClassicHandle *handle, int *native_error, const char **message);

/* 1 select, 2 update, 4 delete, or -1. */
ZDB_API int sql_action_type(SQLClassicHandle *handle);

/* Saves the current row's retry values as the retry point. 0, or -1. */
ZDB_API int sql_save_rpoint(SQLClassicHandle *handle);
/* Restarts the query after the saved retry point. 0, or -1. */
ZDB_API int sql_retry(SQLClassicHandle *handle);
/* 1 when the statement has a RETRY clause, 0 when not, -1 for an invalid handle. */
ZDB_API int sql_query_with_rpoint(SQLClassicHandle *handle);

/* The query time-out in seconds for the next sql_exec (0: none). 0, or -1. */
ZDB_API int sql_set_timeout(SQLClassicHandle *handle, int timeout);
/* The fetch buffer size for the next sql_exec. 0, or -1. */
ZDB_API int sql_set_rds_full(SQLClassicHandle *handle, int size);

ZDB_END_DECLS

#endif
