// The calls of the database client into the network agent client: the receive loop of SQL
// message replies, and the ends of a session on a driver, of a driver connection, and the send
// of a session's queued statement packets before a table command. Each does nothing and answers
// 0 while the agent was never used.
#pragma once

struct c_server;
struct c_server_session;

extern "C" {
// The receive loop over a reply's packets (SQLNetAgentClient::ReceivePackets); 0, -1 with
// zdb_errno set, or DBC_PROTOCOL_ERROR for a reply that does not read or does not answer the
// message in flight.
int SQLNetAgentReceivePackets(int length, const void *bytes);
// Sends the queued packets of the session's driver connection (before a table command). 0 or -1.
int sql_netagent_end_session(c_server_session *session);
// The same when the session leaves the driver; statements attached through it forget it.
int sql_netagent_detach_session(c_server_session *session);
// Destroys every statement on the driver connection before it is detached. 0 or -1.
int sql_netagent_end_server(c_server *server);
}
