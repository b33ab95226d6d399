// The user's database roles over the rows an UPDATE or DELETE of the classic engine changes:
// where a role is conditional, the rows the statement would change are read by a select of their
// own and each is asked (qc_check_modify_rows, qc_roles.h).
#include "classic/plan/qc_roles.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_select_items.h"
#include "classic/model/qp_tree.h"
#include "classic/plan/qc_modify.h"
#include "classic/plan/qc_statement_hooks.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_perm.h"
#include "zdb_errno.h"

namespace {

// ---- the rows an UPDATE or DELETE changes

// Where the WHERE clause of statement `text` begins: the word WHERE (in any case) outside texts
// in quotes (a doubled quote inside), brackets, host variables' names and the 4-byte characters
// of the internal form (0x9B and three bytes); npos without one.
size_t where_clause(const std::string &text) {
    constexpr unsigned char kWideStart = 0x9B;
    int depth = 0;
    auto letter = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == kWideStart) {
            i += 4;
        } else if (c == '\'' || c == '"') {
            for (++i; i < text.size(); ++i) {
                if (static_cast<unsigned char>(text[i]) == kWideStart) {
                    i += 3;
                } else if (text[i] == static_cast<char>(c)) {
                    if (i + 1 < text.size() && text[i + 1] == static_cast<char>(c)) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            ++i;
        } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == ')' || c == '}' || c == ']') {
            --depth;
            ++i;
        } else if (letter(c)) {
            const size_t from = i;
            while (i < text.size() && (letter(static_cast<unsigned char>(text[i])) ||
                                       std::isdigit(static_cast<unsigned char>(text[i])) ||
                                       text[i] == '.' || text[i] == '$'))
                i += static_cast<unsigned char>(text[i]) == kWideStart ? 4 : 1;
            // A host variable's name is no keyword.
            if (depth == 0 && i - from == 5 && (from == 0 || text[from - 1] != ':') &&
                strncasecmp(text.c_str() + from, "where", 5) == 0)
                return from;
        } else {
            ++i;
        }
    }
    return std::string::npos;
}

// The check of the rows of an UPDATE or DELETE that its select delivers (check_row), and what
// it found.
struct RowCheck {
    const char *table;
    int action, logical, physical;
    // An UPDATE's new values as its columns store them: the assigned columns' bytes of `values`.
    std::vector<unsigned char> values;
    std::vector<const dd_column *> assigned;
    std::vector<unsigned char> changed;  // a row with its new values (reused)
    size_t length;                       // the table's row image
    bool refused = false;
    // The code of a role condition that cannot be decided on a row (0: none), when `refused`.
    int failure = 0;
};

RowCheck *g_row_check = nullptr;

// The put handler of the select: asks the roles whether they allow the action on the row image
// delivered (the whole row of the select's one t.* item) and, for an UPDATE, on the row with its
// new values; the first refusal is kept, with the code of a condition that cannot be decided.
int check_row(sql_extvar, const void *image, int, int, int32_t *depth) {
    RowCheck *c = g_row_check;
    if (c == nullptr || depth != nullptr || image == nullptr || c->refused) return 0;
    const auto *row = static_cast<const unsigned char *>(image);
    const int saved = zdb_errno;
    const auto refuse = [c]() {
        c->refused = true;
        if (zdb_errno != E_ZDB_NO_PERMISSION) c->failure = zdb_errno;
    };
    if (zdb_action_allowed(c->table, row, c->action, c->logical, c->physical) != 0) {
        refuse();
    } else if (c->action == PERM_ACTION_UPDATE) {
        std::memcpy(c->changed.data(), row, c->length);
        for (const dd_column *column : c->assigned)
            std::memcpy(c->changed.data() + column->offset, c->values.data() + column->offset,
                        static_cast<size_t>(column->size));
        if (zdb_action_allowed(c->table, c->changed.data(), c->action, c->logical, c->physical) !=
            0)
            refuse();
    }
    zdb_errno = saved;
    return 0;
}

// The new values of UPDATE `q`'s assignments as their columns store them (qc_store_update_value)
// into check `c`. False after its report (a value out of its column's range).
bool store_new_values(const QpcQuery *q, RowCheck *c) {
    size_t size = c->length;
    for (auto *a = static_cast<const QpcAssignment *>(q->select_parts->assignments); a != nullptr;
         a = a->next) {
        const dd_column *column = a->column->column;
        size = std::max(size, size_t{column->offset} + std::max<size_t>(column->size, 32));
    }
    c->values.assign(size, 0);
    c->changed.assign(size, 0);
    for (auto *a = static_cast<const QpcAssignment *>(q->select_parts->assignments); a != nullptr;
         a = a->next) {
        const int stored = qc_store_update_value(a->value, a->column->column, c->values.data());
        if (stored < 0) return false;
        // A value that stores nothing here is no constant or host variable of its column's kind:
        // the column keeps its value in the row that is asked.
        if (stored > 0) c->assigned.push_back(a->column->column);
    }
    return true;
}

