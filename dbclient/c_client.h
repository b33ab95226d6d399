/* The database client's handling of its driver connections. */
#ifndef DBCLIENT_C_CLIENT_H
#define DBCLIENT_C_CLIENT_H

#include "platform/al_stream.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The lost-connection routine of every driver connection the client makes (installed with
 * ipc_control(stream, IPC_CTL_LOST_ROUTINE, server_death, 0)): logs "Detected server disconnection"
 * and ends the process with exit code 1. The client never reconnects: its sessions, cursors and
 * buffered updates lived in the driver, so going on would report success for lost work. */
void server_death(al_stream *stream, void *argument);

ZDB_END_DECLS

#endif
