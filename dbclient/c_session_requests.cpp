/*
 * Passes a session's name on to the drivers the session is attached to, one request per server
 * session. The outer function resolves the id and walks the session's list; the inner one fills
 * the shared request block, sends it and hands back an answer through the caller's own pointer and
 * length. Errors travel in zdb_errno.
 */
#include "dbclient/c_session_requests.h"

#include <cinttypes>
#include <cstring>

#include "dbclient/c_dispatch.h"

// Addresses in traces: 16 hex digits.
#define C_PTR "%016" PRIXPTR
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

namespace {
constexpr uint32_t kSessionName = 2;
}

extern "C" {

int send_exe_session(c_server_session *ss, const char **message, int *length) {
    c_server *server = ss->server;
    // This trace runs before the arguments are checked, so a negative length and a null text are
    // replaced here.
    dbc_trace("-> EXE_SESSION on server " C_PTR " s_id %d code %ld msglen %d (%.*s)\n",
              C_PTR_ARG(server), static_cast<int>(ss->server_session_id),
              static_cast<long>(kSessionName), *length, *length > 0 ? *length : 0,
              *message != nullptr ? *message : "");
    if (server->input == nullptr || server->output == nullptr) {
        dbc_trace("<- EXE_SESSION ok (driver not activated)\n");
        return 0;
    }
    // The request holds the length in 16 bits, so 65535 is the largest accepted. A null text is
    // allowed with length 0.
    if (*length < 0 || *length > 0xffff || (*length > 0 && *message == nullptr)) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        dbc_trace("<- EXE_SESSION error %d\n", zdb_errno);
        return -1;
    }
    c_request &r = c_request_block;
    std::memset(&r, 0, sizeof r);
    r.type = REQ_EXE_SESSION;
    r.exe_session.server_session_id = ss->server_session_id;
    r.exe_session.code = kSessionName;
    r.exe_session.length = static_cast<uint16_t>(*length);
    // Only the pointer is stored, so the text must stay valid until dbc_request returns.
    r.exe_session.message = *message;
    if (dbc_request(server) != 0) {
        dbc_trace("<- EXE_SESSION error %d\n", zdb_errno);
        return -1;
    }
    if (r.exe_session.answer_length > 0) {
        *message = reinterpret_cast<const char *>(c_reply_buffer);
        *length = r.exe_session.answer_length;
    }
    dbc_trace("<- EXE_SESSION answer len %d (%.*s)\n", *length, *length,
              *message != nullptr ? *message : "");
    return 0;
}

int send_session_name(int session_id, const char *name, int length) {
    c_session *session = lookup_session(session_id);
    if (session == nullptr) return -1;
    int result = 0;
    int first_code = 0;
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session) {
        // Fresh copies for each driver: an answer replaces them, and would otherwise be sent to
        // the next driver as the name.
        const char *text = name;
        int n = length;
        // The send stands first in the condition so that it still runs after an earlier failure.
        if (send_exe_session(ss, &text, &n) != 0 && result == 0) {
            result = -1;
            first_code = zdb_errno;
        }
    }
    // Later requests may have changed zdb_errno, so the first failure's code is put back.
    if (result != 0) zdb_errno = first_code;
    return result;
}

}  // extern "C"
