// Combined values written as column lists: a list of columns of one table that makes up one of
// its indexes becomes a combined-column operand over that index's key column.
#include <string>
#include <vector>

#include "classic/syntax/qc_parse.h"
#include "classic/run/qp_oper.h"
#include "dbclient/c_search_index.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_mem.h"
#include "zdb_dd.h"

QpOperand *qc_combined_to_column(QpOperand *operand) {
    if (operand == nullptr || operand->kind != QPC_COMBINED) return operand;
    auto *list = static_cast<QpOperandList *>(operand->value.record);
    if (list == nullptr || list->count == 0) return operand;
    QpcTable *table = nullptr;
    std::vector<dd_column *> columns;
    for (int i = 0; i < list->count; ++i) {
        const QpOperand *element = list->items[i];
        if (element == nullptr || element->kind != QPC_COL) return operand;
        const auto *use = static_cast<const QpcColUse *>(element->value.record);
        if (table != nullptr && use->table != table) return operand;
        table = use->table;
        columns.push_back(use->column);
    }
    columns.push_back(nullptr);
    // The list must make up a whole index, in the index's order: a prefix of a longer one is no
    // value of its key column.
    dd_key *key = nullptr;
    int rank = SEARCH_RANK_NONE, count = 0;
    choose_search_index(table->dd, &key, columns.data(), &rank, &count);
    if (key == nullptr || rank > SEARCH_RANK_DUPLICATE || count != list->count) return operand;
    dd_column **leaves = key_part_columns(nullptr, key->parts);
    int leaf_count = 0;
    while (leaves != nullptr && leaves[leaf_count] != nullptr) ++leaf_count;
    if (leaves != nullptr) al_free(leaves);
    if (leaf_count != list->count) return operand;
    const std::string name = "_index" + std::to_string(key->number);
    dd_column *key_column = find_dd_column(table->dd, name.c_str());
    QpcColUse *use = key_column != nullptr ? qc_column_use(table, key_column) : nullptr;
    auto *comb = static_cast<QpCombColumn *>(qp_alloc(sizeof(QpCombColumn)));
    QpOperand *column = qp_new_operand(QPC_COL);
    if (use == nullptr || comb == nullptr || column == nullptr) return operand;
    column->value.record = use;
    comb->column = column;
    comb->elements = list;
    operand->kind = QPC_COMB_COL;
    operand->value.record = comb;
    return operand;
}
