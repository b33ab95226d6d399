// Reference predicates along the dictionary's reference paths: one REF predicate per step, with
// the intermediate tables the path passes through.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "classic/model/qc_dependency.h"
#include "classic/model/qc_error.h"
#include "zdb_sql.h"
#include "classic/syntax/qc_grammar_actions.h"
#include "classic/plan/qc_table.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "dbclient/qpd_dict.h"
#include "zdb_dd.h"

namespace {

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

// The operand of a column on one side of a reference: a column, or for a combined or key column a
// combined-column operand over it with one column operand per element.
QpOperand *side_operand(QpcTable *table, dd_column *column) {
    QpOperand *col = column_operand(table, column);
    if (col == nullptr || column->type != DD_TYPE_COMBINED) return col;
    int count = 0;
    while (column->children != nullptr && column->children[count] != nullptr) ++count;
    auto *list = static_cast<QpOperandList *>(qp_alloc(sizeof(QpOperandList)));
    auto *comb = static_cast<QpCombColumn *>(qp_alloc(sizeof(QpCombColumn)));
    QpOperand *op = qp_new_operand(QPC_COMB_COL);
    if (list == nullptr || comb == nullptr || op == nullptr) return nullptr;
    for (int i = 0; i < count; ++i)
        if (qc_list_append(list, column_operand(table, column->children[i])) != 0) return nullptr;
    comb->column = col;
    comb->elements = list;
    op->value.record = comb;
    return op;
}

// The operator of a step: the written unref mode, 1 for "referred by", else by the dictionary's
// reference mode of the step's column; 0 after a report.
int step_operator(const dd_reference *r, int direction, int unref, const char *to_name) {
    if (unref != 0) return unref;
    if (direction == kReferredBy) return kOperReferredBy;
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
        if (c->type == DD_TYPE_COMBINED && (c->flags & DD_COL_REFERENCING) &&
            c->children != nullptr && c->children[0] == element)
            return c;
    }
    return element;
}

// Loads the tables that the references of `dd` lead to, `levels` deep: the path search sees only
// tables that are loaded. `seen` holds the tables already handled at this depth or deeper, so that
// each table is expanded once per search however many references lead to it.
void load_referenced(const dd_table *dd, int levels,
                     std::unordered_map<const dd_table *, int> &seen) {
    if (dd == nullptr || levels <= 0) return;
    auto [at, added] = seen.try_emplace(dd, levels);
    if (!added) {
        if (at->second >= levels) return;
        at->second = levels;
    }
    for (int i = 0; i < dd->reference_count; ++i) {
        const char *to = dd->references[i].to_name;
        const char *dot = std::strchr(to, '.');
        if (dot == nullptr) continue;
        const std::string name(to, dot);
        load_referenced(ddtable(name.c_str()), levels - 1, seen);
    }
}

}  // namespace

void qc_reference_reset(void) {
    g_intermediate = 0;
}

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
            source = static_cast<QpcTable *>(first->value.record);
        }
        if (source == nullptr) {
            *handled = 0;
            return nullptr;
        }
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
    list.push_back(nullptr);
    std::vector<dd_reference *> steps(3 * list.size() + 3, nullptr);
    std::unordered_map<const dd_table *, int> seen;
    load_referenced(source->dd, kLoadLevels, seen);
    const char *source_name = from != nullptr ? from : source->name;
    const int n =
        target_table->dd->key_column == nullptr
            ? -1
            : find_reference_path(source->dd, target_table->dd->key_column,
                                  list.size() > 1 ? list.data() : nullptr, steps.data(), 0);
    if (n <= 0 || (source_column != nullptr && !starts_at(steps[0]->column, source_column))) {
        if (warnings()) qp_trace(0, "No DD reference from '%s' to '%s'\n", source_name, target);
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
        qc_note_where_used(steps[0]->from_name, SQL_WHERE_USED_COLUMN);
        for (int k = 0; k < n; ++k) qc_note_where_used(steps[k]->to_name, SQL_WHERE_USED_COLUMN);
    }
    dd_column *last = ddcolumn(steps[n - 1]->to_name);
    if (last == nullptr || !set_ref_column(target_table, last)) return nullptr;

    QpcCondNode *chain = nullptr, *tail = nullptr;
    QpcTable *previous = source;
    for (int k = 0; k < n; ++k) {
        const dd_reference *r = steps[k];
        QpcTable *next = target_table;
        if (k + 1 < n) {
            const char *dd_name = steps[k + 1]->table->name;
            char name[DD_TABLE_NAME_LEN + 16];
            std::snprintf(name, sizeof name, "%s#%d", dd_name, ++g_intermediate);
            next = qc_find_table(name, sel, dd_name, 0x2 | 0x4);
            if (next == nullptr) return nullptr;
        }
        dd_column *to = ddcolumn(r->to_name);
        const int oper = step_operator(r, direction, unref, to != nullptr ? to->full_name : "");
        if (oper == 0 || to == nullptr) return nullptr;
        QpOperand *left = side_operand(previous, r->column);
        QpOperand *right = side_operand(next, to);
        QpcCondNode *node =
            left != nullptr && right != nullptr ? qp_new_leaf(left, oper, right) : nullptr;
        if (node == nullptr) return nullptr;
        qc_add_dependency(QC_DEP_REFERS, previous, next);
        if (tail != nullptr)
            tail->next = node;
        else
            chain = node;
        tail = node;
        previous = next;
    }
    return chain;
}

