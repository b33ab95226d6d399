// The user's database roles in the classic engine: the restrictions on the rows of the tables a
// query reads, put into the WHERE of their select parts, and the table permission of an UPDATE or
// DELETE (the rows such a statement changes are asked in qc_modify_rows.cpp).
#include "classic/plan/qc_roles.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "classic/plan/qc_company_pass.h"
#include "classic/model/qc_error.h"
#include "classic/model/qc_select_items.h"
#include "classic/plan/qc_plan.h"
#include "classic/plan/qc_role_reading.h"
#include "classic/run/qp_oper.h"
#include "classic/model/qp_tree.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_perm.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_mem.h"
#include "platform/al_user.h"
#include "zdb_errno.h"

namespace {

// The members of one restriction of a select part, compiled once (compile group): the AND
// members of its tables' conditions, linked in one chain from `first` to `last`, and the tables
// they restrict (`count` of them).
struct CompiledRestriction {
    CompiledRestriction *next;
    char *key;
    QpcCondNode *first;
    QpcCondNode *last;
    QpcTable **tables;
    int32_t count;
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

// qc_fail of a composed text.
void fail_with(int code, const std::string &text) {
    qc_fail(code, "%s", text.c_str());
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

// Whether leaf `n` is a reference that keeps the rows whose referenced row is missing (REF
// clear, setunref, clrunref) to `table`.
bool keeps_missing_of(const QpcCondNode *n, const QpcTable *table) {
    const QpcPredicate *p = n->predicate;
    return p != nullptr && p->oper >= 24 && p->oper <= 26 && table_of(p->right) == table;
}

// ---- the restriction of one table, as the SQL engine reads it

// A condition that the roles put on the rows of one table: the SQL engine's restriction of one
// company (qc_role_reading), the rows of some companies, or AND, OR or NOT of such conditions.
struct Rows {
    enum class Kind : uint8_t { kRoles, kCompanies, kAll, kAny, kNot };
    Kind kind = Kind::kRoles;
    QcRoleTerm roles;            // kRoles
    std::vector<int> companies;  // kCompanies: the row's company is one of them
    std::vector<Rows> parts;     // kAll, kAny: two or more; kNot: one
};

using Term = QcRoleTerm;
using TermKind = QcRoleTerm::Kind;

// The comparison 0 = 1 that holds for no row: the SQL engine's restriction of a table that no
// role grants.
Term never_term() {
    Term t;
    t.kind = TermKind::kCompare;
    t.op = QP_OP_EQ;
    t.terms.resize(2);
    t.terms[0].kind = t.terms[1].kind = TermKind::kInteger;
    t.terms[1].integer = 1;
    return t;
}

bool is_never(const Rows &r) {
    const Term &t = r.roles;
    return r.kind == Rows::Kind::kRoles && t.kind == TermKind::kCompare && t.op == QP_OP_EQ &&
           t.terms.size() == 2 && t.terms[0].kind == TermKind::kInteger &&
           t.terms[1].kind == TermKind::kInteger && t.terms[0].integer != t.terms[1].integer;
}

Rows roles_rows(Term term) {
    Rows r;
    r.roles = std::move(term);
    return r;
}

Rows company_rows(std::vector<int> companies) {
    Rows r;
    r.kind = Rows::Kind::kCompanies;
    r.companies = std::move(companies);
    return r;
}

// AND (kAll) or OR (kAny) of `parts` (one part: that part).
Rows joined(Rows::Kind kind, std::vector<Rows> parts) {
    if (parts.size() == 1) return std::move(parts.front());
    Rows r;
    r.kind = kind;
    r.parts = std::move(parts);
    return r;
}

Rows negated(Rows part) {
    Rows r;
    r.kind = Rows::Kind::kNot;
    r.parts.push_back(std::move(part));
    return r;
}

// Appends a text that tells `t` apart from every other term. It holds no NUL (a key is kept as a C
// text): a role's text holds none.
void append_key(std::string *key, const Term &t) {
    uint64_t real = 0;
    std::memcpy(&real, &t.real, sizeof real);
    *key += std::to_string(static_cast<int>(t.kind)) + "," + std::to_string(t.op) + "," +
            std::to_string(static_cast<int>(t.type)) + (t.language ? ",L," : ",-,") +
            std::to_string(t.integer) + "," + std::to_string(real) + "," +
            std::to_string(t.text.size()) + ":";
    *key += t.text + "(" + std::to_string(t.terms.size());
    for (const Term &part : t.terms) {
        *key += " ";
        append_key(key, part);
    }
    *key += ")";
}

void append_key(std::string *key, const Rows &r) {
    *key += std::to_string(static_cast<int>(r.kind));
    if (r.kind == Rows::Kind::kRoles) append_key(key, r.roles);
    *key += "[";
    for (int c : r.companies) *key += std::to_string(c) + ",";
    *key += "](";
    for (const Rows &part : r.parts) {
        *key += " ";
        append_key(key, part);
    }
    *key += ")";
}

std::string key_of(const Rows &r) {
    std::string key;
    append_key(&key, r);
    return key;
}

bool reads_language(const Term &t) {
    if (t.kind == TermKind::kColumn && t.language) return true;
    for (const Term &part : t.terms)
        if (reads_language(part)) return true;
    return false;
}

bool reads_language(const Rows &r) {
    if (r.kind == Rows::Kind::kRoles && reads_language(r.roles)) return true;
    for (const Rows &part : r.parts)
        if (reads_language(part)) return true;
    return false;
}

// The SQL engine's restriction of table `name` for company `company` (qc_role_reading) into
// *out: 1; 0 when the roles leave the rows alone; -1 after a report (the SQL engine's number and
// text of a role condition that does not parse or check).
int company_restriction(const char *name, int company, Rows *out) {
    if (qc_role_reading == nullptr) {
        fail_with(QC_ERR_ILLEGAL_STATE, "The roles' restrictions cannot be read");
        return -1;
    }
    Term term;
    int number = 0;
    std::string why;
    const int r = qc_role_reading(name, company, &term, &number, &why);
    if (r < 0) {
        fail_with(number != 0 ? number : QC_ERR_OUT_OF_MEMORY, why);
        return -1;
    }
    if (r == 0) return 0;
    *out = roles_rows(std::move(term));
    return 1;
}

// The restriction of table `name` read in each of `companies` at once: each company's
// restriction for the rows of that company, "(_compnr = c and <restriction of c>) or ...". 1
// into *out; 0 when none of them restricts; -1 after a report.
int per_company(const char *name, const std::vector<int> &companies, Rows *out) {
    std::vector<Rows> parts;
    bool restricted = false;
    for (size_t i = 0; i < companies.size(); ++i) {
        const int c = companies[i];
        if (std::find(companies.begin(), companies.begin() + static_cast<long>(i), c) !=
            companies.begin() + static_cast<long>(i))
            continue;
        Rows own;
        const int r = company_restriction(name, c, &own);
        if (r < 0) return -1;
        if (r == 0) {
            parts.push_back(company_rows({c}));
            continue;
        }
        restricted = true;
        if (is_never(own)) continue;
        std::vector<Rows> both;
        both.push_back(company_rows({c}));
        both.push_back(std::move(own));
        parts.push_back(joined(Rows::Kind::kAll, std::move(both)));
    }
    if (!restricted) return 0;
    *out = parts.empty() ? roles_rows(never_term()) : joined(Rows::Kind::kAny, std::move(parts));
    return 1;
}

// The restriction of table `name` read in whichever companies the rows of other tables name:
// each company's restriction for the rows of that company (companies 0 to QPC_PASS_MAX_COMPANY),
// the companies that share one written together, "(_compnr in (c, ...) and <restriction>)"; the
// largest such group (mostly the companies without entries of their own) as "(not (_compnr in
// (<every other company>)) and <restriction>)". Only the companies that the roles name and
// those that the table's company map maps to another company are built one by one: every other
// company shares one restriction. 1 into *out; 0 when no company is restricted; -1 after a report.
int any_company(const char *name, Rows *out) {
    std::vector<int> named(QPC_PASS_MAX_COMPANY + 1);
    named.resize(static_cast<size_t>(role_named_companies(name, named.data())));
    std::vector<bool> own(QPC_PASS_MAX_COMPANY + 1, false);
    for (int c : named) own[static_cast<size_t>(c)] = true;
    const compnr_map *map = find_compnr_map(name);
    // The restrictions by their keys ("" for none), with their companies.
    struct Group {
        std::string key;
        Rows rows;
        bool restricted;
        std::vector<int> companies;
    };
    std::vector<Group> groups;
    std::vector<int> never;
    Rows shared;
    int shared_state = -2;  // not built yet
    for (int c = 0; c <= QPC_PASS_MAX_COMPANY; ++c) {
        Rows rows;
        int r = 0;
        if (own[static_cast<size_t>(c)] || map_compnr(c, map) != c) {
            r = company_restriction(name, c, &rows);
        } else {
            if (shared_state == -2) shared_state = company_restriction(name, c, &shared);
            r = shared_state;
            if (r > 0) rows = shared;
        }
        if (r < 0) return -1;
        if (r > 0 && is_never(rows)) {
            never.push_back(c);
            continue;
        }
        const std::string key = r > 0 ? key_of(rows) : std::string();
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&key](const Group &g) { return g.key == key; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{key, std::move(rows), r > 0, {}});
        group->companies.push_back(c);
    }
    if (groups.empty()) {
        *out = roles_rows(never_term());
        return 1;
    }
    if (groups.size() == 1 && never.empty() && !groups.front().restricted) return 0;
    size_t largest = 0;
    for (size_t i = 1; i < groups.size(); ++i)
        if (groups[i].companies.size() > groups[largest].companies.size()) largest = i;
    std::vector<Rows> parts;
    for (size_t i = 0; i < groups.size(); ++i) {
        std::vector<Rows> both;
        if (i != largest) {
            both.push_back(company_rows(groups[i].companies));
        } else {
            std::vector<int> others = never;
            for (size_t j = 0; j < groups.size(); ++j)
                if (j != largest)
                    others.insert(others.end(), groups[j].companies.begin(),
                                  groups[j].companies.end());
            std::sort(others.begin(), others.end());
            if (!others.empty()) both.push_back(negated(company_rows(std::move(others))));
        }
        if (groups[i].restricted) both.push_back(std::move(groups[i].rows));
        // The largest group without a restriction of its own, the only one: every row.
        if (both.empty()) return 0;
        parts.push_back(joined(Rows::Kind::kAll, std::move(both)));
    }
    *out = joined(Rows::Kind::kAny, std::move(parts));
    return 1;
}

// The restriction put on one table: its table, the condition and the condition's key (with the
// data language when the condition reads it).
struct TableRestriction {
    QpcTable *table;
    Rows rows;
    std::string key;
};

// The key of a select part's restriction: its tables' names and restrictions' keys.
std::string key_of(const std::vector<TableRestriction> &tables) {
    std::string key;
    for (const TableRestriction &t : tables)
        key += t.table->name + std::string(1, '\x1f') + t.key + '\x1e';
    return key;
}

// The restrictions of the tables of `sel` (of query `q`) for company `company`. False after
// a report.
bool restrictions_of(const QpcQuery *q, QpcSelPart *sel, int company,
                     std::vector<TableRestriction> *out) {
    (void)q;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        const char *name = t->dd != nullptr ? t->dd->name : t->name;
        Rows rows;
        int r = 0;
        if (t->compnr_spec != nullptr && role_company_specific(name)) {
            std::vector<int> companies;
            const int named = qc_specified_companies(t, &companies);
            if (named < 0) return false;
            // Companies that the rows of other tables name are known only as each row is
            // read: the restriction covers every company.
            r = named == 0 ? any_company(name, &rows) : per_company(name, companies, &rows);
        } else {
            r = company_restriction(name, company, &rows);
        }
        if (r < 0) return false;
        if (r == 0) continue;
        // The restriction joins the WHERE; the plan gives the referenced table of a reference in
        // a top-level AND that keeps the rows whose referenced row is missing a view of its own
        // (a subquery that holds such a reference gets a plan of its own), which takes the
        // restriction as a filter of the table's rows (a hidden row is a missing one). Inside an
        // OR such a reference compares as "=" (the library and our driver alike: it keeps no row
        // without its referenced row), so that the restriction in the top-level AND hides exactly
        // the rows it would find.
        std::string key = key_of(rows);
        if (reads_language(rows)) key += "\x1dL" + std::to_string(get_data_language());
        out->push_back({t, std::move(rows), std::move(key)});
    }
    return true;
}

// ---- the classic condition of a restriction

// The comparison that holds where `oper` (1 to 6) does not.
int complement(int oper) {
    switch (oper) {
        case QP_OP_EQ:
            return QP_OP_NE;
        case QP_OP_NE:
            return QP_OP_EQ;
        case QP_OP_GT:
            return QP_OP_LE;
        case QP_OP_LE:
            return QP_OP_GT;
        case QP_OP_GE:
            return QP_OP_LT;
        default:
            return QP_OP_GE;
    }
}

const char *symbol_of(int oper) {
    static const char *const kSymbols[] = {"", "=", "<>", ">", ">=", "<", "<="};
    return oper >= QP_OP_EQ && oper <= QP_OP_LE ? kSymbols[oper] : "?";
}

const char *operator_of(int oper) {
    static const char *const kSymbols[] = {"+", "-", "*", "/", "\\", "&"};
    return oper >= QP_OP_ADD && oper <= QP_OP_CONCAT ? kSymbols[oper - QP_OP_ADD] : "?";
}

// Compiles the restriction of one table into classic condition nodes of its select part. Each
// comparison of the SQL engine's restriction is compiled on its own from a classic text of the
// same shape (qc_compile_role_condition: "_.qty * 0.5 >= 0.5"), whose literals are then given the
// exact values of the SQL engine's (a classic literal reads at most 1,027 bytes and two digits of
// exponent) and whose comparison and operators are marked to be read the SQL way; its casts are
// written as a subtraction that becomes the cast. AND, OR and NOT are built here, NOT put down to
// the comparisons, so that each comparison node is known.
class RestrictionCompiler {
  public:
    RestrictionCompiler(QpcSelPart *sel, QpcTable *table) : sel_(sel), table_(table) {}

