/* The shared-memory region of an installation and its kernel objects.
 *
 * The processes of one installation on one host share one region that the shared-memory service
 * (servers/shmservice) creates and keeps. Its name is derived from the configuration file name
 * "<root>/lib/shm_config" ("shm_param" with the resource shm_compat_mode): a 16-bit key (a
 * Fletcher checksum of the lower-cased name) names the region "Global\<key>", and the lower-cased
 * name with '/' and '\' turned into '_' names the mutex and the two mailbox semaphores
 * ("Global\<name>.0", ".1", ".2"). Messages show those names; the POSIX objects behind them carry
 * a bounded form of the same names (see al_shm_object_names).
 *
 * Every process maps the region at the one address written in its header (below 2 GiB, so that
 * the 32-bit addresses inside the region are valid everywhere, also under AddressSanitizer, which
 * keeps the low 2 GiB for the program). A process holds at most one region: the address is fixed.
 *
 * The first 144 bytes are the header below; blocks are carved after it with shm_brk and live as
 * long as the region. Every update is serialised by mutex 0, a process-shared, robust and
 * recursive mutex: a process that dies holding it leaves it to the next one that waits. Beside
 * the mutex lies the table of attached processes, which link_shm and unlink_shm keep under the
 * mutex and a clear consults; the attach count of the header is the service's, from the mailbox.
 * The region, the mutex and the semaphores have mode 0660: the installation's owner and group. */
#ifndef PLATFORM_AL_SHM_H
#define PLATFORM_AL_SHM_H

#include <stddef.h>
#include <stdint.h>

#include "zdb_export.h"
#include "zdb_shm_combo.h"

/* Bytes of the header; the smallest region. */
#define AL_SHM_HEADER_SIZE 144
#define AL_SHM_MIN_SIZE 288
/* Where the service maps a region unless told otherwise, and its default size. */
#define AL_SHM_DEFAULT_ADDRESS 0x40000000u
#define AL_SHM_DEFAULT_SIZE (32u * 1024u * 1024u)
/* Regions must end at or below this address (see above). */
#define AL_SHM_ADDRESS_LIMIT 0x7FFF0000u

/* Anchor slots. */
#define AL_SHM_SLOT_OBJECTS 1
#define AL_SHM_SLOT_OLD_OBJECTS 4
#define AL_SHM_SLOT_COMPNRS 6
#define AL_SHM_SLOT_TIMER 15
#define AL_SHM_SLOT_COUNT 16

/* Mailbox commands. */
#define AL_SHM_CMD_ATTACHED 1
#define AL_SHM_CMD_DETACHED 2
#define AL_SHM_CMD_SERVICE 3
/* Arguments of command 3 that the service understands. */
#define AL_SHM_SERVICE_CLEAR 1
#define AL_SHM_SERVICE_STOP 2

/* Performance counters of the region. */
#define AL_SHM_COUNTER_TOTAL 11
#define AL_SHM_COUNTER_USED 12
#define AL_SHM_COUNTER_ATTACHES 13
#define AL_SHM_COUNTER_RUNNING 14

ZDB_BEGIN_DECLS

/* One record of the piece table. All addresses are absolute 32-bit addresses in the region. */
typedef struct al_shm_piece {
    uint32_t base;
    uint32_t next_free;
    uint32_t free_bytes;
    uint32_t segment_id;
} al_shm_piece;

typedef struct al_shm_header {
    al_shm_piece pieces[3];              /* 0: record 0 is the region, 1 and 2 stay zero */
    uint32_t anchors[AL_SHM_SLOT_COUNT]; /* 48 */
    uint32_t kept;                       /* 112: preserved across a clear */
    uint32_t piece_size;                 /* 116 */
    uint32_t piece_count;                /* 120 */
    uint32_t creation_flags;             /* 124 */
    uint32_t attach_address;             /* 128 */
    uint32_t attach_count;               /* 132: kept by the service */
    uint32_t command_code;               /* 136: the mailbox */
    uint32_t command_argument;           /* 140 */
} al_shm_header;

/* ---- Attaching and allocating ---- */

