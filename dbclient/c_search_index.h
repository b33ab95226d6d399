/* Choice of the key (index) through which the rows of a search are best found.
 *
 * The classic query engine hands over the columns that the equality conditions of a search fix,
 * in the order of the conditions, and keeps the answer as the search mode (the rank), the key and
 * the number of columns the key matches. */
#ifndef DBCLIENT_C_SEARCH_INDEX_H
#define DBCLIENT_C_SEARCH_INDEX_H

#include "zdb_dd.h"
#include "zdb_export.h"

/* Ranks, best first. A key "leads" a column list where its i-th leaf column (combined columns
 * expanded, leaves not active in the database left out) is the list's i-th column, from the first
 * on. */
#define SEARCH_RANK_UNIQUE 1    /* a key without duplicates whose leaf columns all lead the list */
#define SEARCH_RANK_DUPLICATE 2 /* a key with duplicates whose leaf columns all lead the list */
#define SEARCH_RANK_PREFIX 3    /* the whole list leads a key that has more columns */
#define SEARCH_RANK_PARTIAL 4   /* only the first part of the list leads a key */
#define SEARCH_RANK_NONE 5      /* no key starts with the list's first column */

ZDB_BEGIN_DECLS

/* Chooses the key of `table` for a search on the NULL-terminated column list `columns` and sets
 * `*key`, `*rank` and `*count` (null out pointers are skipped).
 *
 * A list of exactly one key column "_index<n>" (type 13) of an existing key n gives that key, the
 * number of its leaf columns, and rank 1 (no duplicates) or 2. Otherwise the table's keys are
 * compared with the list in the table's key order: a key without duplicates whose leaves all lead
 * the list ends the search at once with rank 1 and the list's length; a key with duplicates whose
 * leaves all lead the list is a rank-2 candidate with the list's length; a key led by the whole
 * list is a rank-3 candidate, one led by a first part of it a rank-4 candidate, with the number of
 * leading columns. A better rank replaces the choice; among rank-3 or rank-4 candidates a greater
 * count does; other ties keep the earlier key. Without any candidate the rank is 5, the count 0
 * and the key is key 1 of the table (NULL when it has none). A null table or list gives rank 5,
 * count 0 and a NULL key. Memory for a key's leaf list that cannot be had makes that key count as
 * no match. */
void choose_search_index(dd_table *table, dd_key **key, dd_column **columns, int *rank, int *count);

ZDB_END_DECLS

#endif
