/* In-process (combined) drivers: a registry entry with protocol "D" names a driver library that is
 * loaded into this process instead of starting a driver program. Requests and replies travel
 * through one in-memory channel of 4096-byte blocks; the driver answers when the dispatcher calls
 * its step after writing a request (see zdb_combo_driver.h for what the library exports).
 *
 * The channel: bytes are appended at the write position and read from the read position, block
 * after block; blocks are allocated on first use and kept for reuse. Behind the bytes in the
 * channel comes the deferred source (ipc_deferred.h, rds_pending): a writer with much data
 * available through a routine registers it there instead of copying it; those bytes count as
 * written after everything already in the channel.
 *
 * One combined driver per process: the registry look-up skips "D" lines while one is loaded.
 * Single-threaded: the channel, the deferred source and the flag are process-wide and unlocked. */
#ifndef DBCLIENT_IPC_DIRECT_H
#define DBCLIENT_IPC_DIRECT_H

#include <stddef.h>
#include <stdint.h>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_deferred.h"
#include "zdb_export.h"

#define DIR_BLOCK_SIZE 4096
#define DIR_DEFERRED_PIECE 1024 /* bytes moved from the deferred source per step of a write */

ZDB_BEGIN_DECLS

/* Loads the entry's driver library (its program: a library name, or a path when it holds '/'),
 * checks its exports and version texts, hands it the shared-memory table and the channel
 * operations, calls its driver_init and makes the connection record (no handles; the library and
 * driver_main_loop as its driver step). streams[0] is the input, streams[1] the output stream.
 * 0, or -1 after logging under "ipc"; a library that fails a check stays loaded. */
int ipc_dir_start(ipc_entry *entry, al_stream **streams);

/* 1 while a combined driver is loaded (from its start until both streams are closed), else 0. */
int ipc_dir_driver_loaded(void);

/* The channel's read operation: copies up to `size` bytes, channel bytes first, then deferred
 * ones read through the deferred source's routine; resets the channel to its first block when
 * everything was consumed. 0 for a size of 0 or when nothing is waiting (the stream's end of
 * input). A deferred read that fails or comes up short ends the read with the bytes really
 * copied, drops the deferred source and fails the channel: the next read and write give -1.
 * A failure seen with the combined driver's connection as `connection` is a lost connection
 * (ipc_connection_lost: a client process ends). A negative size: -1 with EINVAL. */
long dir_fd_read(intptr_t connection, void *buffer, long size);

/* The channel's write operation for the streams: first moves every deferred byte into the
 * channel in pieces of at most DIR_DEFERRED_PIECE bytes, then appends the data. `length`, or -1
 * when the channel has failed, a deferred piece cannot be read or a block cannot be had; with the
 * combined driver's connection that is a lost connection. */
long dir_stream_write(intptr_t connection, const void *data, long length);

/* Appends bytes to the channel, allocating blocks as needed (the block table grows as memory
 * allows). `length` (0 for 0); -1 with ENOMEM, "Buffer overflow in combined Vshell/driver." logged
 * under "dir_fd_write" and nothing of the data counted, when a block cannot be had; -1 with EINVAL
 * for a negative length or null data. */
long dir_fd_write(const void *data, long length);

/* The close operation of a combined driver's streams: the first close marks the connection
 * closing; the second unloads the library, clears the library handle, the driver step and the
 * combined-driver flag, empties the channel (keeping its blocks) and releases the connection.
 * A connection of 0 (the driver's own side) does nothing. 0. */
int dir_close(intptr_t connection);

/* Clears errno (this system's only error state); the handle closer of a combined connection. */
void dir_reset_errors(void);

/* What the channel holds, for tests and traces. */
typedef struct dir_channel_state {
    int64_t available; /* written bytes not yet read */
    int64_t deferred;  /* bytes still to come from the deferred source */
    size_t blocks;     /* blocks allocated (kept for reuse) */
    size_t read_block, read_position;
    size_t write_block, write_position;
    const void *first_block; /* null before the first write */
    int failed;              /* a deferred read failed: the channel gives -1 until emptied */
} dir_channel_state;
void dir_channel_describe(dir_channel_state *state);

/* Drops every unread byte and the deferred source and clears a failure; the blocks are kept. */
void dir_channel_empty(void);

ZDB_END_DECLS

#endif
