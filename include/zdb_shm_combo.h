/* The table of shared-memory operations that a host hands to a database driver running inside its
 * process, so that the driver uses the host's shared-memory region instead of attaching on its own.
 *
 * Both sides include this header; the order of the members is fixed. A driver library exports
 * AlShmSetCombo; the host calls it with its own table (al_shm_combo_table). */
#ifndef ZDB_SHM_COMBO_H
#define ZDB_SHM_COMBO_H

#include <stddef.h>
#include <stdint.h>

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* What shm_info fills: the attach address, the total size, the free bytes and the attach count.
 * All four are 0 when the process is not attached. */
typedef struct shm_info_record {
    uint32_t attach_address;
    uint32_t total_size;
    uint32_t free_bytes;
    uint32_t attach_count;
} shm_info_record;

/* The output function of shm_dump: printf-like, with its first argument. */
typedef int (*shm_dump_fn)(void *argument, const char *format, ...);
/* Called by shm_brk when the region is full: non-zero lets shm_brk return null. */
typedef int (*shm_full_fn)(void);

typedef struct al_shm_combo_ops {
    int (*create)(int32_t piece_size, int32_t piece_count, uint32_t address, int32_t flags);
    int (*attach)(void);
    int (*attach_quiet)(void);
    int (*detach)(void);
    int (*link_count)(void);
    void *(*allocate)(size_t size);
    void (*lock)(void);
    void (*unlock)(void);
    int (*clear)(void);
    int (*dump)(shm_dump_fn out, void *argument);
    int (*destroy)(void);
    void *(*header_address)(void);
    int (*info)(shm_info_record *record);
    void (*set_full_callback)(shm_full_fn callback);
    void (*change_notification)(int event, int32_t argument);
} al_shm_combo_ops;

/* Switches this library's shared-memory operations, once, to the host's table (copied). Later
 * calls, a null table, and a table with a null member or one of this library's own operations
 * are refused: -1. 0 on success. */
ZDB_API int AlShmSetCombo(const al_shm_combo_ops *table);
/* This library's own operations, in the order above, for handing to a driver. */
ZDB_API const al_shm_combo_ops *al_shm_combo_table(void);

ZDB_END_DECLS

#endif
