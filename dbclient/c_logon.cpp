#include "dbclient/c_logon.h"
#include "dbclient/c_role.h"
#include "dbclient/c_timing.h"
#include "dbclient/c_role_load.h"
#include "dbclient/c_reference.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dbres.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_engine_hooks.h"
#include "dbclient/c_session_requests.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_tabledef.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_chkpnt.h"
#include "platform/al_env.h"
#include "platform/al_errno.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"
#include "platform/al_shm.h"
#include "platform/al_user.h"
#include "platform/al_vode.h"
#include "text/tss_icu.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

const char *const kSource = "c_top.c";

constexpr int kUserFlags = 6;  // data languages, no check against the resource unixuser
constexpr int kDictionaryLoadsReferrers = 4;
constexpr int kVodeSessionStop = 2;

// ---- steps of modules that are not part of the library yet ----
//
// Each is the one place where its module's work joins logon and sessions; until the module
// exists it does nothing (and fails nothing).

// The query engines' trace settings, read at logon.
void read_engine_trace_settings() {
    (void)c_engine_logon();
}
// The delayed locks of a session, ended when it stops (mode 0).
void end_session_delayed_locks(c_session *session) {
    end_session_dlocks(session, 0);
}
// What the query engines keep for a session (the SQL statements registered for it, the SQL text
// reader's hold on it, the classic engine's company passes), closed when the session stops or is
// removed.
void close_session_statements(int session_id) {
    c_engine_session_stopped(session_id);
}
// The SQL engine's pending packets of a server session, and the classic engine's views of it,
// sent and closed before the server session is detached (the classic engine's connection records
// of the server session go with it). A close list that cannot be sent is logged there; the
// detach goes on.
void end_engine_session(c_server_session *ss) {
    c_engine_server_session_ending(ss);
}
// The SQL engine's prepared statements on a server, dropped before it is detached.
void end_engine_server(c_server *server) {
    c_engine_server_ending(server);
}

// ---- vode session records ----

bool vode_sessions_on() {
    return vode_tracing_on() && vode_level(VODE_SESS) != 0;
}

