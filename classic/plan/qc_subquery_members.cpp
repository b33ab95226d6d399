// The place of each top-level condition that holds subqueries in a plan of several database
// views, the plans of the subqueries that did not join one of those views, and whether a plan of
// one view must give way to a plan of several for its subqueries.
#include <algorithm>
#include <new>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/plan/qc_company_pass.h"
#include "classic/plan/qc_subquery_internal.h"

using namespace qcsub;

namespace {

// What a top-level condition of select part `local` reads: the subqueries written in it, and the
// tables and columns of `local` it reads, outside them and through their outer columns (values of
// rows of queries enclosing `local` are host variables of its views, not read here); a combined
// column is read as its elements, a company number as its table's "_compnr" column when the table
// has one; `aggregate` when it reads an aggregate of `local`.
struct MemberReads {
    const QpcSelPart *local = nullptr;
    std::vector<QpcSelPart *> subqueries;
    std::vector<QpcTable *> tables;
    std::vector<QpcColUse *> columns;
    bool aggregate = false;
};

void add_read_table(MemberReads &r, QpcTable *t) {
    if (t == nullptr || !inside(t->sel_part, r.local)) return;
    for (QpcTable *x : r.tables)
        if (x == t) return;
    r.tables.push_back(t);
}

void add_read_column(MemberReads &r, QpcColUse *use) {
    if (use == nullptr || use->table == nullptr || !inside(use->table->sel_part, r.local)) return;
    add_read_table(r, use->table);
    for (QpcColUse *x : r.columns)
        if (x == use) return;
    r.columns.push_back(use);
}

void operand_reads(QpOperand *op, MemberReads &r);

void list_reads(QpOperandList *list, MemberReads &r) {
    for (int i = 0; list != nullptr && i < list->count; ++i) operand_reads(list->items[i], r);
}

void operand_reads(QpOperand *op, MemberReads &r) {
    if (op == nullptr) return;
    switch (op->kind) {
        case QPC_COL:
            add_read_column(r, static_cast<QpcColUse *>(op->value.record));
            return;
        case QPC_HAVING: {
            const auto *f = static_cast<const QpcFunction *>(op->value.record);
            if (f == nullptr || f->table == nullptr || !inside(f->table->sel_part, r.local)) return;
            r.aggregate = true;
            add_read_table(r, f->table);
            return;
        }
        case QPC_COMPNR_TBL:
        case QPC_REF_TABLE: {
            auto *t = static_cast<QpcTable *>(op->value.record);
            add_read_table(r, t);
            if (QpcColUse *use = qc_compnr_use(t)) add_read_column(r, use);
            return;
        }
        case QP_SUBEXPR: {
            auto *node = static_cast<QpSubexprNode *>(op->value.record);
            if (node != nullptr)
                for (QpOperand *o : node->operands) operand_reads(o, r);
            return;
        }
        case QPC_COMBINED:
            list_reads(static_cast<QpOperandList *>(op->value.record), r);
            return;
        case QPC_COMB_COL: {
            auto *c = static_cast<QpCombColumn *>(op->value.record);
            if (c != nullptr) list_reads(c->elements, r);
            return;
        }
        case QP_COMPNR_OPER: {
            auto *rec = static_cast<QpCompnrOper *>(op->value.record);
            if (rec != nullptr) operand_reads(rec->value, r);
            return;
        }
        case QPC_SUBQUERY:
        case QPC_SUBQ_VIEW: {
            auto *sub = static_cast<QpcSelPart *>(op->value.record);
            if (sub == nullptr) return;
            bool listed = false;
            for (QpcSelPart *s : r.subqueries) listed = listed || s == sub;
            if (!listed) r.subqueries.push_back(sub);
            // The values its views read of this select part's rows: plain columns, and a company
            // number as its table's column; an aggregate is read where the groups are finished.
            for (QpOperand *o : subquery_outer_operands(sub)) {
                if (o->kind == QPC_COL)
                    add_read_column(r, static_cast<QpcColUse *>(o->value.record));
                if (o->kind == QPC_COMPNR_TBL) {
                    auto *t = static_cast<QpcTable *>(o->value.record);
                    add_read_table(r, t);
                    if (QpcColUse *use = qc_compnr_use(t)) add_read_column(r, use);
                }
            }
            return;
        }
        default:
            return;
    }
}

// The reads of one node (a leaf, or a group with its sub-chain; not the nodes after it).
void node_reads(QpcCondNode *node, MemberReads &r) {
    if (node == nullptr) return;
    if (node->kind & QPC_NODE_LEAF) {
        if (node->predicate != nullptr) {
            operand_reads(node->predicate->left, r);
            operand_reads(node->predicate->right, r);
        }
        return;
    }
    for (QpcCondNode *c = node->chain; c != nullptr; c = c->next) node_reads(c, r);
}

// The view (index into `views`) that holds table `t`, or -1.
int view_holding(const std::vector<std::vector<QpcTable *> *> &views, const QpcTable *t) {
    for (size_t k = 0; k < views.size(); ++k)
        for (const QpcTable *x : *views[k])
            if (x == t) return static_cast<int>(k);
    return -1;
}

// The subqueries written in one node (not the nodes after it).
std::vector<QpcSelPart *> node_subqueries(QpcCondNode *node) {
    MemberReads r;
    node_reads(node, r);
    return r.subqueries;
}

}  // namespace

