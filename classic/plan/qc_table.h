/* Table ordering of a classic query: the dependency matrix of its tables, built at the end of a
 * successful parse from the dependencies the compiler recorded, and the evaluation order of the
 * tables, level by level and cheapest first, that the distribution plan follows.
 *
 * Everything lives in the current query's compile memory group. */
#ifndef CLASSIC_PLAN_QC_TABLE_H
#define CLASSIC_PLAN_QC_TABLE_H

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

/* Numbers the tables of every select part of `query` 0.. in select-part and list order and, for
 * two or more tables, makes the query's matrix and applies the pending dependencies to it
 * (traced "Table '%s' depends on '%s' val %d\n" under flag 0x200). A single table gets number 1
 * and no matrix. 0, or -1 when memory runs out. Works on `query` as the current query. */
int qc_build_matrix(QpcQuery *query);

/* Raises cell [from][to] of `matrix` to `strength` when higher; tables not in the matrix are
 * ignored. */
void qc_matrix_add(QpTableMatrix *matrix, int32_t strength, const QpcTable *from,
                   const QpcTable *to);

/* Orders the tables of the current query by `matrix` (null: nothing to order), anew at every
 * call (a plan built again, as from a retry point, orders from the cells, states and table numbers
 * the first ordering started with): each table's dependencies are calculated first, then level by
 * level the free tables, or the cheapest of the softly dependent ones, get the level as their
 * number and QPC_TBL_ORDERED. 0, or -1 with zdb_errno 301 after the cross-dependency report
 * ("Unsupported cross dependency detected in query:" and one "Table %s depends on table %s (%s)"
 * per step of the cycle), or 215 when no cheapest table is found. */
int qc_order_tables(QpTableMatrix *matrix);

/* The matrix trace (qp_trace): header, rule, one line per table, rule. */
void qc_print_matrix(const QpTableMatrix *matrix);

ZDB_END_DECLS

#endif