void put_le(unsigned char *at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Kind, unset, seconds, nanoseconds and session id: the first 16 bytes of both records.
void vode_session_head(unsigned char *data, int kind, int session_id) {
    al_clock_time now{};
    al_clock_gettime(&now);
    put_le(data, static_cast<uint32_t>(kind), 2);
    put_le(data + 4, static_cast<uint32_t>(now.seconds), 4);
    put_le(data + 8, static_cast<uint32_t>(now.nanoseconds), 4);
    put_le(data + 12, static_cast<uint32_t>(session_id), 4);
}

void vode_session_start(int session_id, bool had_name, const char *name) {
    if (!vode_sessions_on()) return;
    const char *location = vode_location_text();
    const size_t name_size = std::strlen(name) + 1;
    const size_t location_size = std::strlen(location) + 1;
    unsigned char data[20 + C_SESSION_NAME_SIZE + 1024] = {};
    if (20 + name_size + location_size > sizeof data) return;
    vode_session_head(data, had_name ? 1 : 0, session_id);
    put_le(data + 18, static_cast<uint32_t>(name_size), 2);
    std::memcpy(data + 20, name, name_size);
    std::memcpy(data + 20 + name_size, location, location_size);
    vode_write_record(VODE_SESS, data, static_cast<int>(20 + name_size + location_size));
}

void vode_session_stop(int session_id) {
    if (!vode_sessions_on()) return;
    unsigned char data[16] = {};
    vode_session_head(data, kVodeSessionStop, session_id);
    vode_write_record(VODE_SESS, data, sizeof data);
}

// ---- list surgery ----

// An inconsistency found while unlinking: logged under "Remove session", 215.
bool lost_link(const char *text) {
    Log_mesg(kSource, __LINE__, "Remove session", 0, "%s", text);
    zdb_errno = E_ZDB_ILLEGAL_STATE;
    return false;
}

// Takes `ss` off its session's list; false with 215 when it is not on it.
bool unlink_from_session(c_server_session *ss) {
    if (ss->session == nullptr) return true;
    for (c_server_session **p = &ss->session->server_sessions; *p != nullptr;
         p = &(*p)->next_in_session) {
        if (*p == ss) {
            *p = ss->next_in_session;
            return true;
        }
    }
    return lost_link("Warning: Session not in transaction's list.");
}

// Takes `ss` off its server's list; false with 215 when it is not on it.
bool unlink_from_server(c_server_session *ss) {
    for (c_server_session **p = &ss->server->server_sessions; *p != nullptr;
         p = &(*p)->next_in_server) {
        if (*p == ss) {
            *p = ss->next_in_server;
            if (ss->server->session_count > 0) --ss->server->session_count;
            return true;
        }
    }
    return lost_link("Warning: Session not in server's list.");
}

// Remembers the first failure's code.
struct FirstFailure {
    int code = 0;
    bool failed = false;
    void note(int rc) {
        if (rc != 0 && !failed) {
            failed = true;
            code = zdb_errno;
        }
    }
    int result() const {
        if (failed) zdb_errno = code;
        return failed ? -1 : 0;
    }
};

// The first of the user's files "lib/user/<dir>/<letter><user>" and "lib/user/<letter><user>"
// that exists, with its status; empty when neither does.
std::string user_file(char letter, struct stat *st) {
    const std::string base = std::string(get_khu()) + "/lib/user/";
    const std::string user = al_vorn_user_name();
    for (const std::string &path : {base + letter + "/" + letter + user, base + letter + user})
        if (stat(path.c_str(), st) == 0) return path;
    return "";
}

// True when the resource file `path` sets `name` ("name:" at the start of a line, blanks
// allowed before and after the name).
bool sets_resource(const std::string &path, const char *name) {
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    const size_t length = std::strlen(name);
    char line[1024];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        const char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, name, length) != 0) continue;
        p += length;
        while (*p == ' ' || *p == '\t') ++p;
        found = *p == ':';
    }
    std::fclose(f);
    return found;
}

// The warnings of a logon about the user's files: a user file without a usertype line makes the
// user a super user; a remote-user file that other users can read shows them passwords that are
// only scrambled.
void warn_about_user_files() {
    struct stat st {};
    const std::string user = user_file('u', &st);
    if (!user.empty() && !sets_resource(user, "usertype"))
        Log_mesg(kSource, __LINE__, "usertype", 0,
                 "Warning: user file '%s' has no usertype line; user '%s' is a super user",
                 user.c_str(), al_vorn_user_name());
    const std::string remote = user_file('r', &st);
    if (!remote.empty() && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        Log_mesg(kSource, __LINE__, "remote info file", 0,
                 "Warning: remote-user file '%s' is readable by other users; its passwords are "
                 "scrambled, not encrypted",
                 remote.c_str());
}

}  // namespace

