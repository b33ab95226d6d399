// The completion of a select list after its FROM clause: whole-table items, "*", the expansion of a
// table into its columns, the resolution of column items and the final order of the list.
#include <cstring>
#include <string>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/syntax/qc_parse.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_dump.h"
#include "rowstore/qp_trace.h"
#include "dbclient/qpd_dict.h"
#include "zdb_dd.h"

namespace {

char *copy_text(const std::string &text) {
    auto *copy = static_cast<char *>(qp_alloc(static_cast<int32_t>(text.size() + 1)));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

const char *after_point(const char *full) {
    const char *dot = std::strchr(full, '.');
    return dot != nullptr ? dot + 1 : full;
}

void append(QpcSelPart *sel, QpcSelItem *item) {
    auto **end = reinterpret_cast<QpcSelItem **>(&sel->items);
    while (*end != nullptr) end = &(*end)->next;
    *end = item;
}

// A new unwritten item of class `cls`, appended to the list; null without memory.
QpcSelItem *new_item(QpcSelPart *sel, int cls, const std::string &name) {
    auto *item = static_cast<QpcSelItem *>(qp_alloc(sizeof(QpcSelItem)));
    if (item == nullptr) return nullptr;
    item->name = copy_text(name);
    if (item->name == nullptr) return nullptr;
    item->kind = cls << QPC_ITEM_CLASS_SHIFT;
    append(sel, item);
    return item;
}

// The t.* item of `table` (by the name the query knows it under), found or appended.
QpcSelItem *whole_table_item(QpcSelPart *sel, const QpcTable *table) {
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next)
        if (qc_item_class(item) == 2 && item->name != nullptr &&
            std::strcmp(item->name, table->name) == 0)
            return item;
    return new_item(sel, 2, table->name);
}

// The tables of `sel` in the order they were added.
std::vector<QpcTable *> tables_in_order(QpcSelPart *sel) {
    std::vector<QpcTable *> out;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) out.push_back(t);
    return {out.rbegin(), out.rend()};
}

// Whether the list already holds a plain column item resolved to `use`.
bool selected(const QpcSelPart *sel, const QpcColUse *use) {
    for (auto *item = static_cast<const QpcSelItem *>(sel->items); item != nullptr;
         item = item->next)
        if (qc_item_class(item) == 1 && (item->kind & QPC_ITEM_FUNCTION) == 0 &&
            item->resolved == use)
            return true;
    return false;
}

// Appends the resolved column item of `column` (kind bits `extra`) unless it is selected already.
// False when memory runs out.
bool add_column_item(QpcSelPart *sel, QpcTable *table, dd_column *column, int extra) {
    QpcColUse *use = qc_column_use(table, column);
    if (use == nullptr) return false;
    if (selected(sel, use)) return true;
    const bool aliased = std::strcmp(table->name, table->dd->name) != 0;
    std::string name = aliased ? std::string(table->name) + "." + after_point(column->full_name)
                               : column->full_name;
    QpcSelItem *item = new_item(sel, 1, name);
    if (item == nullptr) return false;
    item->kind |= QPC_ITEM_RESOLVED | extra;
    item->resolved = use;
    item->type = static_cast<int16_t>(column->type);
    item->size = static_cast<int16_t>(column->size);
    return true;
}

// The select part's first table (number 0), or null.
QpcTable *first_table(QpcSelPart *sel) {
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
        if (t->number == 0) return t;
    return nullptr;
}

// Whether a class-1 item names a table (of the select part or of the dictionary).
bool names_table(QpcSelPart *sel, const QpcSelItem *item) {
    if (item->name == nullptr) return false;
    if (qc_find_table(item->name, sel, nullptr, 0x1) != nullptr) return true;
    return std::strchr(item->name, '.') == nullptr && ddtable(item->name) != nullptr;
}

