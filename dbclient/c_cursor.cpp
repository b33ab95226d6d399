/*
 * Opens, checks and closes the client's cursors on tables. zdb_open builds a cursor with its
 * column bindings and puts it on its session; it contacts no company yet. The first
 * get_company_cursor for a company calls zdb_open_internal, which maps the company, finds the
 * table's servers and builds a family: one company cursor per server, all sharing one company
 * record with the row buffer, scan state and update buffer. Families of the same table and logical
 * company in a session share that update buffer by reference count. Closing frees the family,
 * unless the buffer still holds entries; then the family is parked on its attachments, where the
 * next open takes it back.
 */
#include "dbclient/c_cursor.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dbclient/c_update_stores.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_bind.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_scan.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "zdb_api.h"

// Addresses in traces: 16 hex digits.
#define C_PTR "%016" PRIXPTR
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

namespace {

const char *const kSource = "c_open.c";

// Records start zeroed, and the code below counts on it: a new record has null list heads, no
// cursor and an update buffer count of 0.
constexpr uint32_t kRecordFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;
constexpr int kMaxCompany = 999;
constexpr int kMappedAway = 65534;  // a mapping that gives -2: the company is refused

// The extra bytes follow the structure in the same block and are freed with it; the scan state
// keeps its key buffers there.
template <typename T>
T *new_record(int32_t extra = 0) {
    return static_cast<T *>(
        al_alloc(static_cast<int32_t>(sizeof(T)) + extra, kRecordFlags, 0, nullptr));
}

bool cursor_traces() {
    return (c_debug_flags & C_DEBUG_CURSORS) != 0;
}

const c_server *server_of(const c_company_cursor *cc) {
    return cc->attachment->server_session->server;
}

// A server without a specification counts as type word 0, so it is not preferred for reads and
// compares as 0 in choose_read_cursor.
uint32_t server_type_word(const c_company_cursor *cc) {
    const c_server *server = server_of(cc);
    return server->spec != nullptr ? server->spec->flags : 0;
}

bool on_audit_server(const c_table_attachment *ta) {
    const td_server *spec = ta->server_session->server->spec;
    return spec != nullptr && (spec->flags & TD_TYPE_MASK) == TD_TYPE_AUDIT;
}

// ---- list surgery ----

bool unlink_from(c_company_cursor **head, c_company_cursor *cc) {
    // Walking the address of each link lets the head be removed like any other element. The result
    // tells the caller whether the cursor was on this list, so that it can try another.
    for (c_company_cursor **p = head; *p != nullptr; p = &(*p)->next) {
        if (*p == cc) {
            *p = cc->next;
            cc->next = nullptr;
            return true;
        }
    }
    return false;
}

// Takes a company cursor off its table attachment, from the open or the parked list.
void unlink_from_attachment(c_company_cursor *cc) {
    // The open and the parked list are chained through the same `next` field, so a company cursor
    // can be on only one of them at a time.
    c_table_attachment *ta = cc->attachment;
    if (!unlink_from(&ta->company_cursors, cc)) unlink_from(&ta->parked, cc);
}

// The cursor is null for a family opened through zdb_open_internal directly, and after
// close_company_cursor has detached it. This list has its own link, `next_of_cursor`, and is
// independent of the attachment lists.
void unlink_from_cursor(c_cursor *cursor, c_company_cursor *cc) {
    if (cursor == nullptr) return;
    for (c_company_cursor **p = &cursor->company_cursors; *p != nullptr;
         p = &(*p)->next_of_cursor) {
        if (*p == cc) {
            *p = cc->next_of_cursor;
            cc->next_of_cursor = nullptr;
            return;
        }
    }
}

bool is_on(const c_company_cursor *head, const c_company_cursor *cc) {
    for (; head != nullptr; head = head->next)
        if (head == cc) return true;
    return false;
}

// ---- update buffers and company records ----

bool holds_entries(const c_update_buffer *ub) {
    return c_update_stores.entry_count(ub) > 0 || c_update_stores.counter_count(ub) > 0;
}

// Gives up one reference; the last frees the buffer with its stores and row description.
void release_update_buffer(c_company_record *record) {
    // Each company cursor holds one reference, so a family on three servers holds three. The
    // record's pointer is cleared only with the last one; until then it still points to the live
    // buffer, which another family may be using.
    c_update_buffer *ub = record->update_buffer;
    if (ub == nullptr) return;
    if (--ub->references > 0) return;
    c_update_stores.free_stores(ub);
    al_free(ub);
    record->update_buffer = nullptr;
}

// Frees one company cursor: off its attachment, its reference to the update buffer given up.
void free_company_cursor(c_company_cursor *cc) {
    // Both steps read through the cursor, to its attachment and its record, so the record must
    // outlive all its company cursors.
    unlink_from_attachment(cc);
    release_update_buffer(cc->record);
    cc->valid = 0;
    al_free(cc);
}

// Frees what the company record holds besides its company cursors (its reference state
// included), then the record.
void free_company_record(c_company_record *record) {
    // Call this only when no company cursor of the record is left, since they reach the update
    // buffer through it.
    release_reference_state(record);
    // A buffer shared with another family has a count above 0 from that family's company cursors
    // and is left alone here.
    if (record->update_buffer != nullptr && record->update_buffer->references <= 0) {
        // A record whose company cursors were never made still owns a fresh buffer.
        record->update_buffer->references = 1;
        release_update_buffer(record);
    }
    al_free(record->row_buffer);
    destroy_scans(record->scan);
    al_free(record->scan);
    al_free(record);
}

// Frees a whole family: every company cursor of the record (copies and audit copies), wherever
// it lies, and the record. The first company cursor leaves its cursor's list.
void release_family(c_company_record *record) {
    // This must come before the cursors are freed, because it follows the links of the cursor's
    // list. `next_copy` is likewise read before each free, and the record goes last.
    if (record->first != nullptr) unlink_from_cursor(record->cursor, record->first);
    for (c_company_cursor *cc = record->audit_copies; cc != nullptr;) {
        c_company_cursor *next = cc->next_copy;
        free_company_cursor(cc);
        cc = next;
    }
    for (c_company_cursor *cc = record->first; cc != nullptr;) {
        c_company_cursor *next = cc->next_copy;
        free_company_cursor(cc);
        cc = next;
    }
    record->first = nullptr;
    record->audit_copies = nullptr;
    free_company_record(record);
}

void free_cursor(c_cursor *cursor) {
    // The array belongs to the cursor only when descriptors were counted. With a count of 0,
    // `bindings` is the pointer the caller passed to zdb_open and must not be freed.
    if (cursor->binding_count > 0) al_free(cursor->bindings);
    al_free(cursor);
}

void unlink_cursor(c_cursor *cursor) {
    for (c_cursor **p = &cursor->session->cursors; *p != nullptr; p = &(*p)->next) {
        if (*p == cursor) {
            *p = cursor->next;
            return;
        }
    }
}

// ---- zdb_open_internal's steps ----

// Takes back the parked company cursors of the attachments `ta` (one per server). 0 with the
// first server's company cursor in *out, -1 with 509 (logged) when they do not match the servers;
// nothing is moved then.
int reuse_parked(c_table_attachment *const *ta, int n, c_company_cursor **out) {
    c_company_cursor *first = nullptr;
    // The head of a family is the one that is not a copy. From it and its record the rest of the
    // family can be reached.
    for (c_company_cursor *p = ta[0]->parked; p != nullptr && first == nullptr; p = p->next)
        if (!p->is_copy) first = p;
    if (first == nullptr) {
        int pending = 0;
        // Counting down leaves the lowest server number that has a parked company cursor for the
        // message.
        for (int i = n - 1; i > 0; --i)
            if (ta[i]->parked != nullptr) pending = i;
        Log_mesg("c_open.c", __LINE__, "zdb_open_internal", 0,
                 "Copy cursor of server %d is pending but cursor of server 0 is not pending",
                 pending);
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    c_company_record *record = first->record;
    int count = 0;
    // Everything is checked before anything moves, so a failure leaves the lists as they were.
    // Audit copies hang on the record and not on the chain of `first`, so both chains are walked:
    // with three servers, one of them an audit server, they give 2 + 1 = 3.
    for (const c_company_cursor *chain : {first, record->audit_copies}) {
        for (const c_company_cursor *c = chain; c != nullptr; c = c->next_copy, ++count) {
            if (!is_on(c->attachment->parked, c)) {
                Log_mesg("c_open.c", __LINE__, "zdb_open_internal", 0,
                         "Copy cursor of server %d is pending but cursor of server %d is not "
                         "pending",
                         0, count);
                zdb_errno = E_ZDB_BAD_CURSOR;
                return -1;
            }
        }
    }
    // The family was built for the servers known when it was opened; a table now defined on more
    // or fewer servers cannot take it back.
    if (count != n) {
        Log_mesg("c_open.c", __LINE__, "zdb_open_internal", 0,
                 "Number of copy cursors (%d) does not equal number of servers (%d)", count, n);
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    for (c_company_cursor *chain : {first, record->audit_copies}) {
        // Only `next`, the attachment's link, changes here. The family's own chain in `next_copy`
        // stays intact, so the walk can go on.
        for (c_company_cursor *c = chain; c != nullptr; c = c->next_copy) {
            unlink_from(&c->attachment->parked, c);
            c->next = c->attachment->company_cursors;
            c->attachment->company_cursors = c;
        }
    }
    *out = first;
    return 0;
}

// The read cursor of a new family: the first server's, unless there are several servers and it
// is not preferred for reads; then the first copy preferred for reads, else the first of those
// with the lowest (signed) server type word.
c_company_cursor *choose_read_cursor(c_company_cursor *first, int servers) {
    // Audit copies are not on this chain and so are not chosen as copies. The comparison is
    // strict, so the earlier server wins a tie: type words 5, 3, 3 without the read flag choose
    // the second server. Being signed, it puts a word with the top bit set below 0 and thus first.
    c_company_cursor *read = first;
    if (servers <= 1 || (server_type_word(first) & TD_READ_DRIVER)) return read;
    auto lowest = static_cast<int32_t>(server_type_word(first));
    for (c_company_cursor *c = first->next_copy; c != nullptr; c = c->next_copy) {
        const uint32_t type = server_type_word(c);
        if (type & TD_READ_DRIVER) return c;
        if (static_cast<int32_t>(type) < lowest) {
            lowest = static_cast<int32_t>(type);
            read = c;
        }
    }
    return read;
}

// A new company record with its scan state and row buffer and the session's update buffer for
// the pair (or a new one); null with 501.
c_company_record *new_company_record(dd_table *table, int company, c_session *session) {
    auto *record = new_record<c_company_record>();
    if (record == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    // Sharing the buffer keeps the pending updates of one table and company in one place for the
    // session. The reference count is not raised here; zdb_open_internal raises it once per
    // company cursor it makes.
    record->update_buffer = find_update_buffer(company, session, table);
    if (record->update_buffer == nullptr) record->update_buffer = new_record<c_update_buffer>();
    const int key_length = max_key_length(table);
    // Both key buffers lie directly behind the scan state. With a key length of 20, 40 bytes are
    // added, keys[0] starts at the end of the structure and keys[1] 20 bytes later. They must not
    // be freed on their own.
    record->scan = new_record<c_scan_state>(2 * key_length);
    record->row_buffer = static_cast<unsigned char *>(
        al_alloc(table->internal_length + 2, kRecordFlags, 0, nullptr));
    if (record->update_buffer == nullptr || record->scan == nullptr ||
        record->row_buffer == nullptr) {
        free_company_record(record);
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    record->scan->key_length = key_length;
    record->scan->keys[0] = reinterpret_cast<unsigned char *>(record->scan + 1);
    record->scan->keys[1] = record->scan->keys[0] + key_length;
    return record;
}

}  // namespace

extern "C" {

// ---- opening ----

int is_open_cursor(const c_cursor *cursor) {
    // The pointer is only compared with the cursors listed in the sessions and not followed, so an
    // address that no session lists simply gives 0.
    if (cursor == nullptr) return 0;
    for (const c_session *s = c_sessions; s != nullptr; s = s->next)
        for (const c_cursor *c = s->cursors; c != nullptr; c = c->next)
            if (c == cursor) return 1;
    return 0;
}

int zdb_open(c_cursor **out, const char *name, int company, void *descriptors, int count,
             int session_id) {
    if (name == nullptr || name[0] == '\0') {
        Log_mesg(kSource, __LINE__, "No table-name", 0, "No table-name specified");
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    if (out == nullptr || count < 0) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    dd_table *table = ddtable(name);
    if (table == nullptr) {
        Log_mesg(kSource, __LINE__, "No DD", 0, "No DD found for %s", name);
        zdb_errno = E_ZDB_NO_DD;
        return -1;
    }
    // This check and the session lookup come before the first allocation, so their failures have
    // nothing to release.
    if (check_update_row_width(table) != 0) return -1;
    c_session *session = lookup_session(session_id);
    if (session == nullptr) return -1;
    auto *cursor = new_record<c_cursor>();
    if (cursor == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    cursor->table = table;
    cursor->session = session;
    cursor->descriptors = descriptors;
    if (count > 0) {
        auto *entries = static_cast<c_bind_entry *>(
            al_alloc(static_cast<int32_t>(sizeof(c_bind_entry)) * count, kRecordFlags, 0, nullptr));
        if (entries == nullptr) {
            al_free(cursor);
            zdb_errno = E_ZDB_MEMORY;
            return -1;
        }
        const auto *desc = static_cast<const zdb_column_desc *>(descriptors);
        // A binding at this row offset receives the company number: for a real length of 100 that
        // is offset 104. The first such entry is remembered in `company_binding`.
        const uint16_t company_offset = static_cast<uint16_t>(table->real_length + 4);
        for (int i = 0; i < count; ++i) {
            // A positive count without descriptors ends as an illegal address; -2 stands for an
            // undefined column. The column name must be the table name followed by a dot: for
            // table tabcd001, "tabcd001.x" passes and "tabcd002.x" does not. Entries without a
            // variable skip this test.
            int rc = desc == nullptr ? -1 : 0;
            // A column of another table would place the copy outside this table's row.
            if (rc == 0 && desc[i].variable != nullptr &&
                (std::strncmp(desc[i].column, table->name, DD_TABLE_NAME_LEN) != 0 ||
                 desc[i].column[DD_TABLE_NAME_LEN] != '.')) {
                Log_mesg(kSource, __LINE__, "Invalid dd column", 0, "Invalid column '%.*s'",
                         static_cast<int>(sizeof desc[i].column), desc[i].column);
                rc = -2;
            }
            if (rc == 0) rc = make_bind_entry(&desc[i], &entries[i]);
            if (rc != 0) {
                al_free(entries);
                al_free(cursor);
                zdb_errno = rc == -2 ? E_ZDB_UNDEF_COLUMN : E_ZDB_ILLEGAL_ADDRESS;
                return -1;
            }
            // This points into the entry array, so the array must stay in place as long as the
            // cursor lives; free_cursor releases both together.
            if (cursor->company_binding == nullptr && entries[i].offset == company_offset)
                cursor->company_binding = &entries[i];
        }
        cursor->bindings = entries;
        cursor->binding_count = count;
    } else {
        // With no descriptors counted, the caller's pointer is kept as it is and handed on to
        // zdb_open_internal with a count of 0.
        cursor->bindings = descriptors;
    }
    cursor->default_company = static_cast<int16_t>(company);
    cursor->next = session->cursors;
    session->cursors = cursor;
    if (cursor_traces()) {
        std::fprintf(stderr, "zdb_open       on %8s company %03d (cursor " C_PTR ")\n", table->name,
                     company, C_PTR_ARG(cursor));
        std::fprintf(stderr, "zdb_open on %s company %03d\n", table->name, company);
    }
    *out = cursor;
    return 0;
}

int zdb_set_default_compnr(c_cursor *cursor, int company) {
    if (!is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    // The conversion to unsigned lets one comparison refuse negative numbers too: -1 becomes
    // 65535, which is above 999.
    if (static_cast<uint16_t>(company) > kMaxCompany) {
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    // Company cursors already made keep their company; only the default changes.
    cursor->default_company = static_cast<int16_t>(company);
    return 0;
}

int zdb_get_physical_compnr(const char *name, int company) {
    if (name == nullptr || std::strlen(name) != DD_TABLE_NAME_LEN) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    if (company < 0 || company > kMaxCompany) {
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    // The mapped number is tested again, because a mapping file can give a physical company
    // outside 0 to 999.
    const int physical = map_compnr(company, find_compnr_map(name));
    if (physical < 0 || physical > kMaxCompany) {
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    return physical;
}

// There is one key record per table and company for the whole process, which is why
// find_update_buffer can compare keys by address. The company is the logical one.
c_table_company *intern_table_company(int company, dd_table *table) {
    for (c_table_company *k = c_table_companies; k != nullptr; k = k->next)
        if (k->table == table && k->company == static_cast<int16_t>(company)) return k;
    auto *k = new_record<c_table_company>();
    if (k == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    k->table = table;
    k->company = static_cast<int16_t>(company);
    k->next = c_table_companies;
    c_table_companies = k;
    return k;
}

c_table_attachment *get_table_attachment(int company, dd_table *table, c_session *session,
                                         const td_server_list *definition, int index) {
    c_table_company *key = intern_table_company(company, table);
    if (key == nullptr) return nullptr;
    c_table_attachment *ta = nullptr;
    // When the chosen server session already has an attachment for this key, it comes back in `ta`
    // and is reused. Otherwise a new one with empty cursor lists is put at the head of the
    // session's attachments.
    c_server_session *ss = choose_server_session(key, session, definition, index, &ta);
    if (ss == nullptr) {
        zdb_errno = E_ZDB_NO_SERVER;
        return nullptr;
    }
    if (ta != nullptr) return ta;
    ta = new_record<c_table_attachment>();
    if (ta == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return nullptr;
    }
    ta->server_session = ss;
    ta->key = key;
    ta->next = ss->table_attachments;
    ss->table_attachments = ta;
    return ta;
}

c_update_buffer *find_update_buffer(int company, c_session *session, const dd_table *table) {
    // The key is only looked up, not made: without one, this table and company have no attachment
    // and thus no buffer.
    const c_table_company *key = nullptr;
    for (const c_table_company *k = c_table_companies; k != nullptr && key == nullptr; k = k->next)
        if (k->table == table && k->company == static_cast<int16_t>(company)) key = k;
    if (key == nullptr) return nullptr;
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session) {
        for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next) {
            if (ta->key != key) continue;
            // Parked company cursors count as well, since their buffer still holds entries to be
            // sent and new updates must join them.
            for (c_company_cursor *list : {ta->company_cursors, ta->parked}) {
                for (c_company_cursor *cc = list; cc != nullptr; cc = cc->next) {
                    if (cc->record->update_buffer != nullptr) return cc->record->update_buffer;
                    Log_mesg(kSource, __LINE__, "DubInfo", 0, "Warning: No dub-info table %s%03d",
                             table->name, company);
                }
            }
        }
    }
    return nullptr;
}

int zdb_open_internal(c_company_cursor **out, dd_table *table, int company, void *bindings,
                      int count, c_session *session) {
    if (!c_logged_on) {
        zdb_errno = E_ZDB_NOT_LOGGED_ON;
        return -1;
    }
    zdb_errno = 0;
    // The physical company selects the servers, but the attachments and the update buffer are
    // keyed by the logical one. Two logical companies that share the data of one physical company
    // therefore keep separate families and buffers.
    const int physical = map_compnr(company, find_compnr_map(table->name));
    // A mapping result of -2 becomes 65534 as an unsigned 16-bit number, the value compared here.
    if (static_cast<uint16_t>(physical) == kMappedAway) {
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    if ((c_debug_flags & C_DEBUG_DUMPS) && physical != company)
        std::fprintf(stderr, "Warning: compnr %03d mapped to %03d for %s\n", company, physical,
                     table->name);
    td_server_list list{};
    if (table_server_list(&list, table->name, physical) != 0) {
        zdb_errno = E_ZDB_NO_SERVER;
        return -1;
    }
    const int n = list.count;
    if (n < 1) {
        Log_mesg(kSource, __LINE__, "No server", 0,
                 "No server, server_nr: %d, tabledef.nr_server: %d", 0, n);
        zdb_errno = E_ZDB_NO_SERVER;
        return -1;
    }
    c_table_attachment *ta[TD_MAX_SERVERS] = {};
    bool parked = false;
    // All attachments are obtained before any company cursor is made, so a failure here has no
    // family to undo. One attachment with a parked cursor is enough to take the reuse path, which
    // then insists on a complete family.
    for (int i = n - 1; i >= 0; --i) {
        ta[i] = get_table_attachment(company, table, session, &list, i);
        if (ta[i] == nullptr) return -1;
        parked = parked || ta[i]->parked != nullptr;
    }

    c_company_cursor *first = nullptr;
    if (parked) {
        if (reuse_parked(ta, n, &first) != 0) return -1;
    } else {
        c_company_record *record = new_company_record(table, company, session);
        if (record == nullptr) return -1;
        // Counting down while adding at the head leaves the chains in server order. With servers
        // 0, 1 and 2, where 1 is an audit server, `first` leads from 0 to 2 and `audit_copies`
        // holds 1.
        for (int i = n - 1; i >= 0; --i) {
            auto *cc = new_record<c_company_cursor>();
            if (cc == nullptr) {
                // The chain built so far is known only to the local variable; without this line
                // release_family would miss it. Audit copies are already on the record.
                record->first = first;
                release_family(record);
                zdb_errno = E_ZDB_MEMORY;
                return -1;
            }
            cc->attachment = ta[i];
            cc->next = ta[i]->company_cursors;
            ta[i]->company_cursors = cc;
            cc->record = record;
            // One reference per company cursor, matched by the one that free_company_cursor gives
            // up.
            ++record->update_buffer->references;
            cc->valid = C_VALID_MARKER;
            cc->is_copy = i > 0 ? 1 : 0;
            // The first server's company cursor heads the chain even on an audit server.
            if (i > 0 && on_audit_server(ta[i])) {
                cc->next_copy = record->audit_copies;
                record->audit_copies = cc;
            } else {
                cc->next_copy = first;
                first = cc;
            }
        }
        record->first = first;
        record->logical_company = static_cast<uint16_t>(company);
        record->physical_company = static_cast<uint16_t>(physical);
        record->read_cursor = choose_read_cursor(first, n);
    }
    if (ta[0]->key->table != table)
        Log_mesg(kSource, __LINE__, "Wrong table", 0, "Wrong table attached: srch %s found %s\n",
                 table->name, ta[0]->key->table->name);
    // A family taken back from parking keeps its companies, read cursor and update buffer, but its
    // bindings were cleared on closing. These fields are therefore set for new and reused families
    // alike.
    c_company_record *record = first->record;
    record->roles_company = record->logical_company;
    record->bindings = bindings;
    record->binding_count = static_cast<uint16_t>(count);
    record->key_number = 1;
    *out = first;
    return 0;
}

int open_reached_child(c_company_cursor **out, const c_company_cursor *parent, dd_table *child,
                       int company, void *row_buffer, c_session *session) {
    if (zdb_open_internal(out, child, company, row_buffer, 0, session) != 0) return -1;
    // This must follow the open, which sets `roles_company` to the child's own logical company.
    // The parent's value is passed on, so a chain of references keeps the company of the first
    // reader wherever the child's map allows it.
    const c_company_record *from = parent->record;
    (*out)->record->roles_company = static_cast<uint16_t>(compnr_reached_reader(
        from->roles_company, from->physical_company,
        find_compnr_map(parent->attachment->key->table->name), child->name, company));
    return 0;
}

int get_company_cursor(int company, c_cursor *cursor, c_company_cursor **out) {
    // The search uses the logical company, so two logical companies with the same physical one get
    // separate company cursors under one cursor.
    for (c_company_cursor *cc = cursor->company_cursors; cc != nullptr; cc = cc->next_of_cursor) {
        if (cc->record->logical_company == company) {
            *out = cc;
            return 0;
        }
    }
    if (company < 0 || company > kMaxCompany) {
        Log_mesg(kSource, __LINE__, "Wrong Compnr", 0, "Wrong compnr %d for '%s'.", company,
                 cursor->table->name);
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    c_company_cursor *cc = nullptr;
    if (zdb_open_internal(&cc, cursor->table, company, cursor->bindings, cursor->binding_count,
                          cursor->session) != 0)
        return -1;
    // Only the head of the family goes on the cursor's list; the copies are reached through it.
    // The back pointer is what later lets closing take the head off this list.
    cc->record->cursor = cursor;
    cc->next_of_cursor = cursor->company_cursors;
    cursor->company_cursors = cc;
    *out = cc;
    return 0;
}

// ---- checks ----

int check_cursor(const c_company_cursor *cc) {
    bool ok = cc != nullptr && check_company_cursor(nullptr, cc) == 0;
    // Audit copies are not on the `next_copy` chain of the company cursor, so their markers are
    // tested separately. The loop is skipped when the first check fails, because the record may
    // then not be read.
    for (const c_company_cursor *a = ok ? cc->record->audit_copies : nullptr; a != nullptr;
         a = a->next_copy)
        ok = ok && a->valid == C_VALID_MARKER;
    if (ok) return 0;
    zdb_errno = E_ZDB_BAD_CURSOR;
    return -1;
}

int check_att_cursor(const c_company_cursor *cc) {
    const uint16_t company = cc->record->logical_company;
    // The company is stored unsigned, so a negative number shows up as a large one. The message
    // converts it back: 65535 is logged as -1.
    if (company <= kMaxCompany) return 0;
    zdb_errno = E_ZDB_COMPNR;
    dbc_trace("<-> ATT_CURSOR failed, error %d\n", zdb_errno);
    Log_mesg(kSource, __LINE__, "Wrong Compnr", 0, "Wrong compnr %d for '%s'.",
             static_cast<int16_t>(company), cc->attachment->key->table->name);
    return -1;
}

// ---- closing ----

int close_copies(c_company_cursor *cc) {
    // The chain is freed from `cc` to its end, but the record stays and is the caller's to free.
    // The check runs once, before the first free.
    if (check_cursor(cc) != 0) return -1;
    while (cc != nullptr) {
        c_company_cursor *next = cc->next_copy;
        free_company_cursor(cc);
        cc = next;
    }
    return 0;
}

int close_company_cursor(c_company_cursor *cc) {
    if (!c_logged_on) {
        zdb_errno = E_ZDB_NOT_LOGGED_ON;
        return -1;
    }
    zdb_errno = 0;
    if (check_cursor(cc) != 0) return -1;
    c_company_record *record = cc->record;
    if (cursor_traces())
        std::fprintf(stderr, "zdb_close(int) on %8s company %03d (cursor " C_PTR ")\n",
                     cc->attachment->key->table->name, record->logical_company, C_PTR_ARG(cc));
    // Detaching comes first, for a parked family too: the cursor may be freed soon after, and the
    // loop in zdb_close ends only when its list becomes empty.
    unlink_from_cursor(record->cursor, cc);
    record->cursor = nullptr;
    // The buffer is shared, so entries made through another cursor on the same table and company
    // park this family as well. A parked family keeps its record and its references to the buffer.
    if (holds_entries(record->update_buffer)) {
        // Parked until the next flush has sent the entries; the cursor's bindings go with it.
        for (c_company_cursor *chain : {cc, record->audit_copies}) {
            for (c_company_cursor *c = chain; c != nullptr; c = c->next_copy) {
                unlink_from(&c->attachment->company_cursors, c);
                c->next = c->attachment->parked;
                c->attachment->parked = c;
            }
        }
        // The bindings may be the array that free_cursor is about to release, so the parked record
        // must not keep pointing to it.
        record->bindings = nullptr;
        record->binding_count = 0;
        return 0;
    }
    if (record->audit_copies != nullptr && close_copies(record->audit_copies) != 0) return -1;
    // This has to be cleared before the next call, because close_copies checks the cursor first
    // and that check walks the record's audit copies, which have just been freed.
    record->audit_copies = nullptr;
    if (close_copies(cc) != 0) return -1;
    record->first = nullptr;
    free_company_record(record);
    return 0;
}

int zdb_close(c_cursor *cursor) {
    if (!is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    if (cursor_traces())
        std::fprintf(stderr, "zdb_close      on %8s             (cursor " C_PTR ")\n",
                     cursor->table->name, C_PTR_ARG(cursor));
    // Each successful close takes the head off the list. On a failure the cursor stays on its
    // session and is not freed.
    while (cursor->company_cursors != nullptr)
        if (close_company_cursor(cursor->company_cursors) != 0) return -1;
    unlink_cursor(cursor);
    free_cursor(cursor);
    return 0;
}

int close_session_cursors(c_session *session) {
    int result = 0;
    int first_code = 0;
    // The successor is read first because zdb_close frees the cursor. A failure does not stop the
    // loop; the code of the first one is kept aside, since closing the next company cursor resets
    // zdb_errno.
    for (c_cursor *c = session->cursors; c != nullptr;) {
        c_cursor *next = c->next;
        if (zdb_close(c) != 0 && result == 0) {
            result = -1;
            first_code = zdb_errno;
        }
        c = next;
    }
    if (result != 0) zdb_errno = first_code;
    return result;
}

void forget_session_cursors(c_session *session) {
    // Unlike closing, this neither checks nor parks, so these families go at once even when their
    // update buffer holds entries. release_family takes the head off the cursor's list, which ends
    // the inner loop. Families parked earlier are on no cursor and are not reached here.
    while (session->cursors != nullptr) {
        c_cursor *cursor = session->cursors;
        while (cursor->company_cursors != nullptr) release_family(cursor->company_cursors->record);
        session->cursors = cursor->next;
        free_cursor(cursor);
    }
}

void release_table_attachment(c_table_attachment *ta) {
    free_dlock_header(ta);
    // The heads are read anew each time, because releasing a family removes all its company
    // cursors, also those on the attachments of other servers. The attachment itself is neither
    // unlinked from its server session nor freed here.
    while (ta->company_cursors != nullptr || ta->parked != nullptr) {
        c_company_cursor *cc = ta->company_cursors != nullptr ? ta->company_cursors : ta->parked;
        release_family(cc->record);
    }
}

}  // extern "C"