extern "C" {

// ---- process and logon ----

int zdb_init_api(int log_mask, const char *program_name, int link_shared_memory,
                 zdb_locale_handler locale_handler) {
    // The text mode of the installation is that of every program of it.
    log_set_progname(program_name, log_mask != 0 ? log_mask : LOG_TO_FILE, 0, TSSread_mbstore());
    if (const int rc = initUserEnvironment(kUserFlags); rc != 0) return rc;
    vode_init(0);
    if (link_shared_memory != 0) {
        if (const int rc = link_shm(); rc != 0) return rc;
    }
    if (init_local_dd() != 0) return -1;
    if (TSSsetlocale(al_res_locale, locale_handler) != 0) return -1;
    init_dd_mode(kDictionaryLoadsReferrers);
    // Shared memory the caller did not ask for is taken when its service runs.
    if (link_shared_memory == 0) link_shm_quiet();
    return 0;
}

int zdb_debug_changed(void) {
    c_debug_flags = dbres_zdb_debug;
    char text[32];
    std::snprintf(text, sizeof text, "%#lo", static_cast<unsigned long>(dbres_zdb_debug));
    al_setenv("ZDB_DEBUG", text);
    std::fprintf(stderr, "---- ZDB_DEBUG set to %#lo\n",
                 static_cast<unsigned long>(dbres_zdb_debug));
    return 0;
}

int zdb_logon(const char *logon_name) {
    if (c_logged_on) {
        zdb_errno = E_ZDB_LOGGED_ON;
        return -1;
    }
    if (logon_name == nullptr) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    std::snprintf(c_logon_name, sizeof c_logon_name, "%.8s", logon_name);
    warn_about_user_files();
    std::memset(c_session_in_use, 0, sizeof c_session_in_use);
    if (!determine_DT_version()) {
        Log_mesg(kSource, __LINE__, "zdb_logon", 0,
                 "Could not determine development tools version");
        return -1;
    }
    dbc_install_coders();
    stmt_timing_install();
    install_reference_work();
    // A failure here is noted (215) and logon goes on.
    set_db_resource_callback("zdb_debug", zdb_debug_changed);
    set_db_resource_callback("vorn_sql_trace", c_engine_trace_resource_changed);
    load_db_resources();
    if (load_audit_cols() != 0) {
        zdb_errno = E_ZDB_AUDIT_SETUP;
        return -1;
    }
    if (dbres_zdb_driver != nullptr && dbres_zdb_driver[0] != '\0') server_spec(dbres_zdb_driver);
    if (dbres_zdb_debug > 0) c_debug_flags = dbres_zdb_debug;
    if (dbres_dbcinit < 0) dbres_dbcinit = 0;
    if (load_db_roles() != 0) {
        // Nothing of the roles loaded so far stays: a later logon starts from an empty store.
        role_store_reset();
        c_engine_roles_reset();
        return -1;
    }
    read_engine_trace_settings();
    if (TSSget_mbstore_mode() == 2) initialize_icuwrappers();
    c_logged_on = 1;
    return 0;
}

// ---- sessions ----

int zdb_start_session(const char *name) {
    if (name == nullptr) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return 0;
    }
    c_session *session = nullptr;
    for (c_session *s = c_sessions; s != nullptr; s = s->next) {
        if (!c_session_in_use[s->id] && std::strcmp(s->name, name) == 0) {
            session = s;
            c_session_in_use[s->id] = 1;
            if (c_debug_flags & C_DEBUG_REQUESTS)
                std::fprintf(stderr, "START_SESSION trans_id %d  matching reuse for %s\n", s->id,
                             name);
            break;
        }
    }
    if (session == nullptr) {
        int id = 1;
        while (id <= C_MAX_SESSIONS && c_session_in_use[id]) ++id;
        if (id > C_MAX_SESSIONS) {
            zdb_errno = E_ZDB_NO_RESOURCE;
            append_zdb_msg(1, "Maximum number of ZDB sessions (%d) reached", C_MAX_SESSIONS);
            return 0;
        }
        for (c_session *s = c_sessions; s != nullptr && session == nullptr; s = s->next)
            if (s->id == id) session = s;
        if (session == nullptr) session = new_session_record(id);
        if (session == nullptr) return 0;  // 501, the id stays free
        c_session_in_use[id] = 1;
    }
    const bool had_name = session->name[0] != '\0';
    vode_session_start(session->id, had_name, name);
    if (std::strcmp(session->name, name) != 0) {
        std::snprintf(session->name, sizeof session->name, "%.15s", name);
        send_session_name(session->id, session->name, static_cast<int>(std::strlen(session->name)));
    }
    session->update_sequence = 1;
    session->default_timeout = 0;
    return session->id;
}

int zdb_stop_session(int session_id) {
    c_session *session = nullptr;
    const int found = find_session_by_id(session_id, &session);
    if (found == 1) {
        Log_mesg(kSource, __LINE__, "Invalid transaction", 0,
                 "Invalid transaction id %d specified.", session_id);
        zdb_errno = E_ZDB_BAD_SESSION;
        return -1;
    }
    // What the session wrote and did not commit ends with it: its buffered writes are discarded
    // and its drivers roll back, so that the session that next reuses this record commits only
    // its own writes. A failed abort still ends the session; the failure is its result.
    int result = 0;
    if (found == 0 && session->server_sessions != nullptr &&
        zdb_exec_db(C_DB_ABORT, session_id) != 0)
        result = -1;
    if (found == 0) end_session_delayed_locks(session);
    c_session_in_use[session_id] = 0;
    const int code = zdb_errno;
    close_session_statements(session_id);
    vode_session_stop(session_id);
    if (result != 0) zdb_errno = code;
    return result;
}

