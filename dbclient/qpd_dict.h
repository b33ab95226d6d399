/* The data dictionary inside the library: loading, caches, mode, and the operations on columns,
 * keys, row images and references that the database client and both query engines use.
 *
 * Everything here reads loaded records and never changes them. Arrays and lists handed out are
 * the records' own unless a function says it allocates. */
#ifndef DBCLIENT_QPD_DICT_H
#define DBCLIENT_QPD_DICT_H

#include <stdint.h>

#include "zdb_dd.h"
#include "zdb_export.h"

/* Load errors (zdb_errno). */
#define DD_ERR_INCONSISTENT 512 /* a dump with inconsistent content */
#define DD_ERR_NO_DUMP 513      /* the dump file could not be found or opened */

/* Memory group of everything the dictionary loads. */
#define DD_MEM_GROUP 33
/* Longest line of a dump (characters, without the line end). */
#define DD_LINE_MAX 8190
/* Most columns a combined column or a pack list may have at one level. */
#define DD_PACK_LEVEL_MAX 1024

ZDB_BEGIN_DECLS

/* ---- set-up, mode and identity ---- */

/* Sets the normal mode, creates the caches and the shared empty texts. Idempotent. 0, or -1 when
 * memory runs out (zdb_errno 501). */
int init_local_dd(void);
/* Forgets every table and domain dump loaded so far, as if init_local_dd had not run: the next
 * init_local_dd starts an empty dictionary that loads from the current installation root. The
 * records loaded before stay allocated. For a process that starts over under another root (a
 * test's child program). */
void dd_forget_loaded(void);
/* 1 for the normal dictionary, 3 for the new one, else 0. */
int dd_mode_query(void);
/* The current mode bits (DD_MODE_*). */
int dd_mode_bits(void);
/* The text naming this process's dictionary to the drivers, built once: "<KHU_REM> <pacc>" when
 * KHU_REM is set and not empty, else "<root>@<host> <pacc>" with root and host name lower-cased. */
const char *dictionary_identity(void);

/* ---- placing dictionary objects in shared memory (the shared-memory loader) ---- */

/* Places the domain dump of a logical name ("d" + package + ".pd", resolved through
 * "{package=<shared package combination>}F_BRDD:<name>") in the shared-memory region and registers
 * it under its file; when the region holds it already for the unchanged file, that object becomes
 * the process's cached dump instead. 0; -1 for a ".new" name or another form, when this process
 * cannot place objects (not attached, no allocator), when the file cannot be found or read
 * (zdb_errno 513), when the dump is damaged (zdb_errno 512), or when the region is full. */
int publish_domain_dump(const char *logical_name);
/* Places the table dump of a logical name ("d" + table name) likewise, with the domain dumps its
 * columns use (which must have been placed before), in front of older records of the same file.
 * A record already there that was built with the current domain dumps is left alone. 0, or -1 as
 * above. */
int publish_table_dump(const char *logical_name);

/* ---- domains ---- */

/* The domain dump of the package of `domain_name` (its first two characters) under the current
 * mode, loaded on first use. NULL for a name shorter than 2 characters, for a package whose dump
 * does not exist (remembered), and for a damaged dump (logged, zdb_errno 512, remembered). */
dd_domain_dump *load_domain_dump(const char *domain_name);
/* The domain "<package><name>" from its package's dump (loading it), or NULL. */
dd_domain *find_domain(const char *domain_name);
/* The domain "<package><name>" when its package's dump is cached under the current mode, or
 * NULL; never loads a dump. */
dd_domain *find_cached_domain(const char *domain_name);

/* ---- tables and columns ---- */

/* Binary search of the table's columns by the column name (the part after the point). */
dd_column *find_dd_column(const dd_table *table, const char *column_name);
/* ddtable of the first 8 characters of a full column name (or of any longer text). */
dd_table *lookup_ddtable(const char *full_name);
/* Copies the first 8 characters of `full_name` into `buffer` (at least 9 bytes) or, when NULL,
 * into a static buffer overwritten by the next call; returns the buffer. */
char *table_name_of(char *buffer, const char *full_name);
/* The key with that number, or NULL. */
dd_key *find_table_key(const dd_table *table, int number);
/* The largest key_size of the table's keys' parts; 0 without keys. */
int max_key_length(const dd_table *table);
/* Sum of the sizes of a NULL-terminated list; a combined column with children counts its
 * children, recursively. */
int key_size(dd_column *const *list);

/* Column lists. Each writes a NULL-terminated list into `array` when given (the caller makes it
 * large enough: column_count + 1 entries always suffice) or else into a new freeable block of
 * the default memory group that the caller frees with al_free; NULL when memory runs out. */
