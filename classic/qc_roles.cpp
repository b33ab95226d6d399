// The user's database roles in the classic engine: the restrictions on the rows of the tables a
// query reads, put into the WHERE of their select parts, and the table permission of an UPDATE or
// DELETE.
#include "classic/qc_roles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "classic/qc_error.h"
#include "classic/qc_parse.h"
#include "classic/qc_plan.h"
#include "classic/qp_tree.h"
#include "db/lib/sql/Statement/SQLRoleScanner.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_role_restriction.h"
#include "platform/al_mem.h"
#include "zdb_errno.h"

namespace {

constexpr int kRoleSyntaxError = 217;

// A role condition that cannot become a classic condition: why.
struct RoleError {
    std::string why;
};

// The bytes of the scanner's current token.
std::string token_text(const SQLRoleScanner &s) {
    return std::string(s.text + s.tokenStart, s.tokenLength);
}

// The text of a string token without its quotes, a doubled quote standing for one.
std::string string_value(const std::string &token) {
    std::string out;
    const char quote = token[0];
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        out += token[i];
        if (token[i] == quote && token[i + 1] == quote) ++i;
    }
    return out;
}

// A role's condition text rewritten into a classic condition over the columns of its one table
// (names "_.<column>", see qc_parse_condition), token by token as the role-condition scanner cuts
// it: only the tokens of the role conditions pass, and a name cannot be followed by "(" (the
// classic grammar would read a subscript). The grammar of the role conditions is the classic
// grammar's restricted to these tokens. Throws RoleError with the SQL engine's texts ("Unexpected
// token '<token>'", "Integer literal <digits> is out of range", "Real literal <text> is out of
// range").
std::string classic_condition(const char *text) {
    SQLRoleScanner s;
    if (!SQLRoleScannerStart(&s, text)) throw RoleError{"Unexpected end of condition"};
    std::string out;
    int previous = 0;
    for (int code; (code = SQLRoleScannerNext(&s)) != 0; previous = code) {
        const std::string token = token_text(s);
        switch (code) {
            case SQL_ROLE_AND:
                out += " and ";
                break;
            case SQL_ROLE_OR:
                out += " or ";
                break;
            case SQL_ROLE_IDENTIFIER:
                out += " _." + token + " ";
                break;
            case SQL_ROLE_STRING: {
                out += " '";
                for (char c : string_value(token))
                    out += c == '\'' ? std::string("''") : std::string(1, c);
                out += "' ";
                break;
            }
            case SQL_ROLE_INTEGER: {
                errno = 0;
                const long value = std::strtol(token.c_str(), nullptr, 10);
                if (errno == ERANGE || value > INT32_MAX)
                    throw RoleError{"Integer literal " + token + " is out of range"};
                out += " " + token + " ";
                break;
            }
            case SQL_ROLE_REAL:
                errno = 0;
                std::strtod(token.c_str(), nullptr);
                if (errno == ERANGE) throw RoleError{"Real literal " + token + " is out of range"};
                out += " " + token + " ";
                break;
            case SQL_ROLE_NOT_EQUAL:
                out += " <> ";
                break;
            case SQL_ROLE_LEFT_PAREN:
                if (previous == SQL_ROLE_IDENTIFIER) throw RoleError{"Unexpected token '('"};
                out += " ( ";
                break;
            case SQL_ROLE_CONCAT:
            case SQL_ROLE_MULTIPLY:
            case SQL_ROLE_MODULO:
            case SQL_ROLE_EQUAL:
            case SQL_ROLE_GREATER:
            case SQL_ROLE_GREATER_OR_EQUAL:
            case SQL_ROLE_LESS:
            case SQL_ROLE_LESS_OR_EQUAL:
            case SQL_ROLE_MINUS:
            case SQL_ROLE_PLUS:
            case SQL_ROLE_RIGHT_PAREN:
            case SQL_ROLE_DIVIDE:
                out += " " + token + " ";
                break;
            default:
                throw RoleError{"Unexpected token '" + token + "'"};
        }
    }
    if (out.empty()) throw RoleError{"Unexpected end of condition"};
    return out;
}

// The classic form of a role restriction (c_role_restriction.h): the text of a classic condition
// over the table's columns, "" for none.
struct TextBuilder {
    typedef std::string Cond;

    static bool none(const Cond &c) { return c.empty(); }
    static Cond parse(const char *text) { return "(" + classic_condition(text) + ")"; }
    static Cond all(Cond x, Cond y) {
        if (x.empty()) return y;
        if (y.empty()) return x;
        return "(" + x + " and " + y + ")";
    }
    static Cond any(Cond x, Cond y) {
        if (x.empty()) return y;
        if (y.empty()) return x;
        return "(" + x + " or " + y + ")";
    }
    static Cond negate(Cond x) { return x.empty() ? x : "not " + x; }
    static Cond never() { return "0 = 1"; }
    template <class F>
    auto in_role(const c_role *role, F f) {
        try {
            return f();
        } catch (const RoleError &e) {
            throw RoleError{std::string("Syntax error in role '") + role->name + "': " + e.why};
        }
    }
};

