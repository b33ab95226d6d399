#include "dbclient/c_update_buffer.h"
#include "dbclient/c_perm.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classic/qp_rds.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_dlock.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

#define C_PTR "%016" PRIXPTR
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

namespace {

// The row actions a buffered write is checked for against the user's roles.
constexpr int kActionInsert = 101;
constexpr int kActionDelete = 102;
constexpr int kActionUpdate = 103;

}  // namespace

namespace {

// One moved column: from the record's offset to the store row's offset.
struct ColumnMove {
    uint16_t from, size, to, room;
};
// The buffer's row description: the moves, ended by size 0.
struct RowDescription {
    int32_t count;
    ColumnMove moves[1];
};

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
uint32_t get_be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool is_audit(const c_server *server) {
    return server->spec != nullptr && (server->spec->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT;
}

// Creates the row store and its column moves on first use; false with zdb_errno.
bool ensure_rows(c_update_buffer *ub, const dd_table *table) {
    if (ub->rows != nullptr) return true;
    QpRdsColumnMap *map = nullptr;
    QpRds *rows = rds_create_for_table(table, &map);
    if (rows == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return false;
    }
    int32_t n = 0;
    while (map[n].column != nullptr) ++n;
    auto *desc = static_cast<RowDescription *>(
        al_alloc(static_cast<int32_t>(sizeof(RowDescription) + sizeof(ColumnMove) * n),
                 AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (desc == nullptr) {
        rds_free(rows);
        zdb_errno = E_ZDB_MEMORY;
        return false;
    }
    desc->count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (map[i].store_column < 0) continue;
        const QpRdsColumn &c = rows->columns[map[i].store_column];
        desc->moves[desc->count++] = {map[i].column->offset, map[i].column->size, c.offset,
                                      static_cast<uint16_t>(c.size * c.depth)};
    }
    al_free(ub->row_description);
    ub->row_description = desc;
    ub->rows = rows;
    return true;
}

int server_session_count(const c_session *s) {
    int n = 0;
    for (const c_server_session *ss = s->server_sessions; ss != nullptr; ss = ss->next_in_session)
        ++n;
    return n;
}

bool always_flush() {
    if (c_always_flush < 0) {
        const char *v = std::getenv("ZDB_ALWAYS_FLUSH");
        c_always_flush = v != nullptr && *v != '\0' && std::atoi(v) != 0 ? 1 : 0;
    }
    return c_always_flush == 1;
}

// The update buffer of an attachment: through its first open company cursor, else its first
// parked one.
c_update_buffer *attachment_buffer(const c_table_attachment *ta) {
    const c_company_cursor *cc = ta->company_cursors != nullptr ? ta->company_cursors : ta->parked;
    return cc != nullptr && cc->record != nullptr ? cc->record->update_buffer : nullptr;
}

bool has_rows(const c_update_buffer *ub) {
    return ub != nullptr && ub->rows != nullptr && ub->rows->tot_entry > 0;
}

// The delayed-lock row of a row image (its id after the record); null with 517 or 206.
Dlock_slot *current_dlock_row(c_company_cursor *cc, const unsigned char *row) {
    const dd_table *table = cc->attachment->key->table;
    const int32_t id = static_cast<int32_t>(get_be32(row + table->real_length));
    if (id < 0) {
        Log_mesg("c_update.c", __LINE__, "Delayed lock", 0,
                 "get dlock_id failed (id = %d, cursor = %p)", id, static_cast<void *>(cc));
        zdb_errno = E_ZDB_DLOCK;
        return nullptr;
    }
    Dlock_slot *slot = dlock_row_by_id(id, cc->attachment);
    if (slot == nullptr)
        Log_mesg("c_update.c", __LINE__, "Delayed lock", 0,
                 "get dlock failed (id = %d, cursor = %p)", id, static_cast<void *>(cc));
    return slot;
}

// Builds an entry of `kind` and `flags` over `record` and appends it.
int append(c_company_cursor *cc, int kind, uint32_t flags, const unsigned char *record,
           uint32_t send_flags, int send_now) {
    const dd_table *table = cc->attachment->key->table;
    std::vector<unsigned char> entry(UPD_HEADER_SIZE + static_cast<size_t>(table->real_length));
    put_be32(entry.data(), static_cast<uint32_t>(kind));
    put_be32(entry.data() + 4, flags);
    std::memcpy(entry.data() + UPD_HEADER_SIZE, record, static_cast<size_t>(table->real_length));
    return buffer_update_row(cc, entry.data(), send_flags, send_now);
}

void touch(c_table_attachment *ta) {
    if (ta->flags & C_TA_TOUCHED) return;
    c_session *s = ta->server_session->session;
    ta->flags |= C_TA_TOUCHED;
    ta->next_touched = s->touched;
    s->touched = ta;
}

}  // namespace

extern "C" {

int32_t buffered_entry_count(const c_company_cursor *cc) {
    const c_update_buffer *ub =
        cc != nullptr && cc->record != nullptr ? cc->record->update_buffer : nullptr;
    return ub != nullptr && ub->rows != nullptr ? ub->rows->tot_entry : 0;
}

int buffer_update_row(c_company_cursor *cc, const unsigned char *entry, uint32_t flags,
                      int send_now) {
    c_table_attachment *ta = cc->attachment;
    c_server_session *ss = ta->server_session;
    c_session *session = ss->session;
    c_update_buffer *ub = cc->record->update_buffer;
    if (ub == nullptr) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    const bool forced = (flags & ROW_SEND_NOW_MASK) != 0 || send_now != 0;
    if (forced && server_session_count(session) > 1 && flush_buffered_updates(ss) != 0) return -1;
    const dd_table *table = ta->key->table;
    if (!ensure_rows(ub, table)) return -1;
    if (ub->search != nullptr && ub->search->tot_entry > 0 && flush_update_buffer(cc) != 0)
        return -1;

    QpRds *rows = ub->rows;
    std::vector<unsigned char> stored(static_cast<size_t>(rows->row_size), 0);
    if (session->update_sequence <= 0) session->update_sequence = 1;
    put_be32(stored.data(), static_cast<uint32_t>(session->update_sequence++));
    std::memcpy(stored.data() + 4, entry, UPD_HEADER_SIZE);
    const auto *desc = static_cast<const RowDescription *>(ub->row_description);
    const unsigned char *record = entry + UPD_HEADER_SIZE;
    for (int32_t i = 0; i < desc->count; ++i) {
        const ColumnMove &m = desc->moves[i];
        std::memcpy(stored.data() + m.to, record + m.from, m.size < m.room ? m.size : m.room);
    }
    for (int16_t c = 0; c < rows->column_count; ++c) {
        rows->columns[c].state = static_cast<uint8_t>((rows->columns[c].state & ~0x46) | 0x01);
    }
    if (rds_add_row(rows, stored.data()) < 0) {
        if (zdb_errno == 0) zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    if (forced || always_flush()) return flush_buffered_updates(ss);
    return 0;
}

int buffer_insert(c_company_cursor *cc, unsigned char *row, uint32_t row_flags, int send_now) {
    if (check_cursor_action_permission(cc, kActionInsert, row) != 0) return -1;
    row_flags &= ~0x5000u;
    if (append(cc, UPD_INSERT, row_flags, row, row_flags, send_now) != 0) return -1;
    touch(cc->attachment);
    return 0;
}

int buffer_delete(c_company_cursor *cc, const unsigned char *row, uint32_t row_flags,
                  int send_now) {
    row_flags &= ~0xA000u;
    Dlock_slot *slot = current_dlock_row(cc, row);
    if (slot == nullptr) return -1;
    if (check_cursor_action_permission(cc, kActionDelete, slot->row) != 0) return -1;
    if (slot->flags & DLOCK_SLOT_UPDATED) row_flags |= ROW_OWN_UPDATE;
    if (append(cc, UPD_DELETE, row_flags, slot->row, row_flags, send_now) != 0) return -1;
    touch(cc->attachment);
    return 0;
}

int buffer_update(c_company_cursor *cc, unsigned char *row, uint32_t row_flags, int send_now) {
    const dd_table *table = cc->attachment->key->table;
    Dlock_slot *slot = current_dlock_row(cc, row);
    if (slot == nullptr) return -1;
    // An update must be allowed on the row as it was and as it becomes.
    if (check_cursor_action_permission(cc, kActionUpdate, slot->row) != 0 ||
        check_cursor_action_permission(cc, kActionUpdate, row) != 0)
        return -1;
    if (slot->flags & DLOCK_SLOT_UPDATED) row_flags |= ROW_OWN_UPDATE;
    std::vector<unsigned char> before(slot->row, slot->row + table->real_length);
    const bool check = (row_flags & ROW_CHECK_CHANGED) != 0;
    if (!check && std::memcmp(before.data(), row, before.size()) == 0) {
        if (c_debug_flags & C_DEBUG_REQUESTS)
            std::fprintf(stderr,
                         "<-> EXE_ROW_CNTR on cursor " C_PTR " (%s%03d) - row not modified\n",
                         C_PTR_ARG(cc), table->name, cc->attachment->key->company);
        return 0;
    }
    if (append(cc, UPD_UPDATE_NEW, 0, row, 0, 0) != 0) return -1;
    if (append(cc, UPD_UPDATE_OLD, row_flags, before.data(), row_flags, send_now) != 0) return -1;
    touch(cc->attachment);
    if (!check) {
        if (c_debug_flags & C_DEBUG_DLOCKS) {
            std::fprintf(stderr, "Dlock before copy on table %s%03d\n", table->name,
                         cc->attachment->key->company);
        }
        if (update_dlock_row(cc, slot, row) != 0) return -1;
    }
    return 0;
}

int flush_update_buffer(c_company_cursor *cc) {
    // Reference-counter rows are merged into the search store by the reference work; until it
    // holds any, there is nothing to move.
    c_update_buffer *ub = cc->record != nullptr ? cc->record->update_buffer : nullptr;
    if (ub == nullptr || ub->search == nullptr || ub->search->tot_entry == 0) return 0;
    rds_reset(ub->search, 1);
    return 0;
}

int flush_session_buffers(c_session *session) {
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session)
        for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next)
            for (c_company_cursor *list : {ta->company_cursors, ta->parked})
                for (c_company_cursor *cc = list; cc != nullptr; cc = cc->next)
                    if (flush_update_buffer(cc) != 0) return -1;
    return 0;
}

int write_update_batch(c_server_session *ss, al_stream *stream) {
    if (ss->activity & C_SS_ACTIVE) {
        ss->activity &= static_cast<uint8_t>(~C_SS_ACTIVE);
        return sput_short(0, stream) != 0 ? -1 : 0;
    }
    int count = 0;
    for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next)
        if (ta->flags & C_TA_HAS_UPDATES) ++count;
    if (sput_short(count, stream) != 0) return -1;
    for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next) {
        if (!(ta->flags & C_TA_HAS_UPDATES)) continue;
        const dd_table *table = ta->key->table;
        char name[DD_TABLE_NAME_LEN];
        std::memset(name, ' ', sizeof name);
        std::memcpy(
            name, table->name,
            std::strlen(table->name) < sizeof name ? std::strlen(table->name) : sizeof name);
        if (table->mode_flags & DD_MODE_NEW)
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (swrite(stream, name, sizeof name) != static_cast<long>(sizeof name) ||
            sput_short(ta->key->company, stream) != 0)
            return -1;
        QpRds *rows = attachment_buffer(ta)->rows;
        if (c_debug_flags & C_DEBUG_REQUESTS) {
            std::fprintf(stderr, "Update actions on %s%03d\n", table->name, ta->key->company);
            rds_dump(rows);
        }
        // The stream is the dispatcher's staging stream: the rows go inline, right after the
        // table's header, in the order the driver reads them.
        if (rds_send(stream, rows) != 0) return -1;
    }
    return 0;
}

