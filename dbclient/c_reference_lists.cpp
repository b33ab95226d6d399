/* The reference state of company records: the parent and child lists, the shared reference
 * cursors on parent tables, and the reference error report. */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbclient/c_compnr.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_reference.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"

namespace {

// Longest formatted argument text that report_reference_error keeps; vsnprintf cuts off what goes
// beyond it. The message buffer there has 64 bytes more, enough for the longest pattern around the
// text (44 characters).
constexpr int kMessageMax = 1024;
// Company value that load_child_refs refuses in the same way as a negative one.
constexpr uint16_t kNoCompany = 0xFFFE;
constexpr int kEndOfScan = 107;

// The reference cursors of every session (each records its session).
ref_cursor *g_ref_cursors = nullptr;

// The zero fill matters to the callers: a new state starts with nothing loaded and null lists, a
// new entry with no cursor and no flags.
void *zalloc(size_t n) {
    void *p = al_alloc(static_cast<int32_t>(n), AL_DEFAULT | AL_FREEABLE, 0, nullptr);
    if (p != nullptr) std::memset(p, 0, n);
    return p;
}

bool traces() {
    return (c_debug_flags & C_DEBUG_REFERENCES) != 0;
}

// Closes the reference cursor's company cursor (when still alive), unlinks and frees it.
void drop_ref_cursor(ref_cursor *rc) {
    // Walking the links rather than the nodes lets the head of the list be unlinked in the same
    // way as a later node.
    for (ref_cursor **p = &g_ref_cursors; *p != nullptr; p = &(*p)->next) {
        if (*p == rc) {
            *p = rc->next;
            break;
        }
    }
    // Null when release_reference_state saw the company record go first; then there is nothing
    // left to close. Otherwise the field is emptied before the close, so the closing code cannot
    // reach the cursor through it.
    if (rc->company_cursor != nullptr) {
        c_company_cursor *cc = rc->company_cursor;
        rc->company_cursor = nullptr;
        if (check_company_cursor(nullptr, cc) == 0) {
            // Parked with pending counter changes, the record may be taken back by a program's
            // own open of the table: it then does reference work again.
            if (cc->record->references != nullptr) cc->record->references->no_work = 0;
            close_company_cursor(cc);
        }
    }
    // The company cursor was opened on this row buffer, so the buffer goes after the close.
    al_free(rc->row);
    al_free(rc);
}

// The logical companies of the child entries of one referrer: the physical company mapped through
// the child table's map, then each logical company of `logicals` (last first) mapped the same way,
// distinct and not negative.
void child_companies(const dd_reference *r, int physical, const int16_t *logicals, int n,
                     std::vector<int> *out) {
    // For example, when the physical company maps to 5 and the logicals, taken last first, map to
    // 7, 5 and -1, the result is 5, 7: the second 5 is a duplicate and -1 is dropped.
    // count_child_refs and load_child_refs both depend on this rule giving the same list for the
    // same input.
    out->clear();
    const compnr_map *m = find_compnr_map(r->table->name);
    const int c = map_compnr(physical, m);
    if (c >= 0) out->push_back(c);
    for (int i = n - 1; i >= 0; --i) {
        const int w = map_compnr(logicals[i], m);
        if (w < 0) continue;
        bool seen = false;
        for (int v : *out) seen = seen || v == w;
        if (!seen) out->push_back(w);
    }
}

// Despite the two company numbers in the record, this maps the logical one again through the
// table's own map; a negative result is left to the caller.
int physical_of(c_company_cursor *cc) {
    const dd_table *table = cc->attachment->key->table;
    return map_compnr(cc->record->logical_company, find_compnr_map(table->name));
}

// Whether the referencing column of r has as many leaves as its parent's key 1, each of the same
// size (the parent key is unpacked from the referencing column's bytes part by part). A parent
// table not in the dictionary, or without key 1, is reported when it is used, not here.
bool same_key_layout(const dd_reference *r) {
    // Both sides are expanded to null-terminated lists of leaf columns and compared in step. Sizes
    // 4, 9 against 4, 9 match; 4, 9 against 4 stop after one step with a leaf left over on one
    // side, which the end test turns into false. A list that could not be built counts as a
    // mismatch.
    const dd_table *parent = lookup_ddtable(r->to_name);
    const dd_key *k = parent != nullptr ? find_table_key(parent, 1) : nullptr;
    if (k == nullptr) return true;
    dd_column *one[2] = {r->column, nullptr};
    dd_column **from = key_part_columns(nullptr, one);
    dd_column **to = key_part_columns(nullptr, k->parts);
    bool same = from != nullptr && to != nullptr;
    int i = 0;
    for (; same && from[i] != nullptr && to[i] != nullptr; ++i) same = from[i]->size == to[i]->size;
    same = same && from[i] == nullptr && to[i] == nullptr;
    al_free(from);
    al_free(to);
    return same;
}

}  // namespace