// The restriction put on one table: its table and the classic condition text.
struct TableRestriction {
    QpcTable *table;
    std::string text;
};

// The members of one restriction of a select part, compiled once (compile group): the AND
// members of its tables' conditions, linked in one chain from `first` to `last`.
struct CompiledRestriction {
    CompiledRestriction *next;
    char *key;
    QpcCondNode *first;
    QpcCondNode *last;
};

// A select part's restriction in place: after its own conditions' last top-level member
// (`anchor`, null when it has none), or as its whole WHERE.
struct SelectRoles {
    SelectRoles *next;
    QpcSelPart *sel;
    QpcCondNode *anchor;
    bool where_was_empty;
    CompiledRestriction *compiled;
    CompiledRestriction *current;  // null: none in place
};

struct QueryRoles {
    SelectRoles *parts;
};

// The last top-level member of a chain.
QpcCondNode *last_of(QpcCondNode *chain) {
    while (chain != nullptr && chain->next != nullptr) chain = chain->next;
    return chain;
}

char *compile_copy(const std::string &text) {
    auto *copy = static_cast<char *>(qp_alloc(static_cast<int32_t>(text.size() + 1)));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The record of `sel` in the query's roles, made on first use; null without memory.
SelectRoles *roles_of(QpcQuery *q, QpcSelPart *sel) {
    auto *roles = static_cast<QueryRoles *>(q->roles);
    if (roles == nullptr) {
        roles = static_cast<QueryRoles *>(qp_alloc(sizeof(QueryRoles)));
        if (roles == nullptr) return nullptr;
        q->roles = roles;
    }
    for (SelectRoles *r = roles->parts; r != nullptr; r = r->next)
        if (r->sel == sel) return r;
    auto *r = static_cast<SelectRoles *>(qp_alloc(sizeof(SelectRoles)));
    if (r == nullptr) return nullptr;
    r->sel = sel;
    // The conditions the walks use end with the WHERE's (a retry condition's generated part comes
    // first): the restriction follows the last of them.
    r->anchor = last_of(sel->retry_condition != nullptr ? sel->retry_condition : sel->where);
    r->where_was_empty = sel->where == nullptr;
    r->next = roles->parts;
    roles->parts = r;
    return r;
}

// The key of a select part's restriction: its tables' texts.
std::string key_of(const std::vector<TableRestriction> &tables) {
    std::string key;
    for (const TableRestriction &t : tables)
        key += t.table->name + std::string(1, '\x1f') + t.text + '\x1e';
    return key;
}

void fail_with(int code, const std::string &text) {
    qc_error("%s", text.c_str());
    qc_set_errno(code);
    qc_append_error("%s", text.c_str());
    zdb_errno = Qpc_top != nullptr ? Qpc_top->error_number : code;
}

// The table of a column operand (a column, or the first element of a combined one), or null.
const QpcTable *table_of(const QpOperand *op) {
    if (op == nullptr || op->value.record == nullptr) return nullptr;
    if (op->kind == QPC_COL) return static_cast<const QpcColUse *>(op->value.record)->table;
    const QpOperandList *list = nullptr;
    if (op->kind == QPC_COMB_COL)
        list = static_cast<const QpCombColumn *>(op->value.record)->elements;
    if (op->kind == QPC_COMBINED) list = static_cast<const QpOperandList *>(op->value.record);
    return list != nullptr && list->count > 0 ? table_of(list->items[0]) : nullptr;
}

// Whether `chain` holds a reference that keeps the rows whose referenced row is missing (REF
// clear, setunref, clrunref) to `table`.
bool kept_reference_to(const QpcCondNode *chain, const QpcTable *table) {
    for (const QpcCondNode *n = chain; n != nullptr; n = n->next) {
        if (!(n->kind & QPC_NODE_LEAF)) {
            if (kept_reference_to(n->chain, table)) return true;
            continue;
        }
        const QpcPredicate *p = n->predicate;
        if (p != nullptr && p->oper >= 24 && p->oper <= 26 && table_of(p->right) == table)
            return true;
    }
    return false;
}

// The restriction texts of the tables of `sel` for company `company`. False after a report.
bool restrictions_of(QpcSelPart *sel, int company, std::vector<TableRestriction> *out) {
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        const char *name = t->dd != nullptr ? t->dd->name : t->name;
        std::string text;
        TextBuilder builder;
        try {
            text = role_restriction::build(builder, name, company);
        } catch (const RoleError &e) {
            fail_with(kRoleSyntaxError, e.why + " (table " + name + ")");
            return false;
        }
        if (text.empty()) continue;
        if (t->compnr_spec != nullptr && role_company_specific(name)) {
            fail_with(QC_ERR_ILLEGAL_STATE,
                      std::string("The roles restrict table '") + name +
                          "' per company: it cannot be read in several companies by one query");
            return false;
        }
        // The restriction joins the WHERE, where it would drop the rows whose referenced row
        // is missing (or hidden) instead of keeping them.
        if (kept_reference_to(sel->where, t)) {
            fail_with(QC_ERR_ILLEGAL_STATE,
                      std::string("The roles restrict table '") + name +
                          "', which a reference that keeps rows without their referenced row "
                          "reads: not supported");
            return false;
        }
        out->push_back({t, text});
    }
    return true;
}

