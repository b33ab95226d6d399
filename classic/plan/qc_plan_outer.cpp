// Steps of the library's walk over several database views that are more than one predicate: a
// condition chain (AND/OR group) copied into steps with their links, and the outer reference that
// joins the view of a referenced table to the referring rows (qp_view_outer.h gives that view's
// row without a referenced row at run time).
#include "classic/plan/qc_plan_internal.h"
#include "classic/run/qp_view_outer.h"
#include "classic/model/qp_tree.h"

namespace {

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
