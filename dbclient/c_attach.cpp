/*
 * Connects client sessions to driver processes and keeps the records that tie the two together.
 * Tables come in through choose_server_session and statements through get_session_server; both
 * look for something to reuse and fall back to open_server, which uses attach_server and then
 * new_server_session. All requests share one global block, so each is cleared, filled and sent,
 * and its reply read, before the next begins. Failures return -1 or null with the reason in
 * zdb_errno, which cleanup can overwrite, so it is saved first. A server that lost its connection
 * keeps its records, and ensure_server_attached attaches them again.
 */
#include "dbclient/c_attach.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "dbclient/c_client.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_dbres.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_role_load.h"
#include "dbclient/ipc_conn.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_chkpnt.h"
#include "platform/al_errno.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_user.h"
#include "platform/al_vode.h"
#include "text/tss_init.h"

// Addresses in traces: 16 hex digits.
#define C_PTR "%016" PRIXPTR
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

namespace {

const char *const kSource = "c_client.c";

// AL_ZERO matters: new_server_session fills in only a few fields and leaves the rest,
// table_attachments among them, to start as zero.
constexpr uint32_t kRecordFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;
constexpr uint32_t kAuditSessions = 255;
constexpr uint8_t kAuditIdleLimit = 255;
constexpr uint32_t kLevelTextMode2 = 0x200;
constexpr int kVodeAttach = 3;
constexpr int kVodeDetach = 4;

bool g_stamp_built = false;
char g_stamp[C_COMPNR_STAMP_MAX + 1] = "";

c_request &block() {
    return c_request_block;
}

// The whole block is zeroed, so fields that a request does not fill are zero or null. Reply values
// of the previous request are lost here and must be copied out first.
void clear_block(int type) {
    std::memset(&c_request_block, 0, sizeof c_request_block);
    c_request_block.type = static_cast<uint8_t>(type);
}

// Both streams are needed. detach_server nulls them together, so after a detach the server counts
// as not connected.
bool connected(const c_server *server) {
    return server->input != nullptr && server->output != nullptr;
}

// Only the bits under TD_TYPE_MASK are compared, so other flags make no difference. A missing spec
// counts as not audit.
bool is_audit(const td_server *spec) {
    return spec != nullptr && (spec->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT;
}

const char *name_of(const c_server *server) {
    return server->spec != nullptr && server->spec->name != nullptr ? server->spec->name : "";
}

const char *specs_of(const c_server *server) {
    return server->spec != nullptr && server->spec->specs != nullptr ? server->spec->specs : "";
}

// Equal entries of a table definition: the same servers as alternatives, in the same order
// (server entries are shared by every line that names the same server).
bool same_entry(const td_element *a, const td_element *b) {
    // The lists are walked in step and compared by address, not by name. A, B against B, A fails
    // at the first pair; A against A, B ends the loop with one pointer still set and fails at the
    // return.
    for (; a != nullptr && b != nullptr; a = a->alternative, b = b->alternative)
        if (a->server != b->server) return false;
    return a == nullptr && b == nullptr;
}

// The attach and detach record of the vode trace, when the settings ask for session records.
void vode_attach_record(int kind, const c_server_session *ss) {
    if (!vode_tracing_on() || vode_level(VODE_SESS) == 0) return;
    al_clock_time now{};
    al_clock_gettime(&now);
    // The 28 bytes are little-endian and start as zero: the kind takes bytes 0 and 1, bytes 2 and
    // 3 stay zero, and six 32-bit values follow at offsets 4 to 24. A missing session is written
    // as id 0.
    unsigned char data[28] = {};
    al_put_le16(data, static_cast<uint16_t>(kind));
    al_put_le32(data + 4, static_cast<uint32_t>(now.seconds));
    al_put_le32(data + 8, static_cast<uint32_t>(now.nanoseconds));
    al_put_le32(data + 12, static_cast<uint32_t>(ss->session != nullptr ? ss->session->id : 0));
    al_put_le32(data + 16, ss->server->host_address);
    al_put_le32(data + 20, ss->server->driver_pid);
    al_put_le32(data + 24, ss->server_session_id);
    vode_write_record(VODE_SESS, data, sizeof data);
}

void free_server_session(c_server_session *ss) {
    al_free(ss);
}

// The server session `ss`, its server connected anew first when its connection was given up,
// so that what the caller sends next carries the new server session ids; null when that fails.
c_server_session *renewed(c_server_session *ss) {
    // Null passes through as null, so callers can wrap a call that may fail. A server that is
    // merely unconnected, such as an audit server before its first request, is returned as it is.
    if (ss == nullptr || !ss->server->given_up) return ss;
    return ensure_server_attached(ss->server) == 0 ? ss : nullptr;
}

}  // namespace

extern "C" {

// ---- the company-map stamp ----

const char *compnr_map_stamp(void) {
    if (!g_stamp_built) {
        // Set before loading, so a failed load leaves the empty stamp in place until
        // compnr_map_stamp_forget is called.
        g_stamp_built = true;
        if (load_compnr_map() == 0) {
            // Cut to the longest stamp a request carries; the driver cuts the map's name alike.
            std::strncpy(g_stamp, compnr_environment_text(), C_COMPNR_STAMP_MAX);
            // strncpy writes no terminator when the text fills the limit; the buffer's extra byte
            // is for this one.
            g_stamp[C_COMPNR_STAMP_MAX] = '\0';
        }
    }
    return g_stamp;
}

void compnr_map_stamp_forget(void) {
    g_stamp_built = false;
    g_stamp[0] = '\0';
}

// ---- requests of an attach ----

int send_client_identity(c_server *server) {
    static const unsigned char kVersion[4] = {0x00, 0x00, 0x04, 0x01};
    clear_block(REQ_EXE_SYSTEM);
    block().exe_system.code = 5;
    block().exe_system.length = sizeof kVersion;
    block().exe_system.message = kVersion;
    if (dbc_request_first(server) != 0) return -1;

    const char *name = name_of(server);
    size_t n = std::strlen(name);
    if (n > 255) n = 255;
    // One length byte, the name, then the specification, which runs to the end of the message.
    // Name abc with specification x=1 gives 3, abc, x=1: 7 bytes. The name is cut to 255 because
    // its length has one byte, the whole to 65535 because the message length is passed as 16 bits.
    std::string message(1, static_cast<char>(n));
    message.append(name, n);
    message += specs_of(server);
    if (message.size() > 0xffff) message.resize(0xffff);
    clear_block(REQ_EXE_SYSTEM);
    block().exe_system.code = 6;
    block().exe_system.length = static_cast<uint16_t>(message.size());
    // The block holds a pointer into message, so the string must stay alive and unchanged until
    // dbc_request returns.
    block().exe_system.message = message.data();
    dbc_request(server);
    return 0;
}

int send_compnr(c_server *server) {
    dbc_trace("-> SEND_COMPNR\n");
    clear_block(REQ_SEND_COMPNR);
    if (dbc_request(server) != 0) {
        dbc_trace("<- SEND_COMPNR failed error %d\n", zdb_errno);
        return -1;
    }
    dbc_trace("<- SEND_COMPNR ok\n");
    return 0;
}

void send_permissions(c_server *server) {
    dbc_trace("-> PERMISSION: send permissions to server " C_PTR "\n", C_PTR_ARG(server));
    clear_block(REQ_PERMISSION);
    // The body comes from the callback dbc_send_roles, not from data placed in the block.
    block().permission.write_body = dbc_send_roles;
    dbc_request(server);
    dbc_trace("<- PERMISSION: sending done\n");
}

void send_auditcols(c_server *server) {
    if (!is_audit(server->spec)) {
        dbc_trace("-- AUDITCOLS: auditcols not sent to server " C_PTR " (not an audit server)\n",
                  C_PTR_ARG(server));
        return;
    }
    dbc_trace("-> AUDITCOLS: send auditcols to server " C_PTR "\n", C_PTR_ARG(server));
    clear_block(REQ_AUDITCOLS);
    dbc_request(server);
    dbc_trace("<- AUDITCOLS: sending done\n");
}

// ---- servers ----

int detach_server(c_server *server) {
    dbc_trace("-> DET_SERVER " C_PTR "\n", C_PTR_ARG(server));
    // A repeated detach, or one of an audit server that was never used, ends here without a
    // request.
    if (!connected(server)) {
        dbc_trace("<- DET_SERVER ok (driver not activated)\n");
        return 0;
    }
    clear_block(REQ_DET_SERVER);
    // The streams are closed only after the driver has agreed. On a refusal the server still
    // counts as connected, so a caller about to free the record must close them itself, as
    // open_server does.
    if (dbc_request(server) != 0) {
        dbc_trace("<- DET_SERVER failed error %d\n", zdb_errno);
        return -1;
    }
    dbc_trace("<- DET_SERVER ok\n");
    sclose(server->output);
    sclose(server->input);
    server->output = nullptr;
    server->input = nullptr;
    return 0;
}

int attach_server(c_server *server) {
    const char *name = name_of(server);
    al_stream *streams[2] = {nullptr, nullptr};
    uint32_t flags = 0;
    if (ipc_start_driver(name, &flags, 0, nullptr, streams) != 0) {
        dbc_trace("Client %s failed to connect %d\n", name, errno);
        return -1;
    }
    // Stored before the first request, because dbc_request is given only the server and
    // detach_server needs the streams to undo the attach.
    server->input = streams[0];
    server->output = streams[1];
    server->connection_flags = flags;
    ipc_control(server->input, IPC_CTL_LOST_ROUTINE, reinterpret_cast<void *>(server_death), 0);
    ipc_control(server->output, IPC_CTL_LOST_ROUTINE, reinterpret_cast<void *>(server_death), 0);

    // A failure after the connection was made: detach again, keeping the failure's code.
    auto give_up = [server](int code) {
        // Detaching sends a request of its own, which may change zdb_errno; the code is therefore
        // passed in by value and put back afterwards.
        detach_server(server);
        zdb_errno = code;
        return -1;
    };
    if (send_client_identity(server) != 0) return give_up(zdb_errno);

    const char *tools = get_DT_vrc_dir();
    const char *stamp = compnr_map_stamp();
    int language_count = 0;
    const al_data_language *languages = data_language_table(&language_count);
    // Without a usable language table the attach still goes ahead, with a count of 0.
    if (languages == nullptr || language_count < 0) language_count = 0;
    clear_block(REQ_ATT_SERVER);
    // This refers into the global block. The reply is read through it too, so nothing may clear
    // the block until the driver's values have been copied.
    auto &a = block().att_server;
    a.server_id = server->server_id;
    a.logon_name = c_logon_name;
    a.tools_version = tools;
    a.compnr_stamp = stamp;
    a.dictionary_identity = dictionary_identity();
    a.server_name = name;
    a.server_text = specs_of(server);
    a.languages = languages;
    a.language_count = language_count;
    dbc_trace(
        "-> ATT_SERVER: server_id %d name '%s' type %d fformat %d tools VRC %s SQL protocol %d\n",
        static_cast<int>(server->server_id), name,
        server->spec != nullptr ? static_cast<int>(server->spec->flags) : 0, C_FILE_FORMAT, tools,
        C_SQL_PROTOCOL);
    // E_ZDB_COMPNR does not end the attach: the driver is only asking for the company map.
    if (dbc_request(server) != 0 && zdb_errno != E_ZDB_COMPNR) {
        const int code = zdb_errno;
        dbc_trace("<- ATT_SERVER failed error %d => do detach\n", code);
        return give_up(code);
    }

    char host[IPC_PEER_HOST_SIZE] = "";
    if (ipc_control(server->input, IPC_CTL_PEER_HOST, host, sizeof host) != 0) host[0] = '\0';
    server->host_address = get_host_address(host);
    // Copied to the server now, because the next request, whether from send_permissions or
    // give_up, clears the block.
    server->driver_pid = a.driver_pid;
    server->level = a.level;
    server->max_sessions = a.max_sessions;
    server->idle_limit = a.idle_limit;
    server->sql_protocol = a.sql_protocol;

    if (server->sql_protocol != C_SQL_PROTOCOL) {
        dbc_trace("<- ATT_SERVER failed; incompatible SQL protocol => do detach\n");
        return give_up(E_ZDB_VERSION);
    }
    // The traces print the level in octal, where bit 0x200 shows as 01000: level 0x203 wants mode
    // 2 and appears as 01003.
    const int wanted = (server->level & kLevelTextMode2) ? 2 : 1;
    if (TSSget_mbstore_mode() != wanted) {
        dbc_trace("<- ATT_SERVER incompatible TssMode: id " C_PTR " pid %d sessions %d level %#o\n",
                  C_PTR_ARG(server), static_cast<int>(server->driver_pid),
                  static_cast<int>(server->max_sessions), static_cast<unsigned>(server->level));
        Log_mesg(kSource, __LINE__, "TssMode configuration", 0,
                 "Incompatible TssMode for server %s\n", name);
        return give_up(E_ZDB_CONFIG);
    }
    dbc_trace("<- ATT_SERVER ok: id " C_PTR " pid %d sessions %d level %#o SQL protocol %d\n",
              C_PTR_ARG(server), static_cast<int>(server->driver_pid),
              static_cast<int>(server->max_sessions), static_cast<unsigned>(server->level),
              static_cast<int>(server->sql_protocol));
    if (c_debug_flags & C_DEBUG_DUMPS) dump_servers("attach server");

    send_permissions(server);
    if (audit_cols_active()) send_auditcols(server);
    // The two sends above return nothing, so zdb_errno is the only sign here that the driver wants
    // the map.
    if (zdb_errno == E_ZDB_COMPNR) {
        dbc_trace("compnr map information missing\n");
        return send_compnr(server);
    }
    return 0;
}

int ensure_server_attached(c_server *server) {
    if (connected(server)) return 0;
    // The attach uses the request block: a request the caller has filled in is kept.
    const c_request saved = c_request_block;
    int rc = 0;
    if (attach_server(server) != 0) {
        // Whatever stopped the attach, the caller sees this one code. A session that fails below
        // keeps its own.
        zdb_errno = E_ZDB_NO_SERVER;
        rc = -1;
    }
    // Server session ids from an earlier connection are replaced here, record by record. The loop
    // is skipped when the server could not be attached and stops at the first session that fails.
    for (c_server_session *ss = server->server_sessions; rc == 0 && ss != nullptr;
         ss = ss->next_in_server)
        if (attach_session(ss) != 0) rc = -1;
    // Taken before the streams may be closed and put back last, so the caller gets the code of the
    // attach and not one left by the cleanup.
    const int code = zdb_errno;
    if (rc == 0) {
        server->given_up = 0;
    } else if (server->given_up && connected(server)) {
        // A connection given up stays given up until all of it is attached again: the next use
        // starts over.
        sclose(server->output);
        sclose(server->input);
        server->output = nullptr;
        server->input = nullptr;
    }
    c_request_block = saved;
    zdb_errno = code;
    return rc;
}

// ---- sessions ----

int attach_session(c_server_session *ss) {
    c_server *server = ss->server;
    c_session *session = ss->session;
    dbc_trace("-> ATT_SESSION trans_id %d name '%s' on server " C_PTR "\n", session->id,
              session->name, C_PTR_ARG(server));
    clear_block(REQ_ATT_SESSION);
    block().att_session.name = session->name;
    if (dbc_request(server) != 0 && zdb_errno != E_ZDB_COMPNR) {
        dbc_trace("<- ATT_SESSION on server " C_PTR " failed, error %d\n", C_PTR_ARG(server),
                  zdb_errno);
        return -1;
    }
    // Saved at once, since the trace calls come before the test of it. The id must likewise leave
    // the block before send_compnr clears it.
    const int code = zdb_errno;
    ss->server_session_id = block().att_session.server_session_id;
    vode_attach_record(kVodeAttach, ss);
    dbc_trace("<- ATT_SESSION ok s_id %d on server " C_PTR "\n",
              static_cast<int>(ss->server_session_id), C_PTR_ARG(server));
    if (code == E_ZDB_COMPNR) {
        dbc_trace("compnr map information missing\n");
        // The id is already stored, yet a map that cannot be sent makes the call fail, and
        // new_server_session then frees the record.
        return send_compnr(server);
    }
    return 0;
}

// Only the driver is told. The record stays allocated, on both lists and in session_count;
// unlinking it is left to the caller.
int detach_session(c_server_session *ss) {
    c_server *server = ss->server;
    dbc_trace("-> DET_SESSION t_id %d s_id %d server " C_PTR "\n",
              ss->session != nullptr ? ss->session->id : 0, static_cast<int>(ss->server_session_id),
              C_PTR_ARG(server));
    if (!connected(server)) {
        dbc_trace("<- DET_SESSION ok (driver not activated)\n");
        return 0;
    }
    clear_block(REQ_DET_SESSION);
    block().det_session.server_session_id = ss->server_session_id;
    if (dbc_request(server) != 0) {
        dbc_trace("<- DET_SESSION s_id %d failed on server " C_PTR " error %d\n",
                  static_cast<int>(ss->server_session_id), C_PTR_ARG(server), zdb_errno);
        return -1;
    }
    // Written only after the driver has agreed, so a refused detach leaves no record in the vode
    // trace.
    vode_attach_record(kVodeDetach, ss);
    dbc_trace("<- DET_SESSION s_id %d ok on server " C_PTR "\n",
              static_cast<int>(ss->server_session_id), C_PTR_ARG(server));
    return 0;
}

c_server_session *new_server_session(c_session *session, c_server *server) {
    auto *ss = static_cast<c_server_session *>(
        al_alloc(sizeof(c_server_session), kRecordFlags, 0, nullptr));
    if (ss == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    // The number is used up even when the attach below fails, so the sequence can have gaps.
    ss->sequence = ++c_server_session_counter;
    ss->session = session;
    ss->server = server;
    // Attaching comes before linking, so a failure needs nothing undone but the allocation. On an
    // unconnected server the record is linked without an id, and ensure_server_attached attaches
    // it later.
    if (connected(server) && attach_session(ss) != 0) {
        free_server_session(ss);
        return nullptr;
    }
    // Both lists grow at the head, so a search meets the newest server session first.
    ss->next_in_server = server->server_sessions;
    server->server_sessions = ss;
    ss->next_in_session = session->server_sessions;
    session->server_sessions = ss;
    ++server->session_count;
    return ss;
}

c_server_session *open_server(td_element *entry, c_session *session) {
    c_server *server = new_server_record();
    if (server == nullptr) return nullptr;
    // spec_list keeps the whole entry while spec names the alternative being tried. same_entry
    // compares spec_list, so the server is found again whichever alternative came to serve.
    server->spec_list = entry;
    int first_failure = 0;
    // One record is reused for all alternatives, and the first failure is the one reported: if the
    // first alternative fails with 511 and the second with 402, the caller sees 511.
    for (td_element *alt = entry; alt != nullptr; alt = alt->alternative) {
        server->spec = alt->server;
        if (is_audit(alt->server)) {
            // Audit servers are connected at their first request.
            server->max_sessions = kAuditSessions;
            server->idle_limit = kAuditIdleLimit;
        } else if (attach_server(server) != 0) {
            if (first_failure == 0) first_failure = zdb_errno;
            continue;
        }
        c_server_session *ss = new_server_session(session, server);
        if (ss != nullptr) {
            // Linked only once a server session exists, so a record freed further down is never on
            // c_servers.
            server->next = c_servers;
            c_servers = server;
            init_server_vode(server);
            return ss;
        }
        const int code = zdb_errno;
        if (first_failure == 0) first_failure = code;
        if (detach_server(server) != 0) {
            // The server goes unlinked: its connection goes with it, though the driver refused.
            sclose(server->output);
            sclose(server->input);
            al_free(server);
            return nullptr;
        }
        zdb_errno = code;
    }
    al_free(server);
    zdb_errno = first_failure != 0 ? first_failure : E_ZDB_NO_SERVER;
    return nullptr;
}

c_server_session *choose_server_session(c_table_company *key, c_session *session,
                                        const td_server_list *definition, int index,
                                        c_table_attachment **attachment) {
    *attachment = nullptr;
    if (definition == nullptr || index < 0 || index >= definition->count) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return nullptr;
    }
    td_element *entry = definition->element[index];
    c_server_session *remembered = nullptr;
    // One pass with two outcomes: a server session that has an attachment for key wins at once,
    // while the first other match is only remembered. If the second of two matches holds key, it
    // is returned although the first was met earlier.
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session) {
        if (!same_entry(ss->server->spec_list, entry)) continue;
        for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next) {
            if (ta->key == key) {
                *attachment = ta;
                return renewed(ss);
            }
        }
        if (remembered == nullptr) remembered = ss;
    }
    if (remembered != nullptr) return renewed(remembered);
    // With max_sessions 4, a server with 3 sessions takes one more and one with 4 is passed over.
    // The first server with room decides: if its new server session fails, null is returned and no
    // other server is tried. On a given-up server without streams, new_server_session only links
    // the record, and renewed then connects the server and attaches the record with the rest.
    for (c_server *server = c_servers; server != nullptr; server = server->next)
        if (same_entry(server->spec_list, entry) && server->session_count < server->max_sessions)
            return renewed(new_server_session(session, server));
    return open_server(entry, session);
}