int send_exe_update(c_server_session *ss) {
    c_server *server = ss->server;
    if (server->output == nullptr && ensure_server_attached(server) != 0) return -1;
    unsigned char missing[C_UPDATE_MISSING_SIZE];
    c_request *r = &c_request_block;
    std::memset(r, 0, sizeof *r);
    r->type = REQ_EXE_UPDATE;
    r->exe_update.server_session_id = ss->server_session_id;
    r->exe_update.server_session = ss;
    r->exe_update.write_batch = write_update_batch;
    r->exe_update.session = ss->session;
    r->exe_update.missing = missing;
    dbc_trace("-> EXE_UPDATE: session " C_PTR " t_id %d name %s from server " C_PTR "\n",
              C_PTR_ARG(ss), ss->session->id, ss->session->name, C_PTR_ARG(server));
    ss->activity &= static_cast<uint8_t>(~C_SS_ACTIVE);
    return dbc_request_dd(server, ss, "<- EXE_UPDATE", [](c_server_session *repeat) {
        repeat->activity |= C_SS_ACTIVE;
        dbc_trace("-> EXE_UPDATE2: session " C_PTR " t_id %d name %s from server " C_PTR "\n",
                  C_PTR_ARG(repeat), repeat->session->id, repeat->session->name,
                  C_PTR_ARG(repeat->server));
    });
}

