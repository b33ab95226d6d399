/* Between the dictionary's dump parsers and its caches. */
#ifndef DBCLIENT_QPD_LOAD_H
#define DBCLIENT_QPD_LOAD_H

#include <stddef.h>

#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Zeroed memory of the dictionary's group (never freed); NULL when memory runs out. */
void *dd_alloc(size_t size);
/* A copy of `length` bytes and a terminator in the dictionary's text pool; NULL when memory runs
 * out. The empty text is one shared object. */
const char *dd_pool_text(const char *text, size_t length);
/* The shared record of five empty domain texts. */
const char *dd_empty_domain_texts(void);
/* The process's domains of the delayed-lock identifier and the company number. */
dd_domain *dd_dlock_domain(void);
dd_domain *dd_compnr_domain(void);

/* Finds the domain of a column line: in the current mode's dump of its package, and in new mode
 * also in the normal dump. *from_new is set to 1 when it came from a new domain dump. */
dd_domain *dd_find_column_domain(const char *domain_name, int *from_new);

/* Parses a table dump of `size` bytes into a new record with mode bits `mode_bits`. NULL when
 * the dump is damaged or inconsistent (logged, zdb_errno 512) or memory runs out (zdb_errno
 * 501). *new_content becomes 1 when a column's domain came from a new domain dump. With
 * `require_new_content` a consistent dump without such a domain is not built either: NULL,
 * *new_content 0, zdb_errno unchanged, and nothing allocated in the dictionary's memory. */
dd_table *dd_parse_table_dump(const char *table_name, const char *data, size_t size, int mode_bits,
                              int require_new_content, int *new_content);
/* Parses a domain dump of package `package` (2 characters). NULL when the dump is damaged (logged,
 * zdb_errno 512) or memory runs out. */
dd_domain_dump *dd_parse_domain_dump(const char *package, const char *data, size_t size,
                                     int mode_bits);

/* Keeps the default text of a column that has no bytes in the row image (see dd_column_in_row),
 * for default_text. `text` must live as long as the column (a pool text). 0, or -1 when memory
 * runs out. */
int dd_keep_outside_default(const dd_column *column, const char *text);

/* Notes the default text of such a column while the loader builds a table for shared memory (it
 * travels with the table to the processes that take it from there); otherwise nothing. */
void dd_note_outside_default(const dd_column *column, const char *text);

/* The reference flags of a mode text. */
uint16_t dd_reference_flags(const char *mode_text);

ZDB_END_DECLS

#endif
