/* Buffered byte streams over read, write, seek and close callbacks.
 *
 * Local files, memory buffers, files on remote file servers and the pipes and sockets of driver
 * connections are all streams, so the same put and get calls (bytes, blocks, lines, big-endian
 * integers, strings) serve all of them. Streams are not thread-safe: the library is
 * single-threaded and keeps the list of open streams in a plain global. */
#ifndef PLATFORM_AL_STREAM_H
#define PLATFORM_AL_STREAM_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/stat.h>

#include "zdb_export.h"

/* Stream flags. */
#define AL_S_READ 0x0001      /* readable */
#define AL_S_WRITE 0x0002     /* writable */
#define AL_S_FLUSHBYTE 0x0004 /* flush after every byte put */
#define AL_S_RBUF 0x0008      /* the buffer holds read data */
#define AL_S_EOF 0x0010       /* end of file seen */
#define AL_S_ERR 0x0020       /* error */
#define AL_S_FLUSHLF 0x0040   /* flush after a line feed */
#define AL_S_DIRTY 0x0080     /* the buffer holds unwritten data */
#define AL_S_TEXT 0x0100      /* text mode ('t' in the mode) */
#define AL_S_CONN 0x0200      /* connection stream (pipe or socket): no positioning */
#define AL_S_REMOTE 0x0400    /* file on a remote file server */
#define AL_S_MEM 0x8000       /* memory stream */

/* Open codes of the mode table; stream_open_flags turns them into open(2) flags. */
#define AL_O_WRONLY 0x001
#define AL_O_RDWR 0x002
#define AL_O_RDONLY 0x004
#define AL_O_APPEND 0x008
#define AL_O_EXCL 0x010
#define AL_O_CREAT 0x100
#define AL_O_TRUNC 0x200
#define AL_O_BINARY 0x400
#define AL_O_TEXT 0x800

/* Default buffer size (a buffer size of -1 asks for it). */
#define AL_STREAM_BUFSIZ 4096
/* Room for a resolved path: at most 255 characters and the terminator. */
#define AL_STREAM_PATH_MAX 256

/* Directory entry types of stream_readdir; a type mask is an OR of them, 0 for all. */
#define AL_DIRENT_FILE 1
#define AL_DIRENT_DIR 2
#define AL_DIRENT_OTHER 4

ZDB_BEGIN_DECLS

/* Callbacks. `descriptor` is whatever the stream was created with: a file descriptor, a
 * connection object, a memory-stream record or the stream itself for remote files.
 * read: bytes read, 0 at end, -1 on error (errno set).
 * write: bytes written (0 means no progress, which the stream treats as an error), -1 on error.
 * seek: the new position or -1. close: 0 or -1. */
typedef long (*al_stream_read_fn)(intptr_t descriptor, void *buffer, long size);
typedef long (*al_stream_write_fn)(intptr_t descriptor, const void *bytes, long size);
typedef int64_t (*al_stream_seek_fn)(intptr_t descriptor, int64_t offset, int whence);
typedef int (*al_stream_close_fn)(intptr_t descriptor);

struct al_file_server;

typedef struct al_stream al_stream;
struct al_stream {
    int32_t read_count;            /* bytes left in the buffer for reading */
    int32_t write_room;            /* bytes left in the buffer for writing */
    int32_t buffer_size;           /* 0: unbuffered */
    unsigned char *pos;            /* current position in the buffer */
    unsigned char *buffer;         /* allocated on first use or taken over from an idle stream */
    struct al_file_server *remote; /* file-server connection of a remote file, else null */
    al_stream_read_fn read;
    al_stream_write_fn write;
    al_stream_seek_fn seek;
    al_stream_close_fn close;
    intptr_t descriptor;
    int64_t file_position; /* position of the descriptor: end of the data read or written */
    al_stream *next;       /* the open list, newest first */
    uint16_t flags;
    uint16_t remote_descriptor; /* file number given by the file server */
    int32_t open_code;          /* open code of the mode */
    int32_t os_fd;              /* socket or pipe of a connection stream, else -1 */
    unsigned char one_byte[4];  /* the buffer of an unbuffered stream (room for a push-back) */
};

/* One entry of the mode table. */
typedef struct al_stream_mode {
    char mode[4];
    int32_t open_code;
    int32_t stream_flags;
} al_stream_mode;

