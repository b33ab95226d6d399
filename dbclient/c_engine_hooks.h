// The query engines' steps at the database client's logon, session ends and state reset.
//
// Both query engines sit above the database client, which reaches them only through the hooks
// each engine registers here when the library is loaded (c_register_engine_hooks). The client
// calls the SQL engine's hooks first, then the classic engine's; a hook an engine did not fill in
// (or an engine that registered none) does nothing and answers 0. Single-threaded, process-wide.
#pragma once

#include "zdb_sql.h"

struct c_perm_entry;
struct c_server;
struct c_server_session;

enum c_engine { C_ENGINE_SQL = 0, C_ENGINE_CLASSIC = 1, C_ENGINE_COUNT = 2 };

struct c_engine_hooks {
    // Reads the engine's trace settings (at logon).
    int (*logon)(void);
    // Closes what the engine keeps for the stopping or removed session `session_id`.
    void (*session_stopped)(int session_id);
    // Sends what the engine has queued for the server session (before a table command); 0, or -1
    // with zdb_errno set.
    int (*flush_server_session)(struct c_server_session *session);
    // Sends and closes what the engine keeps of the server session before it is detached; a
    // failure is logged by the engine and the detach goes on.
    void (*server_session_ending)(struct c_server_session *session);
    // Drops what the engine keeps on a server before it is detached.
    void (*server_ending)(struct c_server *server);
    // Forgets what the engine built from the user's roles (logoff, a failed role load).
    void (*roles_reset)(void);
    // Forgets the engine's records of the server sessions the client state reset frees.
    void (*state_reset)(void);
    // The database resource "vorn_sql_trace" changed: reads the trace settings anew. 0 or -1.
    int (*trace_resource_changed)(void);
    // Decides the condition of the table permission entry `entry` (its text) of table `name`
    // over `row`, an image of the table's row (internal length), as the engine's reads of that
    // row decide it: 1 the condition is TRUE, 0 FALSE, 2 neither (UNKNOWN: a NULL operand); -1 it
    // cannot be decided (the text does not parse or check, or its evaluation fails), with zdb_errno
    // set and the engine's message for the failure in `message` (`size` bytes, cut and terminated).
    // With a null `row`, only whether the text parses and checks: 0, or -1 as above.
    int (*role_condition)(const char *name, const struct c_perm_entry *entry,
                          const unsigned char *row, char *message, int size);
};

// Installs `hooks` (copied) as `engine`'s; returns 0, or -1 for an engine out of range.
int c_register_engine_hooks(c_engine engine, const c_engine_hooks &hooks);

// Installs host callback `func` under `code` (SQL_FUNC_*) in one engine's own callback table,
// leaving the other engine's as it is; returns the one that engine held before.
typedef sql_func (*c_callback_installer)(int code, sql_func func);
// Makes `installer` the way to `engine`'s callback table (the SQL interface registers both when
// the library is loaded: the classic engine's is the table it forwards classic statements to);
// null removes it. Returns 0, or -1 for an engine out of range.
int c_register_callback_installer(c_engine engine, c_callback_installer installer);
// Installs `func` under `code` in `engine` (the client's table scans install their callbacks in
// both engines and put the previous ones back after); returns the engine's previous callback, or
// null when no installer is registered for it (nothing is installed then).
sql_func c_engine_install_callback(c_engine engine, int code, sql_func func);

// The calls of every registered engine's hook, in the order above. c_engine_flush_server_session
// stops at the first engine that fails and returns -1; the others have no result but 0 (logon
// and the trace resource return -1 when one engine's reading failed, after calling all of them).
int c_engine_logon(void);
void c_engine_session_stopped(int session_id);
int c_engine_flush_server_session(struct c_server_session *session);
void c_engine_server_session_ending(struct c_server_session *session);
void c_engine_server_ending(struct c_server *server);
void c_engine_roles_reset(void);
void c_engine_state_reset(void);
int c_engine_trace_resource_changed(void);
// The role_condition hook of the first engine that filled it (the SQL engine's), with its result;
// -2, with nothing set, when no engine filled it.
int c_engine_role_condition(const char *name, const struct c_perm_entry *entry,
                            const unsigned char *row, char *message, int size);