extern "C" {

// The state is made on first need and belongs to the company record, so the cursors on one record
// share it. Null means out of memory, with zdb_errno set.
c_reference_state *reference_state(c_company_cursor *cc) {
    c_company_record *record = cc->record;
    if (record->references == nullptr) {
        record->references = static_cast<c_reference_state *>(zalloc(sizeof(c_reference_state)));
        if (record->references == nullptr) zdb_errno = E_ZDB_MEMORY;
    }
    return record->references;
}

// A record without a state counts as doing reference work, so the question can be asked without
// creating one.
int does_reference_work(c_company_cursor *cc) {
    const c_reference_state *s = cc->record->references;
    return s == nullptr || !s->no_work ? 1 : 0;
}

// Creates the state if needed, because the switch has no other place to live. It holds for the
// whole company record, not just for this cursor.
int set_no_reference_work(c_company_cursor *cc, int on) {
    c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    s->no_work = on;
    return 0;
}

// Stores the pointer without copying the reference, which must therefore outlive its use here.
int set_reference_in_progress(c_company_cursor *cc, const dd_reference *reference) {
    c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    s->in_progress = reference;
    return 0;
}

// Builds the list by walking the columns, so entries stand in column order, and finds the
// reference of a column by its full name. A referencing column without a reference fails the load;
// the loaded bit is then not set and the next load_reference_lists starts this list again.
int load_parent_refs(c_company_cursor *cc) {
    c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    const dd_table *table = cc->attachment->key->table;
    al_free(s->parents);
    s->parents = nullptr;
    s->parent_count = 0;
    // Without references no array is made. A column flagged as referencing then finds no match
    // below and is reported before an entry could be written.
    if (table->reference_count > 0) {
        s->parents = static_cast<ref_entry *>(zalloc(sizeof(ref_entry) * table->reference_count));
        if (s->parents == nullptr)
            return report_reference_error(cc, E_ZDB_MEMORY, "Not enough memory for references");
    }
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column *c = &table->columns[i];
        if (!(c->flags & DD_COL_REFERENCING)) continue;
        dd_reference *r = nullptr;
        for (int k = 0; k < table->reference_count && r == nullptr; ++k)
            if (std::strcmp(table->references[k].from_name, c->full_name) == 0)
                r = &table->references[k];
        if (r == nullptr)
            return report_reference_error(cc, E_ZDB_REF_UNDEFINED, "%s", c->full_name);
        // The array has reference_count places; this keeps the writes inside it even if more
        // columns than that find a reference.
        if (s->parent_count >= table->reference_count) break;
        ref_entry &e = s->parents[s->parent_count++];
        e.reference = r;
        // A mismatch only marks the entry here. The load succeeds, and the error comes when a
        // write really has to go through this reference.
        if (!same_key_layout(r)) e.flags |= C_REF_ENTRY_MISMATCH;
        // The company in which get_ref_cursor later opens the parent table: the physical one for a
        // reference flagged DD_REF_COMPANY, otherwise the logical one.
        e.company = static_cast<int16_t>((r->flags & DD_REF_COMPANY) ? cc->record->physical_company
                                                                     : cc->record->logical_company);
    }
    s->loaded |= C_REF_PARENTS_LOADED;
    return 0;
}