// Checks a COUNT item's argument: the table part of count(t.*) or count(t.col) must be a table
// of the select part or of the dictionary. A select part without tables (no FROM clause) counts
// the rows of t: t becomes its table.
void check_count(QpcSelPart *sel, QpcSelItem *item) {
    if (item->name == nullptr || std::strcmp(item->name, "*") == 0) {
        if (sel->tables == nullptr) qc_error("COUNT() requires argument or FROM clause");
        return;
    }
    const char *dot = std::strchr(item->name, '.');
    std::string table = dot != nullptr
                            ? std::string(item->name, static_cast<size_t>(dot - item->name))
                            : std::string(item->name);
    if (qc_find_table(table.c_str(), sel, nullptr, 0x1) == nullptr &&
        ddtable(table.c_str()) == nullptr)
        qc_error("Unknown table '%s'", table.c_str());
    else if (sel->tables == nullptr)
        qc_find_table(table.c_str(), sel, nullptr, 0x2 | 0x4);
}

// Records a written COUNT on the select part's first table, over the column that counts its rows
// (none when the table has no such column); the record, or null without a table or memory.
QpcFunction *record_count(QpcSelPart *sel) {
    QpcTable *first = first_table(sel);
    if (first == nullptr) return nullptr;
    QpcColUse *counter = qc_refcnt_column(first);
    return qc_function_record(first, counter != nullptr ? counter->column : nullptr, QPC_FN_COUNT);
}

// A combined column selected without an aggregate stands for its element columns in the
// dictionary's element order: `item` becomes the first element's item and the others follow it,
// each named as a t.* expansion names it. One host variable cannot receive several columns: an
// item bound to one is refused.
void expand_combined_item(QpcSelItem *item, QpcColUse *use) {
    if (item->host_target != nullptr) {
        qc_error("Combined column '%s' can not be bound to external variable", item->name);
        return;
    }
    QpcTable *table = use->table;
    const bool aliased = std::strcmp(table->name, table->dd->name) != 0;
    dd_column *const *elements = use->column->children;
    QpcSelItem *last = item;
    for (int i = 0; elements != nullptr && elements[i] != nullptr; ++i) {
        dd_column *column = elements[i];
        QpcColUse *part = qc_column_use(table, column);
        const std::string name =
            aliased ? std::string(table->name) + "." + after_point(column->full_name)
                    : std::string(column->full_name);
        QpcSelItem *target =
            i == 0 ? item : static_cast<QpcSelItem *>(qp_alloc(sizeof(QpcSelItem)));
        char *copy = copy_text(name);
        if (part == nullptr || target == nullptr || copy == nullptr) return;
        target->name = copy;
        target->kind = (item->kind & ~QPC_ITEM_FUNCTION) | QPC_ITEM_RESOLVED;  // written too
        target->resolved = part;
        target->type = static_cast<int16_t>(column->type);
        target->size = static_cast<int16_t>(column->size);
        if (i > 0) {
            target->next = last->next;
            last->next = target;
            last = target;
        }
    }
    table->flags |= QPC_TBL_SELECTED;
}