/* Attaches the region: 0, -1 when mutex 0 cannot be opened (the service is not running), 1 when
 * the region cannot be mapped or the table of attached processes is full (logged, everything
 * closed). Every successful call counts one link; only the first maps, enters the process in the
 * table of attached processes (before it returns) and tells the service (command 1; a service that
 * does not answer is logged, the attach stands). A forked child of an attached process is not
 * attached until it calls link_shm, which then enters it with links of its own. A process
 * attached to the region of another installation root is refused with 1. */
int link_shm(void);
/* link_shm with the process's logging switched off for its duration (unless it is off already). */
int link_shm_quiet(void);
/* Undoes one link_shm: 1 while links remain or when not attached ("unlink_shm: Shared memory not
 * attached"; also in a forked child that did not link itself); the last one takes the process out
 * of the table of attached processes, tells the service (command 2), unmaps and closes
 * everything: 0. */
int unlink_shm(void);
/* The mapping step of link_shm: 1 when the region is mapped at its attach address, else 0. */
int link_first_segment(void);
/* A zero-filled block of `size` bytes rounded up to a multiple of 8, from the region (attaching
 * first when needed). Null when the process cannot attach; when the size exceeds the piece size
 * (errno EDOM, logged; compared before rounding); and when the region is full: then the
 * out-of-space callback, when set, is asked, and without one the shortage is logged under "SHM"
 * (errno ENOMEM). An allocation record left half-changed by a process that ended is repaired from
 * its next free address (logged). Null with EFAULT when that address lies outside the region.
 * Never freed. */
void *shm_brk(size_t size);
/* A copy of the text in a block of shm_brk, or null. */
char *shm_strdup(const char *text);
/* Waits without limit for mutex 0 (recursive); a mutex abandoned by a dead process is taken over
 * and made consistent. Failures are logged and the caller goes on. */
void shm_lock(void);
void shm_unlock(void);
/* The function shm_brk asks when the region is full (null removes it). */
void shm_set_full_callback(shm_full_fn callback);
/* Fills the record; 0, or -1 with all four 0 when not attached. */
int shm_info(shm_info_record *record);
/* The link_shm calls not yet undone. */
int shm_link_count(void);

/* The attached header, or null. */
al_shm_header *shm_header(void);
/* The anchor slots of the attached region, or null. */
uint32_t *shm_anchors(void);
/* The 32-bit region address of a pointer into the attached region; 0 for null or a pointer
 * outside it. */
uint32_t shm_address_of(const void *pointer);
/* The pointer of a region address when `size` bytes from it lie inside the attached region's
 * used part; null otherwise (also for address 0). */
void *shm_pointer(uint32_t address, size_t size);
/* The NUL-terminated text at a region address when it lies whole inside the attached region's
 * used part (its NUL included); null otherwise (also for address 0). For readers of structures
 * that other processes wrote. */
const char *shm_text(uint32_t address);
/* Whether `size` bytes at `pointer` lie inside the attached region. */
int shm_contains(const void *pointer, size_t size);

/* ---- Names ---- */

/* The configuration file name, its key, and the display and POSIX names of the objects of the
 * current installation root (KHU). */
typedef struct al_shm_object_names {
    char config[1024];       /* "<root>/lib/shm_config" */
    int key;                 /* the region's key */
    char region[32];         /* "Global\<key>" */
    char mutex[1100];        /* "Global\<name>.0" */
    char semaphore[2][1100]; /* ".1", ".2" */
    char posix_region[64];
    char posix_mutex[64];
    char posix_semaphore[2][64];
} al_shm_object_names;
/* Fills the names; 0, or -1 when the configuration file name does not fit. */
int al_shm_object_names_get(al_shm_object_names *names);
/* The key of a configuration file name (Fletcher's checksum modulo 255 of its lower-cased bytes,
 * each taken as a signed character). */
int al_shm_key(const char *config_name);
/* Removes the POSIX objects of the current installation root, whoever created them (for the
 * service's end and for tests that clean up after a service they killed). 0. */
int al_shm_remove_objects(void);

/* ---- Service side ---- */