int get_session_server(int session_id, td_element *server_list, c_server_session **server_session,
                       c_server **server) {
    c_session *session = lookup_session(session_id);
    if (session == nullptr) return -1;
    // The session's own server session on that driver first, whatever copies the definition
    // that opened it named: the session's record writes and its statements on one driver belong
    // to one transaction there.
    c_server_session *ss = nullptr;
    for (c_server_session *p = session->server_sessions; p != nullptr && ss == nullptr;
         p = p->next_in_session)
        if (same_entry(p->server->spec_list, server_list)) ss = p;
    // Entered only when the session had no match of its own, since the condition also tests ss. A
    // failure on the first server with room ends the call and opens no further server.
    for (c_server *s = c_servers; s != nullptr && ss == nullptr; s = s->next) {
        if (same_entry(s->spec_list, server_list) && s->session_count < s->max_sessions) {
            ss = new_server_session(session, s);
            if (ss == nullptr) return -1;
        }
    }
    if (ss == nullptr) ss = open_server(server_list, session);
    // This also catches a null from open_server, which renewed passes through.
    if (renewed(ss) == nullptr) return -1;
    // An audit server is opened without a connection; a statement that goes to it connects it.
    if (ensure_server_attached(ss->server) != 0) return -1;
    *server_session = ss;
    *server = ss->server;
    return 0;
}

}  // extern "C"
