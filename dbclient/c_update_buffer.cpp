#include "dbclient/c_update_buffer.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_reference.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbclient/c_attach.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_logon.h"
#include "dbclient/c_scan.h"
#include "dbclient/c_row_scratch.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_update_stores.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_mlv.h"
#include "platform/al_user.h"

#define C_PTR "%016" PRIXPTR
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

namespace {

// The row actions a buffered write is checked for against the user's roles.
constexpr int kActionInsert = 101;
constexpr int kActionDelete = 102;
constexpr int kActionUpdate = 103;
constexpr int kActionRepair = 109;
// Detail errors of a failed entry that a forgiving row flag stands for: duplicate key, no row,
// row changed.
constexpr int32_t kDetailDuplicate = 100;
constexpr int32_t kDetailNoRow = 111;
constexpr int32_t kDetailChanged = 201;

// The reference work of the writers; none until the reference code installs its table.
const c_reference_work *g_references = nullptr;

}  // namespace

// Constant-initialised, so the row store's installation while the library loads finds it ready.
constinit CUpdateStores c_update_stores = {};

namespace {

bool is_audit(const c_server *server) {
    return server->spec != nullptr && (server->spec->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT;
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
    return c_update_stores.entry_count(ub) > 0;
}

// The largest batch of update entries a server session sends in one request: well inside the
// request size our driver accepts (256 MiB), whatever the encoding adds.
constexpr int64_t kBatchLimit = int64_t{64} << 20;

// The bytes a server session's next EXE_UPDATE would carry: the entries of every table it holds
// and the counter changes still pending in their search stores, each with a table header.
int64_t batch_bytes(const c_server_session *ss) {
    constexpr int64_t kTableHeader = 32;
    int64_t total = 0;
    for (const c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next) {
        const c_update_buffer *ub = attachment_buffer(ta);
        if (ub == nullptr || ub->rows == nullptr) continue;
        total += kTableHeader + c_update_stores.batch_bytes(ub);
    }
    return total;
}

// The delayed-lock row of a row image (its id after the record); null with 517 or 206.
Dlock_slot *current_dlock_row(c_company_cursor *cc, const unsigned char *row) {
    const dd_table *table = cc->attachment->key->table;
    const int32_t id = static_cast<int32_t>(al_get_be32(row + table->real_length));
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
// Counter operations of the search store's merge, per counter (3 bits each): add, subtract, set.
constexpr int kMergeAdd = 1, kMergeSubtract = 2;  // both: set

// The merge code of a counter change's row flags: bits 0-2 for the delete counter, 3-5 for the
// update counter.
int merge_code(uint32_t flags) {
    const int op = ((flags & ROW_COUNT_INCREASE) ? kMergeAdd : 0) |
                   ((flags & ROW_COUNT_DECREASE) ? kMergeSubtract : 0);
    return ((flags & ROW_COUNT_DELETE) ? op : 0) + ((flags & ROW_COUNT_UPDATE) ? op << 3 : 0);
}

// Whether one of `count` entries of `table` hands reference work to the driver: the parents'
// side (row flag 0x200000) of a table with references, or the children's (a kind that asks for
// it, or row flag 0x100000) of a table that others refer to. A table without either has none,
// whatever its entries say.
bool hands_work(const dd_table *table, const unsigned char *const *entries, int count) {
    const bool parents = table->reference_count > 0, children = table->referrer_count > 0;
    if (!parents && !children) return false;
    for (int i = 0; i < count; ++i) {
        const uint32_t kind = al_get_be32(entries[i]), flags = al_get_be32(entries[i] + 4);
        if (kind == UPD_REFCNT) continue;
        if (parents && (flags & ROW_PARENTS_ON_DRIVER)) return true;
        if (children &&
            (kind == UPD_DELETE_REFS || kind == UPD_UPDATE_OLD_REFS || kind == UPD_CLEAR_TABLE ||
             kind == UPD_DROP_TABLE || (flags & ROW_CHILDREN_ON_DRIVER)))
            return true;
    }
    return false;
}

// Whether a buffer of the server session holds an entry whose reference work the driver does.
bool driver_work_buffered(const c_server_session *ss) {
    for (const c_table_attachment *t = ss->table_attachments; t != nullptr; t = t->next)
        if (t->flags & C_TA_DRIVER_WORK) return true;
    return false;
}

// Whether a table of the server session other than `ta`'s holds entries or pending counter
// changes.
bool others_buffered(const c_server_session *ss, const c_table_attachment *ta) {
    for (const c_table_attachment *t = ss->table_attachments; t != nullptr; t = t->next) {
        if (t == ta) continue;
        const c_update_buffer *ub = attachment_buffer(t);
        if (has_rows(ub) || c_update_stores.counter_count(ub) > 0) return true;
    }
    return false;
}

// Appends `count` entries (each UPD_HEADER_SIZE bytes of kind and flags, then the record) as one
// unit: a session on several servers is flushed before them when they must be sent now, the
// server session's other tables are sent before them when the entries or those buffered before
// hand reference work to the driver, a pending counter change of an entry's key goes before the
// first of them, a batch that would grow past kBatchLimit is sent before them, and the send that
// `flags`, `send_now` or ZDB_ALWAYS_FLUSH asks for comes only after the last. So the two entries
// of an update always travel in one batch. 0, or -1 with zdb_errno.
int append_entries(c_company_cursor *cc, const unsigned char *const *entries, int count,
                   uint32_t flags, int send_now) {
    scan_set_size();  // taken at the first scan read or buffered write of the process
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
    // The driver applies a batch table by table, and the reference work of an entry reads and
    // writes other tables (a parent inserted before the child it checks, a child's counter
    // lowered before its parent's delete): entries with such work and those of other tables go
    // in batches of their own, in the order they were written.
    const bool work = hands_work(ta->key->table, entries, count);
    if ((work || driver_work_buffered(ss)) && others_buffered(ss, ta) &&
        flush_buffered_updates(ss) != 0)
        return -1;
    if (work) ta->flags |= C_TA_DRIVER_WORK;
    const dd_table *table = ta->key->table;
    if (c_update_stores.open_rows(ub, table) != 0) return -1;
    // The entries with the counter changes that may join them must fit one request.
    const int64_t adding = (count * 2) * c_update_stores.entry_bytes(ub);
    if (batch_bytes(ss) + adding > kBatchLimit && flush_buffered_updates(ss) != 0) return -1;
    // Pending counter changes of the entries' keys go before the first entry.
    for (int i = 0; i < count; ++i)
        if (c_update_stores.take_counter(session, ub, table, entries[i] + UPD_HEADER_SIZE) != 0)
            return -1;
    for (int i = 0; i < count; ++i)
        if (c_update_stores.add_entry(session, ub, entries[i]) != 0) return -1;
    if (forced || always_flush()) return flush_buffered_updates(ss);
    return 0;
}

// Builds an entry of `kind` and `flags` over `record` and appends it.
int append(c_company_cursor *cc, int kind, uint32_t flags, const unsigned char *record,
           uint32_t send_flags, int send_now) {
    const dd_table *table = cc->attachment->key->table;
    RowScratch entry(UPD_HEADER_SIZE + static_cast<size_t>(table->real_length));
    al_put_be32(entry.data(), static_cast<uint32_t>(kind));
    al_put_be32(entry.data() + 4, flags);
    std::memcpy(entry.data() + UPD_HEADER_SIZE, record, static_cast<size_t>(table->real_length));
    return buffer_update_row(cc, entry.data(), send_flags, send_now);
}

// Appends an update's two entries as one unit (append_entries): the new image's entry (kind 3,
// `new_flags`) directly followed by the before image's (`old_kind`, `old_flags`).
int append_pair(c_company_cursor *cc, uint32_t new_flags, const unsigned char *row, int old_kind,
                uint32_t old_flags, const unsigned char *before, uint32_t send_flags,
                int send_now) {
    const size_t length = static_cast<size_t>(cc->attachment->key->table->real_length);
    std::vector<unsigned char> first(UPD_HEADER_SIZE + length), second(UPD_HEADER_SIZE + length);
    al_put_be32(first.data(), UPD_UPDATE_NEW);
    al_put_be32(first.data() + 4, new_flags);
    std::memcpy(first.data() + UPD_HEADER_SIZE, row, length);
    al_put_be32(second.data(), static_cast<uint32_t>(old_kind));
    al_put_be32(second.data() + 4, old_flags);
    std::memcpy(second.data() + UPD_HEADER_SIZE, before, length);
    const unsigned char *entries[2] = {first.data(), second.data()};
    return append_entries(cc, entries, 2, send_flags, send_now);
}

// After a write: the attachment goes on the session's touched-table list (once), and the scans
// of the table are broken so that later reads see the write. 0 or -1.
int touch(c_table_attachment *ta) {
    ta->flags |= C_TA_ROW_WRITES;
    if (!(ta->flags & C_TA_TOUCHED)) {
        c_session *s = ta->server_session->session;
        ta->flags |= C_TA_TOUCHED;
        ta->next_touched = s->touched;
        s->touched = ta;
    }
    return close_table_scans(ta) != 0 ? -1 : 0;
}

// Keeps the key images of a written row in the company cursor's key buffers, where a scan goes
// on from: the current key's image, and key 1's when the current key allows duplicates. A
// current key the table does not have leaves them as they are.
void save_row_keys(c_company_cursor *cc, const unsigned char *row) {
    c_scan_state *scan = cc->record->scan;
    const dd_table *table = cc->attachment->key->table;
    const dd_key *key = find_table_key(table, cc->record->key_number);
    if (scan == nullptr || key == nullptr) return;
    std::vector<unsigned char> image(static_cast<size_t>(max_key_length(table)) + 1);
    const auto keep = [&](const dd_key *k, unsigned char *buffer) {
        const long length = pack_key(k, row, image.data()) - image.data();
        if (length <= scan->key_length)
            std::memcpy(buffer, image.data(), static_cast<size_t>(length));
    };
    keep(key, scan->keys[0]);
    const dd_key *first = find_table_key(table, 1);
    if (key->duplicates && first != nullptr) keep(first, scan->keys[1]);
}

// Writes a row image in hex on the standard error stream, one line.
void print_row_bytes(const unsigned char *row, size_t length) {
    for (size_t i = 0; i < length; ++i) std::fprintf(stderr, "%02x", row[i]);
    std::fputc('\n', stderr);
}

// Writes the session time into the table's rcd_utc column of the row, unless the row flags say
// not to.
void stamp_record(const c_company_cursor *cc, unsigned char *row, uint32_t row_flags) {
    const dd_column *utc = cc->attachment->key->table->rcd_utc_column;
    if ((row_flags & ROW_NO_STAMP) || utc == nullptr || utc->size < 4) return;
    const int id = cc->attachment->server_session->session->id;
    al_put_be32(row + utc->offset, static_cast<uint32_t>(get_session_time(id)));
}

// The multi-language columns of a table: description width L and records of each.
template <typename F>
void for_each_language_column(const dd_table *table, F &&f) {
    if (!(table->mode_flags & DD_TABLE_MULTILANG)) return;
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column &c = table->columns[i];
        if (!(c.flags & DD_COL_MULTILANG) || c.depth < 1 || c.size / c.depth < 2) continue;
        f(c, c.size / c.depth - 1, static_cast<int>(c.depth));
    }
}

// An insert's multi-language values: when the first record has a text, every record that falls
// back ("und") gets the current data language (the check bit kept).
void set_mlv_fallbacks(const dd_table *table, unsigned char *row) {
    const int language = get_data_language();
    if (language < 0) return;  // no current data language to fall back on
    for_each_language_column(table, [&](const dd_column &c, int L, int records) {
        unsigned char *value = row + c.offset;
        bool text = false;
        for (int i = 0; i < L && value[i] != '\0'; ++i)
            if (value[i] != ' ') text = true;
        if (!text) return;
        for (int r = 0; r < records; ++r) {
            unsigned char &status = value[r * (L + 1) + L];
            if ((status & MLV_INDICATOR) == MLV_UND)
                status = static_cast<unsigned char>((status & MLV_STATUS_CHECK) | MLV_STATUS_VALID |
                                                    (language & MLV_INDICATOR));
        }
    });
}

// An update's multi-language values: the new value, written in the current data language, merged
// into the before image's and written over the new one.
void merge_mlv_update(const dd_table *table, const unsigned char *before, unsigned char *row) {
    const int language = get_data_language();
    for_each_language_column(table, [&](const dd_column &c, int L, int records) {
        // A value the merge cannot take (a language not among its records) stays as written.
        mlv_resolve_fallbacks_languages(L, records, before + c.offset, row + c.offset,
                                        row + c.offset, language);
    });
}

// The reference work of a company record: none without an installed table or when the record
// does none. 1 yes, 0 no, -1 failed.
int does_references(c_company_cursor *cc) {
    return g_references != nullptr && g_references->prepare != nullptr ? g_references->prepare(cc)
                                                                       : 0;
}

// Whether a failed send is one the caller forgave with the row flags `removed` (taken off the
// entry so that the driver reports it): a 520 whose detail is 111 for ROW_IGNORE_NO_ROW, 100 for
// ROW_IGNORE_DUPLICATE, 201 for ROW_IGNORE_CHANGED. Clears zdb_errno then.
bool forgiven_failure(c_company_cursor *cc, uint32_t removed) {
    const c_session *s = cc->attachment->server_session->session;
    if (zdb_errno != E_ZDB_BUFFERED_UPDATE) return false;
    const int32_t code = s->detail.code;
    const bool forgiven = ((removed & ROW_IGNORE_NO_ROW) && code == kDetailNoRow) ||
                          ((removed & ROW_IGNORE_DUPLICATE) && code == kDetailDuplicate) ||
                          ((removed & ROW_IGNORE_CHANGED) && code == kDetailChanged);
    if (forgiven) zdb_errno = 0;
    return forgiven;
}

// Before a write that goes alone: sends what the session has buffered, so that the write's batch
// holds nothing else. The driver stops a batch at a failed entry, and a failure forgiven as done
// would otherwise leave the entries after it (other tables' writes, counter changes) unwritten
// while the buffers are emptied. 0, or -1 with zdb_errno (the buffered writes' failure).
int flush_before_alone(c_company_cursor *cc) {
    return flush_buffered_updates(cc->attachment->server_session);
}

// Sends an entry alone with the forgiving bits `removed` taken off (the driver then reports the
// error); a failure they forgave counts as done. 1 forgiven, 0 sent, -1 failed.
int send_alone(c_company_cursor *cc, int kind, uint32_t flags, const unsigned char *record,
               uint32_t removed) {
    if (flush_before_alone(cc) != 0) return -1;
    if (append(cc, kind, flags & ~removed, record, flags & ~removed, 1) == 0) return 0;
    return forgiven_failure(cc, removed) ? 1 : -1;
}

}  // namespace

extern "C" {

void set_update_reference_work(const c_reference_work *work) {
    g_references = work;
}

const c_reference_work *update_reference_work(void) {
    return g_references;
}

int32_t buffered_entry_count(const c_company_cursor *cc) {
    const c_update_buffer *ub =
        cc != nullptr && cc->record != nullptr ? cc->record->update_buffer : nullptr;
    return c_update_stores.entry_count(ub);
}

int32_t pending_counter_count(const c_company_cursor *cc) {
    const c_update_buffer *ub =
        cc != nullptr && cc->record != nullptr ? cc->record->update_buffer : nullptr;
    return c_update_stores.counter_count(ub);
}

int32_t update_entry_size(const dd_table *table) {
    constexpr int32_t kEntryHeader = 12;  // sequence, kind and flags
    int64_t size = kEntryHeader;
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column *c = &table->columns[i];
        if (c->type == DD_TYPE_COMBINED || (c->flags & DD_COL_INACTIVE)) continue;
        const int32_t width = c_update_stores.column_width(c);
        if (width < 0) return -1;
        size += width;
    }
    return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

int check_update_row_width(const dd_table *table) {
    // A column wider than a row of the store is named by itself.
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column *c = &table->columns[i];
        if (c->type == DD_TYPE_COMBINED || (c->flags & DD_COL_INACTIVE) ||
            c->size <= C_UPDATE_MAX_ROW)
            continue;
        Log_mesg("c_update.c", __LINE__, "Row too wide", 0,
                 "Column '%s' of table '%s' is %d bytes; the update buffer holds rows of at most "
                 "%d bytes",
                 c->full_name, table->name, static_cast<int>(c->size), C_UPDATE_MAX_ROW);
        zdb_errno = E_ZDB_ROW_TOO_WIDE;
        return -1;
    }
    const int32_t size = update_entry_size(table);
    if (size >= 0 && size <= C_UPDATE_MAX_ROW) return 0;
    Log_mesg("c_update.c", __LINE__, "Row too wide", 0,
             "Row of table '%s' is %d bytes; the update buffer holds rows of at most %d bytes",
             table->name, size, C_UPDATE_MAX_ROW);
    zdb_errno = E_ZDB_ROW_TOO_WIDE;
    return -1;
}

int buffer_update_row(c_company_cursor *cc, const unsigned char *entry, uint32_t flags,
                      int send_now) {
    const unsigned char *entries[1] = {entry};
    return append_entries(cc, entries, 1, flags, send_now);
}

int buffer_table_command(c_company_cursor *cc, uint32_t kind, int32_t argument, int send_now) {
    c_update_buffer *ub = cc->record->update_buffer;
    const dd_table *table = cc->attachment->key->table;
    if (ub == nullptr) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    if (c_update_stores.open_rows(ub, table) != 0) return -1;
    std::vector<unsigned char> entry(UPD_HEADER_SIZE + static_cast<size_t>(table->real_length));
    c_update_stores.current_entry(ub, table, kind, static_cast<uint32_t>(argument), entry.data());
    if (buffer_update_row(cc, entry.data(), 0, send_now) != 0) return -1;
    return touch(cc->attachment);
}

int buffer_insert(c_company_cursor *cc, unsigned char *row, uint32_t row_flags, int send_now) {
    const dd_table *table = cc->attachment->key->table;
    row_flags &= ~(ROW_PARENTS_ON_DRIVER | 0x5000u);
    if (g_references != nullptr && cc->record->audit_copies == nullptr &&
        g_references->parents_same_driver != nullptr && g_references->parents_same_driver(cc) == 1)
        row_flags |= ROW_PARENTS_ON_DRIVER;
    if (check_cursor_action_permission(cc, kActionInsert, row) != 0) return -1;
    stamp_record(cc, row, row_flags);
    set_mlv_fallbacks(table, row);
    const int refs = does_references(cc);
    if (refs < 0) return -1;
    if (refs == 1 && g_references->from_before != nullptr &&
        g_references->from_before(cc, nullptr, row, kActionInsert, row_flags) < 0)
        return -1;
    // A duplicate the caller forgives would leave the parents' counters raised: such an insert
    // is sent alone, and a duplicate then counts as done without counter work.
    bool forgiven = false;
    if (refs == 1 && (row_flags & ROW_IGNORE_DUPLICATE) && !(row_flags & ROW_PARENTS_ON_DRIVER) &&
        g_references->has_counted_parents != nullptr &&
        g_references->has_counted_parents(cc, row_flags) == 1) {
        const int r = send_alone(cc, UPD_INSERT, row_flags, row, ROW_IGNORE_DUPLICATE);
        if (r < 0) return -1;
        forgiven = r == 1;
    } else if (append(cc, UPD_INSERT, row_flags, row, row_flags, send_now) != 0) {
        return -1;
    }
    if (touch(cc->attachment) != 0) return -1;
    row_flags &= ~ROW_CALLER_BITS;
    if (!forgiven && refs == 1 && g_references->from_after != nullptr &&
        g_references->from_after(cc, nullptr, row, kActionInsert, row_flags) < 0)
        return -1;
    return 0;
}

int buffer_delete(c_company_cursor *cc, const unsigned char *row, uint32_t row_flags,
                  int send_now) {
    const c_company_record *record = cc->record;
    row_flags &= ~(ROW_PARENTS_ON_DRIVER | ROW_CHILDREN_ON_DRIVER | 0xA000u);
    if (g_references != nullptr && record->audit_copies == nullptr) {
        if (g_references->parents_same_driver != nullptr &&
            g_references->parents_same_driver(cc) == 1)
            row_flags |= ROW_PARENTS_ON_DRIVER;
        if (g_references->children_same_driver != nullptr &&
            g_references->children_same_driver(cc, kActionDelete) == 1)
            row_flags |= ROW_CHILDREN_ON_DRIVER;
    }
    Dlock_slot *slot = current_dlock_row(cc, row);
    if (slot == nullptr) return -1;
    if (slot->flags & DLOCK_SLOT_UPDATED) row_flags |= ROW_OWN_UPDATE;
    // The delete is checked on the row it removes (the delayed lock's image), not on the
    // caller's buffer, which the caller may have changed since the read.
    if (check_cursor_action_permission(cc, kActionDelete, slot->row) != 0) return -1;
    const dd_table *table = cc->attachment->key->table;
    std::vector<unsigned char> before(slot->row, slot->row + table->real_length);
    const int refs = does_references(cc);
    if (refs < 0) return -1;
    if (refs == 1 && g_references->to_before != nullptr &&
        g_references->to_before(cc, before.data(), nullptr, kActionDelete, row_flags) < 0)
        return -1;
    // The driver does the reference work when every cascade stays on its read driver.
    if (record->audit_copies == nullptr && g_references != nullptr &&
        g_references->cascade_same_driver != nullptr) {
        const int driver = g_references->cascade_same_driver(cc, kActionDelete);
        if (driver < 0) return -1;
        if (driver == 1) {
            // A write asked to go now goes now on either path, so that it fails at the same call.
            if (append(cc, UPD_DELETE_REFS, row_flags, before.data(), row_flags, send_now) != 0)
                return -1;
            if (touch(cc->attachment) != 0) return -1;
            return 0;
        }
    }
    bool forgiven = false;
    // A missing or changed row the caller forgives must not lower the parents' counters: such a
    // delete is sent alone, and the forgiven failure then counts as done without counter work.
    const uint32_t forgiving = row_flags & (ROW_IGNORE_NO_ROW | ROW_IGNORE_CHANGED);
    if (refs == 1 && forgiving != 0 && !(row_flags & ROW_PARENTS_ON_DRIVER) &&
        g_references->has_counted_parents != nullptr &&
        g_references->has_counted_parents(cc, row_flags) == 1) {
        const int r = send_alone(cc, UPD_DELETE, row_flags, before.data(), forgiving);
        if (r < 0) return -1;
        forgiven = r == 1;
    } else if (append(cc, UPD_DELETE, row_flags, before.data(), row_flags, send_now) != 0) {
        return -1;
    }
    if (touch(cc->attachment) != 0) return -1;
    if (forgiven || refs != 1) return 0;
    row_flags &= ~ROW_CALLER_BITS;
    if (g_references->from_after != nullptr &&
        g_references->from_after(cc, before.data(), nullptr, kActionDelete, row_flags) < 0)
        return -1;
    if (g_references->to_after_delete != nullptr &&
        g_references->to_after_delete(cc, before.data(), row_flags) < 0)
        return -1;
    return 0;
}

int buffer_update(c_company_cursor *cc, unsigned char *row, uint32_t row_flags, int send_now) {
    const c_company_record *record = cc->record;
    const dd_table *table = cc->attachment->key->table;
    Dlock_slot *slot = current_dlock_row(cc, row);
    if (slot == nullptr) return -1;
    if (slot->flags & DLOCK_SLOT_UPDATED) row_flags |= ROW_OWN_UPDATE;
    // An update must be allowed on the row as it was and as it becomes.
    if (check_cursor_action_permission(cc, kActionUpdate, slot->row) != 0) return -1;
    std::vector<unsigned char> before(slot->row, slot->row + table->real_length);
    const bool check = (row_flags & ROW_CHECK_CHANGED) != 0;
    if (!check && std::memcmp(before.data(), row, before.size()) == 0) {
        if (c_debug_flags & C_DEBUG_REQUESTS)
            std::fprintf(stderr,
                         "<-> EXE_ROW_CNTR on cursor " C_PTR " (%s%03d) - row not modified\n",
                         C_PTR_ARG(cc), table->name, cc->attachment->key->company);
        return 0;
    }
    const int refs = does_references(cc);
    if (refs < 0) return -1;
    if (!check) {
        if (check_cursor_action_permission(cc, kActionUpdate, row) != 0) return -1;
        row_flags &= ~(ROW_PARENTS_ON_DRIVER | ROW_CHILDREN_ON_DRIVER);
        if (g_references != nullptr && record->audit_copies == nullptr) {
            if (g_references->parents_same_driver != nullptr &&
                g_references->parents_same_driver(cc) == 1)
                row_flags |= ROW_PARENTS_ON_DRIVER;
            if (g_references->children_same_driver != nullptr &&
                g_references->children_same_driver(cc, kActionUpdate) == 1)
                row_flags |= ROW_CHILDREN_ON_DRIVER;
        }
        if (refs == 1 &&
            ((g_references->from_before != nullptr &&
              g_references->from_before(cc, before.data(), row, kActionUpdate, row_flags) < 0) ||
             (g_references->to_before != nullptr &&
              g_references->to_before(cc, before.data(), row, kActionUpdate, row_flags) < 0)))
            return -1;
    }
    stamp_record(cc, row, row_flags);
    merge_mlv_update(table, before.data(), row);

    // The driver does the reference work when no child cascades or nullifies, or when every
    // cascade stays on its read driver.
    bool driver_refs = false;
    if (record->audit_copies == nullptr && g_references != nullptr &&
        g_references->cascade_same_driver != nullptr) {
        const int driver = g_references->cascade_same_driver(cc, kActionUpdate);
        if (driver < 0) return -1;
        driver_refs = driver == 1;
    }
    // Both entries carry the row flags; the new image's entry never sends by itself.
    bool forgiven = false;
    if (driver_refs) {
        if (append_pair(cc, row_flags, row, UPD_UPDATE_OLD_REFS, row_flags, before.data(),
                        row_flags, send_now) != 0)
            return -1;
    } else {
        // Forgiven errors that would leave the counters wrong: the update is sent alone without
        // the bits that forgive them.
        uint32_t removed = 0;
        if (refs == 1 && !(row_flags & ROW_PARENTS_ON_DRIVER)) {
            if ((row_flags & (ROW_IGNORE_NO_ROW | ROW_IGNORE_CHANGED)) &&
                g_references->counted_key_changed != nullptr &&
                g_references->counted_key_changed(cc, before.data(), row, row_flags) == 1)
                removed |= row_flags & (ROW_IGNORE_NO_ROW | ROW_IGNORE_CHANGED);
            if ((row_flags & ROW_IGNORE_DUPLICATE) &&
                g_references->has_counted_parents != nullptr &&
                g_references->has_counted_parents(cc, row_flags) == 1)
                removed |= ROW_IGNORE_DUPLICATE;
        }
        if (removed != 0) {
            const uint32_t reduced = row_flags & ~removed;
            if (flush_before_alone(cc) != 0) return -1;
            if (append_pair(cc, reduced, row, UPD_UPDATE_OLD, reduced, before.data(), reduced, 1) !=
                0) {
                if (!forgiven_failure(cc, removed)) return -1;
                forgiven = true;
            }
        } else if (append_pair(cc, row_flags, row, UPD_UPDATE_OLD, row_flags, before.data(),
                               row_flags, send_now) != 0) {
            return -1;
        }
    }
    if (touch(cc->attachment) != 0) return -1;
    save_row_keys(cc, row);
    row_flags &= ~ROW_CALLER_BITS;
    int result = 0;
    if (!driver_refs && !forgiven && refs == 1) {
        if ((g_references->from_after != nullptr &&
             g_references->from_after(cc, before.data(), row, kActionUpdate, row_flags) < 0) ||
            (g_references->to_after_update != nullptr &&
             g_references->to_after_update(cc, before.data(), row, row_flags) < 0))
            result = -1;
    }
    if (!check && result == 0) {
        if (c_debug_flags & C_DEBUG_DLOCKS) {
            std::fprintf(stderr, "Dlock before copy on table %s%03d\n", table->name,
                         cc->attachment->key->company);
            print_row_bytes(before.data(), before.size());
        }
        if (update_dlock_row(cc, slot, row) != 0) return -1;
    }
    return result;
}

int buffer_refcnt(c_company_cursor *cc, const unsigned char *row, uint32_t row_flags) {
    scan_set_size();  // taken at the first scan read or buffered write of the process
    c_update_buffer *ub = cc->record->update_buffer;
    const dd_table *table = cc->attachment->key->table;
    if (ub == nullptr) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    if (ub->search == nullptr) {
        if (find_table_key(table, 1) == nullptr) {
            Log_mesg("c_update.c", __LINE__, "refcnt", 0,
                     "Reference counter change on %s without key 1", table->name);
            zdb_errno = E_ZDB_ILLEGAL_ARG;
            return -1;
        }
    }
    if (c_update_stores.merge_counter(ub, table, row, merge_code(row_flags)) != 0) return -1;
    if (row_flags & ROW_SEND_NOW_MASK)
        return flush_buffered_updates(cc->attachment->server_session);
    return 0;
}

int buffer_repair_mlf(c_company_cursor *cc, const unsigned char *row, uint32_t row_flags,
                      int send_now) {
    if (check_cursor_action_permission(cc, kActionRepair, row) != 0) return -1;
    if (append(cc, UPD_REPAIR_MLF, row_flags, row, row_flags, send_now) != 0) return -1;
    if (touch(cc->attachment) != 0) return -1;
    return 0;
}

int flush_update_buffer(c_company_cursor *cc) {
    c_update_buffer *ub = cc->record != nullptr ? cc->record->update_buffer : nullptr;
    if (c_update_stores.counter_count(ub) == 0) return 0;
    const dd_table *table = cc->attachment->key->table;
    if (c_update_stores.open_rows(ub, table) != 0) return -1;
    return c_update_stores.move_counters(cc->attachment->server_session->session, ub, table);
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
        const bool dump = (c_debug_flags & C_DEBUG_REQUESTS) != 0;
        if (dump) std::fprintf(stderr, "Update actions on %s%03d\n", table->name, ta->key->company);
        // The stream is the dispatcher's staging stream: the rows go inline, right after the
        // table's header, in the order the driver reads them.
        if (c_update_stores.send_entries(attachment_buffer(ta), stream, dump) != 0) return -1;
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
            if (c_update_buffer *ub = attachment_buffer(ta); ub != nullptr)
                c_update_stores.reset_entries(ub);
            for (c_company_cursor *cc = ta->parked; cc != nullptr;) {
                c_company_cursor *next = cc->next;
                if (!cc->is_copy && close_company_cursor(cc) != 0) return -1;
                cc = next;
            }
            ta->flags &= static_cast<uint8_t>(~C_TA_HAS_UPDATES);
        }
        for (c_table_attachment *ta = s->table_attachments; ta != nullptr; ta = ta->next)
            ta->flags &= static_cast<uint8_t>(~C_TA_DRIVER_WORK);
    }
    if (failure != 0) {
        zdb_errno = failure;
        return -1;
    }
    return 0;
}

}  // extern "C"