int flush_buffered_updates(c_server_session *ss) {
    if (ss == nullptr) return 0;
    c_session *session = ss->session;
    if (flush_session_buffers(session) != 0) return -1;
    int failure = 0;
    std::vector<c_server_session *> audits;
    for (c_server_session *s = session->server_sessions; s != nullptr; s = s->next_in_session) {
        bool marked = false;
        for (c_table_attachment *ta = s->table_attachments; ta != nullptr; ta = ta->next) {
            if (has_rows(attachment_buffer(ta))) {
                ta->flags |= C_TA_HAS_UPDATES;
                marked = true;
            }
        }
        if (!marked) continue;
        if (is_audit(s->server)) {
            audits.push_back(s);
        } else if (failure == 0 && send_exe_update(s) != 0) {
            failure = zdb_errno != 0 ? zdb_errno : E_ZDB_ILLEGAL_STATE;
        }
    }
    for (c_server_session *s : audits) {
        if (failure != 0) break;
        if (send_exe_update(s) != 0) failure = zdb_errno != 0 ? zdb_errno : E_ZDB_ILLEGAL_STATE;
    }
    for (c_server_session *s = session->server_sessions; s != nullptr; s = s->next_in_session) {
        for (c_table_attachment *ta = s->table_attachments; ta != nullptr; ta = ta->next) {
            if (!(ta->flags & C_TA_HAS_UPDATES)) continue;
            if (c_update_buffer *ub = attachment_buffer(ta); ub != nullptr && ub->rows != nullptr)
                rds_reset(ub->rows, 1);
            for (c_company_cursor *cc = ta->parked; cc != nullptr;) {
                c_company_cursor *next = cc->next;
                if (!cc->is_copy && close_company_cursor(cc) != 0) return -1;
                cc = next;
            }
            ta->flags &= static_cast<uint8_t>(~C_TA_HAS_UPDATES);
        }
    }
    if (failure != 0) {
        zdb_errno = failure;
        return -1;
    }
    return 0;
}

}  // extern "C"