int zdb_set_default_query_timeout(int session_id, int timeout) {
    c_session *session = lookup_session(session_id);
    if (session == nullptr) return -1;
    session->default_timeout = timeout;
    return 0;
}

int get_default_query_timeout(int session_id, int *timeout) {
    c_session *session = lookup_session(session_id);
    if (session == nullptr) return -1;
    if (timeout != nullptr) *timeout = session->default_timeout;
    return 0;
}

int get_session_time(int session_id) {
    c_session *session = lookup_session(session_id);
    if (session == nullptr) return -1;
    if (session->session_time == 0) session->session_time = static_cast<int32_t>(al_time());
    return session->session_time;
}

// ---- logoff ----

int detach_server_session(c_server_session *ss) {
    for (c_table_attachment *ta = ss->table_attachments; ta != nullptr;) {
        c_table_attachment *next = ta->next;
        release_table_attachment(ta);
        al_free(ta);
        ta = next;
    }
    ss->table_attachments = nullptr;
    end_engine_session(ss);
    int rc = detach_session(ss);
    const int code = zdb_errno;
    const bool on_server = unlink_from_server(ss);
    const bool on_session = unlink_from_session(ss);
    if (rc != 0)
        zdb_errno = code;  // the driver's answer comes first
    else if (!on_server || !on_session)
        rc = -1;
    al_free(ss);
    return rc;
}

int remove_session(c_session *session) {
    FirstFailure failure;
    close_session_statements(session->id);
    // The cursors go before their server sessions: their company cursors lie on the server
    // sessions' table attachments. What a cursor could not close is released with them.
    failure.note(close_session_cursors(session));
    while (session->server_sessions != nullptr)
        failure.note(detach_server_session(session->server_sessions));
    forget_session_cursors(session);
    for (c_session **p = &c_sessions; *p != nullptr; p = &(*p)->next) {
        if (*p == session) {
            *p = session->next;
            break;
        }
    }
    if (session->id >= 1 && session->id <= C_MAX_SESSIONS) c_session_in_use[session->id] = 0;
    free_notifications(session);
    al_free(session->detail.extra);
    al_free(session);
    return failure.result();
}

int remove_server(c_server *server) {
    FirstFailure failure;
    while (server->server_sessions != nullptr)
        failure.note(detach_server_session(server->server_sessions));
    end_engine_server(server);
    const int rc = detach_server(server);
    failure.note(rc);
    if (rc != 0) {
        // The driver refused to let go; its connection is closed all the same.
        if (server->output != nullptr) sclose(server->output);
        if (server->input != nullptr) sclose(server->input);
        server->output = nullptr;
        server->input = nullptr;
    }
    for (c_server **p = &c_servers; *p != nullptr; p = &(*p)->next) {
        if (*p == server) {
            *p = server->next;
            break;
        }
    }
    al_free(server);
    return failure.result();
}

int zdb_logoff(void) {
    if (!c_logged_on) {
        zdb_errno = E_ZDB_NOT_LOGGED_ON;
        return -1;
    }
    zdb_errno = 0;
    FirstFailure failure;
    while (c_sessions != nullptr) failure.note(remove_session(c_sessions));
    while (c_servers != nullptr) failure.note(remove_server(c_servers));
    // Its sessions and servers are gone whatever a driver answered, and so are the user's roles
    // and the SQL row restrictions built from them. The process stays logged on: a second
    // zdb_logon is refused (502), as it is without a logoff.
    role_store_reset();
    c_engine_roles_reset();
    return failure.result();
}

}  // extern "C"
