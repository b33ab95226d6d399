/*
 * Keeps the roles in a linked list in the order they were added, with a hash index by name beside
 * it, and gives each role a hash table from permission key to a chain of entries. init_role_store
 * must run before new_role, and add_role_perm then hands entries over to a role, which frees them
 * with itself. Lookups turn a name, level and company into a key with convert_name_for_level and
 * search one role for it. The list, the current role, the trace function and the key buffer are
 * shared by the whole process.
 */
#include "dbclient/c_role.h"

#include <cstdio>
#include <cstring>

#include "platform/al_expr.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_roles.h"

c_role_list *c_roles = nullptr;

namespace {

const char *const kSource = "c_role.c";
// Code here relies on the zero fill: new_role appends a role without setting its `next`, which
// must be null to end the list.
constexpr uint32_t kFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;

// An element of the role-name index.
struct name_element {
    // The index has its own copy of the name, separate from the one in the role, and both are
    // freed in free_role.
    name_element *link;
    char *name;
};

c_role *g_current = nullptr;
c_role_trace_fn g_trace = std::fprintf;
char g_key[ROLE_KEY_MAX];

// Every type other than the session type is shown as "Table".
const char *type_name(int type) {
    return type == ROLE_TYPE_SESSION ? "Session" : "Table";
}

}  // namespace

