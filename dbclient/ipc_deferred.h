/* The deferred source of the in-process channel (ipc_direct.h): a writer with much data available
 * through a routine (the row store sending a store's bytes) registers the routine here instead of
 * copying the bytes; the channel reads them, in order, after everything already written to it.
 *
 * Single-threaded: the record is process-wide and unlocked. */
#ifndef DBCLIENT_IPC_DEFERRED_H
#define DBCLIENT_IPC_DEFERRED_H

#include <stdint.h>

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The pending in-process transfer: the reader of the source's bytes, its handle, the next offset
 * and the bytes still to read (0: none pending). */
typedef int32_t (*rds_reader_fn)(void *handle, int64_t offset, void *buffer, int32_t count);
typedef struct rds_pending_transfer {
    rds_reader_fn reader;
    void *handle;
    int64_t offset;
    int64_t remaining;
} rds_pending_transfer;
/* The process-wide record, for the in-process connection to consume in order. */
rds_pending_transfer *rds_pending(void);
/* Reads up to `count` pending bytes into `buffer` and moves on; the number read (0 when nothing
 * is pending), or -1 when the source cannot be read (the transfer is dropped). */
int32_t rds_pending_read(void *buffer, int32_t count);

ZDB_END_DECLS

#endif