    // The top-level AND members of `rows` (linked), their last one in *last. Null after a
    // report.
    QpcCondNode *members(const Rows &rows, QpcCondNode **last) {
        QpcCondNode *node = rows_node(rows, false);
        if (node == nullptr) return nullptr;
        QpcCondNode *first = node;
        if (!(node->kind & QPC_NODE_LEAF) && node->chain != nullptr &&
            (node->chain->kind & QPC_NODE_AND))
            first = node->chain;
        else
            connect(node, QPC_NODE_AND);
        *last = last_of(first);
        return first;
    }

  private:
    QpcSelPart *sel_;
    QpcTable *table_;

    static void connect(QpcCondNode *node, uint8_t connective) {
        node->kind =
            static_cast<uint8_t>((node->kind & ~(QPC_NODE_AND | QPC_NODE_OR)) | connective);
    }

    const char *table_name() const {
        return table_->dd != nullptr ? table_->dd->name : table_->name;
    }

    // A group node over `members` joined by `connective`. Null after a report.
    QpcCondNode *group(std::vector<QpcCondNode *> members, uint8_t connective) {
        for (size_t i = 0; i < members.size(); ++i) {
            connect(members[i], connective);
            members[i]->next = i + 1 < members.size() ? members[i + 1] : nullptr;
        }
        if (members.size() == 1) return members.front();
        QpcCondNode *node = qp_wrap_in_and_group(members.front(), 0);
        if (node == nullptr) fail_with(QC_ERR_OUT_OF_MEMORY, "No more memory");
        return node;
    }

