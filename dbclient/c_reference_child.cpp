#include "dbclient/c_reference_child.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "dbclient/c_cursor.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_reference_sql.h"
#include "dbclient/c_row_actions.h"
#include "dbclient/c_row_text.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/c_used_tables.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"

namespace {

constexpr int kActionDelete = 102, kActionUpdate = 103;
constexpr int kNoTable = 506;
constexpr int kCounterCommand = 64;
constexpr size_t kScratchRow = 2048;
constexpr size_t kKeyTextSize = 1024;

// The leaf columns of a referencing column (freed by the holder).
struct Leaves {
    dd_column **list = nullptr;
    explicit Leaves(dd_column *column) {
        dd_column *one[2] = {column, nullptr};
        list = key_part_columns(nullptr, one);
    }
    ~Leaves() { al_free(list); }
    Leaves(const Leaves &) = delete;
    Leaves &operator=(const Leaves &) = delete;
};

// The bytes of the key reference `r` carries, read with the child's leaves `leaves`: both sides
// must agree on them. The size, or -1 after reporting "Columns of different sizes" for `cc`.
int reference_key_bytes(c_company_cursor *cc, const dd_reference *r, const dd_column *parent_column,
                        dd_column *const *leaves) {
    const int size = reference_key_size(parent_column);
    if (key_size(leaves) == size) return size;
    return report_reference_error(cc, E_ZDB_ILLEGAL_STATE,
                                  "Columns of different sizes: %s (%d bytes) -> %s (%d bytes)",
                                  r->from_name, key_size(leaves), r->to_name, size);
}

// Whether the children of `r` that hold the key of the parent row `row` (key 1 `k`) were counted
// on the parent: never under check mode 3, under check mode 2 only with a filled key. -1 with
// zdb_errno for a key column type that is not known.
int children_counted(const dd_reference *r, const dd_key *k, const unsigned char *row) {
    const int mode = ref_check_mode(r);
    if (mode == REF_CHECK_NEVER) return 0;
    if (mode != REF_CHECK_FILLED) return 1;
    std::vector<unsigned char> key;
    for (dd_column **p = k->parts; *p != nullptr; ++p) {
        const size_t at = key.size();
        key.resize(at + static_cast<size_t>(reference_key_size(*p)));
        extract_ref_key(*p, key.data() + at, row);
    }
    return dbc_chk_key_filled(k->parts, key.data());
}

// Key 1 of the company cursor's table, or null (logged).
const dd_key *key_one(const c_company_cursor *cc) {
    const dd_key *k = find_table_key(cc->attachment->key->table, 1);
    if (k == nullptr) {
        Log_mesg("c_reference", __LINE__, "Keydesc", 0, "Key description failed");
        zdb_errno = E_ZDB_ILLEGAL_STATE;
    }
    return k;
}

// The rule-4 checks of a delete or key change: `row` is the parent row read again.
int check_children(c_company_cursor *cc, const unsigned char *row, int action, uint32_t row_flags) {
    c_reference_state *s = cc->record->references;
    if (s == nullptr) return 0;
    c_session *session = cc->attachment->server_session->session;
    for (int i = 0; i < s->child_count; ++i) {
        ref_entry &e = s->children[i];
        const dd_reference *r = e.reference;
        const int rule = action == kActionDelete ? ref_delete_rule(r) : ref_update_rule(r);
        if (ref_entry_skipped(s, &e, row_flags) || rule != REF_RULE_CHECKED) continue;
        dd_table *child = lookup_ddtable(r->from_name);
        if (child == nullptr) {
            Log_mesg("c_reference", __LINE__, "ref_to_before", 0, "DD of %.8s not found\n",
                     r->from_name);
            zdb_errno = action == kActionDelete ? E_ZDB_ILLEGAL_STATE : E_ZDB_NO_DD;
            return -1;
        }
        std::vector<unsigned char> scratch(
            std::max(kScratchRow, static_cast<size_t>(child->internal_length) + 2));
        c_company_cursor *ccc = nullptr;
        if (zdb_open_internal(&ccc, child, e.company, scratch.data(), 0, session) != 0) {
            if (zdb_errno == kNoTable) {
                zdb_errno = 0;
                continue;
            }
            return report_reference_error(cc, zdb_errno, "%s->%s", r->from_name, child->name);
        }
        const int answer = process_child_reference(cc, row, nullptr, r, REF_RUN_CHECK, &e, ccc,
                                                   row_flags, nullptr);
        const int kept = zdb_errno;
        const int closed = close_company_cursor(ccc);
        if (answer != 0) {
            zdb_errno = kept;
            return -1;
        }
        if (closed != 0) return -1;
    }
    return 0;
}

// After the nullify runs of a key change: the parent's delete counter no longer counts the child
// rows whose referencing columns were nulled.
int correct_delete_counter(c_company_cursor *cc, const unsigned char *row, int32_t nullified) {
    const dd_table *table = cc->attachment->key->table;
    const dd_column *counter = table->refcnt_delete_column;
    if (nullified <= 0 || counter == nullptr || counter->size < 4) return 0;
    if ((al_debug_level & 0x100) || (c_debug_flags & C_DEBUG_REFERENCES))
        std::fprintf(stderr, "Update refcnt '%s' because of %ld nullify's\n", counter->full_name,
                     static_cast<long>(nullified));
    std::vector<unsigned char> counts(row, row + table->internal_length);
    counts.resize(static_cast<size_t>(table->internal_length) + 2, 0);
    al_put_be32(counts.data() + counter->offset, static_cast<uint32_t>(nullified));
    if (table->refcnt_update_column != nullptr && table->refcnt_update_column->size >= 4)
        al_put_be32(counts.data() + table->refcnt_update_column->offset, 0);
    if (dispatch_row_command(cc, counts.data(), kCounterCommand,
                             static_cast<int32_t>(ROW_COUNT_DELETE | ROW_COUNT_DECREASE)) != 0)
        return report_reference_error(cc, E_ZDB_REF_COUNTER, "%s (error %d)", counter->full_name,
                                      zdb_errno);
    return 0;
}

// A row deleted by a cascade whose own children are still to be handled: its table, the logical
// company and session it was deleted under, the company whose reads the roles judged it by
// (roles_company), the reference it was deleted through, its image.
struct PendingCascade {
    dd_table *table;
    uint16_t company;
    uint16_t roles_company;
    c_session *session;
    const dd_reference *in_progress;
    std::vector<unsigned char> before;
    uint32_t row_flags;
};

// The work list of the outermost cascade while it runs, else null: the rows a cascade deletes
// wait there instead of handling their children inside the delete, so that a chain of any length
// takes a bounded stack.
std::vector<PendingCascade> *g_cascades = nullptr;

// Makes a work list the current one until the scope ends.
class CascadeScope {
  public:
    explicit CascadeScope(std::vector<PendingCascade> *work) : saved_(g_cascades) {
        g_cascades = work;
    }
    ~CascadeScope() { g_cascades = saved_; }
    CascadeScope(const CascadeScope &) = delete;
    CascadeScope &operator=(const CascadeScope &) = delete;

