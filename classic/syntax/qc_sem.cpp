// Semantic routines of the classic compiler: tables, columns, host variables, clause checks and
// SET assignments, called by the grammar's actions.
#include <cstring>
#include <string>

#include "classic/model/qc_error.h"
#include "classic/syntax/qc_parse.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_dump.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_walk.h"
#include "dbclient/c_domain.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_mem.h"
#include "zdb_sql.h"
#include "zdb_dd.h"

// Resolves the table, column and host variable names of a statement being parsed and links the
// results into the model under Qpc_top. A column name passes through find_in for one select part,
// qc_find_column for the nesting of parts and use_operand, which builds the operand that suits the
// current clause. A table must be in a part's list before its columns are found, unless the caller
// lets qc_find_column add it. Failures come back as null or -1, and qc_error_count separates a
// failure already reported from a name merely not found. Qpc_top->clause_phase, 1 for WHERE and 2
// for HAVING, must be set before a condition is checked.
int32_t qc_parse_mode = 0;
// The part that column operands are resolved against and SET assignments are appended to. While it
// is null, qc_find_column finds nothing.
QpcSelPart *qc_current_sel = nullptr;
qc_host_name_fn qc_note_host_var = nullptr;
// Called through note_where_used, and only in the name-collecting mode; null means nobody is told.
qc_where_used_fn qc_note_where_used = nullptr;

