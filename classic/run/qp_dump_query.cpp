// Dumps of a compiled classic query: its select parts with their select lists, tables and
// clauses, its host variables and its retry expression.
#include <cstring>
#include <string>

#include "classic/model/qc_select_items.h"
#include "classic/model/qc_dbview.h"
#include "classic/model/qc_eval_record.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_dump.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"

namespace {

// The column an item refers to and its table, when it refers to one.
bool item_column(const QpcSelItem *item, const QpcTable **table, const dd_column **column) {
    if (!(item->kind & QPC_ITEM_RESOLVED)) return false;
    QpcTable *t = nullptr;
    dd_column *c = nullptr;
    if (!qc_item_column(item, &t, &c)) return false;
    *table = t;
    *column = c;
    return t != nullptr && c != nullptr;
}

// The output column that delivers the `n`-th item of `sel` in the plan in place, or null (no
// plan, or an item without an output column of its own).
const QpcDbvOutCol *item_output(const QpcSelPart *sel, int n) {
    const auto *e = sel != nullptr ? static_cast<const QpcEvalRecord *>(sel->evaluation) : nullptr;
    if (e == nullptr || e->view == nullptr || n < 0 || n >= e->item_count ||
        e->item_position == nullptr || e->item_columns == nullptr || e->item_columns[n] <= 0)
        return nullptr;
    const int position = e->item_position[n];
    if (position < 0 || position >= e->view->out_count) return nullptr;
    return &e->view->out[position];
}

// The classic type class (2 string, 3 number, 5 combined) and size of an output column: its
// column's (the size of all its elements; a minimum or maximum too), a number of 4 bytes for a
// count, an existence flag or a sum or average of integers, of 8 bytes for one of doubles.
void output_form(const QpcDbvOutCol &out, int *type_class, int *size) {
    const dd_column *c = out.column;
    if (out.function == 7 || out.function == 10 || c == nullptr) {
        *type_class = QP_TYPE_NUMBER;
        *size = 4;
        return;
    }
    if (out.function >= 3 && out.function <= 6) {
        *type_class = QP_TYPE_NUMBER;
        *size = out.function == 4 || out.function == 6 ? 8 : 4;
        return;
    }
    *type_class = qp_type_class(qc_dd_type_detail(c->type));
    *size = c->size * (c->depth > 0 ? c->depth : 1);
}

// The select-item line; `output` is the item's output column, when it has one.
void item_line(const QpcSelItem *item, int depth, const QpcDbvOutCol *output = nullptr) {
    std::string line = "Name ";
    const int cls = (item->kind & QPC_ITEM_CLASS) >> QPC_ITEM_CLASS_SHIFT;
    switch (cls) {
        case 1: {
            if (item->name != nullptr) line += std::string(item->name) + " ";
            const QpcTable *table = nullptr;
            const dd_column *column = nullptr;
            if (item_column(item, &table, &column))
                line += std::string("Col ") + (table->name != nullptr ? table->name : "") + "." +
                        (column != nullptr ? qp_column_name(column) : "??") + " ";
            line += "[type " + std::to_string(item->type) + " size " + std::to_string(item->size) +
                    "] ";
            if (output != nullptr) {
                int type_class = 0, size = 0;
                output_form(*output, &type_class, &size);
                line +=
                    "Outcol: size " + std::to_string(size) + " type " + std::to_string(type_class);
            }
            break;
        }
        case 2:
            line += std::string(item->name != nullptr ? item->name : "") + ".*";
            break;
        case 3:
            line += "All Tables ";
            break;
        default:
            qp_illegal("qp_dump.c", __LINE__);
            return;
    }
    if (item->kind & 0x400) line += "(with update) ";
    const int function = item->kind & QPC_ITEM_FUNCTION;
    if (function != 0) line += std::string(qp_aggregate_name(function)) + "() ";
    if (item->host_target != nullptr) line += std::string("Extern ") + item->host_target + " ";
    qp_trace(depth, "%s\n", line.c_str());
}

void table_block(const QpcTable *t, int depth) {
    qp_trace(depth, "%s (dd: %s) flag %o cost %o\n", t->name != nullptr ? t->name : "",
             t->dd != nullptr ? t->dd->name : "", static_cast<unsigned>(t->flags),
             static_cast<unsigned>(t->cost));
    if (t->ref_column != nullptr) qp_trace(depth, "RefCol: %s\n", t->ref_column->full_name);
    qp_trace(depth, "Columns\n");
    for (const QpcColUse *use = t->columns; use != nullptr; use = use->next) {
        QpOperand op{};
        op.kind = QPC_COL;
        op.value.record = const_cast<QpcColUse *>(use);
        qp_dump_operand(&op, depth + 1);
    }
}

}  // namespace