/* Creates the region of `piece_size` bytes (at least 288) at `address` (0: the default address)
 * with its mutex and semaphores: 1, also when a region exists already ("Note: Shared memory
 * already created ..."), 0 on failure (logged). `piece_count` (1 to 3) and `flags` are stored. */
int shm_create(int32_t piece_size, int32_t piece_count, uint32_t address, int32_t flags);
/* The process id of the running service of the current installation root, or 0 when none runs. */
int shm_service_pid(void);
/* Posts command 3 with `argument` to the service as a tool that does not attach: the region is
 * mapped for the time of the post only, without entering the table of attached processes and
 * without commands 1 and 2, so that a clear it asks for is judged without it. A process that is
 * attached posts as it is (and its own attach then refuses a clear). 0, or -1 when the region
 * cannot be mapped or the command cannot be posted. */
int shm_request_service(int32_t argument);
/* Drops the processes that ended from the table of attached processes and copies the ids of
 * those that remain (at most `max`, `pids` may be null); their number, or -1 when mutex 0 is not
 * open. For the service, which rebuilds its list of attached processes from it on a restart. */
int shm_attached_processes(int32_t *pids, int max);
/* Posts a command to the service through the mailbox: 0, or -1 when a semaphore cannot be opened
 * or the mailbox stays busy (the service does not answer) ("Failed to send command ..."). */
int shm_send_command(int command, int32_t argument);
/* The semaphore the service waits on (a sem_t *), or null. */
void *shm_command_semaphore(void);
/* Reads the mailbox and frees it for the next sender: 0, or -1 when the semaphores are not open
 * ("Failed to get command for SHMSERV"). */
int shm_get_command(int *command, int32_t *argument);
int shm_attach_count(void);
int shm_attach_count_up(void);
int shm_attach_count_down(void);
/* The attach count when `segment_id` is the region's, 0 for another id, -1 when not attached. */
int shm_attach_count_of(int32_t segment_id);
/* Prints the anchor slots with their labels through `out` (null: standard error), attaching for
 * the time when needed. 1 when attaching failed, else 0. */
int shm_dump(shm_dump_fn out, void *argument);
/* Attaches, checks that no other process is attached, resets the region (all anchors 0, all
 * blocks free) and detaches. 0; -1 when it cannot attach or other processes are attached: the
 * table of attached processes is consulted under mutex 0, after dropping processes that ended. */
int shm_clear(void);
/* Attaches, removes the region and closes the kernel objects: 0 when it cannot attach, -1 when
 * other processes are attached, else 1. */
int shm_destroy(void);
/* Resets an existing region without attaching it (mapped at `address` when `use_address`, else
 * wherever possible): 1 when the region existed, else 0. */
int shm_clear_at(uint32_t address, int use_address);
/* The header when the region has at least `size` free bytes, else null. */
al_shm_header *shm_region_with_room(size_t size);
/* Counters 11 to 14 (14, "service running", set to 1) / set 14 to 0. */
int shm_counters_open(void);
int shm_counters_close(void);
/* Sets counters 11 and 12 to 0. 0. */
int destroy_shm(void);
/* Unmaps the region's view at `address`: 0, or -1 when no mapping is open there. */
int shm_unmap(void *address);

/* The values of the counters as last set (index 11 to 14), and a hook that receives every change
 * (for the performance-counter module; null removes it). */
int64_t shm_counter_value(int counter);
void shm_set_counter_hook(void (*hook)(int counter, int64_t value));

/* ---- The shared clock ---- */

/* The record in anchor slot 15: when `enabled` is not 0, al_time answers `seconds`. */
typedef struct al_shm_clock {
    int64_t seconds;
    int32_t enabled;
    int32_t reserved;
} al_shm_clock;
/* Sets the shared clock (creating its record when needed): 0, -1 when not attached or out of
 * room. */
int shm_clock_set(int64_t seconds, int enabled);
/* 1 and the shared time in *seconds when the attached region carries an enabled clock, else 0. */
int shm_clock_read(int64_t *seconds);

ZDB_END_DECLS

#endif
