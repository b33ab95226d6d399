/* The object directory of the shared-memory region: read-only objects (locale tables, dictionary
 * records) that one loading process placed in the region, found by every other process under the
 * name of the file they came from.
 *
 * A registration stays valid while its file is unchanged: lookups compare the file's modification
 * time with the recorded one (in static mode, without an allocator, they trust it). Two forms
 * exist, chosen per process by SHMSDS: "nodes" (the default), two hash tables keyed by path and by
 * object name, rooted in anchor slot 1; and the directory service "sds", lists of blocks keyed by
 * machine, device and file number.
 *
 * Registering and removing run under the region's lock and publish a new entry only once it is
 * complete; lookups take no lock. Only a process that installed an allocator (the loader,
 * servers/shmservice) registers objects. All layouts below are the region's and byte-exact:
 * addresses are 32-bit region addresses. */
#ifndef PLATFORM_AL_SHM_OBJECTS_H
#define PLATFORM_AL_SHM_OBJECTS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "platform/al_stream.h"
#include "zdb_export.h"

#define SHM_DIRECTORY_VERSION 0x08040102u

/* ShmGetType bits. */
#define SHM_TYPE_STATIC 1
#define SHM_TYPE_DYNAMIC 2
#define SHM_TYPE_SDS 4
#define SHM_TYPE_NODES 8

/* The kind of a registration made by path only (a file such as the locale table). */
#define SHM_KIND_FILE 6
/* Bytes of the package-combination field; the text kept is one shorter. */
#define SHM_PACCOMB_SIZE 12
/* Entries of one directory-service block. */
#define SHM_SDS_BLOCK_ENTRIES 256

ZDB_BEGIN_DECLS

/* Nodes: the table header (slot 1) and an entry of either chain. */
typedef struct ShmNodeTable {
    uint32_t version;
    uint32_t bucket_count; /* a prime; 0 until the bucket arrays exist */
    uint32_t multiplier;   /* a prime */
    uint32_t reserved;
    uint32_t path_buckets; /* bucket_count chain heads */
    uint32_t name_buckets;
} ShmNodeTable;

typedef struct ShmNodeEntry {
    uint32_t path;
    uint32_t name;
    char pac_comb[SHM_PACCOMB_SIZE];
    uint32_t object;
    uint32_t kind;
    uint32_t reserved;
    uint32_t next;
    uint32_t time_high; /* the file's modification time in nanoseconds since 1970 */
    uint32_t time_low;
} ShmNodeEntry;

/* Directory service: a head per machine and device, its blocks, their entries. */
typedef struct ShmSdsHead {
    uint32_t first_block;
    uint32_t next_head;
    uint32_t device;
    char machine[32];
    uint32_t version;
} ShmSdsHead;

typedef struct ShmSdsEntry {
    char name[32]; /* base name of the file */
    uint32_t object;
    uint16_t file_number;
    uint16_t reserved;
    uint32_t mtime;
} ShmSdsEntry;

typedef struct ShmSdsBlock {
    uint32_t next;
    uint32_t previous;
    uint16_t highest; /* file number of the last entry */
    uint16_t changes; /* odd while the block is being changed; lookups retry when it moves */
    uint32_t count;
    ShmSdsEntry entries[SHM_SDS_BLOCK_ENTRIES];
} ShmSdsBlock;

/* What a directory-service walk reports of an entry. */
typedef struct ShmSdsStat {
    uint32_t device;
    uint16_t file_number;
    uint32_t mtime;
} ShmSdsStat;

/* Returns `size` bytes in the region, or null. */
typedef void *(*shm_alloc_fn)(size_t size);

/* The type bits, decided once per process from SHMTYPE ("static") and SHMSDS ("1"). */
int ShmGetType(void);
/* Locates the directory after link_shm; an empty slot gets an empty nodes table when this process
 * has an allocator. 0, or -1 when the process is not attached. */