namespace {

// `length` excludes the terminator, and `text` need not end there, so a part of a longer string
// can be copied too.
char *copy_text(const char *text, size_t length) {
    auto *copy = static_cast<char *>(qp_alloc(static_cast<int32_t>(length + 1)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The dictionary column `name` (the part after the table's point) of `dd`, or null.
dd_column *dd_lookup(const dd_table *dd, const char *name) {
    return dd != nullptr ? find_dd_column(dd, name) : nullptr;
}

// In the name-collecting mode of a parse the host learns every table and column the statement
// uses.
void note_where_used(const char *name, int kind) {
    if ((qc_parse_mode & QC_PARSE_COLLECT_NAMES) && qc_note_where_used != nullptr)
        qc_note_where_used(name, kind);
}

// Looks `name` up in `sel` alone: 1 found (*out set), 0 not there, -1 reported.
int find_in(QpcSelPart *sel, const char *name, QpcColUse **out) {
    // A qualified name is matched on its prefix first. Only the first table of that name counts:
    // if it lacks the column, the lookup ends with an error instead of trying further tables.
    if (const char *dot = std::strchr(name, '.')) {
        size_t prefix = static_cast<size_t>(dot - name);
        for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
            // The lengths are compared as well because strncmp alone would let the prefix "ord"
            // match a table named "orders".
            if (std::strlen(t->name) != prefix || std::strncmp(t->name, name, prefix) != 0)
                continue;
            dd_column *c = dd_lookup(t->dd, dot + 1);
            if (c == nullptr) {
                qc_error("Table '%.*s' has no column '%s'", static_cast<int>(prefix), name,
                         dot + 1);
                return -1;
            }
            *out = qc_column_use(t, c);
            return *out != nullptr ? 1 : -1;
        }
    }
    // Reached by names without a point and by names whose prefix is no table of this part; the
    // latter are looked up whole, point included.
    QpcTable *found_table = nullptr;
    dd_column *found = nullptr;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        dd_column *c = dd_lookup(t->dd, name);
        if (c == nullptr) continue;
        // The loop runs on after the first hit so that a second table with the same column is
        // noticed. With `id` in two tables the name is refused, not bound to whichever table comes
        // first.
        if (found != nullptr) {
            qc_error("Column '%s' not uniquely defined ('%s' and '%s')", name, found->full_name,
                     c->full_name);
            return -1;
        }
        found = c;
        found_table = t;
    }
    if (found == nullptr) return 0;
    *out = qc_column_use(found_table, found);
    return *out != nullptr ? 1 : -1;
}

// The type check of a SET value against its column (an enumeration constant becomes its value).
bool set_value_fits(QpcColUse *use, QpOperand *value) {
    // The column use is wrapped in an operand of its own because the type check compares two
    // operands; this wrapper is not stored in the assignment.
    QpOperand *column = qp_new_operand(QPC_COL);
    if (column == nullptr) return false;
    column->value.record = use;
    return qp_check_operand_types(column, value, 1) != 0;
}

}  // namespace

// Appends the new part, so select_parts keeps the order of creation. It does not change
// qc_current_sel. The walk to the end relies on qp_alloc giving cleared memory, since `next` is
// not set here.
QpcSelPart *qc_new_select_part(void) {
    if (Qpc_top == nullptr) return nullptr;
    auto *sel = static_cast<QpcSelPart *>(qp_alloc(sizeof(QpcSelPart)));
    if (sel == nullptr) return nullptr;
    QpcSelPart **end = &Qpc_top->select_parts;
    while (*end != nullptr) end = &(*end)->next;
    *end = sel;
    return sel;
}

// The bits of `flags`: 0x1 looks among the tables already in the part, 0x2 adds the table when it
// was not found, 0x4 reports a name the dictionary does not know, 0x8 marks the table for update.
// With 0x1 | 0x2 an existing entry is reused before one is made.
QpcTable *qc_find_table(const char *name, QpcSelPart *sel, const char *dd_name, int flags) {
    if (sel == nullptr || name == nullptr) return nullptr;
    // A part that is itself for update passes the mark on to each table found or added, whatever
    // the caller asked for.
    if (sel->flags & QPC_SEL_FOR_UPDATE) flags |= 0x8;
    if (flags & 0x1) {
        for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
            // The match is on the name used in the statement, not the dictionary name, so one
            // dictionary table can stand in the list twice under two names.
            if (std::strcmp(t->name, name) != 0) continue;
            if (flags & 0x8) t->flags |= QPC_TBL_FOR_UPDATE;
            return t;
        }
    }
    if (!(flags & 0x2)) return nullptr;
    dd_table *dd = ddtable(dd_name != nullptr ? dd_name : name);
    if (dd == nullptr) {
        if (flags & 0x4) qc_error("Unknown table '%s'", name);
        return nullptr;
    }
    auto *t = static_cast<QpcTable *>(qp_alloc(sizeof(QpcTable)));
    if (t == nullptr) return nullptr;
    t->dd = dd;
    // A name equal to the dictionary's shares that string. Any other is copied, since the caller's
    // buffer may be short-lived, as the std::string in qc_find_column is.
    t->name = std::strcmp(dd->name, name) == 0 ? dd->name : copy_text(name, std::strlen(name));
    if (t->name == nullptr) return nullptr;
    t->sel_part = sel;
    // Numbers rise from 0 while entries are put at the front: adding A, B, C gives the list C (2),
    // B (1), A (0). The first table is therefore found by number 0, not by the head of the list.
    t->number = static_cast<int16_t>(sel->table_count++);
    if (flags & 0x8) t->flags |= QPC_TBL_FOR_UPDATE;
    t->next = sel->tables;
    sel->tables = t;
    if (qp_trace_flags & 0x2) qp_trace(0, "Table added: '%s' (DD '%s')\n", t->name, dd->name);
    note_where_used(dd->name, SQL_WHERE_USED_TABLE);
    return t;
}

// Searches `sel` and, with `search_outer`, its parents from the inside out, so an inner column
// hides an outer one of the same name. Without `add_table` a name found nowhere gives null and no
// message, which leaves the caller to try other meanings or to report it.
QpcColUse *qc_find_column(QpcSelPart *sel, const char *name, int search_outer, int add_table) {
    if (sel == nullptr || name == nullptr) return nullptr;
    for (QpcSelPart *s = sel; s != nullptr; s = search_outer ? s->parent : nullptr) {
        QpcColUse *use = nullptr;
        int found = find_in(s, name, &use);
        // An error was reported for this part; going on outward could bind the name to a column of
        // an enclosing part despite it.
        if (found < 0) return nullptr;
        if (found > 0) {
            note_where_used(use->column->full_name, SQL_WHERE_USED_COLUMN);
            return use;
        }
    }
    if (!add_table) return nullptr;
    const char *dot = std::strchr(name, '.');
    if (dot != nullptr) {
        std::string table(name, static_cast<size_t>(dot - name));
        QpcTable *t = qc_find_table(table.c_str(), sel, nullptr, 0x1 | 0x2);
        if (t == nullptr) return nullptr;
        if (dd_column *c = dd_lookup(t->dd, dot + 1)) {
            note_where_used(c->full_name, SQL_WHERE_USED_COLUMN);
            return qc_column_use(t, c);
        }
    }
    qc_error("Unknown column '%s'", name);
    return nullptr;
}

// While set, qc_column_operand resolves names in this table alone and leaves qc_current_sel aside.
QpcTable *qc_condition_table = nullptr;

namespace {

// The operand of the used column `use` that `name` was found as (a column, a combined column, or
// in HAVING the column's grouping record); without `use` an enumeration constant of that name, or
// "Unknown column '%s'" when no error was reported since `errors`.
QpOperand *use_operand(QpcColUse *use, const char *name, int32_t errors) {
    if (use == nullptr) {
        // A changed count means the lookup has already complained, for instance about an ambiguous
        // column, so neither an enumeration constant nor a second message may follow.
        if (qc_error_count != errors) return nullptr;
        uint32_t value = 0;
        if (const dd_domain *domain = find_enum_constant(name, &value)) {
            auto *constant = static_cast<QpEnumConstant *>(qp_alloc(sizeof(QpEnumConstant)));
            QpOperand *op = qp_new_operand(QP_ENUM);
            if (constant == nullptr || op == nullptr) return nullptr;
            constant->domain = domain;
            constant->value = value;
            constant->name = copy_text(name, std::strlen(name));
            op->value.record = constant;
            return op;
        }
        qc_error("Unknown column '%s'", name);
        return nullptr;
    }
    if (Qpc_top != nullptr && Qpc_top->clause_phase == 2) {
        // A plain column has one value per group only when it is grouped: its GROUP BY record.
        QpcFunction *fn = use->table->functions;
        while (fn != nullptr && (fn->column != use->column || fn->function != 0)) fn = fn->next;
        // Only a record with function 0 counts as grouping. A COUNT record over the same column
        // does not make the plain column usable in HAVING.
        if (fn == nullptr) {
            qc_error("Column '%s' is not used as group identifier", name);
            return nullptr;
        }
        QpOperand *op = qp_new_operand(QPC_HAVING);
        if (op == nullptr) return nullptr;
        op->value.record = fn;
        return op;
    }
    // Comes after the HAVING branch, so there a combined column yields its grouping record and not
    // a list of elements. `children` ends with a null pointer, which gives the count.
    if (use->column->type == DD_TYPE_COMBINED) {
        int count = 0;
        while (use->column->children[count] != nullptr) ++count;
        auto *list = static_cast<QpOperandList *>(qp_alloc(sizeof(QpOperandList)));
        auto *comb = static_cast<QpCombColumn *>(qp_alloc(sizeof(QpCombColumn)));
        QpOperand *op = qp_new_operand(QPC_COMB_COL);
        if (list == nullptr || comb == nullptr || op == nullptr) return nullptr;
        // One slot more than there are elements: three children get four slots, while list->count
        // stays 3.
        list->items = static_cast<QpOperand **>(
            qp_alloc(static_cast<int32_t>(sizeof(QpOperand *)) * (count + 1)));
        if (list->items == nullptr) return nullptr;
        for (int i = 0; i < count; ++i) {
            QpOperand *element = qp_new_operand(QPC_COL);
            if (element == nullptr) return nullptr;
            element->value.record = qc_column_use(use->table, use->column->children[i]);
            list->items[i] = element;
        }
        list->count = count;
        comb->elements = list;
        op->value.record = comb;
        return op;
    }
    QpOperand *op = qp_new_operand(QPC_COL);
    if (op == nullptr) return nullptr;
    op->value.record = use;
    return op;
}

// A name of a condition compiled for one table (qc_condition_table): "_.<column>", a column of
// that table. "Table %s has no column '%s'" otherwise.
QpOperand *condition_table_operand(const char *name) {
    QpcTable *table = qc_condition_table;
    // The "_." prefix is optional; a bare column name is looked up the same way.
    const char *column = std::strncmp(name, "_.", 2) == 0 ? name + 2 : name;
    dd_column *c = table->dd != nullptr ? dd_lookup(table->dd, column) : nullptr;
    if (c == nullptr) {
        qc_error("Table %s has no column '%s'",
                 table->dd != nullptr ? table->dd->name : table->name, column);
        return nullptr;
    }
    QpcColUse *use = qc_column_use(table, c);
    return use != nullptr ? use_operand(use, column, qc_error_count) : nullptr;
}

}  // namespace

QpOperand *qc_column_operand(const char *name) {
    // Taken before the lookup, so that use_operand can tell whether the lookup itself reported an
    // error.
    int32_t errors = qc_error_count;
    if (qc_condition_table != nullptr) return condition_table_operand(name);
    QpcColUse *use = qc_find_column(qc_current_sel, name, 1, 0);
    return use_operand(use, name, errors);
}

// Finds or creates: each name has one entry per statement, shared by its repeated uses. New
// entries go to the front, so the list runs from the latest first use to the earliest.
QpcHostvarEntry *qc_find_hostvar(const char *name) {
    if (Qpc_top == nullptr || name == nullptr) return nullptr;
    for (QpcHostvarEntry *h = Qpc_top->host_variables; h != nullptr; h = h->next)
        if (std::strcmp(h->name, name) == 0) return h;
    auto *h = static_cast<QpcHostvarEntry *>(qp_alloc(sizeof(QpcHostvarEntry)));
    if (h == nullptr) return nullptr;
    h->name = copy_text(name, std::strlen(name));
    // The entry is linked only once it has a name, because the search above compares h->name
    // without a null check.
    if (h->name == nullptr) return nullptr;
    h->declared_type = 4;
    h->next = Qpc_top->host_variables;
    Qpc_top->host_variables = h;
    return h;
}

// Returns 0 when the operand may stand in the current clause, else -1. A null operand, or no
// statement at all, passes with 0.
int qc_check_operand(const QpOperand *operand) {
    if (operand == nullptr || Qpc_top == nullptr) return 0;
    int flags = qp_oper_flags(operand->kind);
    switch (Qpc_top->clause_phase) {
        case 1:
            if (flags & QP_FLAG_WHERE) return 0;
            qc_error("Operand %s not allowed in WHERE", qp_oper_name(operand->kind));
            return -1;
        case 2:
            if (flags & QP_FLAG_HAVING) return 0;
            qc_error("Operand %s not allowed in HAVING", qp_oper_name(operand->kind));
            return -1;
        default:
            // A phase other than WHERE or HAVING is written to the trace and not reported through
            // qc_error.
            qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__);
            return -1;
    }
}

