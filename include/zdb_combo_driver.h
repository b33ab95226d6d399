/* The interface between the library and a database driver library that runs inside the calling
 * process (a combined driver): the functions such a library exports and the channel operations it
 * is handed. Both sides include this header.
 *
 * The library loads the driver library, checks its version texts (indexes 8, 0 and 14 of its
 * version function) against its own, and then calls, in this order:
 *   AlShmSetCombo(table)                  the host's shared-memory operations (zdb_shm_combo.h)
 *   IpcDirSetCombo(read, write, close, reset_errors)
 *                                         the in-memory channel both sides read and write
 *   driver_init(0, 0, 0, 0)               once after loading
 * and afterwards, once after each request it has written into the channel,
 *   driver_main_loop()                    the driver answers every complete request waiting in
 *                                         the channel and returns; an empty channel means
 *                                         "nothing now", never the end of the connection.
 * Unloading the library ends the connection for the driver as end of input ends it for a driver
 * program. */
#ifndef ZDB_COMBO_DRIVER_H
#define ZDB_COMBO_DRIVER_H

#include <stdint.h>

#include "zdb_export.h"
#include "zdb_shm_combo.h"

ZDB_BEGIN_DECLS

/* The channel operations. `descriptor` names the caller's connection; the driver passes 0.
 * read: up to `size` bytes, 0 when nothing is waiting, -1 when the channel has failed.
 * write: appends `size` bytes after everything waiting; `size`, or -1 when the channel cannot
 * take them (the connection is then lost). close: 0. */
typedef long (*combo_read_fn)(intptr_t descriptor, void *buffer, long size);
typedef long (*combo_write_fn)(intptr_t descriptor, const void *data, long size);
typedef int (*combo_close_fn)(intptr_t descriptor);
/* Clears errno. */
typedef void (*combo_reset_errors_fn)(void);

/* The exports of a driver library, by name and type. */
#define COMBO_DRIVER_INIT "driver_init"
#define COMBO_DRIVER_MAIN_LOOP "driver_main_loop"
#define COMBO_SHM_SET "AlShmSetCombo"
#define COMBO_DIR_SET "IpcDirSetCombo"
/* 0 when the driver is ready to serve the channel, else nonzero. */
typedef int (*combo_driver_init_fn)(int, int, int, int);
typedef void (*combo_driver_main_loop_fn)(void);
typedef int (*combo_shm_set_fn)(const al_shm_combo_ops *table);
/* 0, or -1 for a null operation. */
typedef int (*combo_dir_set_fn)(combo_read_fn read, combo_write_fn write, combo_close_fn close,
                                combo_reset_errors_fn reset_errors);

ZDB_END_DECLS

#endif
