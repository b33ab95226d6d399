// The accessors of the columns that a select part's lists name: the used-column record of a
// table's column, a table's row-counting column, the column of a select item and the system
// columns.
#include "classic/model/qc_select_items.h"

#include <cstring>

#include "classic/model/qc_query.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_mem.h"

QpcColUse *qc_column_use(QpcTable *table, dd_column *column) {
    if (table == nullptr || column == nullptr) return nullptr;
    for (QpcColUse *u = table->columns; u != nullptr; u = u->next)
        if (u->column == column) return u;
    auto *u = static_cast<QpcColUse *>(qp_alloc(sizeof(QpcColUse)));
    if (u == nullptr) return nullptr;
    u->table = table;
    u->column = column;
    u->next = table->columns;
    table->columns = u;
    return u;
}

QpcColUse *qc_refcnt_column(QpcTable *table) {
    if (table == nullptr || table->dd == nullptr) return nullptr;
    dd_column *column = find_dd_column(table->dd, "Refcntu");
    if (column == nullptr) column = find_dd_column(table->dd, "Refcntd");
    if (column == nullptr) {
        dd_column **key = primary_key_columns(nullptr, table->dd);
        if (key == nullptr) return nullptr;
        column = key[0];
        al_free(key);
    }
    return qc_column_use(table, column);
}

int qc_item_column(const QpcSelItem *item, QpcTable **table, dd_column **column) {
    if (item == nullptr || qc_item_class(item) != 1 || item->resolved == nullptr) return 0;
    const int function = item->kind & QPC_ITEM_FUNCTION;
    if (function >= QPC_FN_COUNT && function <= QPC_FN_SUM) {
        const auto *f = static_cast<const QpcFunction *>(item->resolved);
        *table = f->table;
        *column = f->column;
    } else {
        const auto *use = static_cast<const QpcColUse *>(item->resolved);
        *table = use->table;
        *column = use->column;
    }
    return 1;
}

int qc_system_column(const dd_column *column) {
    if (column == nullptr) return 0;
    const char *dot = std::strchr(column->full_name, '.');
    const char *name = dot != nullptr ? dot + 1 : column->full_name;
    return std::strcmp(name, "_dlock") == 0 || std::strcmp(name, "_compnr") == 0 ? 1 : 0;
}
