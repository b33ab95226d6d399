/* Performance counters. The processes of the system publish counters in the performance data
 * block "Global\VORN_PERFORMANCE_DATA", which the performance-counter library zperfdll creates
 * and describes. A process opens a counter of an object, sets it or adds to it, and releases it.
 * Objects with instances get one instance per installation, named after the installation; the
 * processes of one installation share it, and it returns to the free list when every reference
 * taken on it has been released.
 *
 * The block is self-describing: every structure begins with its length, and the module learns
 * the lengths from the block when it links to it (every length and index is checked against the
 * block before use). Adding and freeing instances runs under a lock shared by all processes;
 * every counter update is one atomic 32-bit store or addition.
 *
 * Messages are logged under the file "al_perfapi" and the keyword "zperfdll". */
#ifndef PLATFORM_AL_PERF_H
#define PLATFORM_AL_PERF_H

#include <stdint.h>
#include "zdb_export.h"

/* Counter types (bits). */
#define AL_PERF_RAW 1       /* set: the value is stored */
#define AL_PERF_COUNT 2     /* add: the value is added */
#define AL_PERF_TIMESTAMP 4 /* 1 stores the current time in seconds, 0 stores 0 */

/* The objects and the counters the library publishes. */
#define AL_PERF_OBJ_PROCESS 0    /* no instances; counters 0 to 10 */
#define AL_PERF_OBJ_SHM 1        /* one instance per installation; counters 11 to 14 */
#define AL_PERF_EXIT_NORMAL 8    /* object 0: set to 1 by the exit handlers */
#define AL_PERF_EXIT_FAULT 9     /* object 0: set to 1 by the crash handler */
#define AL_PERF_SHM_SIZE 11      /* object 1: total shared-memory size */
#define AL_PERF_SHM_USED 12      /* object 1: used shared-memory bytes */
#define AL_PERF_SHM_PROCESSES 13 /* object 1: processes attached */
#define AL_PERF_SHM_SERVICE 14   /* object 1: the shared-memory service runs (1) */

/* The name of the performance data block. */
#define AL_PERF_BLOCK_NAME "Global\\VORN_PERFORMANCE_DATA"
/* The file of the counter library below the product directory. */
#define AL_PERF_LIBRARY_FILE "/bin/libzperfdll.so"
/* The counter library's function that creates the block: no arguments, non-zero on success. */
#define AL_PERF_CREATE_FUNCTION "CreateVornPerformanceData"

ZDB_BEGIN_DECLS

/* A counter reference, owned by the caller from al_perf_open until al_perf_release or
 * al_perf_close frees it. */
typedef struct al_perf_counter {
    int32_t *value;     /* the counter's value in the block */
    int32_t type;       /* AL_PERF_RAW, AL_PERF_COUNT or AL_PERF_TIMESTAMP */
    int32_t object_id;  /* the object */
    int32_t counter_id; /* the counter */
    int32_t instance;   /* index of the installation's instance; -1 for an object without */
} al_perf_counter;

/* Opens counter `counter_id` of object `object_id`. Links to the block first, creating it through
 * the counter library when it does not exist (a failure is logged the first time only: "could not
 * link to Vorn Performance Data structure"). Refuses counters outside the library's table
 * ("Unable to initialize counter %d in object %d\n"), counters of an object that a version-1
 * block lacks (warning "Counter type not supported, old version of the performance DLL") and
 * counters the block does not define ("Counter reference not initialized properly!"). For an
 * object with instances it finds the installation's instance or adds one ("Out of instances for
 * object %d" when none is free) and takes a reference on it. Returns the new reference or null. */
al_perf_counter *al_perf_open(int counter_id, int object_id);
/* al_perf_open when the block exists already: it is neither created nor reported missing. */
al_perf_counter *al_perf_open_existing(int counter_id, int object_id);

/* Updates the counter by its type: a count adds `value`; a time stamp stores the current time
 * in seconds for 1 and 0 for 0 (other values change nothing); a raw counter stores `value`.
 * Another type logs "Unknown counter type %ld for counter %ld\n". A null reference is ignored. */
void al_perf_set(al_perf_counter *counter, int32_t value);

/* Releases the reference's hold on its instance (when every reference taken on the instance is
 * released, the instance returns to the free list) and frees the reference. Null is ignored. */
void al_perf_release(al_perf_counter *counter);

/* Sets a raw or time-stamp counter to 0, then al_perf_release. Null is ignored. */
void al_perf_close(al_perf_counter *counter);

/* The number of counters of the object in the block, 0 for an object the block does not hold or
 * when the block cannot be linked to. */
int al_perf_counter_count(int object_id);

/* Makes the module load the counter library from `path` instead of the product directory's
 * AL_PERF_LIBRARY_FILE (null: back to the product directory). For tools and tests. */
void al_perf_set_library_file(const char *path);

/* Unlinks from the block and forgets everything learned, the reported link failure and the
 * counter library's file included (the library itself stays loaded). For tests. */
void al_perf_reset(void);

ZDB_END_DECLS

#endif
