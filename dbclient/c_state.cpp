/*
 * Holds the client's process-wide lists and counters and the functions that create, find, check
 * and drop their records. A session id passes through two stages: its in-use flag makes it valid,
 * and its record is made at the first lookup. Failures set zdb_errno and return null or -1. A
 * separate growable buffer collects message text until it is reset. The full reset takes records
 * down from the dependent ones to the servers, because they point to each other.
 */
#include "dbclient/c_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dbclient/c_cursor.h"
#include "dbclient/c_engine_hooks.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

namespace {

constexpr uint32_t kRecordFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;

// No constructor runs, so T must be a plain struct for which all-zero bytes are a valid empty
// state.
template <typename T>
T *new_record() {
    return static_cast<T *>(al_alloc(sizeof(T), kRecordFlags, 0, nullptr));
}

// The client message text: a growable buffer holding one NUL-terminated text.
char *g_message = nullptr;
// Capacity in bytes, not text length; 0 exactly while g_message is null.
int32_t g_message_size = 0;

}  // namespace

extern "C" {

int c_logged_on = 0;
char c_logon_name[C_LOGON_NAME_SIZE] = "";
uint8_t c_session_in_use[C_MAX_SESSIONS + 1] = {};
c_server *c_servers = nullptr;
c_session *c_sessions = nullptr;
c_table_company *c_table_companies = nullptr;
uint32_t c_server_id_counter = 0;
uint32_t c_server_session_counter = 0;
int32_t c_debug_flags = 0;
int c_always_flush = -1;
unsigned char c_reply_buffer[C_REPLY_BUFFER_SIZE];
unsigned char *c_sql_reply = nullptr;
uint32_t c_sql_reply_capacity = 0;

int find_session_by_id(int id, c_session **out) {
    // The range is tested before the id is used as an index into the in-use array.
    if (id < 1 || id > C_MAX_SESSIONS || !c_session_in_use[id]) return 1;
    for (c_session *s = c_sessions; s != nullptr; s = s->next) {
        if (s->id == id) {
            if (out != nullptr) *out = s;
            return 0;
        }
    }
    return 2;
}

c_session *new_session_record(int id) {
    c_session *s = new_record<c_session>();
    if (s == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    s->id = id;
    // Zero filling would leave company 0, but "no company" is -1.
    s->detail.company = -1;
    s->next = c_sessions;
    c_sessions = s;
    return s;
}

c_session *lookup_session(int id) {
    c_session *s = nullptr;
    // An id marked in use, say 7, gets its record on the first call (result 2) and the same record
    // on later ones (result 0).
    switch (find_session_by_id(id, &s)) {
        case 0:
            return s;
        case 2:
            return new_session_record(id);
        default:
            Log_mesg("c_state.c", __LINE__, "Invalid transaction", 0,
                     "Invalid transaction id %d specified.", id);
            zdb_errno = E_ZDB_BAD_SESSION;
            return nullptr;
    }
}

int zdb_get_zdb_errno(void) {
    return zdb_errno;
}

int zdb_get_detail_error(char **table, int16_t *company, char **extra, int session_id) {
    c_session *s = lookup_session(session_id);
    if (s == nullptr) return -1;
    // Code 0 means no detail, and the out values then become null and -1. Otherwise the pointers
    // lead into the session's record, so the caller must not free them.
    const bool has = s->detail.code != 0;
    if (table != nullptr) *table = has ? s->detail.table : nullptr;
    if (company != nullptr) *company = has ? s->detail.company : static_cast<int16_t>(-1);
    if (extra != nullptr) *extra = has ? s->detail.extra : nullptr;
    return has ? s->detail.code : 0;
}

c_server *new_server_record(void) {
    c_server *s = new_record<c_server>();
    if (s == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    s->server_id = ++c_server_id_counter;
    return s;
}

// Without an owner, cc is read straight away, so it must then point to readable memory.
int check_company_cursor(const c_cursor *owner, const c_company_cursor *cc) {
    bool ok = cc != nullptr;
    if (ok && owner != nullptr) {
        ok = false;
        // Only addresses are compared here. A stale cc is not on the list and is refused before
        // its marker is read.
        for (const c_company_cursor *p = owner->company_cursors; p != nullptr;
             p = p->next_of_cursor) {
            if (p == cc) {
                ok = true;
                break;
            }
        }
    }
    for (const c_company_cursor *p = ok ? cc : nullptr; p != nullptr; p = p->next_copy) {
        if (p->valid != C_VALID_MARKER) {
            ok = false;
            break;
        }
    }
    if (ok) return 0;
    zdb_errno = E_ZDB_BAD_CURSOR;
    return -1;
}

char *get_zdb_msg(void) {
    return g_message;
}

// The buffer keeps its size for later messages; the result is null if nothing was ever appended.
char *reset_zdb_msg(void) {
    if (g_message != nullptr) g_message[0] = '\0';
    return g_message;
}

void append_zdb_msg(int log, const char *format, ...) {
    char text[C_MSG_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    // Longer output is cut to the size of text and still ends with NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t used = g_message != nullptr ? std::strlen(g_message) : 0;
    const size_t add = std::strlen(text);
    if (used + add + 1 > static_cast<size_t>(g_message_size)) {
        // Rounds up to whole 1024-byte steps: 1000 used and 100 added need 1101 bytes, which gives
        // 2048.
        const int32_t size = static_cast<int32_t>((used + add + 1 + 1023) / 1024 * 1024);
        void *grown = al_realloc(g_message, size);
        if (grown == nullptr) return;  // the message is dropped, the text stays as it was
        g_message = static_cast<char *>(grown);
        if (g_message_size == 0) g_message[0] = '\0';
        g_message_size = size;
    }
    // The extra byte copies the terminator, which the next append's strlen relies on.
    std::memcpy(g_message + used, text, add + 1);
    if (log) Log_mesg("c_func.c", __LINE__, "domain_check", 0, "%s", text);
}

void free_notifications(c_session *session) {
    c_notification *n = session->notifications;
    while (n != nullptr) {
        // The link is read before the block that holds it is freed; the loops in c_state_reset do
        // the same.
        c_notification *next = n->next;
        al_free(n);
        n = next;
    }
    session->notifications = nullptr;
}

void c_state_reset(void) {
    c_engine_state_reset();  // the classic engine's records of the server sessions freed below
    // Cursors of all sessions go first, since their company cursors point to the table attachments
    // freed in the next loop.
    for (c_session *s = c_sessions; s != nullptr; s = s->next) forget_session_cursors(s);
    for (c_session *s = c_sessions; s != nullptr;) {
        c_session *next = s->next;
        for (c_server_session *ss = s->server_sessions; ss != nullptr;) {
            c_server_session *next_ss = ss->next_in_session;
            for (c_table_attachment *ta = ss->table_attachments; ta != nullptr;) {
                c_table_attachment *next_ta = ta->next;
                // What the attachment holds is released while its block still exists; the block
                // itself is freed after that.
                release_table_attachment(ta);
                al_free(ta);
                ta = next_ta;
            }
            al_free(ss);
            ss = next_ss;
        }
        free_notifications(s);
        // Group 0 means that no delayed-lock block was ever needed, so there is nothing to
        // destroy.
        if (s->dlock_group != 0) al_group_destroy(s->dlock_group);
        al_free(s->detail.extra);
        al_free(s);
        s = next;
    }
    // Servers go last. Their server sessions were already freed through the session lists, so
    // server_sessions is dangling here and must not be followed.
    for (c_server *s = c_servers; s != nullptr;) {
        c_server *next = s->next;
        if (s->output != nullptr) sclose(s->output);
        if (s->input != nullptr) sclose(s->input);
        al_free(s);
        s = next;
    }
    c_sessions = nullptr;
    c_servers = nullptr;
    c_logged_on = 0;
    c_logon_name[0] = '\0';
    std::memset(c_session_in_use, 0, sizeof c_session_in_use);
    c_server_id_counter = 0;
    c_server_session_counter = 0;
    c_debug_flags = 0;
    // Back to -1, so that the setting is worked out anew at its next use.
    c_always_flush = -1;
    al_free(g_message);
    g_message = nullptr;
    // The size must go back to 0 with the pointer; otherwise the next append would find room
    // enough and write through null.
    g_message_size = 0;
}

}  // extern "C"
