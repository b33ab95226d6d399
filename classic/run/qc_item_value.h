/* The values a select item takes from the query rather than from a driver's row: the company
 * number. Used by the fetch loop when it hands a row to the host. */
#ifndef CLASSIC_RUN_QC_ITEM_VALUE_H
#define CLASSIC_RUN_QC_ITEM_VALUE_H

#include <stdint.h>

#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Writes the query's company number into `out` as the `size`-byte big-endian image of a column
 * of that size (1 to 8 bytes; a larger size is zero-filled in front). Owns nothing. */
void qc_compnr_image(const QpcQuery *query, unsigned char *out, int size);

/* The "_compnr" column of `table`'s dictionary when it lies inside the table's row, else null.
 * Looked up by name: callers keep the answer for an execution. */
const dd_column *qc_row_compnr_column(const QpcTable *table);

/* Copies the query's company number into `column` (from qc_row_compnr_column, null: nothing) of
 * the row `row` (a row of the column's table's dictionary length). */
void qc_row_put_compnr(const QpcQuery *query, const dd_column *column, unsigned char *row);

ZDB_END_DECLS

#endif