// Resolves a written class-1 item that is not COUNT: its column, the aggregate checks, its type.
void resolve_column_item(QpcSelPart *sel, QpcSelItem *item) {
    const int function = item->kind & QPC_ITEM_FUNCTION;
    QpcColUse *use = qc_find_column(sel, item->name, 0, 1);
    if (use == nullptr) return;
    if (use->column->type == DD_TYPE_COMBINED && function != 0) {
        qc_error("Can not apply aggregate function to combined column '%s'", item->name);
        return;
    }
    if (use->column->type == DD_TYPE_COMBINED) {
        expand_combined_item(item, use);
        return;
    }
    if (function != 0 && (use->column->flags & DD_COL_ARRAY)) {
        qc_error("Can not apply aggregate function to array column '%s'", item->name);
        return;
    }
    if (function == QPC_FN_AVG || function == QPC_FN_SUM) {
        int detail = qc_dd_type_detail(use->column->type);
        if (detail != QP_TYPE_INTEGER && detail != QP_TYPE_FLOATING) {
            qc_error("Type incompatibility for %s (type %d expected [NUMBER])",
                     function == QPC_FN_AVG ? "AVG" : "SUM", use->column->type);
            return;
        }
    }
    item->kind |= QPC_ITEM_RESOLVED;
    if (function == QPC_FN_AVG || function == QPC_FN_SUM) {
        bool integer = qc_dd_type_detail(use->column->type) == QP_TYPE_INTEGER;
        item->type = integer ? 3 : 5;
        item->size = integer ? 4 : 8;
    } else {
        item->type = static_cast<int16_t>(use->column->type);
        item->size = static_cast<int16_t>(use->column->size);
    }
    if (function != 0) {
        // The aggregate is recorded on its column's table and the item points to that record.
        item->resolved = qc_function_record(use->table, use->column, function);
        return;
    }
    item->resolved = use;
    use->table->flags |= QPC_TBL_SELECTED;
    if (std::strcmp(after_point(use->column->full_name), "_compnr") == 0) {
        item->kind |= QPC_ITEM_COMPNR;
        use->table->flags |= QPC_TBL_EXPANDED;
    }
}

// Resolves a t.* item: its table (added from the dictionary when new), the expansion and the
// table's row buffer. A table whose row buffer is bound already leaves the item unresolved.
void resolve_table_item(QpcSelPart *sel, QpcSelItem *item) {
    if (item->name == nullptr) return;
    QpcTable *table = qc_find_table(item->name, sel, nullptr, 0x1);
    // A table known under an alias is also selected whole by its dictionary name.
    for (QpcTable *t = sel->tables; table == nullptr && t != nullptr; t = t->next)
        if (t->dd != nullptr && std::strcmp(t->dd->name, item->name) == 0) table = t;
    if (table == nullptr) table = qc_find_table(item->name, sel, nullptr, 0x2 | 0x4);
    if (table == nullptr) return;
    if (item->host_target != nullptr) {
        qc_error("'%s.*' can not be bound to external variable", item->name);
        return;
    }
    if (table->flags & QPC_TBL_ROW_BOUND) return;
    if (!qc_expand_table(sel, table)) return;
    const int length = table->dd->internal_length;
    table->row = static_cast<unsigned char *>(qp_alloc(length > 0 ? length : 1));
    if (table->row == nullptr) return;
    if (table->dd->default_row != nullptr && length > 0)
        std::memcpy(table->row, table->dd->default_row, static_cast<size_t>(length));
    item->resolved = table;
    item->size = static_cast<int16_t>(length);
    item->kind |= QPC_ITEM_RESOLVED;
    table->flags |= QPC_TBL_ROW_BOUND;
}

// The rank of an item in the final order: columns and aggregates, t.*, "_dlock", "*".
int rank(const QpcSelItem *item) {
    switch (qc_item_class(item)) {
        case 1:
            return (item->kind & QPC_ITEM_DLOCK) ? 2 : 0;
        case 2:
            return 1;
        case 3:
            return 3;
        default:
            return -1;
    }
}

void trace_list(QpcSelPart *sel, int after) {
    if (!(qp_trace_flags & 0x2)) return;
    qp_trace(0, "Select after complete_select1(%d):\n", after);
    qp_dump_view(1, sel);
}

}  // namespace

QpcFunction *qc_function_record(QpcTable *table, dd_column *column, int function) {
    if (table == nullptr) return nullptr;
    for (QpcFunction *f = table->functions; f != nullptr; f = f->next)
        if (f->column == column && f->function == function) return f;
    auto *f = static_cast<QpcFunction *>(qp_alloc(sizeof(QpcFunction)));
    if (f == nullptr) return nullptr;
    f->table = table;
    f->column = column;
    f->function = static_cast<int16_t>(function);
    f->next = table->functions;
    table->functions = f;
    return f;
}