/* The 24 modes followed by an entry with an empty mode text. */
extern const al_stream_mode al_stream_mode_table[25];

/* The entry of an exact mode text, or null. */
const al_stream_mode *stream_mode_lookup(const char *mode);
/* open(2) flags (without O_CLOEXEC) for an open code. */
int stream_open_flags(int open_code);

/* ---- Creating and closing ---- */

/* Creates a stream over the callbacks. `buffer_size` -1 means AL_STREAM_BUFSIZ, 0 unbuffered.
 * Flags are `extra_flags` plus the mode's stream flags; the mode's open code goes to
 * `*open_code` when that is not null. Null with EINVAL for an unknown mode or a bad size, ENOMEM
 * when the stream cannot be allocated. The stream joins the open list. */
al_stream *stream_create(int buffer_size, intptr_t descriptor, const char *mode, int extra_flags,
                         al_stream_read_fn read, al_stream_write_fn write, al_stream_seek_fn seek,
                         al_stream_close_fn close, int *open_code);
/* Flushes, frees the buffer, calls the close callback when there is a descriptor and frees the
 * stream. -1 when the flush or the close failed (bytes were lost), or with EBADF when the stream
 * is not an open stream (nothing is touched then); else 0. */
int sclose(al_stream *s);
/* Writes every unwritten byte. 0, or -1 with the error flag (EBADF for a stream that is not
 * writable; a write callback that fails or makes no progress: the buffered bytes are dropped). */
int sflush(al_stream *s);
/* Flushes every open stream that holds unwritten data; -1 when any flush failed. */
int sflush_all(void);

/* ---- Bytes and blocks ---- */

/* Slow paths of sgetc / sputc. sfilbuf: the next byte (0..255), -1 at end or error.
 * sflsbuf: stores the byte (flushing as needed); the byte, or -1. */
int sfilbuf(al_stream *s);
int sflsbuf(int c, al_stream *s);

/* The next byte (0..255), or -1 at end of file or error. */
static inline int sgetc(al_stream *s) {
    if (s->read_count > 0) {
        s->read_count--;
        return *s->pos++;
    }
    return sfilbuf(s);
}

/* Puts one byte; the byte (0..255) or -1. Flushes after every byte with AL_S_FLUSHBYTE and after
 * a line feed with AL_S_FLUSHLF. */
static inline int sputc(int c, al_stream *s) {
    if (s->write_room > 0 && !(s->flags & AL_S_FLUSHBYTE) &&
        (c != '\n' || !(s->flags & AL_S_FLUSHLF))) {
        s->write_room--;
        *s->pos++ = (unsigned char)c;
        s->flags |= AL_S_DIRTY;
        return c & 0xff;
    }
    return sflsbuf(c, s);
}

/* Puts a byte back into the read buffer (never before its start); the byte, or -1. */
int sungetc(int c, al_stream *s);
/* Reads up to `size` bytes; the count read (short at end of file or error, with the flag set),
 * or -1 with EBADF/EINVAL when nothing could be attempted. Past the buffered bytes, whole buffers
 * are read straight into `buffer` (on a connection stream the whole rest, once it is a buffer's
 * worth or more). */
long sread(al_stream *s, long size, void *buffer);
/* Writes `size` bytes; `size`, or -1 when any byte could not be written. */
long swrite(al_stream *s, const void *bytes, long size);

/* Reads a line of at most size - 1 bytes into `buffer`. A line feed ends it and is not stored;
 * with `cr_flag`, a carriage return followed by a line feed ends it too (neither stored) and a
 * lone carriage return is kept. Null when nothing was read at end of file or on error. */
char *sgets(int size, al_stream *s, char *buffer, int cr_flag);
/* Writes a text without its terminator; its length or -1. */
int sputs(al_stream *s, const char *text);
/* Formats and writes the whole text, however long; its length or -1. */
int sprintf_stream(al_stream *s, const char *format, ...) ZDB_PRINTF(2, 3);
int vsprintf_stream(al_stream *s, const char *format, va_list args);

/* ---- Positioning and state ---- */

/* whence 0 (start), 1 (current), 2 (end). 0 or -1 (ESPIPE on connection streams). */
int sseek(al_stream *s, int64_t offset, int whence);
/* The logical position: where the next byte is read, or where the unwritten bytes will land (in
 * an append mode that is the end of the file). -1 with ESPIPE on connection streams, or when the
 * end of an appended file cannot be found. */
