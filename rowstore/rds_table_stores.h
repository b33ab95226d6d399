/* The row stores the database client's update buffer keeps for a table (rds_update_stores.cpp):
 * one for the table's rows as update entries, and one for the reference counters of its primary
 * keys. Both are stores of their own memory group, not joined to any query's store list.
 *
 * Single-threaded, like the rest of the client. */
#ifndef ROWSTORE_RDS_TABLE_STORES_H
#define ROWSTORE_RDS_TABLE_STORES_H

#include "rowstore/qp_rds.h"
#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* A reduced, memory-only store of its own group for a table's rows: three lng columns (the entry
 * header) and then the table's stored columns. *map (when map is not null) gets an array in the
 * store's group of one pair per table column and {null, -1} at the end. Null on failure. */
QpRds *rds_create_for_table(const dd_table *table, QpRdsColumnMap **map);

/* A keyed store of its own group over the table's primary key columns followed by the two lng
 * counters REFCNTD and REFCNTU, grouped and keyed by the key columns. Null for a table without a
 * primary key or on failure. */
QpRds *rds_create_for_key(const dd_table *table);

ZDB_END_DECLS

#endif
