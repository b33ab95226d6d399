// Reference predicates along the dictionary's reference paths: one REF predicate per step, with
// the intermediate tables the path passes through.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/qc_error.h"
#include "classic/qc_grammar_actions.h"
#include "classic/qc_stmt.h"
#include "classic/qc_table.h"
#include "classic/qp_oper.h"
#include "classic/qp_trace.h"
#include "dbclient/qpd_dict.h"
#include "zdb_dd.h"

namespace {

// Turns a reference from a value or a named source to a target table into a chain of conditions
// that follows the dictionary. qc_reference_path settles the source table and column, loads the
// tables that can be reached, asks for a path and then builds one leaf per step. Tables between
// source and target are added to the select part under numbered names, taken from a counter that
// qc_reference_reset sets back. The operand, operator and column helpers serve that loop, and the
// current select part is shared with the rest of the parser.
constexpr int kReferredBy = 301;
constexpr int kOperReferredBy = 1;
constexpr int kOperClear = 24;
constexpr int kOperSetUnref = 25;
constexpr int kOperClearUnref = 26;
constexpr int kLoadLevels = 4;

int g_intermediate = 0;  // running number of the intermediate tables of the statement

bool warnings() {
    return (qp_trace_flags & QP_TRACE_WARNINGS) != 0;
}

QpOperand *column_operand(QpcTable *table, dd_column *column) {
    QpcColUse *use = qc_column_use(table, column);
    QpOperand *op = use != nullptr ? qp_new_operand(QPC_COL) : nullptr;
    if (op != nullptr) op->value.record = use;
    return op;
}

// The operator of a step: the written unref mode, 1 for "referred by", else by the dictionary's
// reference mode of the step's column; 0 after a report.
int step_operator(const dd_reference *r, int direction, int unref, const char *to_name) {
    if (unref != 0) return unref;
    if (direction == kReferredBy) return kOperReferredBy;
    // The modes do not follow the operators' order: mode 1 gives 25, mode 2 gives 26 and mode 3
    // gives 24.
    const int mode = r->flags & DD_REF_KIND_MASK;
    switch (mode) {
        case 1:
            return kOperSetUnref;
        case 2:
            return kOperClearUnref;
        case 3:
            return kOperClear;
        default:
            qc_error("Unknown refmode %d for reference from '%s' to '%s'", mode, r->from_name,
                     to_name);
            return 0;
    }
}

bool set_ref_column(QpcTable *table, dd_column *column) {
    // A table holds one referenced column for the whole select part. Setting the same column again
    // is accepted, so several references may lead to the same key.
    if (table->ref_column != nullptr && table->ref_column != column) {
        qc_error("Multiple reference not allowed (table '%s')", table->name);
        return false;
    }
    table->ref_column = column;
    if (warnings()) qp_trace(0, "Refcol for '%s': '%s'\n", table->name, column->full_name);
    return true;
}

// Whether a path's first referring column is the source column or the combined column holding it.
bool starts_at(const dd_column *referring, const dd_column *source) {
    if (referring == source) return true;
    if (referring == nullptr || referring->type != DD_TYPE_COMBINED) return false;
    for (dd_column *const *c = referring->children; c != nullptr && *c != nullptr; ++c)
        if (*c == source) return true;
    return false;
}

// The referring combined column of `table` whose first element is `element` (the column a
// combined value stands for), else `element` itself.
dd_column *combined_holding(const QpcTable *table, dd_column *element) {
    const dd_table *dd = table != nullptr ? table->dd : nullptr;
    if (dd == nullptr || element == nullptr) return element;
    for (int i = 0; i < dd->column_count; ++i) {
        dd_column *c = &dd->columns[i];
        // Only the first child is compared, so an element further back in a combined column does
        // not lead to it.
        if (c->type == DD_TYPE_COMBINED && (c->flags & DD_COL_REFERENCING) &&
            c->children != nullptr && c->children[0] == element)
            return c;
    }
    return element;
}

// Loads the tables that the references of `dd` lead to, `levels` deep: the path search sees only
// tables that are loaded.
void load_referenced(const dd_table *dd, int levels) {
    // The level count also ends the recursion when references form a cycle.
    if (dd == nullptr || levels <= 0) return;
    for (int i = 0; i < dd->reference_count; ++i) {
        const char *to = dd->references[i].to_name;
        const char *dot = std::strchr(to, '.');
        if (dot == nullptr) continue;
        const std::string name(to, dot);
        load_referenced(ddtable(name.c_str()), levels - 1);
    }
}

}  // namespace

