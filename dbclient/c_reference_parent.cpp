/* The parent side of references: before an insert or update the parent row of each newly
 * referenced key must exist; after the write the parents' reference counters move. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbclient/c_reference.h"
#include "dbclient/c_row_actions.h"
#include "dbclient/c_row_text.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "zdb_numbers.h"

namespace {

// Action codes passed by the callers; ref_from_before and ref_from_after return 0 for other
// values.
constexpr int kActionInsert = 101, kActionDelete = 102, kActionUpdate = 103;
// Serves both the existence check and the counter change; the counter bits in the row flags make
// the difference.
constexpr int kCounterCommand = 64;
// Table-missing error that change_parent_counter accepts when a counter is to be lowered.
constexpr int kNoTable = 506;
constexpr size_t kKeyTextSize = 1024;

// Either rule being restricted is enough: only such references have counters on the parent to keep
// up to date.
bool counted(const dd_reference *r) {
    return ref_delete_rule(r) == REF_RULE_RESTRICTED || ref_update_rule(r) == REF_RULE_RESTRICTED;
}

bool all_bytes(const unsigned char *p, int n, unsigned char b) {
    for (int i = 0; i < n; ++i)
        if (p[i] != b) return false;
    return true;
}

// The referencing column of a reference as a one-column list.
struct ColumnList {
    // The null ends the list for functions that walk a column list. The array lives inside the
    // object, so the object must outlive the call that uses it.
    dd_column *list[2];
    explicit ColumnList(dd_column *c) : list{c, nullptr} {}
};

// Fills the reference cursor's row with the parent key of `key` (key 1's parts) and both
// counters at 1. False (logged) without a key 1.
bool parent_row(ref_cursor *rc, const unsigned char *key) {
    // Overwrites the row buffer shared by the entries that use this cursor, so the row must be
    // filled again for each key, directly before the command. Only the key and counter columns are
    // set.
    const dd_table *parent = rc->company_cursor->attachment->key->table;
    const dd_key *k = find_table_key(parent, 1);
    if (k == nullptr) {
        Log_mesg("c_reference", __LINE__, "Keydesc", 0, "Key description failed");
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return false;
    }
    unpack_columns(rc->row, key, k->parts);
    // The counters hold 1 whether they are to rise or fall; the direction travels in the row
    // flags. A parent may lack either column, and one shorter than 4 bytes is left alone because
    // the number would overrun it.
    for (const dd_column *c : {parent->refcnt_update_column, parent->refcnt_delete_column})
        if (c != nullptr && c->size >= 4) al_put_be32(rc->row + c->offset, 1);
    return true;
}

// Refuses a write through a reference whose columns differ in size (C_REF_ENTRY_MISMATCH): 215
// with a message naming both columns and their sizes. Always -1.
int refuse_mismatch(c_company_cursor *cc, const dd_reference *r) {
    // The parent is looked up again just for the message; if it or its key 1 is not found, its
    // size is shown as 0.
    const dd_table *parent = lookup_ddtable(r->to_name);
    const dd_key *k = parent != nullptr ? find_table_key(parent, 1) : nullptr;
    return report_reference_error(cc, E_ZDB_ILLEGAL_STATE,
                                  "Columns of different sizes: %s (%d bytes) -> %s (%d bytes)",
                                  r->from_name, reference_key_size(r->column), r->to_name,
                                  k != nullptr ? key_size(k->parts) : 0);
}

// The key text of a referencing column's key image.
const char *key_text(char *buffer, dd_column *column, const unsigned char *key) {
    ColumnList l(column);
    return format_key_values(buffer, kKeyTextSize, l.list, key);
}

}  // namespace

extern "C" {

// Size in bytes of the packed key of this one column; callers use it to allocate the buffer that
// extract_ref_key fills.
int reference_key_size(const dd_column *column) {
    dd_column *list[2] = {const_cast<dd_column *>(column), nullptr};
    return key_size(list);
}

// Packs the referencing column out of a row image. The key buffer must hold at least
// reference_key_size bytes.
unsigned char *extract_ref_key(const dd_column *column, unsigned char *key,
                               const unsigned char *row) {
    dd_column *list[2] = {const_cast<dd_column *>(column), nullptr};
    return pack_columns(key, row, list, 1);
}

// Returns 1 when no part is empty, 0 at the first empty part and -1 for a type without a value
// kind. One empty part is enough: an integer 7 followed by a text part of spaces gives 0. A null
// or empty column list counts as filled.
int dbc_chk_key_filled(dd_column *const *columns, const unsigned char *key) {
    const unsigned char *v = key;
    for (dd_column *const *p = columns; p != nullptr && *p != nullptr; ++p) {
        const dd_column *c = *p;
        if (c->type == DD_TYPE_COMBINED) {
            // The children are checked at the position of the combined column, whose bytes they
            // share; afterwards the position moves past the combined column as a whole.
            const int r = dbc_chk_key_filled(c->children, v);
            if (r < 1) return r;
            v += reference_key_size(c);
            continue;
        }
        // Such a column has no bytes in the key, so the position must not move for it.
        if (!dd_column_in_row(c)) continue;
        const DdTypeInfo &info = dd_type_info(c->type);
        bool empty = false;
        switch (info.kind) {
            case DdValueKind::integer:
            case DdValueKind::date:
            case DdValueKind::timestamp:
                empty = all_bytes(v, info.width, 0);
                break;
            case DdValueKind::real:
                // Compared as a number, not byte by byte, so a negative zero counts as empty too.
                empty = dd_real_at(v, info.width) == 0.0;
                break;
            case DdValueKind::text:
                empty = all_bytes(v, c->size, ' ');
                break;
            case DdValueKind::raw:
                empty = all_bytes(v, c->size, 0);
                break;
            case DdValueKind::none:
                Log_mesg("c_reference", __LINE__, "dbc_chk_key_filled", 0,
                         "unknown type in dbc_chk_key_filled 0%o\n", c->type);
                zdb_errno = E_ZDB_ILLEGAL_STATE;
                return -1;
        }
        if (empty) return 0;
        v += c->size;
    }
    return 1;
}

// Checks each parent before the write and stops at the first failure. It relies on the parent list
// being loaded: without a state or entries it returns 0 and checks nothing. The before image is
// read only for an update.
int ref_from_before(c_company_cursor *cc, const unsigned char *before, const unsigned char *row,
                    int action, uint32_t row_flags) {
    if ((row_flags & ROW_PARENTS_ON_DRIVER) || (action != kActionInsert && action != kActionUpdate))
        return 0;
    c_reference_state *s = cc->record->references;
    if (s == nullptr || s->parent_count == 0) return 0;
    for (int i = 0; i < s->parent_count; ++i) {
        ref_entry &e = s->parents[i];
        const dd_reference *r = e.reference;
        if (ref_entry_skipped(s, &e, row_flags) || ref_check_mode(r) == REF_CHECK_NEVER) continue;
        // An unchanged key is not looked up again, so an update that leaves the reference alone
        // succeeds even if its parent is gone.
        if (action == kActionUpdate && compare_column(row, before, r->column) == 0) continue;
        std::vector<unsigned char> key(static_cast<size_t>(reference_key_size(r->column)) + 1);
        extract_ref_key(r->column, key.data(), row);
        // In this mode a key with an empty part refers to nothing, so no parent is required.
        if (ref_check_mode(r) == REF_CHECK_FILLED) {
            ColumnList l(r->column);
            const int filled = dbc_chk_key_filled(l.list, key.data());
            if (filled < 0) return -1;
            if (filled == 0) continue;
        }
        // Tested after the skips, so a layout mismatch does not block writes that leave the
        // reference alone or empty. It must come before parent_row, which reads the key bytes by
        // the parent's column sizes.
        if (e.flags & C_REF_ENTRY_MISMATCH) return refuse_mismatch(cc, r);
        ref_cursor *rc = get_ref_cursor(&e, cc);
        if (rc == nullptr) return -1;
        if (!parent_row(rc, key.data())) return -1;
        // A counter change without counter bits: the driver only looks the parent key up.
        if (dispatch_row_command(rc->company_cursor, rc->row, kCounterCommand,
                                 static_cast<int32_t>(row_flags)) == 0)
            continue;
        // For a buffered update zdb_errno is only a general code; the cause is in the session's
        // detail. It is fetched first so that a missing row found that way also becomes
        // E_ZDB_REF_MISSING.
        int code = zdb_errno;
        if (code == E_ZDB_BUFFERED_UPDATE)
            code = cc->attachment->server_session->session->detail.code;
        if (code == E_ZDB_NOT_FOUND) code = E_ZDB_REF_MISSING;
        char text[kKeyTextSize];
        return report_reference_error(cc, code, "%s->%s [%s]", r->from_name, r->to_name,
                                      key_text(text, r->column, key.data()));
    }
    return 0;
}

// Moves the counters of one parent row by one; only the sign of delta is used. The key is in the
// layout of the referencing column, as extract_ref_key packs it. References that are not counted,
// not checked or left empty return 0 without a command.
int change_parent_counter(c_company_cursor *cc, ref_entry *e, const unsigned char *key, int delta,
                          uint32_t row_flags) {
    const dd_reference *r = e->reference;
    if (!counted(r) || ref_check_mode(r) == REF_CHECK_NEVER) return 0;
    if (ref_check_mode(r) == REF_CHECK_FILLED) {
        ColumnList l(r->column);
        const int filled = dbc_chk_key_filled(l.list, key);
        if (filled < 0) return -1;
        if (filled == 0) return 0;
    }
    if (e->flags & C_REF_ENTRY_MISMATCH) return refuse_mismatch(cc, r);
    ref_cursor *rc = get_ref_cursor(e, cc);
    if (rc == nullptr) return -1;
    if (!parent_row(rc, key)) return -1;
    // Each restricted rule selects its own counter. With delta -1 and both rules restricted, the
    // flags gain ROW_COUNT_DELETE, ROW_COUNT_UPDATE and ROW_COUNT_DECREASE, so one command lowers
    // both.
    const uint32_t direction = delta > 0 ? ROW_COUNT_INCREASE : ROW_COUNT_DECREASE;
    if (ref_delete_rule(r) == REF_RULE_RESTRICTED) row_flags |= ROW_COUNT_DELETE | direction;
    if (ref_update_rule(r) == REF_RULE_RESTRICTED) row_flags |= ROW_COUNT_UPDATE | direction;
    if (dispatch_row_command(rc->company_cursor, rc->row, kCounterCommand,
                             static_cast<int32_t>(row_flags)) == 0)
        return 0;
    int code = zdb_errno;
    if (code == E_ZDB_BUFFERED_UPDATE) code = cc->attachment->server_session->session->detail.code;
    // When a counter is to be lowered and the parent row or table is gone, there is nothing left
    // to keep up to date, so this counts as success and zdb_errno is cleared. When raising, the
    // same errors are reported.
    if ((code == E_ZDB_NOT_FOUND || code == kNoTable) && direction == ROW_COUNT_DECREASE) {
        zdb_errno = 0;
        return 0;
    }
    if (code == E_ZDB_NOT_FOUND) code = E_ZDB_REF_MISSING;
    char text[kKeyTextSize];
    return report_reference_error(cc, code, "%s->%s [%s]", r->from_name, r->to_name,
                                  key_text(text, r->column, key));
}

// Raises for an insert, lowers for a delete, and for a changed key does both. An insert reads only
// the row image and a delete only the before image, while an update needs both.
int ref_from_after(c_company_cursor *cc, const unsigned char *before, const unsigned char *row,
                   int action, uint32_t row_flags) {
    if ((row_flags & ROW_PARENTS_ON_DRIVER) ||
        (action != kActionInsert && action != kActionDelete && action != kActionUpdate))
        return 0;
    c_reference_state *s = cc->record->references;
    if (s == nullptr || s->parent_count == 0) return 0;
    for (int i = 0; i < s->parent_count; ++i) {
        ref_entry &e = s->parents[i];
        const dd_reference *r = e.reference;
        if (ref_entry_skipped(s, &e, row_flags) || !counted(r)) continue;
        std::vector<unsigned char> key(static_cast<size_t>(reference_key_size(r->column)) + 1);
        if (action == kActionInsert) {
            extract_ref_key(r->column, key.data(), row);
            if (change_parent_counter(cc, &e, key.data(), 1, row_flags) != 0) return -1;
        } else if (action == kActionDelete) {
            extract_ref_key(r->column, key.data(), before);
            if (change_parent_counter(cc, &e, key.data(), -1, row_flags) != 0) return -1;
        } else if (compare_column(row, before, r->column) != 0) {
            // The key moves from the old parent to the new one: changing A to B lowers A, then
            // raises B. If raising fails, the lowering has already been sent and is not taken back
            // here.
            extract_ref_key(r->column, key.data(), before);
            if (change_parent_counter(cc, &e, key.data(), -1, row_flags) != 0) return -1;
            extract_ref_key(r->column, key.data(), row);
            if (change_parent_counter(cc, &e, key.data(), 1, row_flags) != 0) return -1;
        }
    }
    return 0;
}

// Looks at rules, not at check modes or key values, so 1 means that counters may have to move. A
// state that is missing or has no loaded parents gives 0.
int has_counted_parents(c_company_cursor *cc, uint32_t row_flags) {
    const c_reference_state *s = cc->record->references;
    if (s == nullptr) return 0;
    for (int i = 0; i < s->parent_count; ++i)
        if (!ref_entry_skipped(s, &s->parents[i], row_flags) && counted(s->parents[i].reference))
            return 1;
    return 0;
}

// Tells whether an update would make ref_from_after move counters, using the same skip, rule and
// column comparison. It stops at the first changed key and sends nothing.
int counted_key_changed(c_company_cursor *cc, const unsigned char *before, const unsigned char *row,
                        uint32_t row_flags) {
    const c_reference_state *s = cc->record->references;
    if (s == nullptr) return 0;
    for (int i = 0; i < s->parent_count; ++i) {
        const dd_reference *r = s->parents[i].reference;
        if (!ref_entry_skipped(s, &s->parents[i], row_flags) && counted(r) &&
            compare_column(row, before, r->column) != 0)
            return 1;
    }
    return 0;
}

}  // extern "C"
