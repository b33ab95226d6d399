#include "dbclient/c_perm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/c_cursor.h"
#include "dbclient/c_engine_hooks.h"
#include "dbclient/c_role_restriction.h"
#include "dbclient/dd_value_kinds.h"
#include "platform/al_expr.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "platform/al_user.h"
#include "zdb_api.h"

namespace {

const char *const kSource = "c_perm.c";

constexpr int kFieldFirst = 1, kFieldLast = 4;
constexpr int kTableFirst = 5, kTableLast = 14;

perm_row_printer_fn g_row_printer = nullptr;

// The table and row the column resolver of a condition reads, for one evaluation; the table is
// looked up by name at the first column the condition names.
const char *g_resolve_name = nullptr;
const dd_table *g_resolve_table = nullptr;
const unsigned char *g_resolve_row = nullptr;

// The table commands that change a table's structure or all its rows: create and drop an index
// or the table, clear, lock and alter it. They need the delete level.
bool is_table_command(int action) {
    return action == 1 || action == 2 || action == 4 || action == 5 || action == 6 || action == 7 ||
           action == 10;
}

// The table commands that write rows' values in bulk: clear the reference counters, start and
// end an import. They need the write level.
bool is_bulk_table_command(int action) {
    return action == 9 || action == 11 || action == 12;
}

// The level an action needs to be exceeded, or -1 for a code that names no checked action.
int threshold_of(int action) {
    if (is_table_command(action)) return 15;
    if (is_bulk_table_command(action)) return 7;
    switch (action) {
        case PERM_ACTION_INSERT:
            return 7;
        case PERM_ACTION_DELETE:
            return 15;
        case PERM_ACTION_UPDATE:
        case PERM_ACTION_REPAIR:  // writes the row like an update
            return 3;
        default:
            return -1;
    }
}

const char *action_name(int action) {
    return action >= 101 && action <= 109 ? zdb_row_action(action) : zdb_table_action(action);
}

const dd_table *table_of(const c_company_cursor *cc) {
    return cc->attachment->key->table;
}

// The bytes of a text column in the row: the whole column, or for a multi-language column the
// element of the current data language without its status byte. False when it lies outside.
bool text_span(const dd_column *c, const dd_table *t, size_t *at, size_t *size) {
    size_t offset = c->offset, length = c->size;
    if ((c->flags & DD_COL_MULTILANG) != 0 && c->depth > 0) {
        const size_t element = c->size / c->depth;
        int language = get_data_language();
        if (language < 0 || language >= c->depth) language = 0;
        offset += element * static_cast<size_t>(language);
        length = element > 0 ? element - 1 : 0;
    }
    if (offset + length > static_cast<size_t>(t->internal_length)) return false;
    *at = offset;
    *size = length;
    return true;
}

bool inside(const dd_column *c, const dd_table *t, size_t bytes) {
    return static_cast<size_t>(c->offset) + bytes <= static_cast<size_t>(t->internal_length);
}

// The evaluator's name hook: a column of the row's table, read from the row.
void resolve_column(expr_value *result, const expr_value *name) {
    result->type = EXPR_NONE;
    if (g_resolve_table == nullptr && g_resolve_name != nullptr && g_resolve_row != nullptr) {
        const int saved = zdb_errno;
        g_resolve_table = ddtable(g_resolve_name);
        zdb_errno = saved;
    }
    const dd_table *t = g_resolve_table;
    const unsigned char *row = g_resolve_row;
    if (t == nullptr || row == nullptr || name == nullptr || name->text == nullptr) return;
    char full[DD_FULL_NAME_LEN + 2];
    if (std::snprintf(full, sizeof full, "%s.%s", t->name, name->text) >=
        static_cast<int>(sizeof full)) {
        Log_mesg(kSource, __LINE__, "Check condition", 0, "Unknown column %s (table %s)",
                 name->text, t->name);
        return;
    }
    const dd_column *c = ddcolumn(full);
    if (c == nullptr) {
        Log_mesg(kSource, __LINE__, "Check condition", 0, "Unknown column %s (table %s)",
                 name->text, t->name);
        return;
    }
    const DdTypeInfo &info = dd_type_info(c->type);
    if (info.kind == DdValueKind::raw) {
        Log_mesg(kSource, __LINE__, "Check condition ", 0,
                 "Permissions not allowed on columns of type RAW. Permission Ignored. "
                 "(table %s).",
                 t->name);
        return;
    }
    if (info.whole_number()) {
        if (!inside(c, t, static_cast<size_t>(info.width))) return;
        result->type = EXPR_INT;
        result->integer = dd_whole_number_at(row + c->offset, info.width);
        return;
    }
    if (info.kind == DdValueKind::real) {
        if (!inside(c, t, static_cast<size_t>(info.width))) return;
        result->type = EXPR_REAL;
        result->real = dd_real_at(row + c->offset, info.width);
        return;
    }
    if (info.kind != DdValueKind::text) return;
    size_t at = 0, size = 0;
    if (!text_span(c, t, &at, &size) || expr_work_pos == nullptr || expr_work_size < 1) return;
    const unsigned char *p = row + at;
    size_t n = 0;
    while (n < size && p[n] != '\0') ++n;
    while (n > 0 && p[n - 1] == ' ') --n;
    n = std::min(n, static_cast<size_t>(expr_work_size - 1));
    std::memcpy(expr_work_pos, p, n);
    expr_work_pos[n] = '\0';
    result->type = EXPR_STRING;
    result->text = expr_work_pos;
    expr_work_pos += n + 1;
    expr_work_size -= static_cast<int>(n + 1);
}

// One role's level for a table: by row when one is given, else by the action's table entries.
int level_for(const c_role *role, const char *name, int company, const unsigned char *row,
              int action) {
    return row != nullptr ? row_perm(role, name, company, row)
                          : table_perm_for_action(role, name, company, action);
}

// The form of a restriction (c_role_restriction.h) that tells only whether there is one.
struct RestrictionPresence {
    // Made as "no condition"; `never` marks the always-false condition.
    struct Cond {
        bool some = false;
        bool never = false;
    };
    static bool none(const Cond &c) { return !c.some; }
    static Cond parse(const char *) { return Cond{true}; }
    static Cond all(Cond x, Cond y) {
        if (none(x)) return y;
        if (none(y)) return x;
        return Cond{true, x.never || y.never};
    }
    static Cond any(Cond x, Cond y) {
        if (none(x)) return y;
        if (none(y)) return x;
        return Cond{true, x.never && y.never};
    }
    static Cond negate(Cond x) { return Cond{x.some, false}; }
    static Cond never() { return Cond{true, true}; }
    template <class F>
    auto in_role(const c_role *, F f) {
        return f();
    }
};

int decide_table_condition(const char *name, const unsigned char *row, const c_perm_entry *entry);

// The form of a restriction (c_role_restriction.h) that collects the conditional table entries
// it keeps (`entries` of the result), as the SQL engine builds it: every entry's condition text
// must parse and check, kept or not (the SQL engine parses each), else `failed` is set (zdb_errno
// and the log tell why) and no other is asked.
struct EntriesKept {
    // Made as "no condition".
    struct Cond {
        bool some = false;
        std::vector<const c_perm_entry *> entries;
    };
    const char *name;
    bool failed = false;
    static bool none(const Cond &c) { return !c.some; }
    // Every condition comes through parse_entry.
    static Cond parse(const char *) { return Cond{true, {}}; }
    Cond parse_entry(const c_perm_entry *entry) {
        if (!failed && entry->column == nullptr && entry->condition != nullptr &&
            decide_table_condition(name, nullptr, entry) < 0)
            failed = true;
        return Cond{true, {entry}};
    }
    static Cond all(Cond x, Cond y) {
        if (none(x)) return y;
        if (none(y)) return x;
        x.entries.insert(x.entries.end(), y.entries.begin(), y.entries.end());
        return x;
    }
    static Cond any(Cond x, Cond y) { return all(std::move(x), std::move(y)); }
    static Cond negate(Cond x) { return x; }
    static Cond never() { return Cond{true, {}}; }
    template <class F>
    auto in_role(const c_role *, F f) {
        return f();
    }
};

// The form of a restriction (c_role_restriction.h) evaluated over one row image: each entry's
// condition that the restriction keeps (`kept`, from EntriesKept) is decided by
// check_perm_condition, as the permission checks decide it, and the conditions are combined as
// the SQL reads combine them, in three values (a condition neither true nor false stays so under
// NOT, so that a "-" entry's keeps the row out); an entry the restriction drops is not asked, as
// the SQL reads do not evaluate it. Once a condition cannot be decided, `failed` is set (zdb_errno
// tells why) and no other is asked.
struct RowVerdict {
    // kNone "no condition", else the truth value.
    enum Truth { kNone = -1, kFalse = 0, kTrue = 1, kUnknown = PERM_COND_UNKNOWN };
    struct Cond {
        int value = kNone;
    };
    const char *name;
    const unsigned char *row;
    const std::vector<const c_perm_entry *> &kept;
    bool failed = false;
    static bool none(const Cond &c) { return c.value == kNone; }
    // Every condition comes through parse_entry.
    static Cond parse(const char *) { return Cond{kFalse}; }
    Cond parse_entry(const c_perm_entry *entry) {
        if (failed || std::find(kept.begin(), kept.end(), entry) == kept.end()) return Cond{kFalse};
        const int holds = check_perm_condition(name, row, entry);
        if (holds < 0) failed = true;
        return Cond{holds == kTrue ? kTrue : holds == kUnknown ? kUnknown : kFalse};
    }
    static Cond all(Cond x, Cond y) {
        if (none(x)) return y;
        if (none(y)) return x;
        if (x.value == kFalse || y.value == kFalse) return Cond{kFalse};
        return Cond{x.value == kUnknown || y.value == kUnknown ? kUnknown : kTrue};
    }
    static Cond any(Cond x, Cond y) {
        if (none(x)) return y;
        if (none(y)) return x;
        if (x.value == kTrue || y.value == kTrue) return Cond{kTrue};
        return Cond{x.value == kUnknown || y.value == kUnknown ? kUnknown : kFalse};
    }
    static Cond negate(Cond x) {
        if (none(x) || x.value == kUnknown) return x;
        return Cond{x.value == kTrue ? kFalse : kTrue};
    }
    static Cond never() { return Cond{kFalse}; }
    template <class F>
    auto in_role(const c_role *, F f) {
        return f();
    }
};

// A role's level for every row of a table: that of its first table entry found (levels 5 to 14)
// when the entry has no condition, else 1.
int level_for_every_row(const c_role *role, const char *name, int company) {
    for (int level = kTableFirst; level <= kTableLast; ++level) {
        const c_perm_entry *chain = look_for_perm(company, name, level, role);
        if (chain != nullptr) return chain->program == nullptr ? chain->level : PERM_NONE;
    }
    return PERM_NONE;
}

// Calls `note(company)` for the company of every permission key "<prefix>:<nnn>" or
// "<prefix>:<nnn>c" of the user's roles whose prefix is one of table `name`'s keys
// (convert_name_for_level's levels 5, 7, 9, 11 and 13), until `note` returns false.
template <class Note>
void walk_company_keys(const char *name, Note note) {
    struct Search {
        const char *name;
        Note *note;
        bool done;
    } search{name, &note, false};
    const auto walk = [](void *element, void *argument) {
        auto *s = static_cast<Search *>(argument);
        const char *key = static_cast<const c_perm_element *>(element)->key;
        const char *colon = key != nullptr ? std::strrchr(key, ':') : nullptr;
        if (colon == nullptr) return 1;
        const char *company = colon + 1;
        for (int i = 0; i < 3; ++i)
            if (company[i] < '0' || company[i] > '9') return 1;
        if (company[3] != '\0' && std::strcmp(company + 3, "c") != 0) return 1;
        const size_t prefix = static_cast<size_t>(colon - key);
        const size_t length = std::strlen(s->name);
        const bool table = prefix == length && std::strncmp(key, s->name, prefix) == 0;
        const bool part =
            (prefix == std::min<size_t>(5, length) || prefix == std::min<size_t>(2, length)) &&
            std::strncmp(key, s->name, prefix) == 0;
        const bool every = prefix == 1 && key[0] == '*';
        if (table || part || every)
            s->done = !(*s->note)((company[0] - '0') * 100 + (company[1] - '0') * 10 +
                                  (company[2] - '0'));
        return s->done ? 0 : 1;  // 0 ends the walk
    };
    for (const c_role *role = c_roles != nullptr ? c_roles->first : nullptr;
         role != nullptr && !search.done; role = role->next)
        if (role->permissions != nullptr) hash_walk(walk, role->permissions, &search);
}

// A table permission entry's condition decided over the row by the SQL engine (c_engine_hooks.h),
// as its reads of the table decide it: 1, 0, PERM_COND_UNKNOWN, or -1 with zdb_errno set and the
// engine's message logged (without the SQL engine: 215, "... cannot be decided without the SQL
// engine"). Without a row, only whether the text parses and checks: 0 or -1.
int decide_table_condition(const char *name, const unsigned char *row, const c_perm_entry *entry) {
    char message[1024];
    message[0] = '\0';
    const int holds = c_engine_role_condition(name, entry, row, message, sizeof message);
    if (holds >= 0) return holds;
    if (holds == -2) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        std::snprintf(message, sizeof message,
                      "The role condition '%s' on table %s cannot be decided without the SQL "
                      "engine",
                      entry->condition != nullptr ? entry->condition : "", name);
    }
    Log_mesg(kSource, __LINE__, "check_perm", 0, "%s", message);
    return -1;
}

