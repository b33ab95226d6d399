// Companies in plans of several database views: which tables read other companies and get a view
// of their own, which conditions only name the companies those views' passes give, the columns a
// view must deliver for them, and where the rows of several companies are ordered.
#include "classic/plan/qc_company_pass.h"

#include <algorithm>
#include <functional>

#include "classic/model/qc_select_items.h"
#include "classic/plan/qc_plan.h"
#include "dbclient/qpd_dict.h"

namespace {

// The answer rests on flags left by the last driver determination, so it can change between
// executions. In a query of company 1, a specification naming just company 2 sets both flags and
// gives false: the table still needs a pass, but its rows come from one company.
bool several_companies(const QpcTable *t) {
    return (t->flags & QPC_TBL_OTHER_COMPANIES) && !(t->flags & QPC_TBL_ONE_COMPANY);
}

// Every column use of a specification's operand, for `add`.
int spec_columns(QpOperand *op, QpcTable *reader,
                 const std::function<int(QpcTable *, dd_column *, QpcColUse *, QpcTable *)> &add) {
    // Walks the operand tree depth first and stops at the first nonzero result of `add`. For `t.a
    // + 1` the subexpression visits both operands: the column reaches `add` once, and the constant
    // falls to the default and yields 0.
    if (op == nullptr) return 0;
    switch (op->kind) {
        case QPC_COL: {
            auto *use = static_cast<QpcColUse *>(op->value.record);
            return use != nullptr ? add(use->table, use->column, use, reader) : 0;
        }
        case QP_SUBEXPR: {
            const auto *node = static_cast<const QpSubexprNode *>(op->value.record);
            if (node != nullptr)
                for (QpOperand *o : node->operands)
                    if (spec_columns(o, reader, add) != 0) return -1;
            return 0;
        }
        case QPC_COMBINED: {
            const auto *list = static_cast<const QpOperandList *>(op->value.record);
            for (int i = 0; list != nullptr && i < list->count; ++i)
                if (spec_columns(list->items[i], reader, add) != 0) return -1;
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

// QPC_TBL_ONE_COMPANY makes no difference here: a table read in a single other company still gets
// its own view.
bool qc_table_reads_alone(const QpcTable *t) {
    return t != nullptr && (t->flags & QPC_TBL_OTHER_COMPANIES) != 0;
}

bool qc_companies_need_views(const QpcSelPart *sel) {
    int tables = 0;
    const QpcTable *passes = nullptr;
    // `passes` ends up as the last table read through passes. Which one it is matters only when
    // the select part has a single table, since more than one returns before its flags are read.
    for (const QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        ++tables;
        if (qc_table_reads_alone(t)) passes = t;
    }
    if (passes == nullptr) return false;
    if (tables > 1) return true;
    // One table: the store orders or groups what the passes deliver, and makes their rows unique
    // (the driver does not, even in one pass); a specification that needs another table's row
    // stays the one view's refusal.
    if (passes->flags & QPC_TBL_DRIVER_LATE) return false;
    // Decided before several_companies is asked, so this applies even when the specification gave
    // one company.
    if (sel->flags & QPC_SEL_PREPARED) return true;
    // With companies 1 and 2 on different drivers, an ordered select could get 3, 9 from the first
    // pass and 2, 5 from the second. Each pass is sorted, yet 3, 9, 2, 5 is not, so the store has
    // to sort.
    return several_companies(passes) &&
           (sel->order_by != nullptr || (sel->flags & QPC_SEL_GROUPED) ||
            sel->group_by != nullptr || sel->having != nullptr);
}

bool qc_select_spans_companies(const QpcSelPart *sel) {
    for (const QpcTable *t = sel->tables; t != nullptr; t = t->next)
        if (several_companies(t)) return true;
    return false;
}

bool qc_company_condition_skipped(const QpcCondNode *c) {
    if (c == nullptr) return false;
    // Groups are tested first because the leaf test below would turn them away.
    if (qc_compnr_only_group(c)) return true;
    if (!(c->kind & QPC_NODE_LEAF) || c->predicate == nullptr || c->predicate->oper != QP_OP_COMPNR)
        return false;
    // Any other left operand leaves `t` null, and the condition then stays with the split. In a
    // query of company 1, a constant `_compnr = 1` also stays, while `_compnr = :c` is left out
    // even when :c is 1.
    const QpOperand *left = c->predicate->left;
    const auto *t = left != nullptr && left->kind == QPC_COMPNR_TBL
                        ? static_cast<const QpcTable *>(left->value.record)
                        : nullptr;
    // Read through passes, or only ever in the query's company (a host variable that names it):
    // the view's company is the table's.
    return t != nullptr && (qc_table_reads_alone(t) || !qc_compnr_condition_constant(c->predicate));
}

bool qc_view_spans_companies(const QpcDbView *v) {
    if (v == nullptr || v->tables == nullptr) return false;
    for (int i = 0; v->tables[i] != nullptr; ++i)
        if (several_companies(v->tables[i])) return true;
    return false;
}

int qc_company_columns(
    QpcSelPart *sel,
    const std::function<int(QpcTable *, dd_column *, QpcColUse *, QpcTable *)> &add) {
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        if (!qc_table_reads_alone(t)) continue;
        // A null `use` tells `add` that this is the table's own company output and not a column
        // that a specification reads.
        if ((t->flags & QPC_TBL_EXPANDED) && (t->flags & (QPC_TBL_COMPNR | QPC_TBL_COMPNR_MORE)) &&
            t->dd != nullptr) {
            dd_column *column = find_dd_column(t->dd, "_compnr");
            if (column != nullptr && add(t, column, nullptr, t) != 0) return -1;
        }
        // A specification that is not late reads no table's row, so it has no source columns to
        // deliver.
        if (!(t->flags & QPC_TBL_DRIVER_LATE)) continue;
        // The specification is a chain: each QP_COMPNR_OPER record holds one value and the operand
        // that follows it. An operand of another kind, or one without a record, ends the walk.
        for (QpOperand *op = t->compnr_spec; op != nullptr;) {
            auto *rec = op->kind == QP_COMPNR_OPER ? static_cast<QpCompnrOper *>(op->value.record)
                                                   : nullptr;
            if (rec == nullptr) break;
            if (spec_columns(rec->value, t, add) != 0) return -1;
            op = rec->next;
        }
    }
    return 0;
}

std::vector<QpcTable *> qc_company_sources(const QpcTable *t) {
    std::vector<QpcTable *> sources;
    if (t == nullptr || !(t->flags & QPC_TBL_DRIVER_LATE)) return sources;
    // The linear search drops repeats and keeps the order of first mention: a specification
    // reading a.x, b.y and a.z gives a, b.
    const auto add = [&sources](QpcTable *from, dd_column *, QpcColUse *, QpcTable *) {
        if (from != nullptr && std::find(sources.begin(), sources.end(), from) == sources.end())
            sources.push_back(from);
        return 0;
    };
    for (QpOperand *op = t->compnr_spec; op != nullptr;) {
        auto *rec =
            op->kind == QP_COMPNR_OPER ? static_cast<QpCompnrOper *>(op->value.record) : nullptr;
        if (rec == nullptr) break;
        // The result can be ignored because this `add` returns 0 in every case. It also ignores
        // the reader, so the cast does not lead to a change of the table.
        spec_columns(rec->value, const_cast<QpcTable *>(t), add);
        op = rec->next;
    }
    return sources;
}

// Columns are compared by address, so the output must hold the dictionary's own column record. A
// nonzero `function` means the output is not the plain column.
bool qc_company_output(const QpcDbvOutCol *o) {
    return o != nullptr && o->function == 0 && o->column != nullptr &&
           qc_table_reads_alone(o->table) && o->table->dd != nullptr &&
           o->column == find_dd_column(o->table->dd, "_compnr");
}

QpcColUse *qc_compnr_use(QpcTable *t) {
    if (t == nullptr || t->dd == nullptr) return nullptr;
    dd_column *column = find_dd_column(t->dd, "_compnr");
    return column != nullptr ? qc_column_use(t, column) : nullptr;
}

int qc_view_compnr_value(QpOperand *slot, const QpOperand *operand, QpEvalScratch *scratch) {
    auto *t = static_cast<QpcTable *>(operand->value.record);
    // Looks through the running query's views for one that delivers the plain "_compnr" column and
    // has a current row. If none does, or its value cannot be evaluated to a QP_LONG, the table's
    // own company is used.
    if (t != nullptr && Qpc_top != nullptr && t->dd != nullptr) {
        const dd_column *column = find_dd_column(t->dd, "_compnr");
        for (const QpcDbView *v = Qpc_top->database_views; column != nullptr && v != nullptr;
             v = v->next)
            for (int i = 0; i < v->out_count; ++i)
                if (v->out[i].table == t && v->out[i].column == column && v->out[i].function == 0 &&
                    v->row != nullptr) {
                    // A temporary column operand lets the ordinary evaluation read and decode the
                    // value from the view's row.
                    QpOperand use{};
                    use.kind = QPC_COL;
                    use.value.record = qc_compnr_use(t);
                    if (use.value.record != nullptr && qp_eval_operand(slot, &use, scratch) == 0 &&
                        slot->kind == QP_LONG)
                        return 0;
                }
    }
    // Overwrites whatever a failed evaluation left in the slot. A missing table gives company 0.
    slot->kind = QP_LONG;
    slot->value.lng = t != nullptr ? t->company : 0;
    return 0;
}

int qc_views_company_passes(QpcDbView *v) {
    if (v == nullptr || v->tables == nullptr) return 0;
    // The first table read through passes settles it, as the pass record belongs to the whole
    // view.
    for (int i = 0; v->tables[i] != nullptr; ++i)
        if (qc_table_reads_alone(v->tables[i])) return qc_make_passes(v);
    return 0;
}
