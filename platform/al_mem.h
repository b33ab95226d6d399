/* Memory groups: the allocator of the plain-function subsystems.
 * Address space is taken from the system in large pieces and never returned; memory is handed
 * out of named groups that can be dropped whole, and freeable blocks carry a header. */
#ifndef PLATFORM_AL_MEM_H
#define PLATFORM_AL_MEM_H

#include <stdint.h>
#include "zdb_export.h"

/* Allocation flags; the group bits are tested in the order 1, 2, 4, 8 (first set wins). */
#define AL_PERM 0x01     /* the permanent group */
#define AL_DEFAULT 0x02  /* the default group */
#define AL_BY_ID 0x04    /* the group whose id is the third argument */
#define AL_BY_REC 0x08   /* the group whose record is the fourth argument */
#define AL_FREEABLE 0x10 /* block with a header: may be given to al_free / al_realloc */
#define AL_ZERO 0x20     /* zero the block */

ZDB_BEGIN_DECLS

typedef struct al_mem_group al_mem_group;

/* Returns a block of `size` bytes (8-aligned) from the selected group, or null: size <= 0 without
 * AL_FREEABLE, a negative size, no group selected or an unknown id. */
void *al_alloc(int32_t size, uint32_t flags, int32_t group_id, al_mem_group *group);
/* Frees a freeable block; null is ignored. A pointer that is not a live block start is a memory
 * error that ends the process with exit code 1. */
void al_free(void *p);
/* Resizes a freeable block; null gives a new zeroed freeable block in the default group. Returns
 * null and keeps the old block when the allocation fails. */
void *al_realloc(void *p, int32_t size);
/* Copies a text into a group (group bits tested 1, 2, 4; the last set wins). */
char *al_strdup(const char *text, uint32_t flags, int32_t group_id);
/* Allocates `length` bytes with al_alloc and copies them; null for length <= 0 or failure. */
void *al_memdup(const void *bytes, int32_t length, uint32_t flags, int32_t group_id);

/* Group management: see the contracts in al_mem.cpp. */
int32_t al_group_create(uint32_t chunk_size, int32_t id);
int al_group_set_chunk_size(int32_t id, uint32_t size);
int al_group_destroy(int32_t id);
int al_group_clear(int32_t id);
int al_group_has_used(int32_t id);
int32_t al_group_used_size(int32_t id);

ZDB_END_DECLS

#endif