// The answers of the roles for the cursor's rows (C_ROLES_ROWS_*): those of its attachment's
// company, computed on first need and kept in the attachment; for a cursor whose rows the roles
// judge in another company (roles_company), computed each time.
uint8_t rows_answers(c_company_cursor *cc) {
    const c_company_record *record = cc->record;
    const bool own = record->roles_company == record->logical_company;
    uint8_t other = 0;
    uint8_t &answers = own ? cc->attachment->role_answers : other;
    if (!(answers & C_ROLES_ROWS_KNOWN)) {
        answers |= C_ROLES_ROWS_KNOWN;
        const char *name = table_of(cc)->name;
        RestrictionPresence presence;
        const RestrictionPresence::Cond c =
            perm_super_user() ? RestrictionPresence::Cond{}
                              : role_restriction::build(presence, name, record->roles_company);
        if (c.some) answers |= C_ROLES_ROWS_RESTRICTED;
        // No row is shown only where every entry's text parses: one that does not fails each
        // read with its code, as SQL parses every entry.
        if (c.never) {
            const int saved = zdb_errno;
            EntriesKept collector{name};
            role_restriction::build(collector, name, record->roles_company);
            if (!collector.failed) answers |= C_ROLES_ROWS_NONE;
            zdb_errno = saved;
        }
    }
    return answers;
}

}  // namespace