void qc_reference_reset(void) {
    // Numbers are taken by pre-increment, so the first intermediate table after a reset ends in
    // #1.
    g_intermediate = 0;
}

// Returns the leaves linked through `next` in path order. A null result has two meanings: with
// *handled 1 the reference has failed, with *handled 0 it is no dictionary reference that can be
// followed from `value`, and the caller may treat it otherwise. The latter arises only when `from`
// is null.
QpcCondNode *qc_reference_path(int direction, QpOperand *value, const char *target,
                               const char *from, int unref, const char *const *path, int path_count,
                               int *handled) {
    *handled = 1;
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr || value == nullptr || target == nullptr) return nullptr;
    QpcTable *target_table = qc_find_table(target, sel, nullptr, 0x1 | 0x2 | 0x4);
    if (target_table == nullptr) return nullptr;

    // The source: a table and, when known, its referring column.
    QpcTable *source = nullptr;
    dd_column *source_column = nullptr;
    if (from != nullptr) {
        const char *dot = std::strchr(from, '.');
        // `from` may be a table alone or table.column; without a dot the source column stays null
        // and the path may start at any column of the table.
        const std::string table_name = dot != nullptr ? std::string(from, dot) : from;
        if (dot != nullptr) {
            source_column = ddcolumn(from);
            if (source_column == nullptr) {
                qc_error("Unknown column '%s'", from);
                return nullptr;
            }
        }
        source = qc_find_table(table_name.c_str(), sel, nullptr, 0x1 | 0x2);
        if (source == nullptr) {
            qc_error("Unknown table '%s'", table_name.c_str());
            return nullptr;
        }
    } else {
        const QpOperand *first = value;
        if (value->kind == QPC_COMBINED) {
            const auto *list = static_cast<const QpOperandList *>(value->value.record);
            first = list != nullptr && list->count > 0 ? list->items[0] : nullptr;
        }
        if (first != nullptr && first->kind == QPC_COMB_COL) {
            // A combined column stands for its first element (the path starts at the combined
            // column that holds it).
            const auto *c = static_cast<const QpCombColumn *>(first->value.record);
            first = c == nullptr                                       ? nullptr
                    : c->column != nullptr                             ? c->column
                    : c->elements != nullptr && c->elements->count > 0 ? c->elements->items[0]
                                                                       : nullptr;
        }
        if (first != nullptr && first->kind == QPC_COL) {
            const auto *use = static_cast<const QpcColUse *>(first->value.record);
            source = use->table;
            source_column = use->column;
            // A combined value was reduced to its first element above, so the search has to go
            // back to the referring combined column that begins with it.
            if (value->kind != QPC_COL) source_column = combined_holding(source, source_column);
            // An index column stands for the referring combined column over the same leaves.
            if (source_column->type == DD_TYPE_COMBINED &&
                !(source_column->flags & DD_COL_REFERENCING) &&
                source_column->children != nullptr && source_column->children[0] != nullptr) {
                dd_column *holder = combined_holding(source, source_column->children[0]);
                if (holder != nullptr && (holder->flags & DD_COL_REFERENCING))
                    source_column = holder;
            }
        } else if (first != nullptr && first->kind == QPC_REF_TABLE) {
            // A whole table gives no column, which leaves the start of the path open and rules out
            // a PATH list later.
            source = static_cast<QpcTable *>(first->value.record);
        }
        if (source == nullptr) {
            *handled = 0;
            return nullptr;
        }
        // The steps join tables of one select part, so a value from another one, such as an
        // enclosing query, is refused.
        if (source->sel_part != sel) {
            qc_error("Unknown table '%s'", source->name);
            return nullptr;
        }
    }

    // The column list: the source column, then the PATH columns.
    std::vector<dd_column *> list;
    if (source_column != nullptr) list.push_back(source_column);
    for (int i = 0; i < path_count; ++i) {
        dd_column *c = ddcolumn(path[i]);
        if (c == nullptr) {
            qc_error("Unknown column '%s' in PATH option", path[i]);
            return nullptr;
        }
        if (source_column == nullptr) {
            qc_error("Column required for PATH option");
            return nullptr;
        }
        list.push_back(c);
    }
    // The null ends the list for the path search. A source column with two PATH columns makes four
    // entries here, and so 15 step slots below.
    list.push_back(nullptr);
    std::vector<dd_reference *> steps(3 * list.size() + 3, nullptr);
    load_referenced(source->dd, kLoadLevels);
    const char *source_name = from != nullptr ? from : source->name;
    // A target without a key column cannot be searched for; -1 then takes the same way out as a
    // search without a result. A list holding only its end mark is passed as null, which means no
    // column was given.
    const int n =
        target_table->dd->key_column == nullptr
            ? -1
            : find_reference_path(source->dd, target_table->dd->key_column,
                                  list.size() > 1 ? list.data() : nullptr, steps.data(), 0);
    // A path that leaves the table through another column than the one written counts as not
    // found.
    if (n <= 0 || (source_column != nullptr && !starts_at(steps[0]->column, source_column))) {
        if (warnings()) qp_trace(0, "No DD reference from '%s' to '%s'\n", source_name, target);
        // Without an explicit source this is no error: nothing is reported and the caller gets the
        // choice. A written `from` that leads nowhere is reported.
        if (from == nullptr) {
            *handled = 0;
            return nullptr;
        }
        qc_error("Unknown reference from '%s' to '%s'", from, target);
        return nullptr;
    }
    if (warnings()) {
        qp_trace(0, "Found reference from %s to %s in %d step(s)\n", source_name, target, n);
        for (int k = 0; k < n; ++k)
            qp_trace(0, "[%d] %s -> %s\n", k, steps[k]->from_name, steps[k]->to_name);
    }
    if (qc_parse_mode & QC_PARSE_COLLECT_NAMES) {
        qc_host_where_used(steps[0]->from_name, SQL_WHERE_USED_COLUMN);
        for (int k = 0; k < n; ++k) qc_host_where_used(steps[k]->to_name, SQL_WHERE_USED_COLUMN);
    }
    dd_column *last = ddcolumn(steps[n - 1]->to_name);
    // The target is tied to its referenced column before any step is built, so a second reference
    // to it through another column stops here.
    if (last == nullptr || !set_ref_column(target_table, last)) return nullptr;

    QpcCondNode *chain = nullptr, *tail = nullptr;
    QpcTable *previous = source;
    // Each step joins `previous` to `next`, and `next` becomes the following step's `previous`.
    // With three steps the tables run source, a#1, b#2, target, where a and b are the tables that
    // steps 1 and 2 start from.
    for (int k = 0; k < n; ++k) {
        const dd_reference *r = steps[k];
        QpcTable *next = target_table;
        if (k + 1 < n) {
            const char *dd_name = steps[k + 1]->table->name;
            char name[DD_TABLE_NAME_LEN + 16];
            // The running number keeps names apart when a path, or several references in one
            // statement, pass through the same dictionary table; the plain name goes along for the
            // dictionary lookup.
            std::snprintf(name, sizeof name, "%s#%d", dd_name, ++g_intermediate);
            next = qc_find_table(name, sel, dd_name, 0x2 | 0x4);
            if (next == nullptr) return nullptr;
        }
        dd_column *to = ddcolumn(r->to_name);
        // A written unref mode or "referred by" applies to every step, while otherwise each step
        // takes the mode of its own column, so one chain can mix operators.
        const int oper = step_operator(r, direction, unref, to != nullptr ? to->full_name : "");
        if (oper == 0 || to == nullptr) return nullptr;
        QpOperand *left = column_operand(previous, r->column);
        QpOperand *right = column_operand(next, to);
        QpcCondNode *node =
            left != nullptr && right != nullptr ? qp_new_leaf(left, oper, right) : nullptr;
        if (node == nullptr) return nullptr;
        qc_add_dependency(QC_DEP_REFERS, previous, next);
        // Appending at the tail keeps the leaves in path order, each referring table before the
        // table it leads to.
        if (tail != nullptr)
            tail->next = node;
        else
            chain = node;
        tail = node;
        previous = next;
    }
    return chain;
}
