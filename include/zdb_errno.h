/* The process-wide error number of the plain-function subsystems and its texts. */
#ifndef ZDB_ERRNO_H
#define ZDB_ERRNO_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* 0: no error; 1..1000 the library's own codes; above 1000 a driver's own error plus 1000. */
extern ZDB_API int zdb_errno;

/* The codes a program meets most, each with its text (zdb_error_text). */
#define E_ZDB_DUPLICATE 100      /* "Duplicate value" */
#define E_ZDB_NOT_OPEN 101       /* "Table is not open" */
#define E_ZDB_ILLEGAL_ARG 102    /* "Illegal argument" */
#define E_ZDB_BAD_KEY 103        /* "Illegal key description" */
#define E_ZDB_ROW_LOCKED 107     /* "Record is locked" */
#define E_ZDB_END_OF_FILE 110    /* "End of file reached" */
#define E_ZDB_NOT_FOUND 111      /* "No record found" */
#define E_ZDB_NO_CURRENT 112     /* "No current record" */
#define E_ZDB_TABLE_LOCKED 113   /* "Table is locked" */
#define E_ZDB_CHANGED 201        /* "Record changed after delayed lock" */
#define E_ZDB_IN_TRANSACTION 203 /* "Action not allowed within transaction" */
#define E_ZDB_DOMAIN 205         /* "Out of range" */
#define E_ZDB_NOT_LOCKED 206     /* "Record is not locked" */
#define E_ZDB_NO_PERMISSION 208  /* "Permission denied" */
#define E_ZDB_ILLEGAL_STATE 215  /* "Illegal state" */
#define E_ZDB_QUERY 301          /* "Query not correct" */
#define E_ZDB_SQL_SYNTAX 302     /* "SQL syntax not correct" */
#define E_ZDB_QUERY_TIMEOUT 313  /* "Query time out error" */
#define E_ZDB_MEMORY 501         /* "Memory error" */
#define E_ZDB_LOGGED_ON 502      /* "Already logged on" */
#define E_ZDB_UNDEF_COLUMN 504   /* "Undefined column" */
#define E_ZDB_NO_SERVER 505      /* "No server specified in tabledef or server cannot be started" */
#define E_ZDB_NO_TABLE 506       /* "Table does not exist" */
#define E_ZDB_TABLE_EXISTS 507   /* "Table already exists" */
#define E_ZDB_NOT_LOGGED_ON 508  /* "Not logged on to a database" */
#define E_ZDB_BAD_CURSOR 509     /* "Bad memory cursor; bad table pointer specified" */
#define E_ZDB_VERSION 511        /* "Version of client versus server not correct" */
#define E_ZDB_NO_DD 513          /* "Data dictionary not found" */
#define E_ZDB_BAD_SESSION 518    /* "Invalid session code specified" */
#define E_ZDB_COMPNR 519         /* "No company number specified or illegal company number" */
#define E_ZDB_BUFFERED_UPDATE 520 /* "Error during buffered updates" */
#define E_ZDB_DB_FULL 523         /* "Database full, please contact your system administrator" */
#define E_ZDB_NO_RESOURCE 525     /* "No resource available" */
#define E_ZDB_REF_STILL_USED 605  /* "Cannot delete record, because reference exists" */
#define E_ZDB_REF_MISSING 606     /* "Reference does not exist" */
#define E_ZDB_TRANS_ABORTED 850   /* "Current transaction is aborted" */

/* Text for an error number; never null. 0 gives ""; a code of 1000 or less its message, or
 * "zdb_errno %d" with that code when it has none; a code above 1000 "database error %d" with the
 * driver's number. Built texts live in a static buffer overwritten by the next call. */
ZDB_API const char *zdb_error_text(int code);

ZDB_END_DECLS

#endif