int qc_check_operator(int oper) {
    if (Qpc_top == nullptr) return 0;
    int flags = qp_oper_flags(oper);
    // Zero stands for a phase that is neither WHERE nor HAVING and is turned away before the flags
    // are tested.
    int needed = Qpc_top->clause_phase == 1   ? QP_FLAG_WHERE
                 : Qpc_top->clause_phase == 2 ? QP_FLAG_HAVING
                                              : 0;
    if (needed == 0) {
        qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__);
        return -1;
    }
    if (flags & needed) return 0;
    qc_error("Operator %s not allowed in WHERE", qp_oper_name(oper));
    return -1;
}

int qc_set_column(const char *name, QpOperand *value) {
    // Also guards the append below: with no current part the lookup gives null, so qc_current_sel
    // is non-null from here on.
    QpcColUse *use = qc_find_column(qc_current_sel, name, 1, 0);
    if (use == nullptr) {
        qc_error("Unknown column '%s'", name);
        return -1;
    }
    if (use->column->type == DD_TYPE_COMBINED) {
        qc_error("Combined columns are not supported in the SET clause");
        return -1;
    }
    if (use->column->flags & DD_COL_ARRAY) {
        qc_error("Array columns are not supported in the SET clause");
        return -1;
    }
    // Checked before anything is allocated or linked, so a refused value leaves the list of
    // assignments as it was.
    if (value == nullptr || !set_value_fits(use, value)) return -1;
    auto *a = static_cast<QpcAssignment *>(qp_alloc(sizeof(QpcAssignment)));
    if (a == nullptr) return -1;
    a->column = use;
    a->value = value;
    // Walks to the end so that assignments keep the order in which they were added.
    auto **end = reinterpret_cast<QpcAssignment **>(&qc_current_sel->assignments);
    while (*end != nullptr) end = &(*end)->next;
    *end = a;
    return 0;
}

