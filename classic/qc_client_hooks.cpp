// The classic engine's steps at the database client's logon, session ends and state reset,
// registered with the client (c_engine_hooks.h) when the library is loaded.
#include "classic/plan/qc_company_pass.h"
#include "classic/plan/qc_plan.h"
#include "classic/qc_stmt.h"
#include "dbclient/c_engine_hooks.h"

namespace {

// The engine's views of the server session are sent and closed (a close list that cannot be
// sent is logged there) and its connection records of the session go with them.
void server_session_ending(c_server_session *session) {
    (void)qc_end_session(session);
}

const int g_registered = [] {
    c_engine_hooks hooks{};
    hooks.logon = init_qpc_debug;
    hooks.session_stopped = qc_session_stopped;
    hooks.server_session_ending = server_session_ending;
    hooks.state_reset = qc_forget_connections;
    return c_register_engine_hooks(C_ENGINE_CLASSIC, hooks);
}();

}  // namespace
