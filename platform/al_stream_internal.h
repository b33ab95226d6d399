/* Shared between the stream sources only. */
#ifndef PLATFORM_AL_STREAM_INTERNAL_H
#define PLATFORM_AL_STREAM_INTERNAL_H

#include "platform/al_stream.h"

ZDB_BEGIN_DECLS

/* The run-time callbacks of a local file (descriptor: a file descriptor). */
long stream_fd_read(intptr_t fd, void *buffer, long size);
long stream_fd_write(intptr_t fd, const void *bytes, long size);
int64_t stream_fd_seek(intptr_t fd, int64_t offset, int whence);
int stream_fd_close(intptr_t fd);

/* Whether a resolved name is on a remote file server (holds '!'). */
int stream_name_is_remote(const char *name);

ZDB_END_DECLS

#ifdef __cplusplus
#include <string>
/* Splits a name of the logon form ":user:passwd:khu@machine!path" into its logon part (through
 * the last '@', stored in `logon`) and the name to explode behind it (`to_explode`); a name of
 * another form is left whole with an empty logon. False, with errno EINVAL and the valid forms
 * traced, for a logon form without '@'. */
bool stream_split_logon(const char *name, std::string *logon, const char **to_explode);
#endif

ZDB_BEGIN_DECLS

/* Writes all `size` bytes through the write callback; 0, or -1 with the error flag when the
 * callback fails or makes no progress. Advances the file position by what was written. */
int stream_write_all(al_stream *s, const unsigned char *bytes, long size);

ZDB_END_DECLS

#endif
