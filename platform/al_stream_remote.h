/* Files on other hosts: names "machine!file_path" and ":user:passwd:khu@machine!file_path" are
 * served by a file-server program on that host, one server per host and logon user, started
 * through the driver connection layer and spoken to over the two streams of that connection.
 *
 * Requests are a 16-bit code followed by big-endian 16-bit (s) and 32-bit (l) integers and
 * NUL-terminated texts; every reply but two begins with a 16-bit status (0, or the server's error
 * number, which becomes errno). A reply whose texts or counts do not fit what was asked for is a
 * protocol error (EPROTO): nothing is stored past the caller's buffer, and a server whose reply
 * cannot be followed any further is given up (the next access starts a new one).
 *
 * Server records live in a process-wide list until close_stream_servers; remote streams and
 * directory scans keep the record they were opened on (not the connection) until they are closed,
 * and fail with EBADF once its server has been ended. Single-threaded, like every stream. */
#ifndef PLATFORM_AL_STREAM_REMOTE_H
#define PLATFORM_AL_STREAM_REMOTE_H

#include <stdint.h>
#include <sys/stat.h>

#include "platform/al_stream.h"
#include "zdb_export.h"

/* Request codes. */
#define FS_OPEN 100
#define FS_CLOSE 101
#define FS_READ 102
#define FS_WRITE 103
#define FS_SEEK 104
#define FS_ACCESS 105
#define FS_MKDIRS 106
#define FS_STAT 107
#define FS_FSTAT 108
#define FS_REMOVE 109
#define FS_LOCK 111
#define FS_UNLOCK 112
#define FS_TEST_LOCK 113
#define FS_CHMOD 115
#define FS_MOVE 116
#define FS_RMDIR 117
#define FS_CHOWN 119
#define FS_OPENDIR 120
#define FS_OPENDIR_TYPE 121
#define FS_READDIR 122
#define FS_REWINDDIR 123
#define FS_CLOSEDIR 124
#define FS_DRIVE 125
#define FS_COPY 126
#define FS_END 127
#define FS_BINARY 128

/* Field sizes of a server record, with the terminator. */
#define FS_HOST_SIZE 256 /* host names of up to 255 characters; longer ones are refused */
#define FS_USER_SIZE 260 /* logon user names of up to 256 characters */
/* Buffer size of a remote file stream. */
#define FS_STREAM_BUFSIZ 4088

ZDB_BEGIN_DECLS

/* One started file server. Zero-filled, freeable, from the default memory group. */
typedef struct al_file_server {
    char host[FS_HOST_SIZE];
    char user[FS_USER_SIZE]; /* logon user name; empty for a name without a logon part */
    al_stream *reply;        /* replies are read here; null once the server has been ended */
    al_stream *request;      /* requests are written here; null once the server has been ended */
    struct al_file_server *next; /* the process-wide list, newest first */
    int32_t users;               /* remote streams and scans opened on this record */
    int32_t listed;              /* 1 while the record is in the list */
} al_file_server;

/* How a file server is started: name, flags out, argument count and vector, the stream pair out;
 * the connection layer's ipc_start_driver unless replaced. The connection layer sits above the
 * platform and installs it when the library is loaded (fs_set_default_start_routine); without a
 * start routine a remote name fails to open as when the start fails (ENOENT). */
typedef int (*fs_start_fn)(const char *name, uint32_t *flags_out, int argc, char **argv,
                           al_stream **streams);
/* Replaces the start routine (null restores ipc_start_driver) and returns the previous one. For
 * hosts that the connection layer cannot reach itself, such as test installations. */
fs_start_fn fs_set_start_routine(fs_start_fn routine);
/* Installs the connection layer's start routine, which null restores, and makes it the one in
 * use unless another replaces it. */
void fs_set_default_start_routine(fs_start_fn routine);

/* The head of the server list (newest first). */
al_file_server *fs_server_list(void);

/* The server of one resolved remote name: an existing record of the same host and logon user
 * (compared whole), else a newly started one. Null when the name is no valid remote name (EINVAL,
 * or ENAMETOOLONG for a host over 255 or a user over 256 characters) or the server cannot be
 * started (ENOENT). */
al_file_server *host_node(const char *name);
/* The server of a remote name with alternatives: each alternative that names a host is tried in
 * order until its server is found or started; that alternative becomes the last resolved path.
 * Null with ENOENT when none works. */
al_file_server *host_explode_node(const char *name);

/* The remote open of one resolved name into a stream created with the remote callbacks: on
 * success 0, the stream's server and remote descriptor set and `resolved` (`resolved_size`
 * bytes) holding the host, '!' and the server's full path of the file. -1 with errno otherwise
 * (a full path that does not fit `resolved` is a protocol error, and the file is closed again). */
int r_open(const char *name, al_stream *s, char *resolved, int resolved_size, int open_code);
/* Opens a resolved remote name as a stream (buffer FS_STREAM_BUFSIZ) and leaves the resolved
 * name in `resolved`; the stream, or null with errno. */
al_stream *r_sopen(const char *name, const char *mode, char *resolved, int resolved_size);

/* The callbacks of a remote stream; the descriptor is the stream itself. */
long r_read(intptr_t stream, void *buffer, long size);
long r_write(intptr_t stream, const void *bytes, long size);
int64_t r_seek(intptr_t stream, int64_t offset, int whence);
int r_close(intptr_t stream);

/* Closes a remote stream (sclose) and, when `remove` is set or the close fails, removes its file
 * on the server that holds it: what a failed copy leaves behind. The result of sclose, with its
 * errno. */
int sclose_remote_target(al_stream *s, int remove);

/* File operations on one resolved remote name, as the stream functions of the same purpose. */
int r_stat(const char *name, struct stat *st);
int r_fstat(al_stream *s, struct stat *st);
int r_access(const char *name, int mode);
/* 1 when the directories exist afterwards, else -1. */
int r_mkdirs(const char *name);
int r_remove(const char *name);
/* 1 when removed, else -1. */
int r_rmdir(const char *name);
int r_chmod(const char *name, int mode);
/* Null owner or group are sent as empty texts (left as they are). */
int r_chown(const char *name, const char *owner, const char *group);
/* Both names must be on one server (same_file_server); 0, or -1 with errno. */
int r_move(const char *from, const char *to);
int r_copy(const char *from, const char *to);
/* 1 when both resolved names are served by the same server (starting it when needed), else 0. */
int same_file_server(const char *a, const char *b);
int r_drive_info(const char *name, int *type, char *volume, int volume_size, uint32_t *serial);
/* 1 for a binary file, 0 for a file opened in text mode, -1 with errno. */
int r_is_binary(al_stream *s);
/* code FS_LOCK or FS_UNLOCK; 0 or -1. */
int r_lock(al_stream *s, int code, int type, int64_t start, int64_t length);
/* 0 when the range is free, -1 with EACCES when another holder has it, -1 with errno. */
int r_test_lock(al_stream *s, int type, int64_t start, int64_t length);

/* A directory scan on a file server. */
typedef struct al_remote_scan al_remote_scan;
al_remote_scan *r_opendir(const char *name, int type_mask);
/* The next name (valid until r_closedir) matching `type_mask` (0: every entry the scan gives),
 * or null at the end or on an error (errno set then). */
const char *r_readdir(al_remote_scan *scan, int type_mask, int *type, int64_t *size,
                      int64_t *mtime);
int r_rewinddir(al_remote_scan *scan);
int r_closedir(al_remote_scan *scan);

ZDB_END_DECLS

#endif