  private:
    std::vector<PendingCascade> *saved_;
};

// Cascades (rule 2) and nullifies (rule 3) on the children of the deleted row `before` of the
// company cursor's table. 0 or -1.
int cascade_children(c_company_cursor *cc, const unsigned char *before, uint32_t row_flags) {
    c_reference_state *s = cc->record->references;
    for (int i = 0; s != nullptr && i < s->child_count; ++i) {
        ref_entry &e = s->children[i];
        if (ref_entry_skipped(s, &e, row_flags)) continue;
        const int rule = ref_delete_rule(e.reference);
        const int mode = rule == REF_RULE_CASCADE   ? REF_RUN_DELETE
                         : rule == REF_RULE_NULLIFY ? REF_RUN_UPDATE
                                                    : 0;
        if (mode == 0) continue;
        if (process_child_reference(cc, before, nullptr, e.reference, mode, &e, nullptr, row_flags,
                                    nullptr) != 0)
            return -1;
    }
    return 0;
}

// The children of a row of the work list, on a company cursor of its table opened for them with
// the reference it was deleted through in progress. 0 or -1.
int cascade_pending(const PendingCascade &item) {
    std::vector<unsigned char> scratch(static_cast<size_t>(item.table->internal_length) + 2, 0);
    c_company_cursor *cc = nullptr;
    if (zdb_open_internal(&cc, item.table, item.company, scratch.data(), 0, item.session) != 0)
        return -1;
    cc->record->roles_company = item.roles_company;
    int result = -1;
    if (set_reference_in_progress(cc, item.in_progress) == 0 && load_reference_lists(cc) == 0)
        result = cascade_children(cc, item.before.data(), item.row_flags);
    const int kept = zdb_errno;
    set_reference_in_progress(cc, nullptr);
    if (close_company_cursor(cc) != 0 && result == 0) return -1;
    zdb_errno = kept;
    return result;
}

// ---- the roles' check of a cascade, before anything is written ----

// Above 0 while the writes made are those of a cascade (or of a clear deleting row by row) whose
// rows the roles' check saw, to their whole depth, before the first of them was written:
// ref_to_before does not check their own cascades again.
int g_roles_seen = 0;

// A row that a cascade would write and whose own children must be checked too: its table, the
// logical company, the company whose reads the roles judge it by (roles_company) and the
// reference it is reached through, the write (102 deleted, 103 updated) and its images (the new
// one for an update).
struct RoleCheckRow {
    dd_table *table;
    uint16_t company;
    uint16_t roles_company;
    const dd_reference *through;
    int action;
    std::vector<unsigned char> before, after;
};

// What the visit of the rows of one child reference needs.
struct RoleCheckVisit {
    c_company_cursor *child;
    const dd_reference *reference;
    int action;                       // the write the cascade makes on each row
    bool every_row_allowed;           // the roles allow it on every row: no row is checked
    bool deeper;                      // the rows' own cascades reach restricted rows
    dd_column *const *leaves;         // the child's referencing leaves
    const unsigned char *new_key;     // their values after an update
    std::vector<RoleCheckRow> *work;  // the rows whose children are checked later
    std::set<std::string> *seen;      // the rows put on the work list, once each
};

// The visitor of one child row: the write the cascade would make on it must be allowed (an
// update on the row as it is and as it becomes, as the writers check it); a row whose own
// children the roles concern goes on the work list. 0, or -1 with 208.
int check_visited_row(void *context, const unsigned char *row) {
    RoleCheckVisit &v = *static_cast<RoleCheckVisit *>(context);
    dd_table *table = v.child->attachment->key->table;
    std::vector<unsigned char> after;
    if (v.action == kActionUpdate) {
        after.assign(row, row + table->internal_length);
        const unsigned char *value = v.new_key;
        for (dd_column *const *p = v.leaves; *p != nullptr; ++p) {
            std::memcpy(after.data() + (*p)->offset, value, (*p)->size);
            value += (*p)->size;
        }
    }
    if (!v.every_row_allowed &&
        (check_cursor_action_permission(v.child, v.action, row) != 0 ||
         (v.action == kActionUpdate &&
          check_cursor_action_permission(v.child, kActionUpdate, after.data()) != 0)))
        return -1;
    if (!v.deeper) return 0;
    const dd_key *k = find_table_key(table, 1);
    if (k == nullptr) return 0;
    // An update passes a key change on only.
    if (v.action == kActionUpdate && compare_by_columns(k->parts, row, after.data()) == 0) return 0;
    std::string id(table->name);
    const c_company_record *record = v.child->record;
    id += ':' + std::to_string(record->logical_company) + ':' +
          std::to_string(record->roles_company) + ':' + std::to_string(v.action) + ':';
    std::vector<unsigned char> key(static_cast<size_t>(max_key_length(table)) + 1);
    id.append(reinterpret_cast<const char *>(key.data()),
              static_cast<size_t>(pack_key(k, row, key.data()) - key.data()));
    try {
        if (!v.seen->insert(id).second) return 0;
        v.work->push_back({table, record->logical_company, record->roles_company, v.reference,
                           v.action, std::vector<unsigned char>(row, row + table->internal_length),
                           std::move(after)});
    } catch (const std::bad_alloc &) {
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    return 0;
}

// The roles' check of the cascades and nullifies that the write `action` (102 delete, 103 key
// change to `after`) of the row `before` of the company cursor's table starts on its children:
// the rows of each child reference that cascades or nullifies are visited when the roles concern
// them. 0, or -1 with zdb_errno (208 for a write the roles refuse, reported as a reference
// error).
int check_children_roles(c_company_cursor *cc, const unsigned char *before,
                         const unsigned char *after, int action, uint32_t row_flags,
                         std::vector<RoleCheckRow> *work, std::set<std::string> *seen) {
    c_reference_state *s = cc->record->references;
    c_session *session = cc->attachment->server_session->session;
    for (int i = 0; s != nullptr && i < s->child_count; ++i) {
        ref_entry &e = s->children[i];
        const dd_reference *r = e.reference;
        const int rule = action == kActionDelete ? ref_delete_rule(r) : ref_update_rule(r);
        if (ref_entry_skipped(s, &e, row_flags) ||
            (rule != REF_RULE_CASCADE && rule != REF_RULE_NULLIFY))
            continue;
        const int child_action =
            action == kActionDelete && rule == REF_RULE_CASCADE ? kActionDelete : kActionUpdate;
        dd_table *child = lookup_ddtable(r->from_name);
        dd_column *parent_column = ddcolumn(r->to_name);
        if (child == nullptr || parent_column == nullptr) {
            Log_mesg("c_reference", __LINE__, "DD_TABLE", 0, "DD of %.8s not found\n",
                     r->from_name);
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
        }
        Leaves leaves(r->column);
        if (leaves.list == nullptr) {
            zdb_errno = E_ZDB_MEMORY;
            return -1;
        }
        const int size = reference_key_bytes(cc, r, parent_column, leaves.list);
        if (size < 0) return -1;
        std::vector<unsigned char> old_key(static_cast<size_t>(size) + 1),
            new_key(static_cast<size_t>(size) + 1);
        extract_ref_key(parent_column, old_key.data(), before);
        if (child_action == kActionUpdate) {
            if (after != nullptr && rule == REF_RULE_CASCADE)
                extract_ref_key(parent_column, new_key.data(), after);
            else if (nullify_key(leaves.list, new_key.data()) == nullptr)
                return -1;
        }
        std::vector<unsigned char> scratch(static_cast<size_t>(child->internal_length) + 2, 0);
        c_company_cursor *ccc = nullptr;
        if (open_reached_child(&ccc, cc, child, e.company, scratch.data(), session) != 0) {
            if (zdb_errno == kNoTable) {
                zdb_errno = 0;
                continue;
            }
            return report_reference_error(cc, zdb_errno, "%s->%s", r->from_name, child->name);
        }
        RoleCheckVisit visit{
            ccc,
            r,
            child_action,
            perm_rows_all_allowed(child->name, child_action, ccc->record->roles_company,
                                  ccc->record->physical_company) != 0,
            false,
            leaves.list,
            new_key.data(),
            work,
            seen};
        const int deeper = cascade_roles_restricted(ccc, child_action);
        visit.deeper = deeper == 1;
        int result = deeper < 0 ? -1 : 0;
        if (result == 0 && (!visit.every_row_allowed || visit.deeper))
            result =
                visit_reference_rows(old_key.data(), ccc, leaves.list, check_visited_row, &visit);
        // A child table not kept for the company has no rows to write, as the cascade finds.
        if (result != 0 && zdb_errno == kNoTable) result = 0, zdb_errno = 0;
        const int code = zdb_errno;
        if (result != 0 && code == E_ZDB_NO_PERMISSION) {
            char text[kKeyTextSize];
            report_reference_error(
                cc, code, "%s->%s ; %s", r->from_name, r->to_name,
                format_key_values(text, sizeof text, leaves.list, old_key.data()));
        }
        const int closed = close_company_cursor(ccc);
        if (result != 0) {
            zdb_errno = code;
            return -1;
        }
        if (closed != 0) return -1;
    }
    return 0;
}

// The rows of a roles' check whose own children are still to be checked, and every row put
// there once (by table, company, write and key), so that a row reached twice is checked once.
struct RoleCheck {
    std::vector<RoleCheckRow> work;
    std::set<std::string> seen;
};

// Checks the children of the rows of the work list until it is empty (their rows may add more).
// 0, or -1 with zdb_errno.
int check_pending_roles(RoleCheck &check, c_session *session, uint32_t row_flags) {
    std::vector<RoleCheckRow> &work = check.work;
    while (!work.empty()) {
        const RoleCheckRow item = std::move(work.back());
        work.pop_back();
        std::vector<unsigned char> scratch(static_cast<size_t>(item.table->internal_length) + 2, 0);
        c_company_cursor *icc = nullptr;
        if (zdb_open_internal(&icc, item.table, item.company, scratch.data(), 0, session) != 0)
            return -1;
        icc->record->roles_company = item.roles_company;
        int result = -1;
        if (set_reference_in_progress(icc, item.through) == 0 && load_reference_lists(icc) == 0)
            result = check_children_roles(icc, item.before.data(),
                                          item.after.empty() ? nullptr : item.after.data(),
                                          item.action, row_flags, &work, &check.seen);
        const int kept = zdb_errno;
        set_reference_in_progress(icc, nullptr);
        if (close_company_cursor(icc) != 0 && result == 0) return -1;
        zdb_errno = kept;
        if (result != 0) return -1;
    }
    return 0;
}

// The roles' check of the cascades that the write `action` of the row `before` (to `after` for a
// key change) starts, to their whole depth, before the write: every row they would delete or
// update must be one the user's roles let him change so, else the write is refused (208) with
// nothing written. Nothing is visited when the cascades reach no table that the roles restrict
// (cascade_roles_restricted). 0 or -1.
//
// The rows are read without a lock, each whole from the statement that finds them. The cascade
// locks each row as it writes it and checks the write on the locked image: a row that another
// program changes between this check and the cascade's write into one the user may not change
// makes the cascade fail there with 208, after the parent's write and the rows written before it
// were sent to their drivers (a read by key or a statement sends what the session buffered); only
// the caller's abort of the transaction takes them back.
int check_cascade_roles(c_company_cursor *cc, const unsigned char *before,
                        const unsigned char *after, int action, uint32_t row_flags) {
    const int restricted = cascade_roles_restricted(cc, action);
    if (restricted <= 0) return restricted;
    RoleCheck check;
    if (check_children_roles(cc, before, after, action, row_flags, &check.work, &check.seen) != 0)
        return -1;
    return check_pending_roles(check, cc->attachment->server_session->session, row_flags);
}

// The visitor of the rows of a table that a clear deletes row by row (row flags 0): the
// cascades of each row's delete are checked to their whole depth. 0, or -1 with zdb_errno.
int check_cleared_row(void *context, const unsigned char *row) {
    c_company_cursor *cc = static_cast<c_company_cursor *>(context);
    RoleCheck check;
    if (check_children_roles(cc, row, nullptr, kActionDelete, 0, &check.work, &check.seen) != 0)
        return -1;
    return check_pending_roles(check, cc->attachment->server_session->session, 0);
}

}  // namespace

extern "C" {

unsigned char *nullify_key(dd_column *const *columns, unsigned char *key) {
    unsigned char *p = key;
    for (dd_column *const *c = columns; c != nullptr && *c != nullptr; ++c) {
        const dd_column *col = *c;
        if (col->type == DD_TYPE_COMBINED) {
            p = nullify_key(col->children, p);
            if (p == nullptr) return nullptr;
            continue;
        }
        const DdTypeInfo &info = dd_type_info(col->type);
        if (info.kind == DdValueKind::none) {
            Log_mesg("c_reference", __LINE__, "nullify_key", 0, "unknown type in nullify_key 0%o\n",
                     col->type);
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return nullptr;
        }
        // A text is blanks and raw bytes are zeros over the column's size; a number is the zero
        // of its width.
        if (info.kind == DdValueKind::text)
            std::memset(p, ' ', col->size);
        else
            std::memset(p, 0, info.width > 0 ? static_cast<size_t>(info.width) : col->size);
        p += col->size;
    }
    return p;
}

int process_child_reference(c_company_cursor *pc, const unsigned char *old_row,
                            const unsigned char *new_row, const dd_reference *r, int mode,
                            ref_entry *e, c_company_cursor *given, uint32_t row_flags,
                            int32_t *rows) {
    if (rows != nullptr) *rows = 0;
    dd_table *child = lookup_ddtable(r->from_name);
    if (child == nullptr) {
        Log_mesg("c_reference", __LINE__, "DD_TABLE", 0, "DD of %.8s not found\n", r->from_name);
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    dd_column *parent_column = ddcolumn(r->to_name);
    Leaves leaves(r->column);
    if (parent_column == nullptr || leaves.list == nullptr) {
        zdb_errno = parent_column == nullptr ? E_ZDB_ILLEGAL_STATE : E_ZDB_MEMORY;
        return -1;
    }
    const int size = reference_key_bytes(pc, r, parent_column, leaves.list);
    if (size < 0) return -1;
    std::vector<unsigned char> old_key(static_cast<size_t>(size) + 1),
        new_key(static_cast<size_t>(size) + 1);
    extract_ref_key(parent_column, old_key.data(), old_row);
    if (new_row != nullptr)
        extract_ref_key(parent_column, new_key.data(), new_row);
    else if (mode != REF_RUN_DELETE && nullify_key(leaves.list, new_key.data()) == nullptr)
        return -1;

    c_company_cursor *cc = given;
    std::vector<unsigned char> scratch;
    if (cc == nullptr) {
        scratch.assign(static_cast<size_t>(child->internal_length) + 2, 0);
        if (open_reached_child(&cc, pc, child, e->company, scratch.data(),
                               pc->attachment->server_session->session) != 0) {
            if (zdb_errno == kNoTable) {
                zdb_errno = 0;
                return 0;
            }
            return report_reference_error(pc, zdb_errno, "%s->%s", r->from_name, child->name);
        }
    }
    int result = -1;
    if (set_reference_in_progress(cc, r) == 0)
        result = process_reference_rows(old_key.data(), new_key.data(), cc, leaves.list, mode,
                                        row_flags, rows);
    if (zdb_errno == kNoTable) {
        zdb_errno = 0;
        result = 0;
    }
    const int code = zdb_errno;
    if (code != 0) {
        char text[kKeyTextSize];
        report_reference_error(pc, code, "%s->%s ; %s", r->from_name, r->to_name,
                               format_key_values(text, sizeof text, leaves.list, old_key.data()));
    }
    set_reference_in_progress(cc, nullptr);
    if (given == nullptr && close_company_cursor(cc) != 0) return -1;
    if (code != 0) {
        zdb_errno = code;
        return (mode == REF_RUN_CHECK || mode == REF_RUN_UPDATE) && code == E_ZDB_REF_STILL_USED
                   ? 1
                   : -1;
    }
    return result;
}

int ref_to_before(c_company_cursor *cc, const unsigned char *before, const unsigned char *row,
                  int action, uint32_t row_flags) {
    if ((row_flags & ROW_CHILDREN_ON_DRIVER) ||
        (action != kActionDelete && action != kActionUpdate))
        return 0;
    c_reference_state *s = cc->record->references;
    if (s == nullptr || s->child_count == 0) return 0;
    bool any = false, cascades = false;
    for (int i = 0; i < s->child_count; ++i) {
        const int rule = action == kActionDelete ? ref_delete_rule(s->children[i].reference)
                                                 : ref_update_rule(s->children[i].reference);
        if (ref_entry_skipped(s, &s->children[i], row_flags)) continue;
        any = any || rule == REF_RULE_CHECKED;
        cascades = cascades || rule == REF_RULE_CASCADE || rule == REF_RULE_NULLIFY;
    }
    if (!any && !cascades) return 0;
    const dd_table *table = cc->attachment->key->table;
    if (action == kActionUpdate) {
        const dd_key *k = key_one(cc);
        if (k == nullptr) return -1;
        if (compare_by_columns(k->parts, before, row) == 0) return 0;
    }
    // What the cascades would write is checked against the roles before the write, unless the
    // write is one of a cascade or clear whose check saw them already.
    if (cascades && g_roles_seen == 0 &&
        check_cascade_roles(cc, before, action == kActionUpdate ? row : nullptr, action,
                            row_flags) != 0)
        return -1;
    if (!any) return 0;
    // The parent row as stored, read again by key with a lock.
    std::vector<unsigned char> stored(static_cast<size_t>(table->internal_length) + 2, 0);
    std::memcpy(stored.data(), action == kActionUpdate || row == nullptr ? before : row,
                static_cast<size_t>(table->real_length));
    if (exec_row_by_key(cc, 1, stored.data()) != 0) return -1;
    return check_children(cc, stored.data(), action, row_flags);
}

int ref_to_after_delete(c_company_cursor *cc, const unsigned char *before, uint32_t row_flags) {
    if (row_flags & ROW_CHILDREN_ON_DRIVER) return 0;
    c_reference_state *s = cc->record->references;
    if (s == nullptr) return 0;
    // ref_to_before checked the rows the cascades write, to their whole depth.
    const RolesSeen seen;
    if (g_cascades != nullptr) {
        // A row deleted by a cascade: its own children wait on the work list.
        const dd_table *table = cc->attachment->key->table;
        try {
            g_cascades->push_back(
                {cc->attachment->key->table, cc->record->logical_company, cc->record->roles_company,
                 cc->attachment->server_session->session, s->in_progress,
                 std::vector<unsigned char>(before, before + table->real_length), row_flags});
        } catch (const std::bad_alloc &) {
            zdb_errno = E_ZDB_MEMORY;
            return -1;
        }
        return 0;
    }
    std::vector<PendingCascade> work;
    const CascadeScope scope(&work);
    if (cascade_children(cc, before, row_flags) != 0) return -1;
    while (!work.empty()) {
        const PendingCascade item = std::move(work.back());
        work.pop_back();
        if (cascade_pending(item) != 0) return -1;
    }
    return 0;
}

int ref_to_after_update(c_company_cursor *cc, const unsigned char *before, const unsigned char *row,
                        uint32_t row_flags) {
    if (row_flags & ROW_CHILDREN_ON_DRIVER) return 0;
    c_reference_state *s = cc->record->references;
    if (s == nullptr || s->child_count == 0) return 0;
    const dd_key *k = key_one(cc);
    if (k == nullptr) return -1;
    if (compare_by_columns(k->parts, before, row) == 0) return 0;
    // ref_to_before checked the rows the cascades write, to their whole depth.
    const RolesSeen seen;
    int32_t nullified = 0;
    for (int i = 0; i < s->child_count; ++i) {
        ref_entry &e = s->children[i];
        if (ref_entry_skipped(s, &e, row_flags)) continue;
        const int rule = ref_update_rule(e.reference);
        if (rule != REF_RULE_CASCADE && rule != REF_RULE_NULLIFY) continue;
        int32_t rows = 0;
        if (process_child_reference(cc, before, rule == REF_RULE_CASCADE ? row : nullptr,
                                    e.reference, REF_RUN_UPDATE, &e, nullptr, row_flags,
                                    &rows) != 0)
            return -1;  // a child the new key could not reach fails the update (605 kept)
        if (rule != REF_RULE_NULLIFY || ref_delete_rule(e.reference) != REF_RULE_RESTRICTED)
            continue;
        const int counted = children_counted(e.reference, k, before);
        if (counted < 0) return -1;
        if (counted) nullified += rows;
    }
    return correct_delete_counter(cc, row, nullified);
}

int check_clear_roles(c_company_cursor *cc) {
    const int restricted = cascade_roles_restricted(cc, kActionDelete);
    if (restricted <= 0) return restricted;
    return visit_table_rows(cc, check_cleared_row, cc) != 0 ? -1 : 0;
}

void ref_roles_seen(int step) {
    g_roles_seen += step;
}

}  // extern "C"
