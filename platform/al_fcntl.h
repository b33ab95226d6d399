/* Record locks on byte ranges of files, with the fcntl rules.
 *
 * A process asks for a shared or an exclusive lock on a range of an open descriptor, or releases
 * one; a later request on an overlapping range replaces the lock there (an exclusive range that a
 * shared request overlaps is split, an unlock inside a range leaves the pieces on either side).
 * Every request is all or nothing: a request that cannot be granted whole leaves the process
 * holding exactly the ranges it held before. Locks belong to the open file (not to the process
 * alone), so two descriptors opened separately on one file conflict with each other just as two
 * processes do. Every descriptor that may hold locks is closed through WinClose, which releases
 * them even when a duplicate of the descriptor stays open. A child process shares the locks of the
 * descriptors it inherits with its parent (they belong to the same open file): closing such a
 * descriptor through WinClose in the child leaves them alone, but a request the child makes on it
 * changes them, so a child that locks opens the file afresh.
 *
 * The locks are the kernel's open-file-description locks: other processes see them through their
 * own lock queries (F_OFD_GETLK, F_GETLK), and the kernel makes each request atomic, so no lock of
 * the library's own is held while a request waits. As with every fcntl lock, a shared lock needs a
 * descriptor open for reading and an exclusive lock one open for writing (EBADF otherwise).
 *
 * Failures set errno (there is no separate last error on this platform) and are logged under the
 * keyword "fcntl", except a range locked by someone else (EACCES) and an interrupted wait (EINTR).
 * The per-descriptor records are plain process-wide globals: single-threaded, like the library. */
#ifndef PLATFORM_AL_FCNTL_H
#define PLATFORM_AL_FCNTL_H

#include <stdint.h>

#include "zdb_export.h"

/* Request types. */
#define AL_F_UNLCK 0 /* release the range */
#define AL_F_RDLCK 1 /* shared lock */
#define AL_F_WRLCK 2 /* exclusive lock */

/* Commands. */
#define AL_F_SETLK 6  /* set or release without waiting */
#define AL_F_SETLKW 7 /* wait while someone else holds a conflicting lock */

ZDB_BEGIN_DECLS

/* One request: the range starts at l_start counted from l_whence (0 the start of the file, 1 the
 * current position, 2 the end of the file). l_len 0 reaches to the end of the file and beyond; a
 * negative l_len names the -l_len bytes that end just before the start. */
typedef struct al_flock {
    int16_t l_type;   /* AL_F_UNLCK, AL_F_RDLCK or AL_F_WRLCK */
    int16_t l_whence; /* 0, 1 or 2 */
    int32_t l_start;
    int32_t l_len;
} al_flock;

/* The library's fcntl for record locks. Only AL_F_SETLK is accepted: any other command, a null
 * request or a request type outside 0-2 ("Unsupported action %d" is logged for the type) fails
 * with EINVAL. Otherwise WinSetlk. 0 on success, -1 with errno set. */
int WinFcntl(int fd, int command, const al_flock *request);

/* Applies a request to the descriptor's ranges: AL_F_SETLK fails at once with EACCES when another
 * open file holds a conflicting lock, AL_F_SETLKW waits until it is released (a signal ends the
 * wait with EINTR). 0 on success; -1 with errno set, the process's ranges unchanged:
 *   EINVAL  unknown command, null request, type or whence outside 0-2, a range that starts before
 *           byte 0 once made absolute;
 *   EBADF   the descriptor is not open, is not open for the access the lock type needs, or now
 *           names another file than at its first request ("WinSetlk( ): File Handle has changed"
 *           is logged; the descriptor must be closed through WinClose first);
 *   EACCES  a conflicting lock of another open file (no wait asked);
 *   ENOLCK  the kernel's lock table or the library's record table is full;
 *   and the errors of positioning (whence 1 and 2). */
int WinSetlk(const al_flock *request, int fd, int command);

/* Releases every range the descriptor holds (when this process locked through it with WinSetlk;
 * a failed release logs "UnlockFile: error %d" and the close goes on), forgets its record and
 * closes the descriptor. Returns close's result: 0, or -1 with errno set. */
int WinClose(int fd);

/* Deepest directory tree scan of WinScanTree. */
#define AL_SCAN_TREE_DEPTH_MAX 256

/* Starts a scan of the directory tree below `path`, `depth` levels deep (0 means 256), collecting
 * its directories and files in a free scan slot of the file-system layer (HAL_scan_tree with kind
 * mask 5, hal_fs.h). Returns the slot, which the caller gives back with HAL_closedir; -1 with
 * errno EINVAL for a depth above 256, and otherwise the failures of HAL_scan_tree (-4 for a
 * negative depth, -2 when the directory cannot be read, -1 with EMFILE when no slot is free). */
int WinScanTree(int depth, const char *path);

ZDB_END_DECLS

#endif