// Compiles the restriction `tables` of `sel` under `key`. Null after a report.
CompiledRestriction *compile(QpcSelPart *sel, const std::vector<TableRestriction> &tables,
                             const std::string &key) {
    auto *c = static_cast<CompiledRestriction *>(qp_alloc(sizeof(CompiledRestriction)));
    if (c == nullptr || (c->key = compile_copy(key)) == nullptr) {
        fail_with(QC_ERR_OUT_OF_MEMORY, "No more memory");
        return nullptr;
    }
    for (const TableRestriction &t : tables) {
        QpcCondNode *chain = nullptr;
        if (qc_parse_condition(t.text.c_str(), sel, t.table, &chain) != 0) {
            // The compiler's own report (a syntax error's number among it) has gone to the host;
            // the execution fails as a role that does not compile.
            qc_clear_error();
            const char *name = t.table->dd != nullptr ? t.table->dd->name : t.table->name;
            fail_with(kRoleSyntaxError, std::string("Syntax error in role for table ") + name);
            return nullptr;
        }
        if (c->first == nullptr)
            c->first = chain;
        else
            c->last->next = chain;
        c->last = last_of(chain);
    }
    return c;
}

void take_off(SelectRoles *r) {
    if (r->current == nullptr) return;
    if (r->anchor != nullptr) r->anchor->next = nullptr;
    if (r->where_was_empty) r->sel->where = nullptr;
    r->current = nullptr;
}

void put_on(SelectRoles *r, CompiledRestriction *c) {
    if (r->anchor != nullptr) r->anchor->next = c->first;
    if (r->where_was_empty) r->sel->where = c->first;
    r->current = c;
}

}  // namespace

extern "C" {

int qc_apply_roles(QpcQuery *q, int company) {
    // The restrictions of this execution, per select part.
    std::vector<std::pair<QpcSelPart *, std::vector<TableRestriction>>> wanted;
    bool changed = false;
    try {
        for (QpcSelPart *sel = q->select_parts; sel != nullptr; sel = sel->next) {
            std::vector<TableRestriction> tables;
            if (!restrictions_of(sel, company, &tables)) return -1;
            const SelectRoles *r = nullptr;
            if (q->roles != nullptr)
                for (r = static_cast<QueryRoles *>(q->roles)->parts; r != nullptr && r->sel != sel;
                     r = r->next) {
                }
            const std::string in_place =
                r != nullptr && r->current != nullptr ? r->current->key : std::string();
            if (key_of(tables) != in_place) changed = true;
            wanted.emplace_back(sel, std::move(tables));
        }
        if (!changed) return 0;
        // The plan was made over the conditions in place: the next one is made over the new.
        if (q->select_parts->evaluation != nullptr || q->database_views != nullptr)
            qc_release_plan(q);
        for (const auto &[sel, tables] : wanted) {
            const std::string key = key_of(tables);
            SelectRoles *r = roles_of(q, sel);
            if (r == nullptr) {
                fail_with(QC_ERR_OUT_OF_MEMORY, "No more memory");
                return -1;
            }
            take_off(r);
            if (tables.empty()) continue;
            CompiledRestriction *c = r->compiled;
            while (c != nullptr && key != c->key) c = c->next;
            if (c == nullptr) {
                c = compile(sel, tables, key);
                if (c == nullptr) return -1;
                c->next = r->compiled;
                r->compiled = c;
            }
            put_on(r, c);
        }
    } catch (const std::bad_alloc &) {
        fail_with(QC_ERR_OUT_OF_MEMORY, "No more memory");
        return -1;
    }
    return 1;
}

int qc_check_modify_permission(QpcQuery *q, int company) {
    const QpcSelPart *sel = q->select_parts;
    if (sel == nullptr || !(sel->flags & (QPC_SEL_UPDATE | QPC_SEL_DELETE))) return 0;
    // The table changed: the main select part's (first) table, as for the modify view.
    const QpcTable *table = sel->tables;
    if (table == nullptr || table->dd == nullptr) return 0;
    const char *name = table->dd->name;
    const int physical = map_compnr(company, find_compnr_map(name));
    const int needed = (sel->flags & QPC_SEL_DELETE) ? PERM_DELETE : PERM_MODIFY;
    if (role_table_permission(needed, name, company, physical) == 1) return 0;
    qc_set_errno(E_ZDB_NO_PERMISSION);
    qc_append_error("%s", zdb_error_text(E_ZDB_NO_PERMISSION));
    zdb_errno = E_ZDB_NO_PERMISSION;
    return -1;
}

}  // extern "C"
