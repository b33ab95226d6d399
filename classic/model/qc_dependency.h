/* The dependencies between the tables of a classic query that the compiler records and the
 * table ordering reads: the dependency matrix of the query's tables and the pending dependencies
 * recorded before it exists.
 *
 * Everything lives in the current query's compile memory group. Single-threaded. */
#ifndef CLASSIC_MODEL_QC_DEPENDENCY_H
#define CLASSIC_MODEL_QC_DEPENDENCY_H

#include <stdint.h>

#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

/* Dependency strengths. */
#define QC_DEP_CONDITION 3
#define QC_DEP_REFERS 4
#define QC_DEP_SUBQUERY 5
#define QC_DEP_COMPNR 6

/* The state of an ordered table's entry. */
#define QC_MATRIX_ORDERED 99

ZDB_BEGIN_DECLS

typedef struct QpMatrixEntry {
    QpcTable *table;
    uint8_t state; /* the strongest dependency left in the row, or QC_MATRIX_ORDERED */
} QpMatrixEntry;

typedef struct QpTableMatrix {
    int16_t count;          /* n */
    uint8_t *cells;         /* n x n: [i * n + j] = strength of i's dependency on j */
    QpMatrixEntry *entries; /* n, in matrix order */
    uint8_t *initial;       /* n x n: the cells as the first ordering found them */
    int8_t ordered;         /* the tables were ordered once: `initial` holds the cells */
} QpTableMatrix;

/* Raises cell [from][to] of `matrix` to `strength` when higher; tables not in the matrix are
 * ignored. */
void qc_matrix_add(QpTableMatrix *matrix, int32_t strength, const QpcTable *from,
                   const QpcTable *to);

/* Records that `from` depends on `to` with `strength` in the current query: into its dependency
 * matrix when it has one (qc_matrix_add), else on its pending list (raising an existing pair's
 * strength when higher; the list grows by 10). 0, or -1 without a current query or memory. */
int qc_add_dependency(int32_t strength, QpcTable *from, QpcTable *to);

ZDB_END_DECLS

#endif
