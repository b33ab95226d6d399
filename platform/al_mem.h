/* Memory groups: the allocator of the plain-function subsystems.
 * Address space is taken from the system in large pieces and never returned; memory is handed
 * out of named groups that can be dropped whole, and freeable blocks carry a header.
 *
 * Everything here may be called from static initialisers: the state is constant-initialised and
 * the address space is reserved on first use. The module is single-threaded like the library. */
#ifndef PLATFORM_AL_MEM_H
#define PLATFORM_AL_MEM_H

#include <stddef.h>
#include <stdint.h>
#include "zdb_export.h"

/* Allocation flags; the group bits are tested in the order 1, 2, 4, 8 (first set wins). */
#define AL_PERM 0x01     /* the permanent group */
#define AL_DEFAULT 0x02  /* the default group */
#define AL_BY_ID 0x04    /* the group whose id is the third argument */
#define AL_BY_REC 0x08   /* the group whose record is the fourth argument */
#define AL_FREEABLE 0x10 /* block with a header: may be given to al_free / al_realloc */
#define AL_ZERO 0x20     /* zero the block */

/* Flags of al_mem_error. */
#define AL_MEM_FATAL 0x01 /* log the fatal message and end the process with exit code 1 */
#define AL_MEM_DUMP 0x02  /* add the m_help dump of every group to the memory error log */

/* Results of al_check_pointer. */
#define AL_PTR_LIVE 1   /* the body start of a live freeable block */
#define AL_PTR_INSIDE 2 /* inside a group's handed-out memory, not a live block start */
#define AL_PTR_FREE 3   /* in free or untouched memory of a group, or in no group at all */

ZDB_BEGIN_DECLS

typedef struct al_mem_group al_mem_group;

/* A pool of equal slots carved from one caller-owned array, for callers that recycle fixed-size
 * records. Initialise it as { array, count, size, -1, group }; group is where slots come from
 * once the array is used up: -1 the permanent group, 0 the default group, else a group id. */
typedef struct al_slot_pool {
    void *slots;       /* the array of count * slot_size bytes */
    int32_t count;     /* number of slots */
    int32_t slot_size; /* bytes per slot */
    int32_t next_free; /* 1-based index of the first free slot; 0 none; -1 before first use */
    int32_t group_id;  /* group for overflow allocations */
} al_slot_pool;

typedef void (*al_low_memory_fn)(void);
typedef void (*al_memlog_hook_fn)(const char *line);

/* Returns a block of `size` bytes (8-aligned) from the selected group, or null: size <= 0 without
 * AL_FREEABLE, a negative size, a size too large to round, no group selected, an unknown id or a
 * record that is not a live group. With AL_FREEABLE a size of 0 gives a block with an empty body.
 * Running out of address space ends the process (fatal, exit code 1). */
void *al_alloc(int32_t size, uint32_t flags, int32_t group_id, al_mem_group *group);
/* Frees a freeable block; null is ignored. A pointer that is not a live block start is a memory
 * error that ends the process with exit code 1. */
void al_free(void *p);
/* Resizes a freeable block within its group; null gives a new zeroed freeable block in the default
 * group. Returns null and keeps the old block when the size is negative or too large to round. A
 * pointer that is not a live block start is a memory error (exit code 1). */
void *al_realloc(void *p, int32_t size);
/* Copies a NUL-terminated text into a group (group bits tested 1, 2, 4; the last set wins).
 * Without AL_FREEABLE the copy is packed into the group's string area and cannot be freed alone.
 * An empty or null text, no group or an unknown id give a shared empty string that must never be
 * freed, except that AL_FREEABLE without AL_PERM makes a freeable copy of an empty text. */
char *al_strdup(const char *text, uint32_t flags, int32_t group_id);
/* Allocates `length` bytes with al_alloc and copies them; null for length <= 0, null bytes or
 * failure. */
void *al_memdup(const void *bytes, int32_t length, uint32_t flags, int32_t group_id);

/* Creates a group and returns its id, or 0: the id is in use, negative, or the chunk size is
 * above 1 GiB. Id 0 picks the next free id. The chunk size is rounded up to 1024; 0 means 4096. */
int32_t al_group_create(uint32_t chunk_size, int32_t id);
/* Sets the chunk size of a group (0 = the default group), rounded as by al_group_create;
 * 0, or -1 for an unknown id or a size above 1 GiB. */
