/* Key values of scans: a company cursor's saved position (the key images of its current row),
 * the lowest and highest values a key can hold, and the binding of a row's key values to a scan
 * statement's parameters.
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_SCAN_KEYS_H
#define DBCLIENT_C_SCAN_KEYS_H

#include "dbclient/c_state.h"
#include "zdb_dd.h"
#include "zdb_sql.h"

/* Modes of scan_key_transfer. */
#define C_KEYS_SAVE 1    /* the row's key images into the key buffers */
#define C_KEYS_RESTORE 2 /* the key buffers into the row, with the current delayed-lock id */
#define C_KEYS_LOWEST 3  /* the current key's columns of the row to their lowest values */
#define C_KEYS_HIGHEST 4 /* ... to their highest values */

/* Moves key values between the row image `row` and the company cursor's key buffers, or sets
 * the current key's columns to an extreme (modes above). Saving and restoring handle key 1's
 * buffer besides the current key's only when the current key allows duplicates. 0, or -1 with
 * zdb_errno 215: a current key the table does not have ("Get key desription failed", logged
 * under "Key desc"), a key image longer than the buffers, or a key column of a type without
 * extremes (logged, see set_column_extreme). */
int scan_key_transfer(c_company_cursor *company_cursor, int mode, unsigned char *row);

/* Writes the lowest (`highest` 0) or highest value of the column into its bytes in `row`, for
 * every element. Bytes and enumerations take 0x00 and 0xFF, integers their signed extremes in
 * big-endian order, floats and doubles minus and plus infinity, raw bytes 0x00 and 0xFF, dates 0
 * and 3652059, UTC times 0 and 0x7FFFFFFF; texts are filled with the lowest character of the
 * text layer, or with 0xFF bytes (first and last on a key with a text part take no bound, so
 * these serve only as the row's values). 0, or -1 with 215 for a column of another type
 * ("Illegal column type %d specified for %s", logged under "Illegal type"). */
int set_column_extreme(const dd_column *column, unsigned char *row, int highest);

/* Binds the values of `columns` (a null-terminated list of leaf columns) in `row` to the
 * parameters named first, first + 1, ... of `statement`: bytes, enumerations and 16- and 32-bit
 * integers as host integers, floats and doubles as host doubles, texts and raw bytes by their
 * address and column size. The last parameter number bound, or -1: 215 for a column type
 * without a host form ("Unimplemented type %d in ssts_bind", logged under "Illegal type"), or
 * the code of sql_bind_input. */
int bind_key_values(SQLClassicHandle *statement, int first, dd_column *const *columns,
                    unsigned char *row);

#endif
