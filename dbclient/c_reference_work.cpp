/* The reference work as the buffered writers call it (c_reference_work in c_update_buffer.h), and
 * the company records' reference lists as the used-table answers read them.
 *
 * The used-table answers say whether every table a write's reference work reaches is on the
 * table's read driver. The writers hand that work to the driver (row flags 0x100000 and 0x200000,
 * entry kinds 6 and 7) only where the driver has nothing to do for it: our driver checks and
 * counts no parents and checks, cascades and nullifies no children, and refuses an entry of kind
 * 6 or 7 that would need it. So a table with such references keeps its reference work on the
 * client even when all its tables are on one driver, and the answers widen here once the driver
 * does that work. */
#include <map>
#include <vector>

#include "dbclient/c_perm.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_reference_child.h"
#include "dbclient/c_row_text.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/c_used_tables.h"

namespace {

constexpr int kActionUpdate = 103;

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

// ---- what the driver leaves to the client ----

int rule_of(uint16_t flags, int mode) {
    return mode == C_USED_UPDATE ? (flags & DD_REF_UPDATE_MASK) >> DD_REF_UPDATE_SHIFT
                                 : (flags & DD_REF_DELETE_MASK) >> DD_REF_DELETE_SHIFT;
}

bool child_rule(int rule) {
    return rule == C_RULE_CASCADE || rule == C_RULE_NULLIFY || rule == C_RULE_CHECKED;
}

// Whether a parent reference asks for work: an existence check (any check mode but 3) or a
// counter (a restricted rule).
bool parent_work(uint16_t flags) {
    return (flags & DD_REF_KIND_MASK) != REF_CHECK_NEVER ||
           rule_of(flags, C_USED_DELETE) == C_RULE_RESTRICTED ||
           rule_of(flags, C_USED_UPDATE) == C_RULE_RESTRICTED;
}

// 1 when a write of the table asks for parent checks or counters, 0 when not, -1 when the parent
// list cannot be loaded. The table's own references are what the driver knows of.
int has_parent_work(c_company_cursor *cc) {
    const dd_table *table = cc->attachment->key->table;
    for (int i = 0; i < table->reference_count; ++i)
        if (parent_work(table->references[i].flags)) return 1;
    const c_used_reference *entries = nullptr;
    int count = 0;
    if (hand_out(cc, false, &entries, &count) != 0) return -1;
    for (int i = 0; i < count; ++i)
        if (parent_work(entries[i].reference->flags)) return 1;
    return 0;
}

// 1 when a delete (mode C_USED_DELETE) or update of the table reaches children that are checked,
// cascaded or nullified, 0 when not, -1 when the child list cannot be loaded. Both the table's
// referrers (what the driver knows of) and the loaded referring tables count.
int has_child_work(c_company_cursor *cc, int mode) {
    const dd_table *table = cc->attachment->key->table;
    for (int i = 0; i < table->referrer_count; ++i)
        if (child_rule(rule_of(table->referrers[i].flags, mode))) return 1;
    const c_used_reference *entries = nullptr;
    int count = 0;
    if (hand_out(cc, true, &entries, &count) != 0) return -1;
    for (int i = 0; i < count; ++i)
        if (child_rule(rule_of(entries[i].reference->flags, mode))) return 1;
    return 0;
}

int mode_of(int action) {
    return action == kActionUpdate ? C_USED_UPDATE : C_USED_DELETE;
}

// ---- the writers' seam ----

// 1 when the record does reference work (its lists loaded), 0 when it does none, -1 failed.
int prepare(c_company_cursor *cc) {
    if (!does_reference_work(cc)) return 0;
    return load_reference_lists(cc) != 0 ? -1 : 1;
}

// 1 when every parent is on the read driver and none asks for work; else 0.
int parents_to_driver(c_company_cursor *cc) {
    if (parents_same_driver(cc) != 1) return 0;
    return has_parent_work(cc) == 0 ? 1 : 0;
}

// 1 when every rule-4 child of the action is on the read driver and no child asks for work; else
// 0.
int children_to_driver(c_company_cursor *cc, int action) {
    if (children_same_driver(cc, action) != 1) return 0;
    return has_child_work(cc, mode_of(action)) == 0 ? 1 : 0;
}

// 1 when the driver takes the whole reference work of the write (parents and children handed to
// it, every cascade on its read driver), 0 when the client does it, -1 when the cascade's walk
// failed.
int cascade_to_driver(c_company_cursor *cc, int action) {
    if (parents_to_driver(cc) != 1 || children_to_driver(cc, action) != 1) return 0;
    return cascade_same_driver(cc, action);
}

const c_reference_work kReferenceWork = {
    prepare,
    parents_to_driver,
    children_to_driver,
    cascade_to_driver,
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

int reference_work_installed(void) {
    return update_reference_work() == &kReferenceWork ? 1 : 0;
}

void install_reference_work(void) {
    set_used_table_lists(&kLists);
    set_update_reference_work(&kReferenceWork);
    set_perm_row_printer(print_row);
}

}  // extern "C"