// Runs the select `text` of the rows UPDATE or DELETE `q` (current) changes in company `company`,
// its host variables taking the values `q` read, with check `c` over each row delivered, up to
// the first refusal. 0, or -1 with `q`'s error set from the select's failure. `q` is current
// again afterwards.
int run_row_check(QpcQuery *q, const std::string &text, int company, RowCheck *c) {
    const int32_t errors = qc_error_count;
    std::vector<char> writable(text.begin(), text.end());
    writable.push_back('\0');
    QpcQuery *select = qc_statement_hooks.parse(writable.data(), q->session, QC_MODE_QUIET);
    int code = 0;
    std::string why;
    if (select == nullptr) {
        code = zdb_errno;
        why = "The rows of the statement cannot be read";
    } else {
        for (QpcHostvarEntry *h = select->host_variables; h != nullptr; h = h->next)
            for (const QpcHostvarEntry *u = q->host_variables; u != nullptr; u = u->next)
                if (std::strcmp(h->name, u->name) == 0) {
                    h->value_kind = u->value_kind;
                    h->value = u->value;
                    h->declared_type = u->declared_type;
                    h->flags = static_cast<uint8_t>((u->flags & ~0x2) | 0x4 | 0x1);
                }
        // The one t.* item goes to the put handler without a host variable of its own.
        for (auto *item = static_cast<QpcSelItem *>(select->select_parts->items); item != nullptr;
             item = item->next)
            item->extvar = 1;
        const sql_func before = qc_statement_hooks.init_func(
            SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(&check_row));
        g_row_check = c;
        int rc = qc_statement_hooks.exec(select, company);
        while (rc == 0 && !c->refused) rc = qc_statement_hooks.fetch(select);
        g_row_check = nullptr;
        qc_statement_hooks.init_func(SQL_FUNC_PUT_EXTVAR, before);
        if (rc != 0 && zdb_errno != QC_ERR_END_OF_FILE && zdb_errno != QC_ERR_NO_RECORD) {
            code = select->error_number != 0 ? select->error_number : zdb_errno;
            if (select->error_text != nullptr) why = select->error_text;
        }
        qc_statement_hooks.close(select);
    }
    qc_statement_hooks.enter_query(q);
    qc_error_count = errors;
    if (code == 0) return 0;
    return qc_fail(code, "%s", why.empty() ? zdb_error_text(code) : why.c_str());
}

}  // namespace

extern "C" {

int qc_check_modify_rows(QpcQuery *q, int company) {
    const QpcSelPart *sel = q->select_parts;
    if (sel == nullptr || !(sel->flags & (QPC_SEL_UPDATE | QPC_SEL_DELETE))) return 0;
    const QpcTable *table = sel->tables;
    if (table == nullptr || table->dd == nullptr) return 0;
    RowCheck c;
    c.table = table->dd->name;
    c.action = (sel->flags & QPC_SEL_DELETE) ? PERM_ACTION_DELETE : PERM_ACTION_UPDATE;
    c.logical = company;
    c.physical = map_compnr(company, find_compnr_map(c.table));
    if (perm_rows_all_allowed(c.table, c.action, c.logical, c.physical)) return 0;
    c.length = static_cast<size_t>(table->dd->internal_length);
    std::string text;
    try {
        if (c.action == PERM_ACTION_UPDATE && !store_new_values(q, &c)) return -1;
        const std::string statement = q->statement_text != nullptr ? q->statement_text : "";
        const size_t where = where_clause(statement);
        text = std::string("select ") + table->name + ".* from " + c.table;
        if (std::strcmp(table->name, c.table) != 0) text += std::string(" ") + table->name;
        if (where != std::string::npos) text += " " + statement.substr(where);
    } catch (const std::bad_alloc &) {
        return qc_fail_no_memory();
    }
    if (run_row_check(q, text, company, &c) != 0) return -1;
    if (!c.refused) return 0;
    // A role condition that cannot be decided on a row fails the statement with its code, as it
    // fails the reads of the table (its message is in the log).
    if (c.failure != 0) return qc_fail(c.failure, "%s", zdb_error_text(c.failure));
    // The SQL engine's text for the same refusal, naming the table.
    return qc_fail(E_ZDB_NO_PERMISSION, "%s on table '%s'", zdb_error_text(E_ZDB_NO_PERMISSION),
                   c.table);
}

}  // extern "C"