int qc_views_subquery_member(QpcQuery *q, QpcSelPart *sel, QpcCondNode *node,
                             const std::vector<std::vector<QpcTable *> *> &views,
                             const std::vector<bool> &join_only, QcSubqueryMember *out) {
    (void)q;
    MemberReads reads;
    reads.local = sel;
    node_reads(node, reads);
    if (reads.subqueries.empty()) return 0;
    int last = -1;
    bool single = true;
    for (QpcTable *t : reads.tables) {
        const int k = view_holding(views, t);
        if (k < 0) return qc_refuse("A condition names a table of no database view", t->name);
        if (last >= 0 && k != last) single = false;
        last = std::max(last, k);
    }
    // A view that takes only its join leaves every other condition over its tables to the
    // library, after its row.
    const auto takes_conditions = [&join_only](size_t k) {
        return k >= join_only.size() || !join_only[k];
    };
    bool per_row = !single || (last >= 0 && !takes_conditions(static_cast<size_t>(last)));
    if (!per_row) {
        // The view of its tables, or for a condition without tables the first that takes it.
        const size_t from = last >= 0 ? static_cast<size_t>(last) : 0;
        const size_t to = last >= 0 ? from + 1 : views.size();
        for (size_t k = from; k < to; ++k) {
            if (!takes_conditions(k)) continue;
            QpDriver *driver = views[k]->front()->driver;
            bool all = true;
            // A view read in company passes reads its tables in each pass's companies: a
            // subquery joining it would be read in them too.
            if (qc_table_reads_alone(views[k]->front())) continue;
            for (QpcSelPart *sub : reads.subqueries) all = all && same_driver(sel, sub, driver);
            if (!all) continue;
            try {
                for (QpcSelPart *sub : reads.subqueries) {
                    sub->flags &= ~QPC_SEL_WITH_VIEW;
                    add_tables(sub, views[k]);
                }
            } catch (const std::bad_alloc &) {
                return -1;
            }
            out->view = static_cast<int>(k);
            out->step = nullptr;
            return 1;
        }
    }
    // Plans of their own: an uncorrelated one sends its result to the view whose WHERE takes the
    // condition; a correlated one makes the condition the library's, after the last view it reads.
    for (QpcSelPart *sub : reads.subqueries) {
        sub->flags |= QPC_SEL_WITH_VIEW;
        per_row = per_row || correlated(sub);
    }
    if (!per_row) {
        out->view = last >= 0 ? last : 0;
        out->step = nullptr;
        return 1;
    }
    if (reads.aggregate) return qc_refuse("A condition of a WHERE reads an aggregate of its query");
    out->view = last;
    out->step = qcplan::library_step(node);
    if (out->step == nullptr) return -1;
    try {
        out->columns = reads.columns;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 1;
}

namespace {

int views_subquery_plans(QpcQuery *q, QpcSelPart *sel, QpcEvalRecord *e,
                         std::vector<QpcCondNode *> *before) {
    (void)q;
    // The store groups the rows of several views: a subquery of HAVING has a plan of its own and
    // its result is taken there; a correlated one reads the group being finished.
    chain_subqueries(sel->having, [&](QpOperand *op) {
        auto *sub = static_cast<QpcSelPart *>(op->value.record);
        if (sub != nullptr) sub->flags |= QPC_SEL_WITH_VIEW;
    });
    std::vector<QpcSelPart *> own;
    for (QpcSelPart *sub : direct_subqueries(sel))
        if (sub->flags & QPC_SEL_WITH_VIEW) own.push_back(sub);
    if (own.empty()) return 0;
    std::vector<QpcCondNode *> steps;
    for (QpcSelPart *sub : own) {
        int kind = oper_of_subquery(qp_select_conditions(sel), sub);
        if (kind == 0) kind = oper_of_subquery(sel->having, sub);
        if (qc_build_subquery_plan(sub, kind, &steps) == nullptr) return -1;
    }
    // Each view sends the results of the uncorrelated subqueries of its conditions.
    for (int k = 0; k < e->view_count; ++k) {
        QpcDbView *v = e->views[k];
        std::vector<QpcSelPart *> sent;
        for (size_t i = 0; v->where != nullptr && v->where[i] != nullptr; ++i)
            for (QpcSelPart *sub : node_subqueries(v->where[i])) {
                const auto *plan = static_cast<const QcSubqueryPlan *>(sub->evaluation);
                bool listed = false;
                for (QpcSelPart *s : sent) listed = listed || s == sub;
                if ((sub->flags & QPC_SEL_WITH_VIEW) && plan != nullptr && plan->outer_count == 0 &&
                    !listed)
                    sent.push_back(sub);
            }
        if (sent.empty()) continue;
        if (sent.size() > 255) return qc_refuse("Too many subqueries in database view");
        v->subqueries = alloc_array<QpcSelPart *>(sent.size() + 1);
        v->subquery_values = alloc_array<QpOperand *>(sent.size() + 1);
        if (v->subqueries == nullptr || v->subquery_values == nullptr) return -1;
        for (size_t i = 0; i < sent.size(); ++i) {
            v->subqueries[i] = sent[i];
            v->subquery_values[i] = &static_cast<QcSubqueryPlan *>(sent[i]->evaluation)->sent;
        }
    }
    qp_eval_hooks.subquery_view_next = subquery_step;
    qp_eval_hooks.subquery_value = correlated_hook;
    before->insert(before->begin(), steps.begin(), steps.end());
    return 0;
}

}  // namespace

int qc_views_subquery_plans(QpcQuery *q, QpcSelPart *sel, QpcEvalRecord *e,
                            std::vector<QpcCondNode *> *before) {
    try {
        if (views_subquery_plans(q, sel, e, before) == 0) return 0;
    } catch (const std::bad_alloc &) {
    }
    return failed_without_memory();
}

bool qc_subqueries_need_views(QpcQuery *q) {
    QpcSelPart *main = q->select_parts;
    const bool whole = grouped(main) || (main->flags & QPC_SEL_PREPARED) != 0;
    for (QpcSelPart *sub : direct_subqueries(main)) {
        if (!(sub->flags & QPC_SEL_WITH_VIEW) || !correlated(sub)) continue;
        if (whole) return true;
        bool own_leaf = false;
        for (QpcCondNode *n = qp_select_conditions(main); n != nullptr; n = n->next)
            own_leaf = own_leaf || ((n->kind & QPC_NODE_LEAF) && !(n->kind & QPC_NODE_OR) &&
                                    correlated_operand(n->predicate) == sub);
        if (!own_leaf) return true;
    }
    return false;
}