int ShmInitGlobals(void);
/* Creates the nodes bucket arrays, sized from the size of the file behind `size_file` (without
 * one, for a directory of about a thousand objects); nothing when they exist. 0, or -1 when the
 * file cannot be stat'ed, there is no table, or the region is full. Sds: 0. */
int ShmInitNodes(al_stream *size_file);
/* The version word of a directory root of the current form; 0 for none. */
uint32_t ShmGetVersion(const void *root);
/* Whether this process may register objects (an allocator of the current form is installed). */
int ShmLoadPossible(void);
/* The package combination of shared objects (bounded to 11 characters when stored). */
void ShmSetPacComb(const char *text);
const char *ShmGetPacComb(void);
/* Installs the allocator of the current form (the loader) / removes it. */
void ShmInstallAlloc(shm_alloc_fn allocator);
void ShmSetAlloc(void);

/* Lookups; each gives the object or null (the caller then reads the file itself). A stream given
 * to them stays the caller's: they never close it. */
void *ShmSearchTssObject(struct stat *st, const char *path, al_stream *stream);
void *ShmGetObject(struct stat *st, const char *name_or_path, al_stream *stream,
                   const char *object_name);
void *ShmGetObjectbyFN(const char *name, struct stat *st);
/* These two open the file into *stream for the directory service when the caller has none; the
 * caller closes it. */
void *ShmOpenAndGetObject(al_stream **stream, const char *name, const char *object_name,
                          struct stat *st);
void *ShmOpenAndGetObjectByFN(al_stream **stream, const char *path);
/* Nodes lookup by path (paths compare exactly, as Linux names do). */
void *shmGetObjectByFN(const char *path);
/* Looks up the path the file name resolves to (opening it once to learn it); null when that path
 * is longer than 254 characters (it may have been cut), so that the caller reads its file. */
void *ShmGetObjectByResolvedName(const char *file_name);

/* Registers an object. Nodes: -1 (bad arguments, no usable table, missing file, no memory),
 * 2 (already registered as a file or with this package combination), 1 (registered with another
 * package combination: added in front), 0 (added). Sds: -1, 3 (already there), 0. `object` must
 * lie in the region. With sds in dynamic mode ShmAddOrReplaceObject turns 3 into a replacement of
 * the entry's object and time (1, or -2 when the entry cannot be found). */
int ShmAddOrReplaceObject(struct stat *st, const char *file_name, const char *pac_comb,
                          const char *full_path, int kind, void *object);
int ShmAddObject(void *object, const char *full_path, const char *file_name, const char *pac_comb,
                 int kind, struct stat *st);
/* Replaces `old_object` by `new_object` in the nodes entries of `path` (a newer object of an
 * unchanged file). The number of entries changed. */
int ShmReplaceObject(const char *path, void *old_object, void *new_object);
/* Nodes: unlinks the path entry (and the name entry unless it is a file). 0, or -1 when the path
 * is not registered. */
int shm_remove_object(const char *pac_comb, const char *object_name, const char *path);

/* Prints "shm: <text>" on standard error when SHMTRACE (read once, a number) is at least `level`.
 */
void ShmTrace(int level, const char *format, ...) ZDB_PRINTF(2, 3);

/* Walks every nodes path entry / every directory-service entry until `fn` returns 0. */
typedef int (*shm_node_walk_fn)(const char *path, const char *name, const char *pac_comb,
                                void *object, int kind, void *argument);
typedef int (*shm_sds_walk_fn)(const char *name, const ShmSdsStat *st, void *object,
                               void *argument);
void ShmWalkNodes(shm_node_walk_fn fn, void *argument);
void ShmWalkSds(shm_sds_walk_fn fn, void *argument);

/* Forgets what the process decided and installed (type, trace level, allocators, package
 * combination), for tests that change the environment. */
void ShmResetProcessState(void);

ZDB_END_DECLS

#endif