extern "C" {

int role_trace_on(void) {
    return (static_cast<unsigned>(al_debug_level) & ROLES_DB_TRACE_BIT) != 0;
}

void set_role_trace_function(c_role_trace_fn fn) {
    g_trace = fn != nullptr ? fn : std::fprintf;
}

void trace_role(const c_role *role, const char *action, const char *key) {
    if (!role_trace_on() || role == nullptr) return;
    const bool quoted = key != nullptr;
    // The widths both pad and cut, so the columns line up: a role named "administrators" appears
    // as "administra". Without a key, blanks take the place of the quotes.
    g_trace(stderr, "ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", role->name,
            type_name(role->type), action, quoted ? '\'' : ' ', quoted ? key : "",
            quoted ? '\'' : ' ');
}

void trace_perm(const char *function, const char *name) {
    if (!role_trace_on()) return;
    const bool quoted = name != nullptr;
    g_trace(stderr, "PERM: %-45.45s %s %c%s%c\n", function, quoted ? "for    :" : "",
            quoted ? '\'' : ' ', quoted ? name : "", quoted ? '\'' : ' ');
}

void trace_role_line(int line_number, const char *line) {
    if (!role_trace_on()) return;
    g_trace(stderr, "LINE: read role entry line no          : % 5d             : '%s'\n",
            line_number, line != nullptr ? line : "");
}

int init_role_store(void) {
    if (c_roles != nullptr) return 0;
    auto *list = static_cast<c_role_list *>(al_alloc(sizeof(c_role_list), kFlags, 0, nullptr));
    if (list == nullptr) return 0;
    // A local element that shows the hash table where the link and the key sit within an element.
    name_element sample{};
    list->names = hash_create(AL_HASH_KEY_PTR, &sample.link, &sample.name, &sample,
                              ROLE_NAME_BUCKETS, nullptr);
    if (list->names == nullptr) {
        al_free(list);
        return 0;
    }
    // Set only once the index exists, so code that finds c_roles non-null can use `names` without
    // a further test.
    c_roles = list;
    return 1;
}

int new_role(const char *name, c_role **out) {
    if (out != nullptr) *out = nullptr;
    if (c_roles == nullptr || name == nullptr) return 0;
    // Duplicates are refused before anything is allocated, so -1 leaves nothing to clean up.
    if (hash_lookup(c_roles->names, name, 0) != nullptr) return -1;
    auto *role = static_cast<c_role *>(al_alloc(sizeof(c_role), kFlags, 0, nullptr));
    auto *index = static_cast<name_element *>(al_alloc(sizeof(name_element), kFlags, 0, nullptr));
    c_perm_element sample{};
    if (role != nullptr) {
        role->name = al_strdup(name, AL_DEFAULT | AL_FREEABLE, 0);
        role->permissions = hash_create(AL_HASH_KEY_PTR, &sample.link, &sample.key, &sample,
                                        ROLE_PERM_BUCKETS, nullptr);
    }
    if (index != nullptr) index->name = al_strdup(name, AL_DEFAULT | AL_FREEABLE, 0);
    // All the allocations are tried first and judged together here; the role is not yet in the
    // list or the index, so a failure leaves the store as it was.
    if (role == nullptr || index == nullptr || role->name == nullptr ||
        role->permissions == nullptr || index->name == nullptr) {
        if (role != nullptr) {
            al_free(role->name);
            al_free(role->permissions);
            al_free(role);
        }
        if (index != nullptr) {
            al_free(index->name);
            al_free(index);
        }
        return 0;
    }
    role->type = ROLE_TYPE_TABLE;
    hash_insert(c_roles->names, index);
    // Walks the links themselves rather than the roles, so an empty list needs no special case.
    // Appending at the end fixes the order in which get_role and print_roles go through the roles.
    c_role **tail = &c_roles->first;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = role;
    trace_role(role, "New Role", nullptr);
    if (out != nullptr) *out = role;
    return 1;
}

void free_role(c_role *role) {
    if (role == nullptr) return;
    free_perm_table(role->permissions);
    role->permissions = nullptr;
    if (c_roles != nullptr) {
        for (c_role **p = &c_roles->first; *p != nullptr; p = &(*p)->next) {
            if (*p == role) {
                *p = role->next;
                break;
            }
        }
        // The index is searched by role->name, so the name must still be alive here. The element
        // is freed only after hash_remove confirms that it has left the table.
        auto *index = static_cast<name_element *>(hash_lookup(c_roles->names, role->name, 0));
        if (index != nullptr && hash_remove(c_roles->names, index) == 1) {
            al_free(index->name);
            al_free(index);
        }
    }
    // Freeing the current role ends a running get_role walk: the next call with a mode other than
    // 1 returns null.
    if (g_current == role) g_current = nullptr;
    // Has to come before the name is freed, because the trace prints it.
    trace_role(role, "Free Role", nullptr);
    al_free(role->name);
    al_free(role);
}

int add_role_perm(const char *key, c_role *role, c_perm_entry *entry) {
    if (key == nullptr || role == nullptr || role->permissions == nullptr) return 0;
    // On -1 or 0 the entry has not been linked and stays with the caller; on 1 it belongs to the
    // role. The chain of an existing key can be reached through find_role_perm_element.
    if (hash_lookup(role->permissions, key, 0) != nullptr) return -1;
    auto *element =
        static_cast<c_perm_element *>(al_alloc(sizeof(c_perm_element), kFlags, 0, nullptr));
    if (element == nullptr) return 0;
    element->key = al_strdup(key, AL_DEFAULT | AL_FREEABLE, 0);
    if (element->key == nullptr) {
        al_free(element);
        return 0;
    }
    element->head = entry;
    hash_insert(role->permissions, element);
    trace_role(role, "Add Perm for Role", key);
    return 1;
}

c_perm_element *find_role_perm_element(const c_role *role, const char *key) {
    if (role == nullptr || role->permissions == nullptr || key == nullptr) return nullptr;
    return static_cast<c_perm_element *>(hash_lookup(role->permissions, key, 0));
}

c_perm_entry *find_role_perm(const c_role *role, const char *key) {
    // Traced before the search, so keys that are not found show up as well; find_role_perm_element
    // searches without a trace.
    trace_role(role, "Look for Perm", key);
    c_perm_element *element = find_role_perm_element(role, key);
    return element != nullptr ? element->head : nullptr;
}

c_perm_entry *look_for_perm(int company, const char *name, int level, const c_role *role) {
    // Tries exactly one level; going from specific to general levels is up to the caller.
    return find_role_perm(role, convert_name_for_level(name, level, company));
}

c_role *get_role(int mode) {
    if (mode == 1)
        g_current = c_roles != nullptr ? c_roles->first : nullptr;
    else
        g_current = g_current != nullptr ? g_current->next : nullptr;
    // Past the end the current role is null and further calls keep returning null until mode 1
    // starts again.
    if (g_current != nullptr) trace_role(g_current, "Get Role", nullptr);
    return g_current;
}

const char *convert_name_for_level(const char *name, int level, int company) {
    if (name == nullptr) name = "";
    const size_t size = sizeof g_key;
    // For company 7, "abcde123.fld" at level 1 gives "abcde123.fld:007c" and at level 4
    // "abcde123.fld:*". "abcde123" gives "abcde123:007" at level 7, "abcde:007" at 9 and "ab:*" at
    // 12. Levels 1 to 4 format exactly like 5 to 8; the caller makes the difference by passing a
    // column or a table name.
    switch (level) {
        case 1:
        case 5:
            std::snprintf(g_key, size, "%s:%03dc", name, company);
            break;
        case 2:
        case 6:
            std::snprintf(g_key, size, "%s:*c", name);
            break;
        case 3:
        case 7:
            std::snprintf(g_key, size, "%s:%03d", name, company);
            break;
        case 4:
        case 8:
            std::snprintf(g_key, size, "%s:*", name);
            break;
        case 9:
            std::snprintf(g_key, size, "%.*s:%03d", 5, name, company);
            break;
        case 10:
            std::snprintf(g_key, size, "%.*s:*", 5, name);
            break;
        case 11:
            std::snprintf(g_key, size, "%.*s:%03d", 2, name, company);
            break;
        case 12:
            std::snprintf(g_key, size, "%.*s:*", 2, name);
            break;
        case 13:
            std::snprintf(g_key, size, "*:%03d", company);
            break;
        case 14:
            std::snprintf(g_key, size, "*:*");
            break;
        default:
            Log_mesg(kSource, __LINE__, "convert_name_for_level", 0, "Wrong level ('%d') specified",
                     level);
            std::snprintf(g_key, size, "%s", name);
            break;
    }
    return g_key;
}

void print_roles(int type) {
    std::fprintf(stderr, "---------- Printing Roles type %d ---------\n", type);
    // Writes directly to stderr, independent of the trace bit and the trace function; other types
    // get just the two frame lines.
    if (type == ROLE_TYPE_TABLE && c_roles != nullptr)
        for (const c_role *r = c_roles->first; r != nullptr; r = r->next)
            std::fprintf(stderr, "\t%s\n", r->name);
    std::fprintf(stderr, "---------- Printing Roles done -----------\n");
}

void free_perm_entry(void *element) {
    auto *e = static_cast<c_perm_element *>(element);
    if (e == nullptr) return;
    for (c_perm_entry *entry = e->head; entry != nullptr;) {
        // Read before the entry is freed, as the link lies inside it.
        c_perm_entry *next = entry->next;
        // The two constants are shared markers, not compiled programs, and must not reach
        // expr_free. The entry's `column` is not freed either, since the entry only refers to it.
        if (entry->program != EXPR_ALWAYS_FALSE && entry->program != EXPR_ALWAYS_TRUE)
            expr_free(entry->program);
        al_free(entry->condition);
        al_free(entry->key);
        al_free(entry);
        entry = next;
    }
    // Cleared so that the element, which outlives this call, holds no pointers to freed memory.
    e->head = nullptr;
    al_free(e->key);
    e->key = nullptr;
}

void free_perm_table(al_hash_table *table) {
    hash_free_table(table, free_perm_entry);
}

void role_store_reset(void) {
    g_current = nullptr;
    if (c_roles == nullptr) return;
    while (c_roles->first != nullptr) free_role(c_roles->first);
    al_free(c_roles->names);
    al_free(c_roles);
    // Back to null, so init_role_store can create a new store.
    c_roles = nullptr;
}

}  // extern "C"
