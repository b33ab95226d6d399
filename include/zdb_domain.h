/* Checking a row image against the domains of its table's columns. */
#ifndef ZDB_DOMAIN_H
#define ZDB_DOMAIN_H

#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Checks every column of `table` that has bytes in the row image `row` (internal_length bytes)
 * against its domain: mandatory fill, range, digits before the point, legal and illegal
 * characters, case and the form of multi-language values. Combined columns are skipped (their
 * parts are columns of their own). Checks whatever the resource "domaincheck" says and logs
 * nothing. Returns the full name ("table.column") of the first column that fails, with the reason
 * in the library's domain-check message, or NULL when all pass. A null table or row cannot be
 * checked: the empty text, and the message says so. */
ZDB_API const char *zdb_domain_check(const dd_table *table, const unsigned char *row);

ZDB_END_DECLS

#endif
