/* Request types and codes the driver answers, shared with the programs that test it. */
#ifndef SERVERS_DRIVER_DRIVER_CODES_H
#define SERVERS_DRIVER_DRIVER_CODES_H

/* Request types (the first byte of every request). */
#define DRV_ATT_SERVER 0
#define DRV_DET_SERVER 1
#define DRV_ATT_SESSION 2
#define DRV_DET_SESSION 3
#define DRV_EXE_TBL_CNTR 4
#define DRV_EXE_DB_CNTR 5
#define DRV_EXE_SESSION 6
#define DRV_EXE_SYSTEM 7
#define DRV_DD_INFO_TABLE 8
#define DRV_PERMISSION 9
#define DRV_SQL_MESSAGE 10
#define DRV_EXE_UPDATE 11
#define DRV_EXE_ROW_CNTR 12
#define DRV_SEND_COMPNR 13
#define DRV_AUDITCOLS 14
#define DRV_ALTER_TABLE 15
#define DRV_SQL_VIEW 17 /* SQL_MESSAGE on a view: the classic engine's messages */

/* What the attach handshake must carry. */
#define DRV_FILE_FORMAT 2
#define DRV_SQL_PROTOCOL 10
/* Capability bit of the level word: the driver runs text mode 2. */
#define DRV_LEVEL_TEXT_MODE_2 0x200

/* EXE_SYSTEM codes. 1 carries VODE settings, 5 and 6 the client's identity; the 0x7e00 range is
 * the driver's own, for checking a connection: */
#define DRV_SYS_VODE 1
#define DRV_SYS_CLIENT_VERSION 5
#define DRV_SYS_CLIENT_NAME 6
#define DRV_SYS_ECHO 0x7e01 /* the answer is the message itself */
#define DRV_SYS_INFO \
    0x7e02 /* the answer is the driver's process id and its arguments, one a line */
#define DRV_SYS_DESCRIBE                                                                      \
    0x7e03 /* the answer is what the driver received, one line per item: the lines that begin \
              with the message */
/* The answer is the reason the driver gave for the last request it refused (empty when it gave
 * none); the client asks for it after a reply code of the driver's own (above 1000). */
#define DRV_SYS_REASON 0x7e04

/* Database command codes (the low byte of the command word). Commits carry a
 * transaction-notification reply. */
#define DRV_DB_COMMIT 1
#define DRV_DB_SET_READONLY 2
#define DRV_DB_ABORT 3
#define DRV_DB_TRANS_NOT_ACTIVE 5
#define DRV_DB_START_TRANSACTION 6
#define DRV_DB_AUDIT_COMMIT 7
#define DRV_DB_AUDIT_ABORT 8
#define DRV_DB_FLUSH 9

/* Reply codes. The library's own numbers where the meaning is the same; a driver's own errors are
 * its number plus 1000. */
#define DRV_REPLY_OK 0
#define DRV_REPLY_VERSION 511     /* file format or SQL protocol of the client not served */
#define DRV_REPLY_DD_CORRUPT 512  /* a dictionary that contradicts itself */
#define DRV_REPLY_NO_DD 513       /* the dictionary of a table is missing; the list follows */
#define DRV_REPLY_BAD_SESSION 518 /* the session id is not attached */
#define DRV_REPLY_IN_TRANSACTION \
    203                      /* trans_not_active while the session's transaction holds writes */
/* A write (or a locking read) of a session whose transaction was set read only. */
#define DRV_REPLY_READ_ONLY 204
#define DRV_REPLY_COMPNR 519 /* the company map of the client's stamp is missing: send it */
#define DRV_REPLY_UPDATE_FAILED 520 /* an update entry failed; the detail error follows */
#define DRV_REPLY_NO_RESOURCE 525   /* no more sessions */
#define DRV_REPLY_UNKNOWN_CODE                                                                  \
    1001                          /* an EXE_SYSTEM or EXE_SESSION code the driver does not know \
                                   */
#define DRV_REPLY_NOT_SERVED 1002 /* the request is not served by this driver (yet) */
/* A dictionary gives a stored table another layout, and the table holds rows: refused. */
#define DRV_REPLY_TABLE_CHANGED 1003
/* The database file cannot be opened, read or written. */
#define DRV_REPLY_STORE 1004
/* A write to the database failed for want of space: a full disk or a file-size limit (the
 * library's "Database full" number). What was committed before stays. */
#define DRV_REPLY_FULL 523
/* The session's transaction was rolled back under it (a write interrupted by its time-out, a full
 * disk): every write of the session fails with this until its commit (which fails with it too)
 * or abort ends that transaction (the library's "Current transaction is aborted"). */
#define DRV_REPLY_TRANS_ABORTED 850
/* Answers of the table commands: a key number the table's dictionary does not have, another
 * session that holds the table's lock, a table that does not exist, create_table on a table that
 * exists (the library's numbers); create_index of an index that exists, drop_index of one that
 * does not (the driver's own). */
#define DRV_REPLY_BAD_KEY 103
#define DRV_REPLY_TABLE_LOCKED 113
#define DRV_REPLY_NO_TABLE 506
#define DRV_REPLY_TABLE_EXISTS 507
#define DRV_REPLY_INDEX_EXISTS 1005
#define DRV_REPLY_NO_INDEX 1006
/* The row store of an update batch cannot be read against the table's dictionary. */
#define DRV_REPLY_BAD_ROWS 1007
/* A request carries more bytes than the driver takes in one request (256 MiB of row stores or
 * rows): its bytes are read past and nothing of it is done. */
#define DRV_REPLY_TOO_LARGE 1008

/* A request that failed inside the driver with an exception: memory that could not be allocated
 * (the library's "memory error" number), or another failure (the driver's own). Nothing of the
 * request is kept (an update batch or table command is undone), and the driver serves on. */
#define DRV_REPLY_MEMORY 501
#define DRV_REPLY_FAILED 1010

/* Detail codes of a failed update entry (the library's numbers): a duplicate key, no row of the
 * key, a row that changed since its before image was read ... */
#define DRV_DETAIL_DUPLICATE 100
#define DRV_DETAIL_NO_ROW 111
#define DRV_DETAIL_CHANGED 201
/* ... a row whose reference counter forbids its delete or key change, a reference counter that
 * would leave the 32-bit range. */
#define DRV_DETAIL_REFERENCED 605
#define DRV_DETAIL_COUNTER 609
/* ... and of the reference work the driver does: no parent row of a referencing value. */
#define DRV_DETAIL_NO_PARENT 606

/* Table command codes (the low byte of the command word of EXE_TBL_CNTR) that the driver serves,
 * and the flag bit that lets a table lock wait for the locks of other sessions. */
#define DRV_TBL_CREATE_INDEX 1
#define DRV_TBL_DROP_INDEX 2
#define DRV_TBL_CREATE_TABLE 4
#define DRV_TBL_CLEAR_TABLE 5
#define DRV_TBL_DROP_TABLE 6
#define DRV_TBL_LOCK_TABLE 7
#define DRV_TBL_NR_ROWS 8
#define DRV_TBL_UPD_STATISTICS 13
#define DRV_TBL_WAIT 0x2000

/* The SQL state and text of the diagnostic record that answers an SQL statement not served. */
#define DRV_SQL_NOT_SERVED_STATE "HYC00"
#define DRV_SQL_NOT_SERVED_TEXT "SQL statements are not served by this driver"

#endif
