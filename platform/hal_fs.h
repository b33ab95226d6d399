/* The file-system layer under the platform's directory, drive, move, copy and access services.
 *
 * Directory scans read a whole directory at once into one of 64 process-wide scan slots and hand
 * out its entries one by one, in byte order of their names; "." and ".." never appear. A slot is
 * taken by HAL_opendir or HAL_scan_tree and stays taken (even when the scan found nothing) until
 * HAL_closedir. Its entries do not change after the scan, so later changes of the directory are
 * not seen.
 *
 * The drive list (the path "\\\\.", that is the three characters backslash, backslash, point) is
 * the set of mount points of the mount table, without the pseudo file systems of the kernel
 * (proc, sysfs, cgroup, devpts and the like).
 *
 * Failures are negative results with errno set (this system keeps no separate last error). Only
 * an invalid compatibility flag of HAL_access_ex is logged. Single-threaded: the slots are plain
 * process-wide globals, like the rest of the library's state. */
#ifndef PLATFORM_HAL_FS_H
#define PLATFORM_HAL_FS_H

#include <stddef.h>
#include <stdint.h>

#include "zdb_export.h"

/* Number of scan slots; slot numbers run from 0 to HAL_SCAN_SLOTS - 1. */
#define HAL_SCAN_SLOTS 64

/* Entry kinds. A kind mask selects the entries whose kind has a bit in common with it; 0 selects
 * every entry. HAL_readdir accepts masks 0 to 6 only. */
#define HAL_KIND_DIR 1   /* a directory, or a drive of the drive list */
#define HAL_KIND_OTHER 2 /* neither directory nor regular file: pipe, socket, device, dead link */
#define HAL_KIND_FILE 4  /* a regular file */

/* Mode bits of an entry. Directories and drives are readable and writable (3); a file is 1 when
 * the user may not write it and 3 otherwise, plus executable (4) when its name's extension - the
 * text from its first "." - is ".exe", ".cmd", ".bat" or ".com" in any case. */
#define HAL_MODE_READ 1
#define HAL_MODE_WRITE 2
#define HAL_MODE_EXEC 4

/* Drive types of HAL_drive_info. */
#define HAL_DRIVE_UNKNOWN 0
#define HAL_DRIVE_NO_ROOT 1 /* the path does not exist */
#define HAL_DRIVE_REMOVABLE 2
#define HAL_DRIVE_FIXED 3
#define HAL_DRIVE_REMOTE 4
#define HAL_DRIVE_CDROM 5
#define HAL_DRIVE_RAMDISK 6

/* Results of the scan functions beside slot numbers. */
#define HAL_NO_SLOT (-1)   /* every slot is taken (errno EMFILE) */
#define HAL_NO_DIR (-2)    /* the directory cannot be read (errno ENOENT, ENOMEM or EINVAL) */
#define HAL_BAD_SLOT (-3)  /* slot number outside 0-63, or (rewind) a slot not in use */
#define HAL_BAD_DEPTH (-4) /* tree scan with a depth below 1 */

/* HAL_access_ex compatibility flags. */
#define HAL_ACCESS_OPEN 1    /* test by opening the path with the asked access */
#define HAL_ACCESS_RUNTIME 2 /* the run-time library's access test */

ZDB_BEGIN_DECLS

/* The caller's allocation routine for entries: a block of `size` bytes, or null. */
typedef void *(*hal_alloc_fn)(size_t size);

/* The visible part of a scan entry. */
typedef struct hal_dirent {
    uint16_t kind;       /* HAL_KIND_* */
    int32_t name_length; /* bytes of the name without its NUL */
    int32_t mode;        /* HAL_MODE_* bits */
    uint32_t size;       /* file size, low 32 bits; 0 for directories and drives */
    char *name;          /* NUL-terminated; a path in tree scans; lives in the entry */
    int64_t mtime;       /* modification time, seconds since 1970 (0 for drives) */
} hal_dirent;

/* Scans the directory `path` ("" is no directory) into the lowest free slot, keeping the entries
 * that `kind_mask` selects (0: all), in byte order of their names. The path "\\\\." scans the
 * drive list instead (kind 1, mode 3, size 0 each). Entries live in blocks of `alloc` when it is
 * given - they then belong to the caller, who frees them by its own means after HAL_closedir -
 * and otherwise in freeable blocks of the default memory group that HAL_closedir frees. An entry
 * that vanishes while the directory is read is left out.
 * Returns the slot number; -1 with errno EMFILE when every slot is taken (or, for the drive list,
 * with the error of reading the mount table); -2 when the directory cannot be read, with errno
 * ENOENT for a path that does not exist or runs through a file, ENOMEM when memory runs out,
 * EINVAL for any other reason (null path, no permission, ...). */
int HAL_opendir(hal_alloc_fn alloc, const char *path, int kind_mask);