// Gives a select list that has AVG but no COUNT a count over the reference count column of its
// first table. The record goes into that table's functions; the select items stay unchanged.
void qc_add_count(QpcSelPart *sel) {
    if (sel == nullptr) return;
    // Runs for each part passed in, even one without AVG; a negative result ends the work before
    // anything is added.
    if (qp_check_compnr_conditions(sel) < 0) return;
    bool avg = false;
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next) {
        int function = item->kind & QPC_ITEM_FUNCTION;
        // One COUNT among the items is enough to stop, even when an AVG came before it.
        if (function == QPC_FN_COUNT) return;
        if (function == QPC_FN_AVG) avg = true;
    }
    if (!avg) return;
    QpcTable *first = nullptr;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
        if (t->number == 0) first = t;
    QpcColUse *use = qc_refcnt_column(first);
    if (use == nullptr) return;
    // Keeps the record unique: a second call for the same part finds the COUNT added by the first
    // and adds nothing.
    for (QpcFunction *f = first->functions; f != nullptr; f = f->next)
        if (f->function == QPC_FN_COUNT && f->column == use->column) return;
    auto *f = static_cast<QpcFunction *>(qp_alloc(sizeof(QpcFunction)));
    if (f == nullptr) return;
    f->table = first;
    f->column = use->column;
    f->function = QPC_FN_COUNT;
    f->next = first->functions;
    first->functions = f;
    if (qp_trace_flags & 0x2) {
        qp_trace(0, "Select COUNT() added\n");
        qp_dump_select_list(0, sel);
    }
}
