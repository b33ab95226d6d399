/* Attaching sessions to driver processes ("servers").
 *
 * A server is one connection to one driver process, opened for one entry of a table definition
 * (a place with its alternative servers, c_tabledef.h). Attaching it starts or reaches the driver
 * through the connection layer and runs the ATT_SERVER handshake: the driver must speak SQL
 * protocol 10 and run the text mode of this process (level bit 0x200: mode 2). A newly attached
 * driver is sent the user's permissions, the audit columns (audit servers only) and, when it asks
 * for it with reply code 519, the company-number map. A session reaches a server through a server
 * session, attached with ATT_SESSION.
 *
 * Request traces (debug flag C_DEBUG_REQUESTS) go to the standard error stream. Single-threaded,
 * like the rest of the client. */
#ifndef DBCLIENT_C_ATTACH_H
#define DBCLIENT_C_ATTACH_H

#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The server session that serves place `index` of the table's server list `definition` for the
 * session: the session's server session on a server opened for the same entry that already has a
 * table attachment for `key` (returned in *attachment), else the first such server session
 * (*attachment null: the caller attaches the table), else a new server session on a server of
 * that entry with room for one more session, else one on a newly opened server. Null when none
 * can be had, with zdb_errno as new_server_session or open_server left it, or 215 for an index
 * outside the list. */
c_server_session *choose_server_session(c_table_company *key, c_session *session,
                                        const td_server_list *definition, int index,
                                        c_table_attachment **attachment);

/* Creates a server for the entry `entry` and attaches the session to it: the entry's alternative
 * servers are tried in order (an audit server is not connected now; it gets 255 sessions and
 * idle limit 255). On success the server is linked at the head of the server list and the new
 * server session is returned. Null when no alternative serves: zdb_errno is the first
 * alternative's failure, or 505 when none said why; the server record is freed. */
c_server_session *open_server(td_element *entry, c_session *session);

/* A new server session of `session` on `server`, with the next sequence number; on a connected
 * server it is attached with ATT_SESSION first (null when that fails, nothing linked). Linked on
 * both lists; the server's session count grows by one. Null with 501 when memory fails. */
c_server_session *new_server_session(c_session *session, c_server *server);

/* The ATT_SERVER handshake with the driver of server->spec: starts or reaches it, installs
 * server_death on both streams, sends the client identity, checks the reply (any code but 0 and
 * 519, an SQL protocol other than 10 (511) or another text mode (402, logged) detaches again and
 * fails), stores the driver's values and sends the permissions, the audit columns and, when the
 * last of these is answered 519, the company map. 0, or -1 with zdb_errno; a failed server is
 * left unconnected. */
int attach_server(c_server *server);

/* EXE_SYSTEM code 5 (the client version 00 00 04 01) and code 6 (the server name with its
 * length byte, then the specification's arguments). -1 when the first fails; the second is not
 * checked. */
int send_client_identity(c_server *server);

/* DET_SERVER, then both streams are closed. A server that is not connected succeeds at once.
 * -1 with the reply code when the driver refuses (the streams stay). */
int detach_server(c_server *server);

/* ATT_SESSION with the session's name; stores the driver's server session id. A reply of 519
 * keeps the session attached and sends the company map. 0 or -1. */
int attach_session(c_server_session *server_session);

/* DET_SESSION of the server session (nothing to send while its server is not connected). 0 or
 * -1 with the reply code. */
int detach_session(c_server_session *server_session);

/* Connects a server that is not connected yet (an audit server before its first request, or a
 * server whose connection was given up: it is no longer marked so once all of it is attached
 * again) and attaches its server sessions (each gets a new server session id). The request block
 * is as the caller left it afterwards. 0 (also for a server already connected), or -1: 505 when
 * the server cannot be attached, else the failing session attach's code. */
int ensure_server_attached(c_server *server);

/* SEND_COMPNR (the company map of this process). 0 or -1. */
int send_compnr(c_server *server);
/* PERMISSION (the user's roles); the result is not checked. */
void send_permissions(c_server *server);
/* AUDITCOLS to an audit server; any other server is sent nothing. The result is not checked. */
void send_auditcols(c_server *server);

/* The server session of a session for a server list: the session's own server session on a
 * server opened for the same driver (the list's first server and its alternatives, whatever copies
 * follow them), else a new server session on the first such server with room, else one on a newly
 * opened server; a server not connected yet (an audit server) is connected. 0 with both outputs set, or -1 (an unknown session id: 518; else zdb_errno as the
 * attach left it). */
int get_session_server(int session_id, td_element *server_list, c_server_session **server_session,
                       c_server **server);

/* The text naming this process's company-number map (the mapping's environment text, at most
 * 255 characters), built once at the first call; "" when it cannot be built (not retried). */
const char *compnr_map_stamp(void);
/* Forgets the stamp (tests). */
void compnr_map_stamp_forget(void);

ZDB_END_DECLS

#endif