    QpcCondNode *rows_node(const Rows &rows, bool negate) {
        switch (rows.kind) {
            case Rows::Kind::kRoles:
                return term_node(rows.roles, negate);
            case Rows::Kind::kCompanies:
                return companies_node(rows.companies, negate);
            case Rows::Kind::kNot:
                return rows_node(rows.parts.front(), !negate);
            default: {
                std::vector<QpcCondNode *> members;
                for (const Rows &part : rows.parts) {
                    QpcCondNode *node = rows_node(part, negate);
                    if (node == nullptr) return nullptr;
                    members.push_back(node);
                }
                const bool all = (rows.kind == Rows::Kind::kAll) != negate;
                return group(std::move(members), all ? QPC_NODE_AND : QPC_NODE_OR);
            }
        }
    }

    QpcCondNode *term_node(const Term &t, bool negate) {
        switch (t.kind) {
            case TermKind::kNot:
                return term_node(t.terms.front(), !negate);
            case TermKind::kAnd:
            case TermKind::kOr: {
                std::vector<QpcCondNode *> members;
                for (const Term &part : t.terms) {
                    QpcCondNode *node = term_node(part, negate);
                    if (node == nullptr) return nullptr;
                    members.push_back(node);
                }
                const bool all = (t.kind == TermKind::kAnd) != negate;
                return group(std::move(members), all ? QPC_NODE_AND : QPC_NODE_OR);
            }
            case TermKind::kCompare:
                return comparison_node(t, negate);
            default:
                return unreadable("a value where a condition belongs");
        }
    }

