/* The local host name as the connection layer reports it. */
#ifndef PLATFORM_AL_HOSTNAME_H
#define PLATFORM_AL_HOSTNAME_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Fills `buffer` (of `size` bytes) with the local host name; 0. When the name cannot be found or
 * does not fit, logs "gethostname() and GetComputerName() failed (error %d)" under the keyword
 * "ipc", leaves the buffer empty and returns -1. A null buffer or a size below 1 gives -1 with
 * errno EINVAL and nothing logged. */
int ipc_hostname(char *buffer, int size);

ZDB_END_DECLS

#endif