/* The next entry of the slot that `kind_mask` selects (0: any), or null at the end, for a slot
 * number outside 0-63 and for a slot not in use. A mask outside 0-6 gives null with errno EINVAL.
 * The entry lives until HAL_closedir of the slot. */
hal_dirent *HAL_readdir(int slot, int kind_mask);

/* Makes the next HAL_readdir of the slot start again at its first entry. 0, or -3 for a slot
 * number outside 0-63 or a slot not in use. */
int HAL_rewinddir(int slot);

/* Frees the slot's entries (those the scan allocated itself) and makes the slot free again.
 * 0 (also for a slot not in use), or -3 for a slot number outside 0-63. */
int HAL_closedir(int slot);

/* Collects the entries of the directory tree below `path`, down to `depth` levels (1: the
 * directory's own entries), into `result_slot` - appended after what it holds, the slot being
 * taken when it was free - or, for -1, into the lowest free slot, whose cursor starts at its first
 * entry. Each entry's name is its path:
 * `path`, one "/" unless `path` already ends with "/" or "\\", and the name, joined the same way
 * at every level. The walk is depth-first in name order: a directory's entry comes first, then the
 * entries below it. Every directory is walked whatever the mask; `kind_mask` chooses the entries
 * collected. Symbolic links to directories are listed but not followed, so a link cannot make the
 * walk run in circles; each subdirectory is entered through its parent's descriptor without
 * following a link, so one swapped for a link while the walk runs is not entered either; a
 * subdirectory that cannot be read is listed without its entries.
 * Allocation as HAL_opendir.
 * Returns the result slot; -4 for a depth below 1; the failure of HAL_opendir for `path` (-2);
 * -1 with EMFILE when `result_slot` is -1 and every slot is taken; -3 with EINVAL for another
 * result slot outside 0-63; -2 with ENOMEM when memory runs out during the walk (a slot taken by
 * the call is freed again; entries already added to a given slot stay there). */
int HAL_scan_tree(const char *path, hal_alloc_fn alloc, int result_slot, int depth, int kind_mask);

/* Drive data of the file system that holds `path` (any existing path): its type (HAL_DRIVE_*: 6
 * tmpfs and ramfs, 4 network file systems, 5 iso9660 and udf, 2 a block device marked removable,
 * else 3), the mount's source (cut to `volume_size` - 1 bytes and a NUL; nothing is written for
 * a null buffer or a size below 1) and the serial number, the low 32 bits of the file system's
 * id. Null outputs are skipped. 0 with errno 0; -1 with ENOENT and the type set to 1 for a path
 * that does not exist; -1 with EINVAL for a null path; -1 with the system's errno otherwise. */
int HAL_drive_info(const char *path, int *type, char *volume, int volume_size, uint32_t *serial);

/* Moves `source` to `target`, replacing an existing target. The source must exist and be
 * writable by the user. On one file system the rename replaces the target at once. Across file
 * systems the source (a regular file) is copied to a temporary file beside the target, with the
 * source's permission bits, which then replaces the target; only then is the source removed.
 * 0 on success. -1 with errno set when the source is missing or not writable, when source and
 * target name one file (EINVAL), or when a step fails; a failed move leaves source and target as
 * they were, except that a source that cannot be removed after the move stays beside its copy. */
int HAL_move_file(const char *target, const char *source);

/* Copies the regular file `source` to `target` (created with permission 0666 before the umask, or
 * truncated) in pieces of 4096 bytes. Two names of one file (equal texts, or the same device and
 * inode) copy nothing: 0 with errno EPERM. -1 with errno set when the source cannot be opened or
 * is not a regular file (EISDIR for a directory, EINVAL otherwise; the target is not touched),
 * when the target cannot be opened, or when a read, write or close fails (a regular target is
 * then removed; a device or pipe is left alone). 0 on success. */
int HAL_copy_file(const char *source, const char *target);

/* 1 when `path` exists and is a directory (following links), else 0. errno is left as it was. */
int HAL_is_dir(const char *path);

/* Access test of `path` for `mode` (bit 2 write, bit 4 read; 0 tests existence). Flag 1 opens a
 * file with that access (never creating, without blocking on a pipe) and closes it again, and
 * tests a directory with the effective ids; flag 2 is access(2) with the mode's bits 2 and 4.
 * 0 when allowed; -1 with errno set (EINVAL for a null path). Any other flag logs
 * "No valid HAL compat flag specified." under the keyword "HAL_access_ex" and gives -1 with
 * EINVAL. */
int HAL_access_ex(int flag, const char *path, int mode);

/* For tests: the rename that HAL_move_file uses (null restores rename(2)); returns the previous
 * one (null for rename(2)). */
typedef int (*hal_rename_fn)(const char *from, const char *to);
hal_rename_fn hal_fs_set_rename(hal_rename_fn fn);

ZDB_END_DECLS

#endif