int qp_dump_output_item(const QpcSelPart *sel, int position, int depth, const char *prefix) {
    const auto *e = sel != nullptr ? static_cast<const QpcEvalRecord *>(sel->evaluation) : nullptr;
    if (e == nullptr || e->item_position == nullptr) return 0;
    int n = 0;
    for (auto *item = static_cast<const QpcSelItem *>(sel->items); item != nullptr;
         item = item->next, ++n)
        if (n < e->item_count && e->item_position[n] == position && qc_item_class(item) == 1) {
            qp_trace(depth, "%s", prefix != nullptr ? prefix : "");
            item_line(item, 0, item_output(sel, n));
            return 1;
        }
    return 0;
}

void qp_dump_select_list(int depth, const QpcSelPart *sel) {
    if (sel == nullptr) return;
    qp_trace(depth, "Select list of %p:\n", static_cast<const void *>(sel));
    int n = 0;
    for (auto *item = static_cast<const QpcSelItem *>(sel->items); item != nullptr;
         item = item->next, ++n)
        item_line(item, depth + 1, item_output(sel, n));
    qp_trace(0, "\n");
}

void qp_dump_view(int depth, const QpcSelPart *sel) {
    if (sel == nullptr) return;
    qp_dump_select_list(depth, sel);
    qp_trace(depth, "Table list\n");
    if (sel->tables == nullptr) qp_trace(depth + 1, "(NIL)\n");
    for (const QpcTable *t = sel->tables; t != nullptr; t = t->next) table_block(t, depth + 1);
    qp_trace(0, "\n");
    if (sel->assignments != nullptr) {
        qp_trace(depth, "Update clause\n");
        for (auto *a = static_cast<const QpcAssignment *>(sel->assignments); a != nullptr;
             a = a->next) {
            QpOperand column{};
            column.kind = QPC_COL;
            column.value.record = a->column;
            qp_dump_operand(&column, depth + 1);
            qp_dump_operand(a->value, depth + 1);
        }
    }
    if (const auto *e = static_cast<const QpcEvalRecord *>(sel->evaluation)) {
        // Planned: the evaluation record's result store and its steps, each step alone.
        qp_trace(depth, "Evaluation View\n");
        if (e->rds != nullptr) rds_dump(e->rds);
        for (const QpcCondNode *step = e->steps; step != nullptr; step = step->next)
            qp_dump_condition(step, 2, depth + 1);
        qp_trace(0, "\n");
        return;
    }
    qp_trace(depth, "Where Expression\n");
    if (const QpcCondNode *where = qp_select_conditions(sel)) qp_dump_condition(where, 0, depth);
    qp_trace(depth, "Having Expression\n");
    if (sel->having != nullptr) qp_dump_condition(sel->having, 0, depth);
    qp_trace(depth, "Order By\n");
    for (auto *o = static_cast<const QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
        qp_trace(depth, "%s ", o->direction ? "DESC" : "ASC");
        if (o->item != nullptr) item_line(o->item, 0);
    }
    qp_trace(depth, "Group By\n");
    for (auto *g = static_cast<const QpcOrderItem *>(sel->group_by); g != nullptr; g = g->next)
        if (g->item != nullptr) item_line(g->item, depth + 1);
    qp_trace(0, "\n");
}

void qp_dump_query(const QpcQuery *query) {
    if (query == nullptr) return;
    const QpcSelPart *main = query->select_parts;
    qp_trace(0, "Dump of Query - Id : %ld - Flag 0%o\n", static_cast<long>(query->compile_group),
             main != nullptr ? static_cast<unsigned>(main->flags) : 0u);
    qp_dump_view(0, main);
    if (query->host_variables != nullptr) {
        qp_trace(0, "Host variables:\n");
        for (const QpcHostvarEntry *h = query->host_variables; h != nullptr; h = h->next) {
            QpOperand op{};
            op.kind = QPC_HOSTVAR;
            op.value.record = const_cast<QpcHostvarEntry *>(h);
            qp_dump_operand(&op, 1);
        }
    }
    if (query->retry_expression != nullptr) {
        qp_trace(0, "Retry Expression\n");
        qp_dump_condition(query->retry_expression, 0, 0);
    }
}
