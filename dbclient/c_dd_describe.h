/* A readable description of everything the data dictionary has cached, for diagnostics. */
#ifndef DBCLIENT_C_DD_DESCRIBE_H
#define DBCLIENT_C_DD_DESCRIBE_H

#include "zdb_export.h"

/* Longest text handed to the output function, terminator included; longer lines are cut. */
#define DD_DESCRIBE_TEXT_MAX 4096

ZDB_BEGIN_DECLS

/* Receives one text (usually one line, ending in "\n"). */
typedef void (*dd_describe_output_fn)(const char *text);

/* Writes every cached table (of either dictionary mode) and every cached domain dump through
 * `out`, one line per call, in the caches' walk order (see dd_walk_tables): per table its
 * lengths, keys, references, referrers (a referrer whose table is cached is shown as that
 * table's reference) and columns with their children or domain and default value; per domain
 * dump each domain's non-empty attributes and enumeration or set constants. Domains are named
 * by their full name (package code first). A table's column groups go to standard error. A null
 * `out` writes to standard error. Loads nothing and changes nothing. */
void dd_description_dump(dd_describe_output_fn out);

ZDB_END_DECLS

#endif