int64_t stell(al_stream *s);
int seof(al_stream *s);
int serror(al_stream *s);
void sclearerr(al_stream *s);
/* 0 for connection streams, 1 for memory streams, for local files 1 unless in text mode. */
int stream_is_binary(al_stream *s);
/* The file descriptor of a local file, the socket or pipe of a connection stream (-1 when it has
 * none), -1 for remote and memory streams. */
int sfileno(al_stream *s);
/* Records the socket or pipe under a connection stream for sfileno. */
void stream_set_os_fd(al_stream *s, int fd);

/* ---- Big-endian data ---- */

/* 2 or 4 bytes, most significant first; 0 or -1. */
int sput_short(int value, al_stream *s);
int sput_long(int32_t value, al_stream *s);
/* sget_short: 0..65535; sget_long: the signed value. An incomplete value gives -1 with the end
 * of file or error flag set (seof/serror tell a stored -1 from a failure). */
int sget_short(al_stream *s);
int32_t sget_long(al_stream *s);
/* Puts the bytes of a text and its terminating NUL; 0 or -1. */
int sput_string(const char *text, al_stream *s);
/* Reads bytes up to a NUL into `buffer` of `size` bytes (always terminated). Returns 0 (the NUL)
 * on success, -1 at end of file or error before the NUL, -2 with ENAMETOOLONG when the text does
 * not fit (the rest of it up to its NUL is consumed so the stream stays in step). */
int sget_string(char *buffer, int size, al_stream *s);
int sget_string_n(char *buffer, int size, al_stream *s);

/* ---- Opening by name ---- */

/* Opens a file by name: the name is exploded (logical file names, al_fname.h) and its paths are
 * tried in order. A failure with EACCES in a mode containing 'w' stops the search. Null with errno
 * set when no path opened. */
al_stream *sopen(const char *name, const char *mode, int buffer_size);
al_stream *sopen_default(const char *name, const char *mode);
/* Wraps an open descriptor (mode from its status flags); the stream or null. The descriptor is
 * closed by sclose. */
al_stream *sopen_fd(const char *name, int fd);
al_stream *sopen_fd_flags(const char *name, int fd, int *open_flags);

/* Opens a file under the installation root: the formatted name (at most 511 characters), split at
 * ';', becomes "${KHU}/part" for each part, followed unless flag 1 is set by
 * ";${KHU_REM}!${KHU}/part". Null with errno set on failure. */
al_stream *sopen_khu(const char *mode, int flags, const char *format, ...) ZDB_PRINTF(3, 4);
al_stream *vsopen_khu(const char *mode, int flags, const char *format, va_list args);
/* sopen_khu with mode "rt" and flags 0. */
al_stream *sopen_khu_text(const char *format, ...) ZDB_PRINTF(1, 2);
/* Builds the alternative list of sopen_khu for `name` into `out` (`size` bytes); 0, or -1 with
 * ENAMETOOLONG when it does not fit. */
int sopen_khu_list(char *out, int size, int flags, const char *name);

/* ---- The last resolved path ---- */

/* Explodes a name once (its first alternative) and makes the result the last resolved path;
 * that path, or null when the name has none. */
const char *get_explode_fname(const char *name);
/* Copies the last resolved path (at most size - 1 characters); the buffer. */
char *get_last_sopen_path(int size, char *buffer);
/* Makes `path` the last resolved path ('\' become '/', at most 255 characters kept). */
void stream_set_last_path(const char *path);

/* What a caller's error report relies on: errno and the last resolved path. Files the library
 * reads for itself on the side (definition files, the text layer's mode file) are read between
 * a save and a restore, so that they never change what the caller reports. */
typedef struct stream_caller_state {
    int saved_errno;
    char last_path[AL_STREAM_PATH_MAX];
} stream_caller_state;
void stream_save_caller_state(stream_caller_state *state);
void stream_restore_caller_state(const stream_caller_state *state);

/* ---- File operations by name ---- */

/* A name holding '!' ("host!path", or the logon form) is handled by that host's file server;
 * when the host cannot be reached the operation fails with ENOENT. */

