/* The session-level message to the drivers of a session: its name (EXE_SESSION code 2). */
#ifndef DBCLIENT_C_SESSION_REQUESTS_H
#define DBCLIENT_C_SESSION_REQUESTS_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* EXE_SESSION code 2 with `*length` bytes of `*message` to the server session's driver. An answer
 * of nonzero length replaces *message and *length (the answer lies in the reply buffer until the
 * next request). A server that is not connected is sent nothing. 0, or -1 with the reply code. */
int send_exe_session(c_server_session *server_session, const char **message, int *length);

/* Sends a session's name (`length` bytes) to every driver the session is attached to. 0, or -1
 * with the code of the first failure (the other drivers are still sent the name). An unknown
 * session id: -1 with 518. */
int send_session_name(int session_id, const char *name, int length);

ZDB_END_DECLS

#endif
