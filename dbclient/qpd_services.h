/* What the dictionary takes from other services: dump file names through the logical file names
 * (F_BRDD), text comparison, case folding and the multibyte store mode and level from the text
 * layer, the objects the shared-memory loader placed, and range expressions through the
 * expression compiler. */
#ifndef DBCLIENT_QPD_SERVICES_H
#define DBCLIENT_QPD_SERVICES_H

#include <stdint.h>

#include "platform/al_stream.h"
#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Resolves a logical dump name (options in braces, ";"-separated alternatives, "F_BRDD:<file>"
 * through the definition file) to the first path that opens for reading. Copies the path into
 * `out` (`size` bytes) and returns 0; -1 when none opens or the path does not fit. */
int dd_resolve_dump_name(const char *logical, char *out, int size);

/* 1 when this process is the shared-memory loader (it may place objects in the region). */
int dd_shm_load_possible(void);

/* What the loader places in shared memory for a table dump file: a chain of candidates, each a
 * table record with the domain dumps it was built with (NULL-terminated) and the default texts of
 * its columns that have no bytes in the row image. A reader takes the first candidate whose domain
 * dumps are the ones it uses. All of it lies in the region and is read-only. */
typedef struct dd_shm_default_text {
    const dd_column *column; /* NULL ends the list */
    const char *text;
} dd_shm_default_text;
typedef struct dd_shm_table_candidate {
    uint32_t magic;  /* DD_SHM_TABLE_MAGIC */
    uint32_t layout; /* DD_SHM_LAYOUT of the library that placed it */
    struct dd_shm_table_candidate *next;
    dd_table *table;
    dd_domain_dump **domain_dumps;
    dd_shm_default_text *default_texts;
} dd_shm_table_candidate;
/* What the loader places for a domain dump file. */
typedef struct dd_shm_domain_object {
    uint32_t magic; /* DD_SHM_DOMAIN_MAGIC */
    uint32_t layout;
    dd_domain_dump *dump;
} dd_shm_domain_object;
#define DD_SHM_TABLE_MAGIC 0x44445442u  /* "DDTB" */
#define DD_SHM_DOMAIN_MAGIC 0x4444444Du /* "DDDM" */
/* The record sizes of the library that placed an object: another layout is not used. */
#define DD_SHM_LAYOUT                                                                 \
    ((uint32_t)(sizeof(dd_table) | sizeof(dd_column) << 8 | sizeof(dd_domain) << 16 | \
                (sizeof(dd_reference) + sizeof(dd_key) + sizeof(dd_domain_dump)) << 24))

/* The candidates that shared memory holds for a dump file (resolved path), or NULL: nothing
 * there, the file changed since, the process is not attached, or another layout. */
dd_shm_table_candidate *dd_shm_table_candidates(const char *path);
/* The domain dump that shared memory holds for a domain dump file: by its object name ("d" +
 * package + ".pd") in the process's package combination; `stream` is the open file. NULL when
 * there is none. */
dd_domain_dump *dd_shm_domain_dump(const char *path, const char *object_name, al_stream *stream);
/* The shared-memory type bits (1 static, 2 dynamic, 4 sds, 8 nodes). */
int dd_shm_type(void);

/* Compares two fixed-width texts of `length` bytes in single-byte (multibyte 0) or internal
 * multibyte (1) mode: negative, 0 or positive as `a` sorts before, with or after `b`; a NUL
 * ends a text early and an empty text sorts before a non-empty one. The text layer's collation
 * decides the order. */
int dd_text_compare(const unsigned char *a, const unsigned char *b, int length, int multibyte);
/* Folds the text to lower case in place through the text layer's case conversion. */
void dd_fold_case(char *text);
/* The text layer's multibyte store mode (1, or 2 for the UTF mode) and store level (0-6). */
int dd_mbstore_mode(void);
int dd_mbstore_level(void);
/* Compiles a domain's range expression with the expression compiler into dictionary memory (in
 * the shared-memory region while the loader builds records for it), never freed. Returns the
 * compiled range (a block or one of the constant handles) with *error 0. When the compiler
 * reports an error (an overflow, memory, a regular expression that does not compile), NULL with
 * *error set to its error number (expr_err): the domain then has no range. */
void *dd_compile_range(const char *text, int *error);

ZDB_END_DECLS

#endif