extern "C" {

int perm_super_user(void) {
    return al_res_usertype == 'S';
}

void set_perm_row_printer(perm_row_printer_fn printer) {
    g_row_printer = printer;
}

int check_perm_condition(const char *name, const unsigned char *row, const c_perm_entry *entry) {
    if (entry == nullptr || entry->program == nullptr) return 0;
    const dd_column *c = entry->column;
    if (c == nullptr) return row != nullptr ? decide_table_condition(name, row, entry) : 0;
    // A field permission: $$ is the column's value, read by the expression evaluator.
    const dd_table *t = row != nullptr ? ddtable(name) : nullptr;
    int kind = EXPR_INT;
    expr_input value = expr_input_int(0);
    char text[65536];
    {
        if (t == nullptr || row == nullptr) return 0;
        const DdTypeInfo &info = dd_type_info(c->type);
        if (info.whole_number()) {
            // $$ takes a byte as a signed byte (the column resolver reads it unsigned).
            if (!inside(c, t, static_cast<size_t>(info.width))) return 0;
            const unsigned char *at = row + c->offset;
            value = expr_input_int(info.width == 1 ? static_cast<int8_t>(at[0])
                                                   : dd_whole_number_at(at, info.width));
        } else if (info.kind == DdValueKind::real) {
            if (!inside(c, t, static_cast<size_t>(info.width))) return 0;
            kind = EXPR_REAL;
            value = expr_input_real(dd_real_at(row + c->offset, info.width));
        } else if (info.kind == DdValueKind::text) {
            size_t at = 0, size = 0;
            if (!text_span(c, t, &at, &size)) return 0;
            size = std::min(size, sizeof text - 1);
            std::memcpy(text, row + at, size);
            text[size] = '\0';
            kind = EXPR_STRING;
            value = expr_input_text(text);
        } else {  // combined and raw columns: no value to compare
            return 0;
        }
    }
    const char *saved_name = g_resolve_name;
    const dd_table *saved_table = g_resolve_table;
    const unsigned char *saved_row = g_resolve_row;
    g_resolve_name = name;
    g_resolve_table = t;
    g_resolve_row = row;
    const expr_variable_fn previous = expr_set_variable_hook(resolve_column);
    const int result = expr_evaluate(entry->program, kind, value);
    expr_set_variable_hook(previous);
    g_resolve_name = saved_name;
    g_resolve_table = saved_table;
    g_resolve_row = saved_row;
    return result != 0 ? 1 : 0;
}

int eval_perm_chain(const c_perm_entry *chain, const char *name, const unsigned char *row) {
    if (chain == nullptr) return 0;
    if (chain->program != nullptr && row == nullptr) return PERM_CONDITIONAL;
    int best = 0;
    const c_perm_entry *e = chain;
    for (; e != nullptr && e->program != nullptr; e = e->next) {
        const int holds = check_perm_condition(name, row, e);
        if (holds < 0) return -1;
        // A "-" entry keeps out every row its condition is not false for: the reads take the row
        // only where NOT (condition) is true.
        const bool decides = holds == 1 || (holds == PERM_COND_UNKNOWN && e->level == PERM_NONE);
        if (decides && e->level > best) {
            best = e->level;
            if (best == PERM_DELETE) return best;
        }
    }
    if (best == 0 && e != nullptr) return e->level;
    return best;
}

int table_perm_for_action(const c_role *role, const char *name, int company, int action) {
    for (int level = kTableFirst; level <= kTableLast; ++level) {
        const c_perm_entry *chain = look_for_perm(company, name, level, role);
        if (chain == nullptr) continue;
        if (chain->program == nullptr) return chain->level;
        return is_table_command(action) || is_bulk_table_command(action) ? PERM_NONE
                                                                         : PERM_CONDITIONAL;
    }
    return PERM_NONE;
}

int row_perm(const c_role *role, const char *name, int company, const unsigned char *row) {
    for (int level = kTableFirst; level <= kTableLast; ++level) {
        const c_perm_entry *chain = look_for_perm(company, name, level, role);
        if (chain == nullptr) continue;
        const int result = eval_perm_chain(chain, name, row);
        if (result != 0) return result;
    }
    return PERM_NONE;
}

int field_perm(const c_role *role, const char *full_name, int company, const unsigned char *row) {
    char table[DD_TABLE_NAME_LEN + 1];
    std::snprintf(table, sizeof table, "%s", full_name != nullptr ? full_name : "");
    for (int level = kFieldFirst; level <= kFieldLast; ++level) {
        const c_perm_entry *chain = look_for_perm(company, full_name, level, role);
        if (chain == nullptr) continue;
        const int result = eval_perm_chain(chain, table, row);
        if (result != 0) return result;
    }
    return PERM_NO_FIELD;
}

int role_unconditional_level(const c_role *role, const char *name, int company) {
    for (int level = 7; level <= kTableLast; ++level) {
        const c_perm_entry *chain = look_for_perm(company, name, level, role);
        if (chain != nullptr) return chain->level;
    }
    return PERM_NONE;
}

int role_table_permission(int needed, const char *name, int a, int b) {
    if (perm_super_user()) return 1;
    // A role's verdict for one company: refused when it grants the table with a level that is
    // above "-" and below `needed`.
    const auto refuses = [&](const c_role *role, int company) {
        const int u = role_unconditional_level(role, name, company);
        if (u > PERM_NONE && u < needed) return true;
        for (int level = kTableFirst; level <= kTableFirst + 1; ++level)
            for (const c_perm_entry *entry = look_for_perm(company, name, level, role);
                 entry != nullptr; entry = entry->next)
                if (entry->level > PERM_NONE && entry->level < needed) return true;
        return false;
    };
    for (const c_role *role = get_role(1); role != nullptr; role = get_role(2))
        if (refuses(role, b) || (a != b && refuses(role, a))) return 0;
    return 1;
}

int perm_rows_restricted(const char *name, int logical) {
    if (name == nullptr || perm_super_user()) return 0;
    RestrictionPresence presence;
    return role_restriction::build(presence, name, logical).some ? 1 : 0;
}

int cursor_rows_restricted(c_company_cursor *cc) {
    return (rows_answers(cc) & C_ROLES_ROWS_RESTRICTED) ? 1 : 0;
}

int cursor_rows_none(c_company_cursor *cc) {
    return (rows_answers(cc) & C_ROLES_ROWS_NONE) ? 1 : 0;
}

int perm_row_visible(const char *name, int logical, const unsigned char *row) {
    if (name == nullptr || perm_super_user()) return 1;
    EntriesKept collector{name};
    const EntriesKept::Cond kept = role_restriction::build(collector, name, logical);
    if (collector.failed) return -1;
    RowVerdict verdict{name, row, kept.entries};
    const RowVerdict::Cond c = role_restriction::build(verdict, name, logical);
    if (verdict.failed) return -1;
    return RowVerdict::none(c) || c.value == RowVerdict::kTrue ? 1 : 0;
}

int cursor_row_visible(c_company_cursor *cc, const unsigned char *row) {
    if (!cursor_rows_restricted(cc)) return 1;
    return perm_row_visible(table_of(cc)->name, cc->record->roles_company, row);
}

int perm_rows_all_allowed(const char *name, int action, int logical, int physical) {
    if (perm_super_user()) return 1;
    if (action != PERM_ACTION_DELETE && action != PERM_ACTION_UPDATE) return 0;
    const int needed = threshold_of(action);
    for (const c_role *role = get_role(1); role != nullptr; role = get_role(2))
        if (level_for_every_row(role, name, physical) > needed &&
            (logical == physical || level_for_every_row(role, name, logical) > needed))
            return 1;
    return 0;
}

int perm_action_threshold(int action) {
    return threshold_of(action);
}

int perm_action_rows(const char *name, int action, int logical, int physical) {
    if (perm_super_user()) return 2;
    if (name == nullptr) return 0;
    RestrictionPresence presence;
    typedef role_restriction::ActionRows<RestrictionPresence> Rows;
    const Rows rows = role_restriction::action_rows(presence, name, action, logical, physical);
    return rows.kind == Rows::kEveryRow ? 2 : rows.kind == Rows::kSomeRows ? 1 : 0;
}

int role_company_specific(const char *name) {
    if (name == nullptr || perm_super_user()) return 0;
    int found = 0;
    walk_company_keys(name, [&found](int) {
        found = 1;
        return false;
    });
    return found;
}

int role_named_companies(const char *name, int *out) {
    if (name == nullptr || out == nullptr || perm_super_user()) return 0;
    bool named[1000] = {};
    walk_company_keys(name, [&named](int company) {
        named[company] = true;
        return true;
    });
    int count = 0;
    for (int c = 0; c < 1000; ++c)
        if (named[c]) out[count++] = c;
    return count;
}

int zdb_action_allowed(const char *name, const unsigned char *row, int action, int logical,
                       int physical) {
    trace_perm("check_action_allowed", name);
    const int needed = threshold_of(action);
    if (needed < 0)
        Log_mesg(kSource, __LINE__, "zdb_action_allowed", 0, "Wrong com_code (%d)", action);
    // One role must give the level for the physical company and, when the logical one differs,
    // for that one too, as the reads combine a role's two companies.
    for (const c_role *role = needed < 0 ? nullptr : get_role(1); role != nullptr;
         role = get_role(2)) {
        const int d = level_for(role, name, physical, row, action);
        if (d < 0) return -1;
        if (d <= needed) continue;
        if (logical == physical) return 0;
        const int c = level_for(role, name, logical, row, action);
        if (c < 0) return -1;
        if (c > needed) return 0;
    }
    zdb_errno = E_ZDB_NO_PERMISSION;
    if ((c_debug_flags & C_DEBUG_REQUESTS) != 0)
        std::fprintf(stderr, "<-> PERM_READ no permission for (%s%03d) action %s\n", name, logical,
                     action_name(action));
    return -1;
}

int perm_action_allowed(const char *name, const unsigned char *row, int action, int logical,
                        int physical) {
    if (perm_super_user()) return 0;
    return zdb_action_allowed(name, row, action, logical, physical);
}

int check_cursor_action_permission(const c_company_cursor *cc, int action,
                                   const unsigned char *row) {
    if (perm_super_user()) return 0;
    const c_company_record *record = cc->record;
    return zdb_action_allowed(table_of(cc)->name, row, action, record->roles_company,
                              record->physical_company);
}

int check_table_command_permission(const c_company_cursor *cc, int command) {
    if (!is_table_command(command) && !is_bulk_table_command(command)) return 0;
    if (check_cursor_action_permission(cc, command, nullptr) == 0) return 0;
    Log_mesg(kSource, __LINE__, "check_perm", 0, "Unallowed operation (%s) on '%s'",
             zdb_table_action(command), table_of(cc)->name);
    return -1;
}

int get_table_permission(const c_company_cursor *cc, const unsigned char *row) {
    const char *name = table_of(cc)->name;
    const int physical = cc->record->physical_company;
    const int logical = cc->record->logical_company;
    trace_perm("get_table_permission", name);
    int result = PERM_NONE;
    if (c_roles != nullptr && c_roles->first != nullptr) {
        int r = 0, e = 0;
        for (const c_role *role = get_role(1); role != nullptr; role = get_role(2)) {
            if (r <= 15) {
                const int level = level_for(role, name, physical, row, PERM_ACTION_DELETE);
                if (level < 0) return -1;
                r = std::max(r, level);
            }
            if (physical != logical && e < 16) {
                const int level = level_for(role, name, logical, row, PERM_ACTION_DELETE);
                if (level < 0) return -1;
                e = std::max(e, level);
            }
            if (r == PERM_DELETE && (physical == logical || e == r)) break;
        }
        if (physical == logical)
            result = r != 0 ? r : PERM_NONE;
        else if (e != 0 && r < e)
            result = r;
        else
            result = e != 0 ? e : PERM_NONE;
    }
    if ((c_debug_flags & C_DEBUG_PERMISSIONS) != 0)
        std::fprintf(stderr, "Permission for table '%s' : %d\n", name, result);
    return result;
}

int get_table_field_permission(const dd_column *column, const c_company_cursor *cc,
                               const unsigned char *row) {
    trace_perm("get_table_field_permission", column->full_name);
    // The row is an image of the cursor's table: a column of another table would be read at an
    // offset of that table's image.
    const char *table = table_of(cc)->name;
    const size_t length = std::strlen(table);
    if (std::strncmp(column->full_name, table, length) != 0 || column->full_name[length] != '.') {
        zdb_errno = E_ZDB_UNDEF_COLUMN;
        return -1;
    }
    const int logical = cc->record->logical_company;
    int best = PERM_NO_FIELD;
    for (const c_role *role = get_role(1); role != nullptr; role = get_role(2)) {
        const int result = field_perm(role, column->full_name, logical, row);
        if (result == PERM_WRITE) {
            best = result;
            break;
        }
        if (best == PERM_NO_FIELD || (result != PERM_NO_FIELD && result > best)) best = result;
    }
    if ((c_debug_flags & C_DEBUG_PERMISSIONS) != 0) {
        std::fprintf(stderr, "Permission for field '%s': %d\n", column->full_name, best);
        if (row != nullptr && g_row_printer != nullptr) g_row_printer("Row:", table_of(cc), row);
    }
    return best;
}

int zdb_permission(c_cursor *cursor, int company, const dd_column *column,
                   const unsigned char *row) {
    if (perm_super_user()) return PERM_SUPER_USER;
    if (cursor == nullptr || !is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    if (company == -1) company = cursor->default_company;
    c_company_cursor *cc = nullptr;
    if (get_company_cursor(company, cursor, &cc) != 0) return -1;
    if (check_att_cursor(cc) != 0) return -1;
    if (column != nullptr) return get_table_field_permission(column, cc, row);
    return get_table_permission(cc, row);
}

// ---- user settings ----

namespace {

char *copy_setting(char *buffer, const char *value, size_t size) {
    if (buffer == nullptr) return buffer;
    const char *v = value != nullptr ? value : "";
    size_t n = 0;
    while (n + 1 < size && v[n] != '\0') ++n;
    std::memcpy(buffer, v, n);
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

char zdb_user_info_get_language(void) {
    return al_res_language;
}

char *zdb_user_info_get_locale(char *buffer) {
    return copy_setting(buffer, al_res_locale, ZDB_USER_INFO_LOCALE_SIZE);
}

char *zdb_user_info_get_package_combination(char *buffer) {
    return copy_setting(buffer, al_res_pacc, ZDB_USER_INFO_PACC_SIZE);
}

char *zdb_user_info_get_timezone(char *buffer) {
    return copy_setting(buffer, al_res_timezone, ZDB_USER_INFO_TIMEZONE_SIZE);
}

char *zdb_user_info_get_user_name(char *buffer) {
    return copy_setting(buffer, al_vorn_user_name(), ZDB_USER_INFO_USER_NAME_SIZE);
}

char zdb_user_info_get_user_type(void) {
    return al_res_usertype;
}

}  // extern "C"
