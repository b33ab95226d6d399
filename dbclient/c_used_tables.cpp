// Used-table answers and the walk over cascades.
#include "dbclient/c_used_tables.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "dbclient/c_compnr.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_perm.h"
#include "platform/al_log.h"
#include "zdb_api.h"

namespace {

const char *const kSource = "c_used_tables";

constexpr int kActionDelete = 102;
constexpr int kActionUpdate = 103;

// Values of the cached answer for a mode.
constexpr uint8_t kYes = 1;
constexpr uint8_t kNo = 2;

const c_used_table_lists *g_lists = nullptr;
int (*g_plain_children)(c_company_cursor *) = nullptr;

const dd_table *table_of(const c_company_cursor *cc) {
    return cc->attachment->key->table;
}

// The entries of one list; an empty list without a source.
int entries_of(c_company_cursor *cc, bool children, const c_used_reference **entries, int *count) {
    *entries = nullptr;
    *count = 0;
    if (g_lists == nullptr) return 0;
    const auto load = children ? g_lists->children : g_lists->parents;
    return load != nullptr ? load(cc, entries, count) : 0;
}

int mode_of(int action) {
    return action == kActionUpdate || action == C_USED_UPDATE ? C_USED_UPDATE : C_USED_DELETE;
}

uint8_t &answer_of(c_company_cursor *cc, int mode) {
    return cc->attachment->cached_answers[mode == C_USED_UPDATE ? 1 : 0];
}

uint8_t &driver_bits(c_company_cursor *cc) {
    return cc->attachment->cached_answers[2];
}

// The read driver of the company cursor's table at its physical company.
const td_server *own_read_driver(const c_company_cursor *cc) {
    return used_read_driver(table_of(cc)->name, cc->record->physical_company);
}

// Whether a parent reference is restricted (counted) under the rule of `mode`: C_USED_DELETE or
// C_USED_UPDATE, or either for C_USED_COUNTED.
bool restricted_in(const dd_reference *reference, int mode) {
    if (mode == C_USED_COUNTED)
        return restricted_in(reference, C_USED_DELETE) || restricted_in(reference, C_USED_UPDATE);
    return reference_rule(reference, mode) == C_RULE_RESTRICTED;
}

// The first 8 characters of a full column name.
void table_name_of_column(const char *full_name, char (&name)[DD_TABLE_NAME_LEN + 1]) {
    const size_t length = strnlen(full_name, DD_TABLE_NAME_LEN);
    std::memcpy(name, full_name, length);
    name[length] = '\0';
}

// A table attachment walked for the roles, with the mode it was reached in and the company whose
// reads the roles judge its rows by.
typedef std::vector<std::tuple<const c_table_attachment *, int, int>> RolesWalked;

// The walk of cascade_roles_restricted from the company cursor's table in `mode`: 1 when a table
// it reaches is restricted, 0 when none, -1 with zdb_errno. Only the first table's answer is
// kept: a table met again in a cycle is not walked again, so the answers met on the way are not
// whole.
int walk_roles(c_company_cursor *cc, int mode, RolesWalked *walked) {
    if (walked->size() >= C_USED_TABLE_CAPACITY) {
        Log_mesg(kSource, __LINE__, "Table list", 0, "Used table list exceeded");
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    walked->emplace_back(cc->attachment, mode, cc->record->roles_company);
    const c_used_reference *entries = nullptr;
    int entry_count = 0;
    if (entries_of(cc, true, &entries, &entry_count) != 0) return -1;
    // The children's reference lists may be loaded while the walk goes on: keep this table's.
    const std::vector<c_used_reference> children(entries, entries + entry_count);
    for (const c_used_reference &e : children) {
        const int rule = reference_rule(e.reference, mode);
        if (rule != C_RULE_CASCADE && rule != C_RULE_NULLIFY) continue;
        // A cascading delete deletes the child rows; a nullify or a new key updates them.
        const int child_mode =
            mode == C_USED_DELETE && rule == C_RULE_CASCADE ? C_USED_DELETE : C_USED_UPDATE;
        dd_table *table = const_cast<dd_table *>(e.reference->table);
        std::vector<unsigned char> scratch(static_cast<size_t>(table->internal_length) + 2, 0);
        c_company_cursor *child = nullptr;
        if (open_reached_child(&child, cc, table, e.company, scratch.data(),
                               cc->attachment->server_session->session) != 0) {
            if (zdb_errno != E_ZDB_NO_TABLE) return -1;
            zdb_errno = 0;
            continue;
        }
        const int action = child_mode == C_USED_DELETE ? kActionDelete : kActionUpdate;
        int restricted = perm_rows_all_allowed(table->name, action, child->record->roles_company,
                                               child->record->physical_company)
                             ? 0
                             : 1;
        const std::tuple<const c_table_attachment *, int, int> reached(
            child->attachment, child_mode, child->record->roles_company);
        if (restricted == 0 && std::find(walked->begin(), walked->end(), reached) == walked->end())
            restricted = walk_roles(child, child_mode, walked);
        const int error = zdb_errno;
        if (close_company_cursor(child) != 0) return -1;
        if (restricted != 0) {
            zdb_errno = error;
            return restricted;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

void set_used_table_lists(const c_used_table_lists *lists) {
    g_lists = lists;
}

void set_used_table_plain_children(int (*plain)(c_company_cursor *company_cursor)) {
    g_plain_children = plain;
}

int reference_rule(const dd_reference *reference, int mode) {
    if (mode == C_USED_UPDATE)
        return (reference->flags & DD_REF_UPDATE_MASK) >> DD_REF_UPDATE_SHIFT;
    return (reference->flags & DD_REF_DELETE_MASK) >> DD_REF_DELETE_SHIFT;
}

const td_server *used_read_driver(const char *table, int company) {
    td_server_list list{};
    if (table_server_list(&list, table, company) != 0) return nullptr;
    const td_element *element = read_driver_of(&list);
    if (element == nullptr) {
        Log_mesg(kSource, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table,
                 company);
        zdb_errno = E_ZDB_NO_SERVER;
        return nullptr;
    }
    return element->server;
}

int parents_same_driver(c_company_cursor *cc) {
    if (g_lists == nullptr || g_lists->does_reference_work == nullptr ||
        g_lists->does_reference_work(cc) != 1)
        return 0;
    uint8_t &bits = driver_bits(cc);
    if (bits & C_USED_PARENTS_SAME) return 1;
    if (bits & C_USED_PARENTS_OTHER) return 0;
    const c_used_reference *entries = nullptr;
    int count = 0;
    if (entries_of(cc, false, &entries, &count) != 0 || entries_of(cc, true, &entries, &count) != 0)
        return -1;
    if (parents_on_driver(cc, own_read_driver(cc), C_USED_ALL) == 0) {
        bits |= C_USED_PARENTS_SAME;
        return 1;
    }
    bits |= C_USED_PARENTS_OTHER;
    return 0;
}

int children_same_driver(c_company_cursor *cc, int action) {
    const int mode = mode_of(action);
    const uint8_t same =
        mode == C_USED_UPDATE ? C_USED_UPDATE_CHILDREN_SAME : C_USED_DELETE_CHILDREN_SAME;
    const uint8_t other =
        mode == C_USED_UPDATE ? C_USED_UPDATE_CHILDREN_OTHER : C_USED_DELETE_CHILDREN_OTHER;
    uint8_t &bits = driver_bits(cc);
    if (bits & same) return 1;
    if (bits & other) return 0;
    const td_server *driver = own_read_driver(cc);
    const c_used_reference *entries = nullptr;
    int count = 0;
    if (entries_of(cc, true, &entries, &count) != 0) return 0;
    for (int i = 0; i < count; ++i) {
        if (reference_rule(entries[i].reference, mode) != C_RULE_CHECKED) continue;
        const char *child = entries[i].reference->table->name;
        const int company = map_compnr(entries[i].company, find_compnr_map(child));
        if (used_read_driver(child, company) != driver) {
            bits |= other;
            return 0;
        }
    }
    bits |= same;
    return 1;
}

int cascade_same_driver(c_company_cursor *cc, int action) {
    const int mode = mode_of(action);
    const c_used_reference *entries = nullptr;
    int count = 0;
    if (entries_of(cc, true, &entries, &count) != 0) return -1;
    bool cascades = false;
    for (int i = 0; i < count && !cascades; ++i) {
        const int rule = reference_rule(entries[i].reference, mode);
        cascades = rule == C_RULE_CASCADE || rule == C_RULE_NULLIFY;
    }
    if (!cascades) return 1;
    // The driver does not apply the user's roles: a cascade they restrict stays with the client.
    const int roles = cascade_roles_restricted(cc, action);
    if (roles != 0) return roles < 0 ? -1 : 0;
    if (answer_of(cc, mode) == 0) {
        std::vector<c_table_attachment *> list(C_USED_TABLE_CAPACITY);
        int listed = 0;
        if (walk_used_tables(cc, own_read_driver(cc), mode, list.data(), &listed,
                             C_USED_TABLE_CAPACITY) < 0)
            return -1;
    }
    return (answer_of(cc, mode) & kYes) ? 1 : 0;
}

int cascade_roles_restricted(c_company_cursor *cc, int action) {
    if (perm_super_user()) return 0;
    const int mode = mode_of(action);
    const uint8_t known = mode == C_USED_UPDATE ? C_ROLES_UPDATE_KNOWN : C_ROLES_DELETE_KNOWN;
    const uint8_t restricted =
        mode == C_USED_UPDATE ? C_ROLES_UPDATE_RESTRICTED : C_ROLES_DELETE_RESTRICTED;
    // A cursor whose rows the roles judge in another company (a cascade's child) keeps no answer.
    uint8_t other = 0;
    uint8_t &answers = cc->record->roles_company == cc->record->logical_company
                           ? cc->attachment->role_answers
                           : other;
    if (!(answers & known)) {
        RolesWalked walked;
        const int answer = walk_roles(cc, mode, &walked);
        if (answer < 0) return -1;
        answers |= known | (answer != 0 ? restricted : 0);
    }
    return (answers & restricted) ? 1 : 0;
}

int walk_used_tables(c_company_cursor *cc, const td_server *driver, int mode,
                     c_table_attachment **list, int *count, int capacity) {
    const c_used_reference *entries = nullptr;
    int entry_count = 0;
    if (entries_of(cc, true, &entries, &entry_count) != 0) return -1;
    // The children's reference lists may be loaded while the walk goes on: keep this table's.
    const std::vector<c_used_reference> children(entries, entries + entry_count);
    const auto reached = [mode](const c_used_reference &e) {
        const int rule = reference_rule(e.reference, mode);
        return rule == C_RULE_CASCADE || rule == C_RULE_NULLIFY || rule == C_RULE_CHECKED;
    };
    size_t longest = 0;
    for (const c_used_reference &e : children)
        if (reached(e))
            longest = std::max(longest, static_cast<size_t>(e.reference->table->internal_length));
    std::vector<unsigned char> scratch(longest + 2, 0);

    if (*count >= capacity) {
        Log_mesg(kSource, __LINE__, "Table list", 0, "Used table list exceeded");
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    list[(*count)++] = cc->attachment;
    uint8_t &answer = answer_of(cc, mode);
    // Children kept under several companies (or left out for another) are the client's to reach:
    // the driver finds each child table under one company only.
    if (g_plain_children != nullptr && g_plain_children(cc) != 1) {
        answer = kNo;
        return 0;
    }
    bool yes = true;
    bool audited = false;
    for (const c_used_reference &e : children) {
        if (!reached(e)) continue;
        const int rule = reference_rule(e.reference, mode);
        c_company_cursor *child = nullptr;
        if (zdb_open_internal(&child, const_cast<dd_table *>(e.reference->table), e.company,
                              scratch.data(), 0, cc->attachment->server_session->session) != 0)
            return -1;
        if (child->record->audit_copies != nullptr) audited = true;
        const td_server *child_driver =
            used_read_driver(e.reference->table->name, child->record->physical_company);
        const bool same = child_driver != nullptr && child_driver == driver;
        if (std::find(list, list + *count, child->attachment) != list + *count) {
            const uint8_t child_answer = answer_of(child, mode);
            if (same && (child_answer == 0 || child_answer == kYes)) {
                answer = kYes;
            } else {
                answer = kNo;
                yes = false;
            }
        } else if (rule == C_RULE_CASCADE || rule == C_RULE_NULLIFY) {
            const int child_yes =
                walk_used_tables(child, same ? driver : child_driver, mode, list, count, capacity);
            if (child_yes < 0) {
                const int error = zdb_errno;
                close_company_cursor(child);
                zdb_errno = error;
                return -1;
            }
            if (!same || child_yes == 0) yes = false;
        } else if (!same) {
            yes = false;  // a checked child on another driver
        }
        if (close_company_cursor(child) != 0) return -1;
    }
    if (!yes || audited) {
        answer = kNo;
        return 0;
    }
    // A row the cascade deletes lowers the counters of its parents under either restricted rule.
    if (own_read_driver(cc) != driver ||
        parents_on_driver(cc, driver, mode == C_USED_DELETE ? C_USED_COUNTED : mode) != 0) {
        answer = kNo;
        return 0;
    }
    answer = kYes;
    return 1;
}

int parents_on_driver(c_company_cursor *cc, const td_server *driver, int mode) {
    const c_used_reference *entries = nullptr;
    int count = 0;
    // A parent list that cannot be had says nothing about where the parents are.
    if (entries_of(cc, false, &entries, &count) != 0) return -1;
    for (int i = 0; i < count; ++i) {
        const dd_reference *reference = entries[i].reference;
        if (mode != C_USED_ALL && !restricted_in(reference, mode)) continue;
        char parent[DD_TABLE_NAME_LEN + 1];
        table_name_of_column(reference->to_name, parent);
        const int company = map_compnr(cc->record->logical_company, find_compnr_map(parent));
        const td_server *parent_driver = used_read_driver(parent, company);
        if (parent_driver == nullptr || parent_driver != driver) return -1;
    }
    return 0;
}

}  // extern "C"