namespace {

// Whether `column` of `dd` is an index: a key column "_index<n>", or the one part of a key.
bool is_index(const dd_table *dd, const dd_column *column) {
    if (column->flags & DD_COL_KEY) return true;
    for (int k = 0; k < dd->key_count; ++k) {
        const dd_key &key = dd->keys[k];
        if (key.parts != nullptr && key.parts[0] == column && key.parts[1] == nullptr) return true;
    }
    return false;
}

// The reference value matched to the target: a single value facing a combined column becomes a
// combined value of one element, a combined value of one element facing a plain column its
// element.
QpOperand *matched_value(QpOperand *value, const QpOperand *target) {
    const bool combined_target = target->kind == QPC_COMB_COL;
    const bool combined_value = value->kind == QPC_COMBINED || value->kind == QPC_COMB_COL;
    if (combined_target && !combined_value) {
        auto *list = static_cast<QpOperandList *>(qp_alloc(sizeof(QpOperandList)));
        QpOperand *op = qp_new_operand(QPC_COMBINED);
        if (list == nullptr || op == nullptr || qc_list_append(list, value) != 0) return nullptr;
        op->value.record = list;
        return op;
    }
    if (!combined_target && value->kind == QPC_COMBINED) {
        const auto *list = static_cast<const QpOperandList *>(value->value.record);
        if (list != nullptr && list->count == 1) return list->items[0];
    }
    return value;
}

}  // namespace

QpcCondNode *qc_reference_index(QpOperand *value, const char *target, int unref) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr || value == nullptr || target == nullptr) return nullptr;
    const char *dot = std::strchr(target, '.');
    const std::string table_name = dot != nullptr ? std::string(target, dot) : target;
    QpcTable *table = qc_find_table(table_name.c_str(), sel, nullptr, 0x1);
    if (table == nullptr) {
        qc_error("Unknown table '%s'", table_name.c_str());
        return nullptr;
    }
    const char *column_name = dot != nullptr ? dot + 1 : "_index1";
    dd_column *column = find_dd_column(table->dd, column_name);
    if (column == nullptr) {
        qc_error("Table '%s' has no column '%s'", table_name.c_str(), column_name);
        return nullptr;
    }
    if (!set_ref_column(table, column)) return nullptr;
    if (dot != nullptr && !is_index(table->dd, column)) {
        qc_error("REFERENCE allowed for index only");
        return nullptr;
    }
    QpOperand *right = side_operand(table, column);
    QpOperand *left = right != nullptr ? matched_value(value, right) : nullptr;
    if (left == nullptr) return nullptr;
    if (!qp_check_operand_types(left, right, 0)) {
        qc_error("Type incompatibility in REFERENCE");
        return nullptr;
    }
    QpcCondNode *node = qp_new_leaf(left, unref != 0 ? unref : kOperSetUnref, right);
    return node;
}