int qc_expand_table(QpcSelPart *sel, QpcTable *table) {
    if (sel == nullptr || table == nullptr || table->dd == nullptr) return 0;
    const dd_table *dd = table->dd;
    const bool one_by_one = (table->flags & QPC_TBL_SELECTED) != 0;
    bool appended = false;
    for (int i = 0; i < dd->column_count; ++i) {
        dd_column *c = &dd->columns[i];
        if (c->type == DD_TYPE_COMBINED || (c->flags & DD_COL_INACTIVE) || qc_system_column(c))
            continue;
        QpcColUse *use = one_by_one ? qc_column_use(table, c) : nullptr;
        if (use != nullptr && selected(sel, use)) continue;
        if (!add_column_item(sel, table, c, 0)) return 0;
        appended = true;
    }
    if (dd_column *compnr = find_dd_column(dd, "_compnr"))
        if (!add_column_item(sel, table, compnr, QPC_ITEM_COMPNR)) return 0;
    if (table->flags & QPC_TBL_FOR_UPDATE)
        if (dd_column *dlock = find_dd_column(dd, "_dlock"))
            if (!add_column_item(sel, table, dlock, QPC_ITEM_DLOCK)) return 0;
    table->flags |= QPC_TBL_EXPANDED | (appended ? QPC_TBL_SELECTED : 0);
    return 1;
}

void qc_complete_select1(QpcSelPart *sel) {
    if (sel == nullptr) return;
    trace_list(sel, 0);
    // Whole-table items of the tables marked FOR UPDATE and of every table under "*".
    for (QpcTable *t : tables_in_order(sel))
        if (t->flags & QPC_TBL_FOR_UPDATE)
            if (QpcSelItem *item = whole_table_item(sel, t)) item->kind |= QPC_ITEM_FOR_UPDATE;
    bool star = false;
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next)
        if (qc_item_class(item) == 3) star = true;
    if (star)
        for (QpcTable *t : tables_in_order(sel)) whole_table_item(sel, t);
    // A table named alone selects the whole table (its function bits stay).
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next)
        if (qc_item_class(item) == 1 && (item->kind & QPC_ITEM_FUNCTION) != QPC_FN_COUNT &&
            !(item->kind & QPC_ITEM_RESOLVED) && names_table(sel, item))
            item->kind = (item->kind & ~QPC_ITEM_CLASS) | (2 << QPC_ITEM_CLASS_SHIFT);
    // Items in list order: a t.* item is expanded (appending resolved column items), a column item
    // resolved, so that a column selected before its table's t.* is not selected twice.
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next) {
        if (qc_item_class(item) == 2) {
            if (!(item->kind & QPC_ITEM_RESOLVED)) resolve_table_item(sel, item);
            continue;
        }
        if (qc_item_class(item) != 1 || (item->kind & QPC_ITEM_RESOLVED)) continue;
        if ((item->kind & QPC_ITEM_FUNCTION) == QPC_FN_COUNT) {
            check_count(sel, item);
            item->resolved = record_count(sel);
            item->type = 3;
            item->size = 4;
        } else {
            resolve_column_item(sel, item);
        }
        item->kind |= QPC_ITEM_RESOLVED;
    }
    // The final order, each group in its earlier order.
    std::vector<QpcSelItem *> groups[4];
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next) {
        const int r = rank(item);
        if (r < 0) {
            qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__);
            qp_trace(0, "Unexpected flag %d in SELECT\n", static_cast<int>(item->kind));
            return;
        }
        groups[r].push_back(item);
    }
    QpcSelItem *first = nullptr;
    QpcSelItem **end = &first;
    for (auto &group : groups)
        for (QpcSelItem *item : group) {
            *end = item;
            end = &item->next;
        }
    *end = nullptr;
    sel->items = first;
    if (first == nullptr) qc_error("After expansion SELECT must contain at least one item");
    trace_list(sel, 1);
}