    // The one leaf that `text` compiles into. Null after a report.
    QpcCondNode *compiled_leaf(const std::string &text) {
        QpcCondNode *chain = nullptr;
        if (qc_compile_role_condition == nullptr ||
            qc_compile_role_condition(text.c_str(), sel_, table_, &chain) != 0) {
            // The compiler's own report has gone to the host; the execution fails as one that
            // cannot read the restriction.
            qc_clear_error();
            fail_with(QC_ERR_ILLEGAL_STATE, std::string("The roles' restriction of table '") +
                                                table_name() + "' cannot be compiled: " + text);
            return nullptr;
        }
        if (chain == nullptr || chain->next != nullptr || !(chain->kind & QPC_NODE_LEAF) ||
            chain->predicate == nullptr)
            return unreadable(text.c_str());
        return chain;
    }

    QpcCondNode *companies_node(const std::vector<int> &companies, bool negate) {
        std::string list;
        for (int c : companies) list += (list.empty() ? "" : ", ") + std::to_string(c);
        const std::string in = "_._compnr in (" + list + ")";
        return compiled_leaf(negate ? "not (" + in + ")" : in);
    }

    QpcCondNode *comparison_node(const Term &t, bool negate) {
        if (t.terms.size() != 2) return unreadable("a comparison without two sides");
        const int oper = negate ? complement(t.op) : t.op;
        std::string text;
        if (!operand_text(t.terms[0], &text)) return nullptr;
        text += std::string(" ") + symbol_of(oper) + " ";
        if (!operand_text(t.terms[1], &text)) return nullptr;
        QpcCondNode *leaf = compiled_leaf(text);
        if (leaf == nullptr) return nullptr;
        QpcPredicate *p = leaf->predicate;
        if (p->oper != oper || !adopt(p->left, t.terms[0]) || !adopt(p->right, t.terms[1]))
            return unreadable(text.c_str());
        p->reading = QP_READING_SQL;
        return leaf;
    }

