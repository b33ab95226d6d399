/*
 * Builds the row, table, database and system requests in the one shared c_request_block, sends
 * them through dbc_request or dbc_request_dd and reads the replies out of the same block. The next
 * request wipes that block, so reply fields have to be taken before anything else is sent. Table
 * commands run over two chains of company cursors, the audit copies and the data servers, with
 * locks before the command and undo steps after a failure. Undo requests can change zdb_errno
 * themselves, so the code of the first failure is saved before them and put back afterwards.
 */
#include "dbclient/c_requests.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_engine_hooks.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_tnr.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_vode.h"
#include "zdb_api.h"
#include "zdb_numbers.h"

// Addresses in traces: 16 hex digits.
#define C_PTR "%016" PRIXPTR
// PRIXPTR formats a uintptr_t, so a pointer has to be converted to that type before it reaches the
// variadic trace call.
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

namespace {

const char *const kSource = "c_client.c";

// Transaction kinds for the vode trace: the same number goes to trace_server_transaction before a
// request and to vode_timer_stop after it.
constexpr int kVodeCommit = 3;
constexpr int kVodeAbort = 4;

// Both streams must be there; a server with just one of them counts as not connected.
bool connected(const c_server *server) {
    return server->input != nullptr && server->output != nullptr;
}

// The type is a field within the flags, so it is masked and compared as a whole instead of being
// tested as a bit. A server without a spec counts as a data server, which means a failed
// create_table is undone on it.
bool is_audit(const c_server *server) {
    return server->spec != nullptr && (server->spec->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT;
}

// Neither this nor table_of checks the pointers on the way, so a cursor must be attached, with its
// key and table in place, before it is used for a request.
c_server_session *session_of(const c_company_cursor *cc) {
    return cc->attachment->server_session;
}

const dd_table *table_of(const c_company_cursor *cc) {
    return cc->attachment->key->table;
}

// ---- traces of row values ----

// One value of a column as text.
void trace_value(const dd_column *column, const unsigned char *at, int size) {
    // The dictionary type decides how the bytes are read; for numbers the width comes from the
    // type and `size` is not used.
    const DdTypeInfo &info = dd_type_info(column->type);
    if (info.whole_number()) {
        std::fprintf(stderr, "%ld", static_cast<long>(dd_whole_number_at(at, info.width)));
    } else if (info.kind == DdValueKind::real) {
        std::fprintf(stderr, "%g", dd_real_at(at, info.width));
    } else if (info.kind == DdValueKind::text) {
        // Column text need not end in a zero byte, so the precision keeps the read within the
        // column.
        std::fprintf(stderr, "'%.*s'", size, reinterpret_cast<const char *>(at));
    } else {
        // Kinds without a readable form are written as two hex digits a byte: the bytes 10 and 255
        // give 0AFF.
        for (int i = 0; i < size; ++i) std::fprintf(stderr, "%02X", at[i]);
    }
}

// Writes "<prefix>column=value ..." for the listed columns: their bytes one after another in
// `bytes` (a key image), or at their offsets (a row image); never beyond `length` bytes.
void trace_values(const char *prefix, dd_column *const *columns, const unsigned char *bytes,
                  int length, bool at_offsets) {
    std::fprintf(stderr, "%s", prefix);
    int at = 0;
    for (dd_column *const *c = columns; c != nullptr && *c != nullptr; ++c) {
        // A column that is not in the row takes no bytes, so it is skipped without moving `at`.
        if (!dd_column_in_row(*c)) continue;
        // In a key image the position is the sum of the sizes so far: columns of 4 and 8 bytes
        // start at 0 and 4. In a row image the dictionary offset is used, so the order of the list
        // does not matter there.
        const int start = at_offsets ? (*c)->offset : at;
        const int size = (*c)->size;
        // The first column that would pass the end stops the whole list: with a length of 10, a
        // column of 8 bytes at 4 would reach 12 and is not read.
        if (start + size > length) break;
        // Names may carry a table prefix; the part after the first dot is shown, or the full name
        // when there is no dot.
        const char *point = std::strchr((*c)->full_name, '.');
        std::fprintf(stderr, "%s=", point != nullptr ? point + 1 : (*c)->full_name);
        // Arrays show their first element.
        trace_value(*c, bytes + start, (*c)->depth > 1 ? size / (*c)->depth : size);
        std::fputc(' ', stderr);
        // Moves past the whole column, not just the element shown: an array of 12 bytes and depth
        // 3 at position 4 shows bytes 4 to 7, and the next key column starts at 16.
        at = start + size;
    }
    std::fputc('\n', stderr);
}

// ---- the request block ----

c_request &clear_block(int type) {
    // Zeroing first keeps values of an earlier request or reply out of fields that the new request
    // does not set. The returned reference is the global block itself, so it shows the reply after
    // the send and is reset by the next call.
    std::memset(&c_request_block, 0, sizeof c_request_block);
    c_request_block.type = static_cast<uint8_t>(type);
    return c_request_block;
}

// One EXE_TBL_CNTR on a company cursor's server session with the missing-dictionary repair;
// the reply's argument into *reply_argument.
int table_request(const c_company_cursor *cc, uint32_t word, uint32_t argument, uint32_t sequence,
                  int32_t *reply_argument) {
    c_server_session *ss = session_of(cc);
    // A failed flush returns before *reply_argument is written, so the caller must give that
    // variable a value beforehand.
    if (c_engine_flush_server_session(ss) != 0) return -1;  // queued SQL packets go first
    c_request &r = clear_block(REQ_EXE_TBL_CNTR);
    r.tbl_cntr.server_session_id = ss->server_session_id;
    r.tbl_cntr.table = table_of(cc);
    r.tbl_cntr.company = cc->record->logical_company;
    r.tbl_cntr.command = word;
    r.tbl_cntr.argument = argument;
    r.tbl_cntr.sequence = sequence;
    // The reply's argument is stored before the result is looked at, because send_exe_tbl_cntr
    // reports the argument of a failing reply as well.
    const int rc = dbc_request_dd(ss->server, ss, "<- EXE_TBL_CNTR", nullptr);
    *reply_argument = static_cast<int32_t>(c_request_block.tbl_cntr.argument);
    return rc;
}

// The lock that precedes a command on a table on several servers: its command word and lock
// type; false for commands that take no lock.
bool mirror_lock_of(int command, uint32_t *word, uint32_t *lock_type) {
    // Both lock words have 7 in the low byte, the command code that the traces name. They differ
    // in bit 0x2000, which is set for clear_table and lock_table and absent for clr_ref_cnt and
    // drop_table.
    switch (command) {
        case C_TBL_CLEAR_TABLE:
            *word = 0x6007;
            *lock_type = 2;
            return true;
        case C_TBL_CLR_REF_CNT:
            *word = 0x4007;
            *lock_type = 2;
            return true;
        case C_TBL_DROP_TABLE:
            *word = 0x4007;
            *lock_type = 1;
            return true;
        case C_TBL_LOCK_TABLE:
            *word = 0x6007;
            *lock_type = 0;
            return true;
        default:
            // Ends here for create_table among others; the two outputs stay untouched, so they may
            // be used only after true.
            return false;
    }
}

// Locks the table on each server of the chain in order. 0, or -1 after the servers locked
// before the failing one were sent abort_trans (zdb_errno the failure's code).
int lock_mirrors(c_company_cursor *pc, uint32_t word, uint32_t lock_type) {
    const dd_table *table = table_of(pc);
    for (c_company_cursor *c = pc; c != nullptr; c = c->next_copy) {
        dbc_trace("-> EXE_TBL_CNTR on s_id %d cursor " C_PTR " (%s%03d) action %s arg %d\n",
                  static_cast<int>(session_of(c)->server_session_id), C_PTR_ARG(c), table->name,
                  pc->record->logical_company, zdb_table_action(static_cast<int>(word & 0xff)),
                  static_cast<int>(lock_type));
        int32_t answer = 0;
        if (table_request(c, word, lock_type, 1, &answer) != 0) {
            // The aborts below are requests too and may replace zdb_errno, so the lock's own code
            // is kept aside.
            const int code = zdb_errno;
            dbc_trace("<- EXE_TBL_CNTR failed errno %d\n", code);
            // Runs from the head up to, but not including, the server that failed: when the third
            // of three refuses, the first two are sent abort_trans.
            for (c_company_cursor *l = pc; l != c; l = l->next_copy)
                send_exe_db_cntr(db_command_word(C_DB_ABORT), session_of(l));
            zdb_errno = code;
            return -1;
        }
        dbc_trace("<- EXE_TBL_CNTR ok\n");
        session_of(c)->activity |= C_SS_ACTIVE;
    }
    return 0;
}

}  // namespace

extern "C" {

// ---- EXE_ROW_CNTR ----

int send_exe_row_cntr(int company, c_company_cursor *cc, uint32_t argument, unsigned char *key,
                      int key_length, dd_column *const *key_columns) {
    // The request holds the key length in 16 bits; without this test a length of 65536 would be
    // sent as 0. Nothing has been sent yet when this fails.
    if (key_length < 0 || key_length > 0xffff || (key_length > 0 && key == nullptr)) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    c_server_session *ss = session_of(cc);
    const dd_table *table = table_of(cc);
    dbc_trace("-> EXE_ROW_CNTR on cursor " C_PTR " (%s%03d) arg : %lu\n", C_PTR_ARG(cc),
              table->name, company, static_cast<unsigned long>(argument));
    // The key must be traced before the request, since the row that comes back is read over the
    // same buffer.
    if (dbc_tracing() && key_length > 0)
        trace_values("Send key : ", key_columns, key, key_length, false);
    c_request &r = clear_block(REQ_EXE_ROW_CNTR);
    r.row_cntr.server_session_id = ss->server_session_id;
    r.row_cntr.table = table;
    r.row_cntr.company = static_cast<uint16_t>(company);
    r.row_cntr.argument = argument;
    r.row_cntr.key_length = static_cast<uint16_t>(key_length);
    r.row_cntr.key = key;
    r.row_cntr.row_capacity = static_cast<uint16_t>(table->internal_length);
    if (dbc_request_dd(ss->server, ss, "<- EXE_ROW_CNTR", nullptr) != 0) {
        dbc_trace("<- EXE_ROW_CNTR failed errno %d\n", zdb_errno);
        return -1;
    }
    ss->activity |= C_SS_ACTIVE;
    dbc_trace("<- EXE_ROW_CNTR ok\n");
    if (dbc_tracing()) {
        // A length of 0 still counts as success, so callers learn from row_length, not from the
        // result, whether a row was found.
        const int length = c_request_block.row_cntr.row_length;
        // A row of a table whose rows the roles restrict is judged after this: its values are
        // not traced, as the row may be one the user's reads hide.
        if (length > 0 && cursor_rows_restricted(cc)) {
            dbc_trace("Rcvd row : (values kept back: the roles restrict the table's rows)\n");
        } else if (length > 0) {
            // `key` now holds the row image, hence the reading by offset. For a table of 1024
            // columns or more the list is null and the trace shows the prefix alone.
            dd_column *sorted[1024];
            dd_column **columns =
                table->column_count < 1024 ? dd_sorted_columns(sorted, table) : nullptr;
            trace_values("Rcvd row : ", columns, key, length, true);
        } else {
            dbc_trace("No row\n");
        }
    }
    return 0;
}

// ---- EXE_TBL_CNTR ----

int send_exe_tbl_cntr(c_company_cursor *pc, uint32_t word, int32_t *argument) {
    c_company_record *record = pc->record;
    const dd_table *table = table_of(pc);
    const int company = record->logical_company;
    const int command = static_cast<int>(word & 0xff);

    // Audit servers are connected before any lock or command goes out, so one that cannot be
    // reached fails the call while the tables are still unchanged. This happens for every command,
    // also for those that are not sent to audit servers.
    for (c_company_cursor *a = record->audit_copies; a != nullptr; a = a->next_copy)
        if (ensure_server_attached(session_of(a)->server) != 0) return -1;
    // The SQL engine's network agent keeps no pending packets for a server session yet; its
    // end-of-session step joins here once it does.

    uint32_t lock_word = 0, lock_type = 0;
    // A table on a single server has no next_copy and skips this step; its lock_table is sent as
    // an ordinary command further down.
    if (pc->next_copy != nullptr && mirror_lock_of(command, &lock_word, &lock_type)) {
        if (lock_mirrors(pc, lock_word, lock_type) != 0) return -1;
        if (command == C_TBL_LOCK_TABLE) {
            *argument = 0;
            return 0;
        }
    }

    // Reached by lock_table on one server only, as the branch above has returned for several.
    // Argument 1 takes bit 0x2000 out of the word, so 0x6007 would be sent as 0x4007.
    if (command == C_TBL_LOCK_TABLE && *argument == 1) word &= ~0x2000u;
    uint32_t sequence = 1;
    // One number is drawn from the session's counter for the whole command, so every audit and
    // data server gets the same sequence. In other cases the sequence stays 1 and the counter does
    // not move.
    if (command == C_TBL_CLEAR_TABLE && *argument == 0 && record->audit_copies != nullptr) {
        c_session *session = session_of(pc)->session;
        sequence = static_cast<uint32_t>(session->update_sequence++);
    }

    // Audit servers first (only for the commands they keep), then the servers in order.
    const bool to_audit = command == C_TBL_CREATE_TABLE || command == C_TBL_CLEAR_TABLE ||
                          command == C_TBL_DROP_TABLE;
    // The cursors that have succeeded so far, in sending order; the undo of a create_table works
    // from this list.
    c_company_cursor *done[2 * TD_MAX_SERVERS + 2];
    int done_count = 0;
    int32_t answer = *argument;
    // A null first entry simply gives no rounds. The data servers come last, so the final `answer`
    // is that of the last server in the chain of `pc`.
    for (c_company_cursor *chain : {to_audit ? record->audit_copies : nullptr, pc}) {
        for (c_company_cursor *c = chain; c != nullptr; c = c->next_copy) {
            c_server_session *ss = session_of(c);
            dbc_trace("-> EXE_TBL_CNTR on s_id %d cursor " C_PTR " (%s%03d) action %s arg %lu\n",
                      static_cast<int>(ss->server_session_id), C_PTR_ARG(c), table->name, company,
                      zdb_table_action(command), static_cast<unsigned long>(*argument));
            // Each server is sent the caller's original *argument; replies collect in `answer`, so
            // one server's reply is not passed on to the next.
            if (table_request(c, word, static_cast<uint32_t>(*argument), sequence, &answer) != 0) {
                const int code = zdb_errno;
                *argument = answer;
                dbc_trace("<- EXE_TBL_CNTR failed errno %d, arg %d\n", code, answer);
                if (done_count > 0)
                    Log_mesg(kSource, __LINE__, "mirror-table", 0,
                             "error in copy db on '%s' error %d", table->name, code);
                // Only create_table is taken back here. With two data servers of which the second
                // fails, the table is dropped again on the first; audit servers keep theirs.
                if (command == C_TBL_CREATE_TABLE) {
                    for (int i = 0; i < done_count; ++i) {
                        if (is_audit(session_of(done[i])->server)) continue;
                        int32_t ignored = 0;
                        // A drop that fails is logged and the loop goes on, so the remaining
                        // servers are still cleaned up.
                        if (table_request(done[i], C_TBL_DROP_TABLE, 0, 1, &ignored) != 0)
                            Log_mesg(kSource, __LINE__, "un-CRT", 0,
                                     "undo action %d fails on '%s' (error %d)", C_TBL_DROP_TABLE,
                                     table->name, zdb_errno);
                    }
                }
                // The undo requests may have set another code; the caller has to see the one that
                // stopped the command.
                zdb_errno = code;
                return -1;
            }
            if (command == C_TBL_CLEAR_TABLE || command == C_TBL_LOCK_TABLE ||
                command == C_TBL_CLR_REF_CNT)
                ss->activity |= C_SS_ACTIVE;
            dbc_trace("<- EXE_TBL_CNTR ok; arg = %d\n", answer);
            done[done_count++] = c;
        }
    }
    *argument = answer;
    return 0;
}

// ---- EXE_DB_CNTR ----

int send_exe_db_cntr(uint32_t word, c_server_session *ss) {
    // The low byte serves the traces and the choice of timing; the request carries the whole word
    // with its flags.
    const int command = static_cast<int>(word & 0xff);
    dbc_trace("-> EXE_DB_CNTR on srv " C_PTR " s_id %d action (%ld)%s\n", C_PTR_ARG(ss->server),
              static_cast<int>(ss->server_session_id), static_cast<long>(command),
              zdb_db_action(command));
    // For other commands `timed` is false, so the abort kind that `kind` then holds is not used.
    const bool timed = (command == C_DB_COMMIT || command == C_DB_ABORT) && trace_transactions_on();
    const int kind = command == C_DB_COMMIT ? kVodeCommit : kVodeAbort;
    if (timed)
        trace_server_transaction(
            kind, static_cast<uint32_t>(ss->session != nullptr ? ss->session->id : 0),
            ss->server->host_address, ss->server->driver_pid, ss->server_session_id);
    c_request &r = clear_block(REQ_EXE_DB_CNTR);
    r.db_cntr.server_session_id = ss->server_session_id;
    r.db_cntr.command = word;
    r.db_cntr.session = ss->session;
    // Sent with the plain dbc_request: a database command carries no table data, so the
    // missing-dictionary repair is not needed.
    if (dbc_request(ss->server) != 0) {
        dbc_trace("<- EXE_DB_CNTR failed errno %d\n", zdb_errno);
        return -1;
    }
    if (timed) vode_timer_stop(kind);
    dbc_trace("<- EXE_DB_CNTR ok\n");
    return 0;
}

// Walks all server sessions of the session and passes over those that are not on audit servers. A
// failure does not end the walk, because the servers after it still have to be told to abort.
int send_exe_db_cntr_audit(c_session *session, uint32_t word) {
    free_notifications(session);
    int first_code = 0;
    bool failed = false;
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session) {
        c_server *server = ss->server;
        if (!is_audit(server)) continue;
        // Chosen anew for each server: for a commit on three audit servers of which the second
        // fails, they are sent commit, commit and abort_trans. The failing server itself is not
        // sent an abort.
        const uint32_t sent = failed ? db_command_word(C_DB_ABORT) : word;
        const int command = static_cast<int>(sent & 0xff);
        dbc_trace("-> EXE_DB_CNTR on (audit)srv " C_PTR " s_id %d action (%ld)%s\n",
                  C_PTR_ARG(server), static_cast<int>(ss->server_session_id),
                  static_cast<long>(command), zdb_db_action(command));
        // A server without a connection counts as a success and is not connected for this.
        if (!connected(server)) {
            dbc_trace("<- EXE_DB_CNTR ok (driver not activated)\n");
            continue;
        }
        c_request &r = clear_block(REQ_EXE_DB_CNTR);
        r.db_cntr.server_session_id = ss->server_session_id;
        r.db_cntr.command = sent;
        r.db_cntr.session = session;
        if (dbc_request(server) != 0) {
            dbc_trace("<- EXE_DB_CNTR failed errno %d\n", zdb_errno);
            // Later failures, including those of the aborts, do not replace the first code.
            if (!failed) first_code = zdb_errno;
            failed = true;
        } else {
            dbc_trace("<- EXE_DB_CNTR ok\n");
        }
    }
    if (!failed) return 0;
    zdb_errno = first_code;
    return -1;
}

// ---- EXE_SYSTEM ----

int send_exe_system(uint32_t code, c_server *server, int *length, const char **message) {
    if (!connected(server) && ensure_server_attached(server) != 0) return -1;
    dbc_trace("-> EXE_SYSTEM on server " C_PTR " code %ld msglen %d (%.*s)\n", C_PTR_ARG(server),
              static_cast<long>(code), *length, *length > 0 ? *length : 0,
              *message != nullptr ? *message : "");
    // The length travels in 16 bits, and a null message is accepted only together with length 0.
    if (*length < 0 || *length > 0xffff || (*length > 0 && *message == nullptr)) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        dbc_trace("<- EXE_SYSTEM error %d\n", zdb_errno);
        return -1;
    }
    c_request &r = clear_block(REQ_EXE_SYSTEM);
    r.exe_system.code = code;
    r.exe_system.length = static_cast<uint16_t>(*length);
    r.exe_system.message = *message;
    if (dbc_request(server) != 0) {
        dbc_trace("<- EXE_SYSTEM error %d\n", zdb_errno);
        return -1;
    }
    *length = c_request_block.exe_system.answer_length;
    // With an empty answer *message still points to the caller's own text, so *length has to be
    // checked before the text is taken for an answer.
    if (*length != 0) *message = reinterpret_cast<const char *>(c_reply_buffer);
    dbc_trace("<- EXE_SYSTEM answer len %d (%.*s)\n", *length, *length,
              *message != nullptr ? *message : "");
    return 0;
}

}  // extern "C"
