/* Command codes of the record-level API: row commands (zdb_exec_row), table commands
 * (zdb_exec_table) and database commands (zdb_exec_db), with their names and flag words.
 *
 * The flag word of a row command tells the row actions what the command needs and does
 * (C_ROW_* below). The flag word of a table or database command is for the driver: the command
 * word sent in EXE_TBL_CNTR and EXE_DB_CNTR is the command code in the low byte with the flag
 * word above it. The name lookups (zdb_row_action ..., zdb_api.h) give the texts that traces and
 * messages show. */
#ifndef DBCLIENT_C_COMMANDS_H
#define DBCLIENT_C_COMMANDS_H

#include <stdint.h>

#include "zdb_export.h"

/* Row command flag bits. */
#define C_ROW_RETURNS_ROW 0x100       /* returns a row into the bindings */
#define C_ROW_USES_KEY 0x200          /* uses the key value of the row */
#define C_ROW_NEEDS_CURRENT 0x400     /* needs a current row */
#define C_ROW_POSITIONS 0x800         /* positions the cursor */
#define C_ROW_LOCKS 0x1000            /* locks the row */
#define C_ROW_DOMAIN_CHECK 0x10000    /* subject to the domain check */
#define C_ROW_INSERTS 0x20000         /* inserts */
#define C_ROW_UPDATES 0x40000         /* updates */
#define C_ROW_DELETES 0x80000         /* deletes */
#define C_ROW_NEEDS_POSITION 0x100000 /* needs a positioned cursor (next and previous) */

/* Table command codes. */
#define C_TBL_CREATE_INDEX 1
#define C_TBL_DROP_INDEX 2
#define C_TBL_CHANGE_ORDER 3
#define C_TBL_CREATE_TABLE 4
#define C_TBL_CLEAR_TABLE 5
#define C_TBL_DROP_TABLE 6
#define C_TBL_LOCK_TABLE 7
#define C_TBL_NR_ROWS 8
#define C_TBL_CLR_REF_CNT 9
#define C_TBL_ALTER_TABLE 10
#define C_TBL_START_IMPORT 11
#define C_TBL_END_IMPORT 12
#define C_TBL_UPD_STATISTICS 13

/* Database command codes. */
#define C_DB_COMMIT 1
#define C_DB_SET_READONLY 2
#define C_DB_ABORT 3
#define C_DB_PREPARE_COMMIT_ERROR 4
#define C_DB_TRANS_NOT_ACTIVE 5
#define C_DB_START_TRANSACTION 6
#define C_DB_AUDIT_COMMIT_TABLE 7
#define C_DB_AUDIT_ABORT_TABLE 8
#define C_DB_FLUSH 9

/* The ranges the flag lookups accept; codes inside them that name no command have flag word 0. */
#define C_ROW_COMMAND_MAX 50
#define C_TABLE_COMMAND_MAX 26
#define C_DB_COMMAND_MAX 16

ZDB_BEGIN_DECLS

/* The flag word of a row command (codes 1 to 43). A code outside 1 to C_ROW_COMMAND_MAX writes
 * "Wrong command in c_flags: <line> command <code>" to the standard error stream and gives 0;
 * codes inside the range that name no command (26 to 30, 44 to 50) give 0 too. */
uint32_t row_command_flags(long code);
/* The flag word of a table command (1 to 13); outside 1 to C_TABLE_COMMAND_MAX as above. */
uint32_t table_command_flags(long code);
/* The flag word of a database command (1 to 8; db_flush (9) has none and gives 0); outside 1 to
 * C_DB_COMMAND_MAX as above. */
uint32_t db_command_flags(long code);

/* The flag word of a row command of the second form (codes 51 to 64), 0 for any other code. */
uint32_t second_form_flags(long code);

/* The command words sent to a driver: the code with its flag word. */
uint32_t table_command_word(int code);
uint32_t db_command_word(int code);

ZDB_END_DECLS

#endif
