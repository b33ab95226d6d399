/* What the dictionary takes from other services: dump file names through the logical file names
 * (F_BRDD), text comparison, case folding and the multibyte store mode and level from the text
 * layer. Two remain interim stand-ins, switched over when their service lands: shared memory
 * (objects published by the loader process) and range expressions (the platform's expression
 * compiler). */
#ifndef DBCLIENT_QPD_SERVICES_H
#define DBCLIENT_QPD_SERVICES_H

#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Resolves a logical dump name (options in braces, ";"-separated alternatives, "F_BRDD:<file>"
 * through the definition file) to the first path that opens for reading. Copies the path into
 * `out` (`size` bytes) and returns 0; -1 when none opens or the path does not fit. */
int dd_resolve_dump_name(const char *logical, char *out, int size);

/* Interim: always 0 (this process is not the shared-memory loader). */
int dd_shm_load_possible(void);
/* The table records that shared memory holds for a dump file, each with the domain dumps it was
 * built with. Interim: "not in shared memory", always NULL. */
typedef struct dd_shm_table_candidate {
    struct dd_shm_table_candidate *next;
    dd_table *table;
    dd_domain_dump **domain_dumps; /* NULL-terminated */
} dd_shm_table_candidate;
dd_shm_table_candidate *dd_shm_table_candidates(const char *path);
/* The domain dump that shared memory holds for a file. Interim: always NULL. */
dd_domain_dump *dd_shm_domain_dump(const char *path);
/* The shared-memory type bits (1 static, 2 dynamic, ...). Interim: 0. */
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
/* Compiles a domain's range expression; NULL with *error nonzero on a syntax error.
 * Interim: no expression compiler yet; always NULL with *error 0 (no range check). */
void *dd_compile_range(const char *text, int *error);

ZDB_END_DECLS

#endif
