/* The values a select item takes from the query rather than from a driver's row: the company
 * number. Used by the fetch loop when it hands a row to the host. */
#ifndef CLASSIC_QC_ITEM_VALUE_H
#define CLASSIC_QC_ITEM_VALUE_H

#include <stdint.h>

#include "classic/qc_query.h"
#include "classic/qp_tree.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Writes the query's company number into `out` as the `size`-byte big-endian image of a column
 * of that size (1 to 8 bytes; a larger size is zero-filled in front). Owns nothing. */
void qc_compnr_image(const QpcQuery *query, unsigned char *out, int size);

/* Copies the query's company number into the "_compnr" column of `table`'s row `row` (a row of
 * the table's dictionary length), when the dictionary has that column inside the row. */
void qc_row_put_compnr(const QpcQuery *query, const QpcTable *table, unsigned char *row);

ZDB_END_DECLS

#endif