/* Tries every alternative until one exists; 0 or -1. */
int stream_stat_with_explode(const char *name, struct stat *st);
int stream_fstat(al_stream *s, struct stat *st);
/* 0 when the file may be read and written, else -1 with errno. */
int stream_access(const char *name);
/* Creates the missing directories of a directory path (make_path_dirs): 1 when it created any,
 * 0 when the directory already existed, -1 on failure (EINVAL for an empty path, ENOTDIR when the
 * path or a prefix of it is not a directory). On a file server: 1 when the directories exist
 * afterwards. */
int stream_mkdirs(const char *name);
int stream_remove(const char *name);
/* 1 when removed, else -1. */
int stream_rmdir(const char *name);
/* Uses the low 12 bits of the mode; 0 or -1. */
int stream_chmod(const char *name, int mode);
/* A local name is only exploded (0); owner and group are names for a file server. */
int stream_chown(const char *name, const char *owner, const char *group);
/* Rename or move; across file systems the file is copied and the source removed. Two names on
 * one file server are moved by that server; between two hosts the file is copied through this
 * process. 0, -1 failure (nothing changed), -3 remote failure (the server failed, or a host could
 * not be reached), -4 copied but the source could not be removed, 253 read failure and 254 write
 * failure during a copy (the target is removed, on its own host). */
int stream_rename(const char *from, const char *to);
/* Copies a file: by the file server when both names are on one, else through two streams in
 * 4096-byte pieces; results as stream_rename. */
int stream_copy(const char *from, const char *to);

typedef struct al_stream_dir al_stream_dir;
/* Scans a directory (without "." and "..", entries in name order, types matching the mask; masks
 * 0..6) into a scan slot of the file-system layer (hal_fs.h), which it holds until closedir. Null
 * with errno on failure: EINVAL for a bad mask, EMFILE when every scan slot is taken, and the
 * file-system layer's ENOENT, ENOMEM or EINVAL when the directory cannot be read. */
al_stream_dir *stream_opendir(const char *name, int type_mask);
/* The next entry name matching the mask (0: the scan's own mask); type, size (the low 32 bits of
 * a file's size) and modification time go to the pointers that are not null. Null at the end.
 * The name lives until closedir. */
const char *stream_readdir(al_stream_dir *dir, int type_mask, int *type, int64_t *size,
                           int64_t *mtime);
int stream_rewinddir(al_stream_dir *dir);
int stream_closedir(al_stream_dir *dir);
/* Drive type, volume name and serial number of the file system holding the name, as
 * HAL_drive_info (hal_fs.h) gives them; 0 or -1. */
int stream_drive_info(const char *name, int *type, char *volume, int volume_size, uint32_t *serial);

/* Record locks, without waiting: type 1 read lock and 2 write lock on [start, start + length)
 * (start >= 0, length > 0), 3 and 4 the same on the whole file. 0, or -1 (EACCES when another
 * holder has the range, EINVAL for bad arguments). The test is answered by file servers only and
 * fails with EINVAL on local files. */
int stream_lock(al_stream *s, int type, int64_t start, int64_t length);
int stream_unlock(al_stream *s, int type, int64_t start, int64_t length);
int stream_test_lock(al_stream *s, int type, int64_t start, int64_t length);

/* ---- Memory streams ---- */

/* A stream over a fixed buffer of `size` bytes ("r" modes read `size` bytes of content; "w"
 * modes start empty). Writing beyond the buffer writes what fits and reports the loss (-1, error
 * flag). */
al_stream *smem_open(void *buffer, int size, const char *mode);
/* A stream over a buffer that belongs to it and grows as written (by `step` when above 0). */
al_stream *smem_open_growable(int initial_size, const char *mode, int step);
/* The buffer and the bytes written so far; 0, or -1 for a stream that is not a memory stream. */
int smem_buffer(al_stream *s, void **start, int *length);
int smem_set_step(al_stream *s, int step);
int smem_is_growable(al_stream *s);

/* ---- Descriptors ---- */

/* The operating-system handle of a descriptor: the descriptor itself on this system. */
intptr_t fd_to_os_handle(int fd);
/* Whether child processes inherit the descriptor; 0 or -1. */
int fd_make_inheritable(int fd);
int fd_make_not_inheritable(int fd);

ZDB_END_DECLS

#endif
