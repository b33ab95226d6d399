/* The reference work as the buffered writers call it (c_reference_work in c_update_buffer.h), and
 * the company records' reference lists as the used-table answers read them.
 *
 * The used-table answers say whether every table a write's reference work reaches is on the
 * table's read driver. The writers hand the parents' side to the driver (row flag 0x200000) when
 * every parent is there, and the children's side (row flag 0x100000, entry kinds 6 and 7) when
 * the parents' side goes too and every child the write reaches, by a check or a cascade, is
 * there: the client then skips its own child work for the write, so the two always go together
 * with the entry kinds that ask the driver for the cascades. A record that is processing a
 * reference for its parent (a cascade the client runs) keeps its work, which must leave that
 * reference alone; so does a record whose children are kept under several companies, and one
 * whose cascade reaches such a record (the walk asks children_plain of every table it reaches).
 * The driver does not apply the user's roles: a cascade or nullify that reaches rows the roles
 * restrict stays with the client too (cascade_same_driver), which checks what it would write
 * before the write (ref_to_before). */
#include <map>
#include <vector>

#include "dbclient/c_perm.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_reference_child.h"
#include "dbclient/c_row_text.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/c_used_tables.h"

namespace {

// ---- the reference lists for the used-table answers ----

// The lists handed out, per company record's reference state and side. An entry is rebuilt at
// each request (a state freed and made anew at the same address is then read afresh); the
// vectors of other states stay where they are while a walk goes on.
std::map<std::pair<const c_reference_state *, bool>, std::vector<c_used_reference>> g_handed;

int lists_do_work(c_company_cursor *cc) {
    return does_reference_work(cc);
}

// The entries of one side of the record's lists, loading them when not loaded; child entries
// the record skips (another company of a company-dependent reference) are left out. 0 or -1.
int hand_out(c_company_cursor *cc, bool children, const c_used_reference **entries, int *count) {
    *entries = nullptr;
    *count = 0;
    c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    if (children ? !(s->loaded & C_REF_CHILDREN_LOADED) && load_child_refs(cc) != 0
                 : !(s->loaded & C_REF_PARENTS_LOADED) && load_parent_refs(cc) != 0)
        return -1;
    std::vector<c_used_reference> &out = g_handed[{s, children}];
    out.clear();
    const ref_entry *list = children ? s->children : s->parents;
    const int n = children ? s->child_count : s->parent_count;
    for (int i = 0; i < n; ++i)
        if (!(list[i].flags & C_REF_ENTRY_SKIP))
            out.push_back({list[i].reference, list[i].company});
    *entries = out.data();
    *count = static_cast<int>(out.size());
    return 0;
}

int lists_parents(c_company_cursor *cc, const c_used_reference **entries, int *count) {
    return hand_out(cc, false, entries, count);
}

int lists_children(c_company_cursor *cc, const c_used_reference **entries, int *count) {
    return hand_out(cc, true, entries, count);
}

const c_used_table_lists kLists = {lists_do_work, lists_parents, lists_children};

// ---- what the driver takes over ----

// Whether the record's child entries are the ones the driver finds by itself: one per reference,
// none skipped for another company.
int children_plain(c_company_cursor *cc) {
    const c_reference_state *s = reference_state(cc);
    if (s == nullptr) return -1;
    if (!(s->loaded & C_REF_CHILDREN_LOADED) && load_child_refs(cc) != 0) return -1;
    for (int i = 0; i < s->child_count; ++i) {
        if (s->children[i].flags & C_REF_ENTRY_SKIP) return 0;
        for (int j = 0; j < i; ++j)
            if (s->children[j].reference == s->children[i].reference) return 0;
    }
    return 1;
}

// ---- the writers' seam ----

// 1 when the record does reference work (its lists loaded), 0 when it does none, -1 failed.
int prepare(c_company_cursor *cc) {
    if (!does_reference_work(cc)) return 0;
    return load_reference_lists(cc) != 0 ? -1 : 1;
}

// 1 when the driver does the parents' side of the record's writes: every parent is on the read
// driver and the record processes no reference of its own parent; else 0.
int parents_to_driver(c_company_cursor *cc) {
    const int kept = zdb_errno;
    const c_reference_state *s = reference_state(cc);
    const int answer = s != nullptr && s->in_progress == nullptr && parents_same_driver(cc) == 1;
    zdb_errno = kept;
    return answer;
}

// 1 when the driver does the children's side of a delete (102) or update (103) too: the parents'
// side goes, every rule-4 child and every table a cascade reaches is on the read driver, and the
// children are found as the driver finds them; else 0. Only a question: a table the walk cannot
// open, or one without a read driver, keeps the work on the client (which reports what it
// cannot reach when it gets there), and zdb_errno is left as it was.
int children_work_to_driver(c_company_cursor *cc, int action) {
    const int kept = zdb_errno;
    const int answer = parents_to_driver(cc) == 1 && children_same_driver(cc, action) == 1 &&
                       children_plain(cc) == 1 && cascade_same_driver(cc, action) == 1;
    zdb_errno = kept;
    return answer;
}

const c_reference_work kReferenceWork = {
    prepare,
    parents_to_driver,
    children_work_to_driver,
    children_work_to_driver,
    has_counted_parents,
    counted_key_changed,
    ref_from_before,
    ref_from_after,
    ref_to_before,
    ref_to_after_delete,
    ref_to_after_update,
};

}  // namespace

extern "C" {

int reference_work_to_driver(c_company_cursor *company_cursor, int action) {
    return children_work_to_driver(company_cursor, action);
}

int reference_work_installed(void) {
    return update_reference_work() == &kReferenceWork ? 1 : 0;
}

void install_reference_work(void) {
    set_used_table_lists(&kLists);
    set_used_table_plain_children(children_plain);
    set_update_reference_work(&kReferenceWork);
    set_perm_row_printer(print_row);
}

}  // extern "C"