/* The non-combined columns active in the database, in offset order. */
dd_column **dd_sorted_columns(dd_column **array, const dd_table *table);
/* key_part_columns of key 1's parts; NULL without a key 1. */
dd_column **primary_key_columns(dd_column **array, const dd_table *table);
/* The leaf columns of the list in order (combined columns replaced by their children,
 * recursively), without the leaves not active in the database. */
dd_column **key_part_columns(dd_column **array, dd_column *const *list);

/* ---- row images and packed values ---- */

/* Whether the column's bytes belong to the row image: 0 for a column of the dump that is not
 * active in the database (it keeps its offset and size for description, but no bytes of a row
 * are its own, and one at the end of a table lies where the delayed-lock and company-number
 * bytes are); 1 for every other column, "_dlock" and "_compnr" included. A combined column's
 * bytes are its children's. Every operation below that moves, counts or compares column bytes
 * leaves the columns without bytes out. */
int dd_column_in_row(const dd_column *column);

/* Copies each listed column's bytes (at most `max_count` list entries; combined columns by their
 * children, at most DD_PACK_LEVEL_MAX per level) from the row image to `buffer`, one after
 * another. Returns the end of the bytes written. */
unsigned char *pack_columns(unsigned char *buffer, const unsigned char *row, dd_column *const *list,
                            int max_count);
/* pack_columns of the key's parts. */
unsigned char *pack_key(const dd_key *key, const unsigned char *row, unsigned char *buffer);
/* The inverse of pack_columns: copies packed bytes into the row image; returns the end of the
 * bytes consumed. */
const unsigned char *unpack_columns(unsigned char *row, const unsigned char *packed,
                                    dd_column *const *list);
/* Compares two packed values column by column (combined columns by their children); returns at
 * the first difference (negative, 0, positive) with both cursors moved past the compared bytes. */
int compare_packed(const unsigned char **first, const unsigned char **second,
                   dd_column *const *list);
/* Compares a column's value in two row images in the dictionary's order. */
int compare_column(const unsigned char *first, const unsigned char *second,
                   const dd_column *column);
/* compare_column for each column of the list until one differs; that result or 0. */
int compare_by_columns(dd_column *const *list, const unsigned char *first,
                       const unsigned char *second);

/* Writes the column's default value from the table's default row as text into `buffer` of
 * `size` bytes (always terminated, cut to fit); for a column without bytes in the row image the
 * value that its own default text gives. Returns the length written, or -1 for an unknown type
 * (logged) or a buffer of no room. */
int default_text(const dd_table *table, char *buffer, int size, const dd_column *column);
/* Writes `text` as the column's value into the row image at the column's offset; nothing for a
 * column without bytes in the row image. */
void fill_default(unsigned char *row, const dd_column *column, const char *text);

/* ---- references ---- */

/* The referring table's reference for a referrer, when that table is cached; else NULL. */
dd_reference *find_referring_reference(const dd_referrer *referrer);
/* The referrer pointer array (parallel to the table's referrers; entries NULL until the
 * referring table is loaded) of the table of `full_name`, with its length in *count; NULL when
 * that table is not cached. */
dd_reference **referrer_pointers(const char *full_name, int *count);
/* Finds the references that join the table of `column` to `table` along `list` (see the classic
 * engine): stores them in `out` (room for at least 3 per list element plus 3) and returns their
 * number, or -1 when some element has no chain. `shortest` 0 takes the first chain found. */
int find_reference_path(const dd_table *table, const dd_column *column, dd_column *const *list,
                        dd_reference **out, int shortest);

/* ---- internal to the dictionary ---- */

/* The cached table of that name under the current mode, or NULL; never loads. */
dd_table *dd_cached_table(const char *name);

/* ---- walks over the caches ---- */

/* Receives a cached table and its referrer pointer array (parallel to the table's referrers;
 * an entry is the referring table's reference once that table is cached, else NULL). Returning
 * 0 stops the walk. */
typedef int (*dd_table_walk_fn)(dd_table *table, dd_reference *const *referrer_refs,
                                void *argument);
/* Receives a cached domain dump; returning 0 stops the walk. */
typedef int (*dd_domain_dump_walk_fn)(dd_domain_dump *dump, void *argument);

/* Calls `fn` for every cached table of either dictionary mode, in cache order: by hash bucket,
 * within a bucket by ascending name, and the newer of two entries of one name (normal and new
 * dictionary) first. The order is the same for the same set of cached tables. `fn` must not
 * load tables while the walk runs. Returns 0 when `fn` stopped the walk, else 1 (also before
 * init_local_dd and for a null `fn`). */
int dd_walk_tables(dd_table_walk_fn fn, void *argument);
/* The same for the cached domain dumps of either mode, in the same kind of order by package
 * code; packages remembered as having no usable dump are left out. */
int dd_walk_domain_dumps(dd_domain_dump_walk_fn fn, void *argument);

ZDB_END_DECLS

#endif