    QpcCondNode *unreadable(const char *what) {
        fail_with(QC_ERR_ILLEGAL_STATE, std::string("The roles' restriction of table '") +
                                            table_name() + "' cannot be compiled: " + what);
        return nullptr;
    }

    // Appends the classic text of value `t` to *text: a column's name (an element of a
    // multi-language column in the data language), an integer, a real and a text as
    // placeholders that adopt gives their values, an operation in parentheses, a cast as the
    // subtraction of a placeholder. False after a report.
    bool operand_text(const Term &t, std::string *text) {
        switch (t.kind) {
            case TermKind::kColumn: {
                const dd_column *c =
                    table_->dd != nullptr ? find_dd_column(table_->dd, t.text.c_str()) : nullptr;
                if (c == nullptr) {
                    unreadable(("the column " + t.text).c_str());
                    return false;
                }
                *text += "_." + t.text;
                if (t.language && (c->flags & DD_COL_MULTILANG) && c->depth > 1) {
                    // The element of the data language; one the column has none for is NULL
                    // there and here (an element outside the array).
                    const int language = get_data_language();
                    const int element = language >= 0 && language < c->depth ? language + 1 : 0;
                    *text += "(" + std::to_string(element) + ")";
                }
                return true;
            }
            case TermKind::kInteger:
                *text += t.integer < 0 ? "(-" + std::to_string(-t.integer) + ")"
                                       : std::to_string(t.integer);
                return true;
            case TermKind::kReal:
                *text += "0.5";
                return true;
            case TermKind::kString:
                *text += "''";
                return true;
            case TermKind::kCast:
                *text += "((";
                if (!operand_text(t.terms.front(), text)) return false;
                *text += ") - 0.5)";
                return true;
            case TermKind::kArithmetic:
                *text += "((";
                if (!operand_text(t.terms[0], text)) return false;
                *text += std::string(") ") + operator_of(t.op) + " (";
                if (!operand_text(t.terms[1], text)) return false;
                *text += "))";
                return true;
            default:
                unreadable("a condition where a value belongs");
                return false;
        }
    }

