// Steps of the library's walk over several database views that are more than one predicate: a
// condition chain (AND/OR group) copied into steps with their links, and the view of a referenced
// table joined by a reference that keeps the referring row whose referenced row is missing (an
// outer join), which gives such a row once with the referenced table's columns cleared or marked
// unreferenced.
#include "classic/plan/qc_plan_outer.h"

#include <cstring>

#include "classic/plan/qc_company_pass.h"
#include "classic/plan/qc_plan_internal.h"
#include "classic/run/qp_eval.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "classic/model/qp_tree.h"

namespace {

constexpr int kStatusUnref = 3;
constexpr int kStatusClear = 4;
constexpr int kRefSetUnref = 25;
constexpr int kRefClearUnref = 26;

// A copy of `node` and, for a group, of its members; kinds kept. Null without memory.
QpcCondNode *copy_node(const QpcCondNode *node) {
    QpcCondNode *copy = nullptr;
    if (node->kind & QPC_NODE_LEAF) {
        if (node->predicate == nullptr) return nullptr;
        copy = qcplan::make_step(node->predicate->oper, node->predicate->left);
        if (copy == nullptr) return nullptr;
        *copy->predicate = *node->predicate;
        copy->predicate->parent = nullptr;
    } else {
        // A step of its own (its id numbers it in the dumps), without a predicate.
        copy = qcplan::make_step(0, nullptr);
        if (copy == nullptr) return nullptr;
        copy->predicate = nullptr;
        QpcCondNode **tail = &copy->chain;
        for (const QpcCondNode *m = node->chain; m != nullptr; m = m->next) {
            QpcCondNode *member = copy_node(m);
            if (member == nullptr) return nullptr;
            *tail = member;
            tail = &member->next;
        }
    }
    copy->kind = node->kind;
    copy->restriction = node->restriction;
    return copy;
}

// Whether a referring value is empty: null, a blank text, or the number 0.
bool empty_value(const QpOperand &v) {
    switch (v.kind) {
        case QP_NULL_VALUE:
            return true;
        case QP_LONG:
            return v.value.lng == 0;
        case QP_DOUBLE:
            return v.value.dbl == nullptr || v.value.dbl->value == 0.0;
        case QP_STRING:
            if (v.value.str == nullptr) return true;
            for (const char *c = v.value.str; *c != '\0'; ++c)
                if (*c != ' ') return false;
            return true;
        default:
            return false;
    }
}

// The status of the referenced table's columns in the row without its referenced row: 0, or -1
// when the referring value could not be evaluated (reported).
int missing_status(const QpcOuterRef *o, int *status) {
    if (o->oper == kRefSetUnref) {
        *status = kStatusUnref;
        return 0;
    }
    if (o->oper != kRefClearUnref) {
        *status = kStatusClear;
        return 0;
    }
    unsigned char region[QP_EVAL_SCRATCH_SIZE];
    QpEvalScratch scratch;
    qp_eval_scratch_init(&scratch, region, sizeof region);
    // A combined referring value is empty as its first element is, as the driver tests it.
    QpOperand *referring = o->referring;
    if (referring != nullptr && referring->kind == QPC_COMBINED) {
        const auto *list = static_cast<const QpOperandList *>(referring->value.record);
        referring = list != nullptr && list->count > 0 ? list->items[0] : nullptr;
    }
    QpOperand value{};
    const int r = referring != nullptr ? qp_eval_operand(&value, referring, &scratch) : -1;
    if (r == 0) *status = empty_value(value) ? kStatusClear : kStatusUnref;
    qp_eval_scratch_release(&scratch);
    return r == 0 ? 0 : -1;
}

}  // namespace

namespace qcplan {

QpcCondNode *library_step(const QpcCondNode *node) {
    QpcCondNode *step = node != nullptr ? copy_node(node) : nullptr;
    if (step != nullptr)
        step->kind = static_cast<uint8_t>((step->kind & QPC_NODE_LEAF) | QPC_NODE_AND);
    return step;
}

void link_step(QpcCondNode *step, QpcCondNode *follower) {
    if (step->kind & QPC_NODE_LEAF) {
        if (step->predicate != nullptr) step->predicate->parent = follower;
        return;
    }
    for (QpcCondNode *m = step->chain; m != nullptr; m = m->next)
        link_step(m, (m->kind & QPC_NODE_OR) || m->next == nullptr ? follower : m->next);
}

bool keeps_missing(const QpcCondNode *node) {
    return node != nullptr && (node->kind & QPC_NODE_LEAF) && node->predicate != nullptr &&
           node->predicate->oper > QP_OP_REF_SKIP && node->predicate->oper <= QP_OP_REF_CLRUNREF;
}

bool holds_kept_reference(const QpcCondNode *chain) {
    for (const QpcCondNode *c = chain; c != nullptr; c = c->next)
        if ((c->kind & QPC_NODE_LEAF) ? keeps_missing(c) : holds_kept_reference(c->chain))
            return true;
    return false;
}

QpcCondNode *reference_join(const QpcCondNode *reference) {
    QpcCondNode *join = make_step(QP_OP_EQ, reference->predicate->left);
    if (join != nullptr) join->predicate->right = reference->predicate->right;
    return join;
}

int attach_outer(QpcDbView *v, const QpcCondNode *reference, QpcTable *table) {
    auto *o = static_cast<QpcOuterRef *>(alloc(sizeof(QpcOuterRef)));
    if (o == nullptr) return -1;
    o->oper = reference->predicate->oper;
    o->table = table;
    o->referring = reference->predicate->left;
    v->outer = o;
    return 0;
}

}  // namespace qcplan

extern "C" {

int qc_view_step_fetch(QpcDbView *v) {
    QpcOuterRef *o = v != nullptr ? v->outer : nullptr;
    if (o == nullptr) return dbv_fetch(v);
    if (o->filled) return 1;  // the row without its referenced row ended the run
    const int r = dbv_fetch(v);
    if (r == 0) ++o->rows;
    if (r != 1 || o->rows > 0) return r;
    // No row yet: the end of the run only when the driver has nothing more, in any pass.
    if (v->fetch_state == QPC_FETCH_MORE || v->fetch_state == QPC_FETCH_LAST || qc_passes_remain(v))
        return 1;
    int status = kStatusClear;
    if (missing_status(o, &status) != 0) return -1;
    for (int i = 0; i < v->out_count; ++i)
        if (v->out[i].table == o->table && v->out[i].function == 0)
            v->out[i].status = static_cast<uint8_t>(status);
    o->filled = 1;
    return 0;
}

void qc_dump_outer_reference(const QpcDbView *v, int depth) {
    const QpcOuterRef *o = v != nullptr ? v->outer : nullptr;
    if (o == nullptr) return;
    qp_trace(depth, "Database View - Outer Reference:\n");
    const auto *use = o->referring != nullptr && o->referring->kind == QPC_COL
                          ? static_cast<const QpcColUse *>(o->referring->value.record)
                          : nullptr;
    const char *name = use != nullptr && use->column != nullptr
                           ? std::strchr(use->column->full_name, '.')
                           : nullptr;
    qp_trace(depth + 1, "%s %s%s\n", qp_oper_name(o->oper),
             use != nullptr && use->table != nullptr && use->table->name != nullptr
                 ? use->table->name
                 : "",
             name != nullptr ? name : "??");
}

void qc_view_step_restart(QpcDbView *v) {
    dbv_restart(v);
    if (v != nullptr && v->outer != nullptr) {
        v->outer->rows = 0;
        v->outer->filled = 0;
    }
}

}  // extern "C"
