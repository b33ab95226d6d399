/* Files on other hosts ("machine!path"): the file servers that serve them. */
#ifndef ZDB_REMOTE_H
#define ZDB_REMOTE_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Ends every file server this process started: each is told to end (no answer is awaited), its
 * connection is closed and the list of servers is left empty. Remote files and directory scans
 * still open fail with EBADF from then on, and closing them frees what is left; the next access to
 * a remote name starts a new server. Does nothing when no server runs. */
ZDB_API void close_stream_servers(void);

ZDB_END_DECLS

#endif