// Runs the same loops as load_child_refs without storing entries, to size its array. Two referrers
// that yield 1 and 3 companies give 4. A change to which entries one function makes must be made
// in the other too.
int count_child_refs(c_company_cursor *cc, int physical) {
    const dd_table *table = cc->attachment->key->table;
    int count = 0;
    dd_reference **refs = referrer_pointers(table->name, &count);
    std::vector<int16_t> logicals(COMPNR_MAX_COMPANIES);
    const int n = logicals_of_physical(find_compnr_map(table->name), logicals.data(), physical);
    int total = 0;
    std::vector<int> companies;
    for (int i = 0; refs != nullptr && i < count; ++i) {
        if (refs[i] == nullptr) continue;
        child_companies(refs[i], physical, logicals.data(), n, &companies);
        total += static_cast<int>(companies.size());
    }
    return total;
}

// Needs a usable physical company, since the companies of the children are derived from it. The
// array is sized from the count first and filled in a second pass over the referrers, which may by
// then differ from those counted.
int load_child_refs(c_company_cursor *cc) {
    c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    const dd_table *table = cc->attachment->key->table;
    const int p = physical_of(cc);
    if (p < 0 || p == kNoCompany) {
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    // The count is taken once for a state and then kept, so a repeated load does not count again.
    if (!s->child_count_known) {
        const int n = count_child_refs(cc, p);
        if (n < 0) return -1;
        s->child_count = n;
        s->child_count_known = 1;
    }
    al_free(s->children);
    s->children = nullptr;
    if (s->child_count > 0) {
        s->children = static_cast<ref_entry *>(zalloc(sizeof(ref_entry) * s->child_count));
        if (s->children == nullptr)
            return report_reference_error(cc, E_ZDB_MEMORY, "Not enough memory for references");
    }
    int count = 0;
    dd_reference **refs = referrer_pointers(table->name, &count);
    std::vector<int16_t> logicals(COMPNR_MAX_COMPANIES);
    const int n = logicals_of_physical(find_compnr_map(table->name), logicals.data(), p);
    int made = 0;
    std::vector<int> companies;
    for (int i = 0; refs != nullptr && i < count; ++i) {
        if (refs[i] == nullptr) continue;
        child_companies(refs[i], p, logicals.data(), n, &companies);
        for (int c : companies) {
            // A referring table loaded after the count was taken does not fit: it waits for the
            // next company record.
            if (made >= s->child_count) break;
            // Entries whose reference differs for the company are kept and marked as skipped, not
            // left out, because count_child_refs counted them as well. Only the answer 1 marks an
            // entry.
            ref_entry &e = s->children[made++];
            e.reference = refs[i];
            e.company = static_cast<int16_t>(c);
            e.flags =
                compnr_reference_differs(refs[i], c, table->name, cc->record->physical_company) == 1
                    ? C_REF_ENTRY_SKIP
                    : 0;
        }
    }
    // Fewer entries may be made than were counted. With 4 counted and 3 made, the count drops to
    // 3, so loops over the list do not run into the unfilled place.
    s->child_count = made;
    s->loaded |= C_REF_CHILDREN_LOADED;
    return 0;
}

// The bits make repeated calls cheap. If the children fail after the parents were loaded, the next
// call retries only the children.
int load_reference_lists(c_company_cursor *cc) {
    c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    if (!(s->loaded & C_REF_PARENTS_LOADED) && load_parent_refs(cc) != 0) return -1;
    if (!(s->loaded & C_REF_CHILDREN_LOADED) && load_child_refs(cc) != 0) return -1;
    return 0;
}

// Three ways lead to a cursor: the entry's own while it still has a company cursor, one from the
// global list that fits, or a newly opened one. The result stays owned by the list and its use
// count, so the caller must not free it. Null means that the error has been reported on cc.
ref_cursor *get_ref_cursor(ref_entry *e, c_company_cursor *cc) {
    if (e->cursor != nullptr && e->cursor->company_cursor != nullptr) return e->cursor;
    const dd_reference *r = e->reference;
    dd_table *parent = lookup_ddtable(r->to_name);
    if (parent == nullptr) {
        report_reference_error(cc, E_ZDB_REF_NO_PARENT_TABLE, "%s->%.8s", r->from_name, r->to_name);
        return nullptr;
    }
    c_session *session = cc->attachment->server_session->session;
    for (ref_cursor *rc = g_ref_cursors; rc != nullptr; rc = rc->next) {
        c_company_cursor *pc = rc->company_cursor;
        // Sharing needs the same session, parent table and logical company. The entry holds its
        // company as a signed 16-bit number, so the cast is needed: 40000 is stored as -25536 and
        // turns back into 40000 here.
        if (rc->session != session || pc == nullptr || pc->attachment->key->table != parent ||
            pc->record->logical_company != static_cast<uint16_t>(e->company))
            continue;
        if (traces())
            std::fprintf(stderr, "RefCursor found for %s (total %d)\n", parent->name,
                         rc->use_count);
        // The entry gives up its old cursor only once a replacement is found. The old one has lost
        // its company cursor, so it cannot be the one just found. Dropping it changes the list
        // being walked, which does no harm because the function returns without another step.
        if (e->cursor != nullptr && --e->cursor->use_count <= 0) drop_ref_cursor(e->cursor);
        ++rc->use_count;
        e->cursor = rc;
        return rc;
    }
    if (traces()) std::fprintf(stderr, "No RefCursor found for %s\n", parent->name);
    // The buffer for the parent row. It is handed to the open below and afterwards belongs to the
    // reference cursor, so the failure paths before that free it themselves.
    const size_t size = static_cast<size_t>(parent->internal_length) + 1;
    auto *row = static_cast<unsigned char *>(zalloc(size));
    if (row == nullptr) {
        report_reference_error(cc, E_ZDB_MEMORY, "%s (%d bytes)", parent->name,
                               static_cast<int>(size));
        return nullptr;
    }
    c_company_cursor *pc = nullptr;
    if (zdb_open_internal(&pc, parent, e->company, row, 0, session) != 0) {
        al_free(row);
        report_reference_error(cc, zdb_errno, "%s->%s", r->from_name, r->to_name);
        return nullptr;
    }
    auto *rc = static_cast<ref_cursor *>(zalloc(sizeof(ref_cursor)));
    // With reference work switched off, does_reference_work answers 0 for the parent's record, so
    // a counter change there is not taken for a write with references of its own. drop_ref_cursor
    // switches it on again.
    if (rc == nullptr || set_no_reference_work(pc, 1) != 0) {
        al_free(rc);
        close_company_cursor(pc);
        al_free(row);
        report_reference_error(cc, E_ZDB_MEMORY, "%s (%d bytes)", parent->name,
                               static_cast<int>(sizeof(ref_cursor)));
        return nullptr;
    }
    rc->session = session;
    rc->company_cursor = pc;
    rc->row = row;
    // The one use is this entry; further entries that share the cursor add theirs in the search
    // above.
    rc->use_count = 1;
    rc->next = g_ref_cursors;
    g_ref_cursors = rc;
    if (e->cursor != nullptr && --e->cursor->use_count <= 0) drop_ref_cursor(e->cursor);
    e->cursor = rc;
    return rc;
}

// Has two sides: the record may be a parent table that reference cursors stand on, and it may own
// a state with entries that use such cursors. The first is handled even when the record has no
// state.
void release_reference_state(c_company_record *record) {
    // A reference cursor whose company record this is loses its company cursor.
    for (ref_cursor *rc = g_ref_cursors; rc != nullptr; rc = rc->next)
        if (rc->company_cursor != nullptr && rc->company_cursor->record == record)
            rc->company_cursor = nullptr;
    c_reference_state *s = record->references;
    if (s == nullptr) return;
    // The state is detached before the cursors are dropped, since that may close other company
    // cursors while this state is being taken apart.
    record->references = nullptr;
    for (int i = 0; i < s->parent_count; ++i) {
        ref_cursor *rc = s->parents[i].cursor;
        if (rc != nullptr && --rc->use_count <= 0) drop_ref_cursor(rc);
    }
    al_free(s->parents);
    al_free(s->children);
    // This text comes from strdup, so it goes back through std::free, unlike the al_alloc blocks
    // around it.
    std::free(s->last_error);
    al_free(s);
}

// Builds the message, keeps it in the cursor's state, adds it to the message list and sets
// zdb_errno. The result is -1 on every path, so callers can return the call directly. The cursor
// may be null; then no state keeps the text.
int report_reference_error(c_company_cursor *cc, int code, const char *format, ...) {
    char text[kMessageMax + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Codes with a pattern wrap the caller's text: E_ZDB_REF_MISSING with "a->b [1]" gives
    // "Reference does not exist: a->b [1]". For other codes the caller's text must be a full
    // message, as it is used unchanged.
    const char *pattern = nullptr;
    switch (code) {
        case E_ZDB_REF_UNMAPPABLE:
            pattern = "Unmappable error for reference %s";
            break;
        case E_ZDB_REF_UNDEFINED:
            pattern = "Undefined reference for column %s";
            break;
        case E_ZDB_REF_STILL_USED:
            pattern = "There are still references for this table (%s)";
            break;
        case E_ZDB_REF_MISSING:
            pattern = "Reference does not exist: %s";
            break;
        case E_ZDB_REF_NO_PARENT_TABLE:
            pattern = "Parent table not found for reference %s";
            break;
        case E_ZDB_REF_NO_COUNTERS:
            pattern = "No reference counter(s) in table %s";
            break;
        case E_ZDB_REF_COUNTER:
            pattern = "Error in update reference counter %s";
            break;
        default:
            break;
    }
    char message[kMessageMax + 64];
    if (pattern != nullptr)
        std::snprintf(message, sizeof message, pattern, text);
    else
        std::snprintf(message, sizeof message, "%s", text);
    c_reference_state *s = cc != nullptr ? cc->record->references : nullptr;
    if (cc != nullptr && s == nullptr) s = reference_state(cc);
    if (s != nullptr) {
        std::free(s->last_error);
        s->last_error = strdup(message);
        // Without memory for the copy the original code is given up: E_ZDB_MEMORY is returned and
        // no message is added.
        if (s->last_error == nullptr) {
            zdb_errno = E_ZDB_MEMORY;
            return -1;
        }
    }
    if (message[0] != '\0') append_zdb_msg(1, "%s", message);
    // Set after the calls above, which may have changed zdb_errno themselves. An end of scan gets
    // a code of its own, so a caller cannot mistake this failure for the normal end of its own
    // scan.
    zdb_errno = code == kEndOfScan ? E_ZDB_REF_SCAN_END : code;
    if ((al_debug_level & 0x100) || traces())
        std::fprintf(stderr, "Cursor %s (error %d): >>%s<<\n",
                     cc != nullptr ? cc->attachment->key->table->name : "", code, message);
    return -1;
}

// The text belongs to the state and is valid until the next report, clear_reference_error or the
// release of the state. Null when there is no error or no state.
const char *last_reference_error(const c_company_cursor *cc) {
    const c_reference_state *s = cc->record->references;
    return s != nullptr ? s->last_error : nullptr;
}

// Unlike last_reference_error, this accepts a cursor without a company record.
void clear_reference_error(c_company_cursor *cc) {
    c_reference_state *s = cc->record != nullptr ? cc->record->references : nullptr;
    if (s == nullptr) return;
    std::free(s->last_error);
    s->last_error = nullptr;
}

}  // extern "C"
