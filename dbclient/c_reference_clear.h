/* Table clearing under references: before clear_table or drop_table is sent, a table whose rows
 * take part in references is cleared by its driver with one update entry when every table the
 * work reaches is there; otherwise its rows are deleted one by one through the row engine, each
 * delete doing its own reference work (parents' counters lowered, children's delete rules
 * applied), with a commit after every 51 deletes when the command commits. Single-threaded. */
#ifndef DBCLIENT_C_REFERENCE_CLEAR_H
#define DBCLIENT_C_REFERENCE_CLEAR_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_export.h"

/* Bits of the table command's argument read here. */
#define CLEAR_COMMIT_SWITCH 0x1
#define CLEAR_NO_REFERENCE_WORK 0x400
/* Added to the argument when the driver clears the table with its reference work. */
#define CLEAR_ON_DRIVER 0x380000

ZDB_BEGIN_DECLS

/* The reference work of clear_table (`command` C_TBL_CLEAR_TABLE) or drop_table
 * (C_TBL_DROP_TABLE) on a company cursor, `argument` the command's argument. 1: the command is
 * complete and nothing more is to be sent (a clear_table whose rows were all deleted, or either
 * command handed to the driver as an update entry, with CLEAR_ON_DRIVER added to *argument,
 * sent at once for drop_table and a committing clear_table); 0: the command
 * goes to the driver as usual; -1 with zdb_errno. Commits: drop_table and clear_table with bit
 * 0x1 commit after every 51st delete; drop_table and clear_table with argument 1 commit once more
 * at the end. A failure leaves the transaction (deletes since the last commit) to the caller's
 * commit or abort; an empty table is no failure and aborts nothing. When the deletes' cascades
 * reach rows the user's roles restrict, every row they would delete or update is checked before
 * the first delete (check_clear_roles): a refused one fails the command with 208, nothing
 * deleted. The rows are checked without a lock: a row that another program changes meanwhile into
 * one the user may not change fails the command with 208 where the deletes reach it, after the
 * deletes before it (committed already when the command commits as it goes). */
int clear_table_references(c_company_cursor *company_cursor, int command, int32_t *argument);

ZDB_END_DECLS

#endif