int al_group_set_chunk_size(int32_t id, uint32_t size);
/* Returns every chunk of a created group to the free pieces and recycles its record; 0, or -1
 * for id 0 and unknown ids. Blocks of the group must not be used afterwards. */
int al_group_destroy(int32_t id);
/* Empties a created group, keeping its oldest chunk; 0, or -1 for id 0 and unknown ids. */
int al_group_clear(int32_t id);
/* 1 when the group (0 = default) has freeable blocks in use, else 0 (also for unknown ids). */
int al_group_has_used(int32_t id);
/* Bytes handed out of a group (0 = default) and not given back: chunk bodies less the untouched
 * free base less the free list; -1 for an unknown id. */
int32_t al_group_used_size(int32_t id);
/* The record of a group for AL_BY_REC: 0 the default group, -1 the permanent group, else a
 * created group; null for an unknown id. */
al_mem_group *al_group_record(int32_t id);

/* Classifies an address (AL_PTR_*). For AL_PTR_LIVE `size` gets the body size; `group_id` gets
 * the group's id (-1 for the permanent group) whenever the address lies in a group. Either output
 * may be null. */
int al_check_pointer(const void *p, int32_t *size, int32_t *group_id);

/* Takes a zeroed slot from the pool, or a zeroed block from the pool's group when all slots are
 * taken. A pool whose slots cannot hold their own index is a memory error (exit code 1). */
void *al_slot_get(al_slot_pool *pool);
/* Gives a slot back to its pool; any other pointer goes to al_free, except in a pool of the
 * permanent group (-1), where it is a memory error. Null is ignored. Returns 0. */
int al_slot_put(void *p, al_slot_pool *pool);

/* Low-memory handlers, called when less than the threshold is left of the address space the
 * allocator may use. The once-handler is called one time and cleared; the plain handler is called
 * one time and then checking stops. Each returns the handler it replaces. */
al_low_memory_fn al_set_low_memory_handler(al_low_memory_fn fn);
al_low_memory_fn al_set_low_memory_once(al_low_memory_fn fn);
/* The low-memory threshold in megabytes; 0 (the start value) turns the check off. Returns the
 * previous threshold. */
int32_t al_set_low_memory_threshold(int32_t megabytes);
/* A function that receives every line written to the memory error log; returns the previous one. */
al_memlog_hook_fn al_set_memlog_hook(al_memlog_hook_fn fn);
/* Writes the counters and every group's lists to the memory error log, naming `source`. */
void m_help(const char *source);
/* Reports a memory error: writes "file:line ERROR:text" to the memory error log; AL_MEM_DUMP adds
 * the m_help dump; AL_MEM_FATAL logs a fatal message naming the log and ends the process with exit
 * code 1. */
void al_mem_error(const char *source, int line, int flags, const char *format, ...)
    ZDB_PRINTF(4, 5);
/* The path the memory error log is written to now: "<dir>/<program>.mlog" with dir the log
 * directory under the installation root when usable, else the current directory. */
const char *al_memlog_path(void);

/* Bytes taken from the system so far (current), their highest value (peak; equal, nothing is
 * returned) and bytes on the free-piece list. Any output may be null. */
void al_mem_counters(uint64_t *current, uint64_t *peak, uint64_t *free_bytes);

/* Test hook, not exported: from now on the n-th allocation of the memory groups (1 the next one)
 * fails as if memory had run out, and every other one is served as usual. Counted are al_alloc
 * and what calls it (al_realloc that grows, al_memdup, al_slot_get, freeable al_strdup), al_strdup
 * into a string area and al_group_create (which then returns 0). 0 or less switches the hook off.
 * Each call starts the count again. */
void al_mem_fail_nth(int64_t n);
/* Allocations counted since the last al_mem_fail_nth, the failed one included (0 while off). */
int64_t al_mem_fail_counted(void);
/* 1 when the allocation chosen by the last al_mem_fail_nth has failed, else 0. */
int al_mem_fail_happened(void);
/* The allocations refused for lack of memory since the process started: those the test hook
 * made fail (running out of address space ends the process). A caller compares two counts to learn
 * whether memory ran out in between, whatever the code in between made of it. */
uint64_t al_mem_refusals(void);
/* Test hook, not exported: the number of created groups alive (al_group_create less
 * al_group_destroy). */
int32_t al_group_count(void);

/* Internal: takes at least *size bytes of fresh address space (rounded up to the commit
 * granularity); extra beyond the request goes to the free pieces. *size gets the usable size. */
void *mal_own_sbrk(uint32_t *size);

ZDB_END_DECLS

#endif
