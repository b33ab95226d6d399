/* Table ordering of a classic query: the dependency matrix of its tables, built at the end of a
 * successful parse from the dependencies the compiler recorded, and the evaluation order of the
 * tables, level by level and cheapest first, that the distribution plan follows.
 *
 * Everything lives in the current query's compile memory group. */
#ifndef CLASSIC_PLAN_QC_TABLE_H
#define CLASSIC_PLAN_QC_TABLE_H

#include <stdint.h>

#include "classic/model/qc_dependency.h"
#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Numbers the tables of every select part of `query` 0.. in select-part and list order and, for
 * two or more tables, makes the query's matrix and applies the pending dependencies to it
 * (traced "Table '%s' depends on '%s' val %d\n" under flag 0x200). A single table gets number 1
 * and no matrix. 0, or -1 when memory runs out. Works on `query` as the current query. */
int qc_build_matrix(QpcQuery *query);

/* Orders the tables of the current query by `matrix` (null: nothing to order), anew at every
 * call (a plan built again, as from a retry point, orders from the cells, states and table numbers
 * the first ordering started with): each table's dependencies are calculated first, then level by
 * level the free tables, or the cheapest of the softly dependent ones, get the level as their
 * number and QPC_TBL_ORDERED. 0, or -1 through the failure route (qc_error.h): after the
 * cross-dependency report ("Unsupported cross dependency detected in query:" and one "Table %s
 * depends on table %s (%s)" per step of the cycle) with 301 "Unsupported cross dependency detected
 * in query", or with 215 "No cheapest table". */
int qc_order_tables(QpTableMatrix *matrix);

/* The matrix trace (qp_trace): header, rule, one line per table, rule. */
void qc_print_matrix(const QpTableMatrix *matrix);

ZDB_END_DECLS

#endif