    // Gives compiled operand `op` (made from operand_text of `t`) the SQL engine's values and
    // marks: the literals' values, the operators' and casts' SQL reading. False when `op` is not
    // of the shape operand_text writes for `t`.
    bool adopt(QpOperand *op, const Term &t) {
        if (op == nullptr) return false;
        switch (t.kind) {
            case TermKind::kColumn:
                if (op->kind == QPC_COL) return true;
                return op->kind == QP_SUBEXPR && op->value.record != nullptr &&
                       static_cast<QpSubexprNode *>(op->value.record)->oper == QP_OP_SUBSCRIPT;
            case TermKind::kInteger:
                return op->kind == QP_LONG && op->value.lng == t.integer;
            case TermKind::kReal:
                if (op->kind != QP_DOUBLE || op->value.dbl == nullptr) return false;
                op->value.dbl->value = t.real;
                return true;
            case TermKind::kString: {
                if (op->kind != QP_STRING) return false;
                auto *copy = static_cast<char *>(qp_alloc(static_cast<int32_t>(t.text.size() + 1)));
                if (copy == nullptr) return false;
                std::memcpy(copy, t.text.c_str(), t.text.size() + 1);
                op->value.str = copy;
                return true;
            }
            case TermKind::kCast:
            case TermKind::kArithmetic: {
                if (op->kind != QP_SUBEXPR || op->value.record == nullptr) return false;
                auto *node = static_cast<QpSubexprNode *>(op->value.record);
                if (t.kind == TermKind::kCast) {
                    if (node->oper != QP_OP_SUB || !adopt(node->operands[0], t.terms.front()) ||
                        node->operands[1] == nullptr || node->operands[1]->kind != QP_DOUBLE)
                        return false;
                    QpOperand *target = qp_new_operand(QP_LONG);
                    if (target == nullptr) return false;
                    target->value.lng = static_cast<long>(t.type);
                    node->oper = QP_OP_SQL_CAST;
                    node->operands[1] = target;
                } else if (node->oper != t.op || !adopt(node->operands[0], t.terms[0]) ||
                           !adopt(node->operands[1], t.terms[1])) {
                    return false;
                }
                node->reading = QP_READING_SQL;
                node->sql_type = static_cast<uint8_t>(t.type);
                return true;
            }
            default:
                return false;
        }
    }
};

// Compiles the restriction `tables` of `sel` under `key`. Null after a report.
CompiledRestriction *compile(QpcSelPart *sel, const std::vector<TableRestriction> &tables,
                             const std::string &key) {
    auto *c = static_cast<CompiledRestriction *>(qp_alloc(sizeof(CompiledRestriction)));
    if (c == nullptr || (c->key = compile_copy(key)) == nullptr) {
        fail_with(QC_ERR_OUT_OF_MEMORY, "No more memory");
        return nullptr;
    }
    c->tables = static_cast<QpcTable **>(
        qp_alloc(static_cast<int32_t>(sizeof(QpcTable *) * (tables.size() + 1))));
    if (c->tables == nullptr) {
        fail_with(QC_ERR_OUT_OF_MEMORY, "No more memory");
        return nullptr;
    }
    for (const TableRestriction &t : tables) {
        c->tables[c->count++] = t.table;
        QpcCondNode *last = nullptr;
        QpcCondNode *first = RestrictionCompiler(sel, t.table).members(t.rows, &last);
        if (first == nullptr) return nullptr;
        if (c->first == nullptr)
            c->first = first;
        else
            c->last->next = first;
        c->last = last;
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

qc_role_condition_fn qc_compile_role_condition = nullptr;
}  // extern "C"

qc_role_reading_fn qc_role_reading = nullptr;

extern "C" {

int qc_apply_roles(QpcQuery *q, int company) {
    if (q->flags & QPC_ALL_ROWS) return 0;
    // The restrictions of this execution, per select part.
    std::vector<std::pair<QpcSelPart *, std::vector<TableRestriction>>> wanted;
    bool changed = false;
    try {
        for (QpcSelPart *sel = q->select_parts; sel != nullptr; sel = sel->next) {
            std::vector<TableRestriction> tables;
            if (!restrictions_of(q, sel, company, &tables)) return -1;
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
    const int action = (sel->flags & QPC_SEL_DELETE) ? PERM_ACTION_DELETE : PERM_ACTION_UPDATE;
    // Without a row a conditional entry counts as granting: refused here is refused for every
    // row, but a statement over a table whose rows the roles all hide changes none.
    if (perm_action_allowed(name, nullptr, action, company, physical) == 0) return 0;
    Term restriction;
    int number = 0;
    std::string why;
    if (qc_role_reading != nullptr &&
        qc_role_reading(name, company, &restriction, &number, &why) > 0 &&
        is_never(roles_rows(std::move(restriction))))
        return 0;
    return qc_fail(E_ZDB_NO_PERMISSION, "%s", zdb_error_text(E_ZDB_NO_PERMISSION));
}

int qc_role_member(const QpcQuery *q, const QpcCondNode *node) {
    if (q == nullptr || q->roles == nullptr || node == nullptr) return 0;
    for (const SelectRoles *r = static_cast<QueryRoles *>(q->roles)->parts; r != nullptr;
         r = r->next) {
        if (r->current == nullptr) continue;
        for (const QpcCondNode *m = r->current->first; m != nullptr; m = m->next) {
            if (m == node) return 1;
            if (m == r->current->last) break;
        }
    }
    return 0;
}

int qc_role_restricted(const QpcQuery *q, const QpcTable *table) {
    if (q == nullptr || q->roles == nullptr || table == nullptr) return 0;
    for (const SelectRoles *r = static_cast<QueryRoles *>(q->roles)->parts; r != nullptr;
         r = r->next)
        if (r->current != nullptr)
            for (int32_t i = 0; i < r->current->count; ++i)
                if (r->current->tables[i] == table) return 1;
    return 0;
}

int qc_roles_need_views(const QpcQuery *q) {
    for (const QpcSelPart *sel = q != nullptr ? q->select_parts : nullptr; sel != nullptr;
         sel = sel->next)
        for (const QpcTable *t = sel->tables; t != nullptr; t = t->next)
            if (qc_role_restricted(q, t))
                for (const QpcCondNode *n = sel->where; n != nullptr; n = n->next)
                    if ((n->kind & QPC_NODE_LEAF) && keeps_missing_of(n, t)) return 1;
    return 0;
}

}  // extern "C"
