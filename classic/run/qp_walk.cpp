// The generic walk over classic condition trees (every mode but the writer of mode 7, which is
// in qp_send.cpp).
#include "classic/run/qp_walk.h"

#include <cstring>

#include "classic/model/qc_dependency.h"
#include "classic/model/qc_error.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_walk_internal.h"
#include "dbclient/qpd_dict.h"

namespace {

// Modes 11, 12 and 14 are refused along with anything outside 1 to 15.
bool valid_mode(int mode) {
    return (mode >= 1 && mode <= 10) || mode == 13 || mode == 15;
}

// Returns 0, not -1, so callers go on as with an operand that gives nothing; the trace line is the
// sign that a combination was refused. The caller passes its own line number to tell the places
// apart.
int refuse(int line, int mode, int code) {
    qp_trace(0, "Illegal combination %s:%d: mode %d op %d\n", "qp_walk.c", line, mode, code);
    return 0;
}

// Both bounds belong to the range.
bool in(int value, int low, int high) {
    return value >= low && value <= high;
}

// Adds a record to a collecting list once; a listed one gets the mark again.
void list_add(QpWalkList &list, void *item, int32_t mark) {
    // Records are compared by address, and the latest mark replaces the earlier one.
    for (int32_t i = 0; i < list.count; ++i)
        if (list.items[i] == item) {
            list.marks[i] = mark;
            return;
        }
    if (list.count == list.capacity) {
        const int32_t capacity = list.capacity == 0 ? 8 : list.capacity * 2;
        auto **items =
            static_cast<void **>(qp_alloc(capacity * static_cast<int32_t>(sizeof(void *))));
        auto *marks =
            static_cast<int32_t *>(qp_alloc(capacity * static_cast<int32_t>(sizeof(int32_t))));
        // Both arrays must exist before either is installed, so that items and marks have the same
        // capacity. The capacity runs 8, 16, 32 and so on.
        if (items == nullptr || marks == nullptr) return;
        for (int32_t i = 0; i < list.count; ++i) {
            items[i] = list.items[i];
            marks[i] = list.marks[i];
        }
        list.items = items;
        list.marks = marks;
        list.capacity = capacity;
    }
    list.items[list.count] = item;
    list.marks[list.count] = mark;
    ++list.count;
}

// Walks a subquery's conditions with the subquery as the context's select part.
int walk_subquery_where(QpcSelPart *sub, int mode, QpWalkContext *ctx, int32_t argument,
                        int absent) {
    // The caller chooses what a subquery without conditions means: 0 where a condition would have
    // to contribute something (modes 1 and 3), 1 where it could only object (modes 6 and 9) or
    // where 1 stands for no company specification (mode 15).
    QpcCondNode *chain = qp_select_conditions(sub);
    if (chain == nullptr) return absent;
    // The select part is put back after the walk, because the conditions that follow in the
    // enclosing query are judged against it in on_column and in the reference branch of
    // qp_walk_predicate.
    QpcSelPart *saved = ctx->sel_part;
    ctx->sel_part = sub;
    const int r = qp_walk_chain(chain, mode, ctx, argument);
    ctx->sel_part = saved;
    return r;
}

// The used column "_compnr" of a table, added when the table does not use it yet.
QpcColUse *compnr_column(QpcTable *t) {
    // The name is compared from the first dot of the full name, so the table's own name plays no
    // part.
    for (QpcColUse *u = t->columns; u != nullptr; u = u->next) {
        const char *dot = u->column != nullptr ? std::strchr(u->column->full_name, '.') : nullptr;
        if (dot != nullptr && std::strcmp(dot + 1, "_compnr") == 0) return u;
    }
    dd_column *c = t->dd != nullptr ? find_dd_column(t->dd, "_compnr") : nullptr;
    if (c == nullptr) return nullptr;
    auto *u = static_cast<QpcColUse *>(qp_alloc(sizeof(QpcColUse)));
    if (u == nullptr) return nullptr;
    u->table = t;
    u->column = c;
    // The new use goes to the end of the list, which keeps the order of the columns already there.
    QpcColUse **tail = &t->columns;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = u;
    return u;
}

// Modes 4 and 5 collect a column of a table handled by a database view (4) or of the current
// group (5).
void collect(QpWalkList &list, const QpcTable *t, void *record, int mode, int32_t argument) {
    if (t == nullptr) return;
    // Mode 4 stores the caller's argument as the mark, while mode 5 stores 0 whatever the argument
    // is.
    if (mode == 4 && (t->flags & QPC_TBL_IN_DBVIEW)) list_add(list, record, argument);
    if (mode == 5 && (t->flags & QPC_TBL_IN_GROUP)) list_add(list, record, 0);
}

// Mode 6's plan-mark test of a table.
int plan_mark_test(const QpcTable *t, QpWalkContext *ctx) {
    if (t == nullptr) return 0;
    // The view flag is tested first, so a table with both flags passes without setting
    // ctx->marked. The mark thus tells the caller that a table passed through its group flag
    // alone.
    if (t->flags & QPC_TBL_IN_DBVIEW) return 1;
    if (t->flags & QPC_TBL_IN_GROUP) {
        ctx->marked = 1;
        return 1;
    }
    return 0;
}

int on_column(QpOperand *op, int mode, QpWalkContext *ctx, int32_t argument) {
    auto *use = static_cast<QpcColUse *>(op->value.record);
    QpcTable *t = use != nullptr ? use->table : nullptr;
    if (t == nullptr) return refuse(__LINE__, mode, op->kind);
    switch (mode) {
        case 1:
            // A column of another table counts as a constant (0) once that table is ordered, since
            // its value is known by then. Before that the condition cannot be used yet, which is
            // class 8.
            if (t != ctx->table) return (t->flags & QPC_TBL_ORDERED) ? 0 : 8;
            // The column is of the table in question, but the walk stands in another select part,
            // such as a subquery's conditions. It then restricts without index use (6), unless the
            // table is already ordered.
            if (t->sel_part != ctx->sel_part) return (t->flags & QPC_TBL_ORDERED) ? 0 : 6;
            // qc_search_mode is asked only while search_set is off, and a nonzero answer gives
            // class 8. Otherwise the class follows from the stored search mode.
            if (!use->search_set && qc_search_mode(op) != 0) return 8;
            return qc_search_class(use->search_mode);
        case 2:
            // The argument is the kind of dependency to record, and 0 records none. A column of
            // the context's own table adds nothing, as a table does not depend on itself.
            if (argument != 0 && t != ctx->table) qc_add_dependency(argument, ctx->table, t);
            return 0;
        case 3:
            return t == ctx->table;
        case 4:
        case 5:
            collect(ctx->columns, t, use, mode, argument);
            return 0;
        case 6:
            return plan_mark_test(t, ctx);
        case 7:
            return qp_send_operand(ctx, op);
        case 9:
            return t->driver == ctx->driver;
        default:
            return 0;
    }
}

int on_having(QpOperand *op, int mode, QpWalkContext *ctx, int32_t argument) {
    auto *f = static_cast<QpcFunction *>(op->value.record);
    // Modes 1, 2 and 6 have no answer for a HAVING function, so meeting one there is traced and
    // yields 0, as a null record does.
    if (f == nullptr || mode == 1 || mode == 2 || mode == 6)
        return refuse(__LINE__, mode, op->kind);
    switch (mode) {
        case 3:
            return f->table == ctx->table;
        case 4:
        case 5:
            collect(ctx->having, f->table, f, mode, argument);
            return 0;
        case 7:
            return qp_send_operand(ctx, op);
        case 9:
            return 1;
        default:
            return 0;
    }
}

int on_compnr_table(QpOperand *op, int mode, QpWalkContext *ctx) {
    auto *t = static_cast<QpcTable *>(op->value.record);
    switch (mode) {
        case 1:
        case 3:
            return t == ctx->table;
        case 6:
            return plan_mark_test(t, ctx);
        case 7:
            return qp_send_operand(ctx, op);
        case 9:
            return t != nullptr && t->driver == ctx->driver;
        case 15:
            // Mode 15 answers 2 for a company specification of the context's table and 1 for one
            // of another table; 3, an error already reported, arises further up in qp_walk_chain.
            return t == ctx->table ? 2 : 1;
        default:
            return 0;
    }
}

int on_list(QpOperandList *list, int mode, QpWalkContext *ctx, int32_t argument) {
    const int32_t count = list != nullptr ? list->count : 0;
    switch (mode) {
        // One element that restricts is enough to give the combined value class 6: classes 0 and 2
        // yield 6, classes 0 and 0 yield 0.
        case 1:
            for (int32_t i = 0; i < count; ++i) {
                const int c = do_on_operand(list->items[i], 1, ctx, argument);
                if (c < 0) return -1;
                if (c > 0) return 6;
            }
            return 0;
        case 3:
        case 8:
            for (int32_t i = 0; i < count; ++i)
                if (do_on_operand(list->items[i], mode, ctx, argument) == 1) return 1;
            return 0;
        // An element that fails the test fails the list, and an empty or null list passes with 1.
        // Modes 3 and 8 above are the reverse: one hit suffices and an empty list gives 0.
        case 6:
        case 9:
            for (int32_t i = 0; i < count; ++i)
                if (do_on_operand(list->items[i], mode, ctx, argument) != 1) return 0;
            return 1;
        // Mode 15 also ends here; its 0 is neither 2 nor 3, so qp_walk_predicate treats the list
        // as holding no company specification.
        default:
            for (int32_t i = 0; i < count; ++i)
                if (do_on_operand(list->items[i], mode, ctx, argument) == -1) return -1;
            return 0;
    }
}

int on_comb_col(QpOperand *op, int mode, QpWalkContext *ctx, int32_t argument) {
    auto *c = static_cast<QpCombColumn *>(op->value.record);
    if (c == nullptr) return refuse(__LINE__, mode, op->kind);
    switch (mode) {
        case 7:
            return qp_send_operand(ctx, op);
        // Collecting and clearing go to the element columns, while classes, dependencies and plan
        // marks are judged on the combined column as one.
        case 4:
        case 5:
        case 13:
            return on_list(c->elements, mode, ctx, argument);
        case 1:
        case 2:
        case 3:
        case 6:
            return do_on_operand(c->column, mode, ctx, argument);
        case 9:
            return 1;
        default:
            return 0;
    }
}

int on_ref_table(QpOperand *op, int mode, QpWalkContext *ctx) {
    if (mode == 7) return qp_send_operand(ctx, op);
    qp_trace(0, "********************* Found REF_TABLE ******************\n");
    auto *t = static_cast<QpcTable *>(op->value.record);
    switch (mode) {
        case 1:
            return 2;
        case 3:
            return t == ctx->table;
        case 6:
            return plan_mark_test(t, ctx);
        case 9:
            return 1;
        // A table reference is not expected in these modes; it is reported, and the walk goes on
        // with 0.
        case 10:
        case 13:
        case 15:
            qp_illegal("qp_walk.c", __LINE__);
            return 0;
        default:
            return 0;
    }
}

int on_subquery(QpOperand *op, int mode, QpWalkContext *ctx, int32_t argument) {
    auto *sub = static_cast<QpcSelPart *>(op->value.record);
    if (sub == nullptr) return refuse(__LINE__, mode, op->kind);
    switch (mode) {
        case 1:
        case 3:
            return walk_subquery_where(sub, mode, ctx, argument, 0);
        case 2:
            // Dependencies are recorded both ways: each other table of the subquery gets kind 5 on
            // the context's table, and the context's table gets the caller's kind on it when that
            // kind is not 0.
            for (QpcTable *t = sub->tables; t != nullptr; t = t->next) {
                if (ctx->table != nullptr && t != ctx->table) {
                    qc_add_dependency(5, t, ctx->table);
                    if (argument != 0) qc_add_dependency(argument, ctx->table, t);
                }
            }
            walk_subquery_where(sub, 2, ctx, argument, 0);
            return 0;
        case 4:
        case 5:
            // A subquery with an evaluation of its own is collected as a whole, and its conditions
            // are not entered.
            if (sub->evaluation != nullptr) list_add(ctx->subqueries, sub, argument);
            return 0;
        case 6:
            // A subquery with its own evaluation passes at once. Otherwise its tables must all be
            // in the current group and its conditions must pass the same test, so one table
            // outside the group gives 0.
            if (sub->evaluation != nullptr) return 1;
            for (QpcTable *t = sub->tables; t != nullptr; t = t->next)
                if (!(t->flags & QPC_TBL_IN_GROUP)) return 0;
            return walk_subquery_where(sub, 6, ctx, argument, 1) == 1;
        case 7:
            return qp_send_operand(ctx, op);
        case 8:
            // Mode 8 looks for one particular subquery by address and does not search inside
            // others.
            return sub == ctx->subquery;
        case 9:
            for (QpcTable *t = sub->tables; t != nullptr; t = t->next)
                if (t->driver != ctx->driver) return 0;
            return walk_subquery_where(sub, 9, ctx, argument, 1) == 1;
        case 10:
            // Planning is left to the context's hook; without one the subquery counts as done.
            return ctx->plan_subquery != nullptr ? ctx->plan_subquery(ctx, op) : 0;
        case 13:
            // Mode 13 takes back what planning left on the subquery and its tables, then enters
            // its conditions so that nested subqueries are reset too.
            sub->evaluation = nullptr;
            sub->flags &= ~QPC_SEL_WITH_VIEW;
            for (QpcTable *t = sub->tables; t != nullptr; t = t->next)
                t->flags &= ~(QPC_TBL_ORDERED | QPC_TBL_IN_DBVIEW | QPC_TBL_IN_GROUP);
            walk_subquery_where(sub, 13, ctx, argument, 0);
            return 0;
        case 15:
            return walk_subquery_where(sub, 15, ctx, argument, 1);
        default:
            return 0;
    }
}

// Mode 1 of a predicate from the classes of its sides.
int predicate_class(int oper, int left, int right) {
    switch (oper) {
        case QP_OP_NE:
        case QP_OP_LIKE:
        case QP_OP_NOT_LIKE:
        case QP_OP_IN:
        case QP_OP_NOT_IN:
        case QP_OP_NOT_BETWEEN:
        case QP_OP_NOT_INRANGE:
        case QP_OP_ALIKE:
        case QP_OP_NOT_ALIKE:
            // These operators cannot use an index, so a class from 1 to 6 becomes 6; 7 and 8 keep
            // their meaning for the tests below.
            if (in(left, 1, 6)) left = 6;
            if (in(right, 1, 6)) right = 6;
            break;
        case QP_OP_EXISTS:
        case QP_OP_NOT_EXISTS:
            // The left side is ignored, and a right side of class 1 to 6 counts as a restriction
            // without index use.
            right = in(right, 1, 6) ? 6 : 0;
            left = 0;
            break;
        default:
            // A reference with a left side of class 1 to 5 is set to 2: class 4 and class 1 both
            // become 2.
            if (in(oper, QP_OP_REF_SKIP, QP_OP_REF_CLRUNREF) && in(left, 1, 5)) left = 2;
            // A company specification of the table in question needs a value that does not itself
            // restrict; a right side of class 1 to 7 is reported.
            if (oper == QP_OP_COMPNR && left == 1 && in(right, 1, 7)) {
                qc_error("Illegal usage of companynr specification");
                return -1;
            }
            break;
    }
    // The order of these tests matters: 8 wins over everything, a constant side yields the other
    // side's class, and two nonconstant sides give 6. So 3 and 0 give 3, 0 and 2 give 2, 3 and 2
    // give 6.
    if (left > 7 || right > 7) return 8;
    if (left == 0) return right;
    if (right != 0) return 6;
    return left;
}

// These are the operators whose two sides mode 2 treats alike, each side taking its dependency
// kind from the other.
bool is_comparison_like(int oper) {
    return in(oper, 1, 14) || in(oper, 17, 22) || oper == QP_OP_ALIKE || oper == QP_OP_NOT_ALIKE;
}

}  // namespace

void qpwalk::enum_to_long(QpOperand *op) {
    // The operand is rewritten in place, so later walks over the same tree meet a long. A missing
    // constant record becomes 0.
    if (op == nullptr || op->kind != QP_ENUM) return;
    const auto *e = static_cast<const QpEnumConstant *>(op->value.record);
    op->kind = QP_LONG;
    op->value.lng = e != nullptr ? static_cast<long>(e->value) : 0;
}

int qp_walk_node(QpcCondNode *node, int mode, QpWalkContext *ctx, int32_t argument) {
    if (node == nullptr) return 0;
    // A leaf holds a predicate; any other node holds a nested chain, which qp_walk_chain judges by
    // its own first node.
    if (node->kind & QPC_NODE_LEAF) return qp_walk_predicate(node->predicate, mode, ctx, argument);
    return qp_walk_chain(node->chain, mode, ctx, argument);
}

int qp_walk_chain(QpcCondNode *first, int mode, QpWalkContext *ctx, int32_t argument) {
    if (!valid_mode(mode)) return refuse(__LINE__, mode, 0);
    if (mode == 7) return qpwalk::send_chain(ctx, first);
    // The first node decides between AND and OR for the whole chain; an empty chain counts as AND.
    const bool is_or = first != nullptr && (first->kind & QPC_NODE_OR);
    switch (mode) {
        case 1: {
            // An AND chain takes its smallest nonzero class, so members 0, 6 and 3 give 3, and it
            // stays 8 when no member restricts. An OR chain takes the largest but at least 6:
            // members 2 and 0 give 6, members 2 and 8 give 8.
            int result = is_or ? 0 : 8;
            bool seen = false;
            for (QpcCondNode *n = first; n != nullptr; n = n->next) {
                const int c = qp_walk_node(n, 1, ctx, argument);
                if (c < 0) return -1;
                if (!is_or) {
                    if (c != 0 && c < result) result = c;
                } else if (c != 0) {
                    // The first restricting member makes the chain at least a restriction
                    // without index use; a member that depends on a table not yet ordered keeps
                    // its 8 wherever it stands in the chain.
                    if (!seen) {
                        result = c > 6 ? c : 6;
                        seen = true;
                    } else if (c > result) {
                        result = c;
                    }
                }
            }
            // The class is kept on the first node, and nested chains keep theirs on their own
            // first node by the same route.
            if (first != nullptr) first->restriction = static_cast<int16_t>(result);
            return result;
        }
        case 3:
        case 8:
            for (QpcCondNode *n = first; n != nullptr; n = n->next)
                if (qp_walk_node(n, mode, ctx, argument) == 1) return 1;
            return 0;
        // All members must pass, whether joined by AND or OR, and an empty chain passes.
        case 6:
        case 9:
            for (QpcCondNode *n = first; n != nullptr; n = n->next)
                if (qp_walk_node(n, mode, ctx, argument) != 1) return 0;
            return 1;
        case 10:
            for (QpcCondNode *n = first; n != nullptr; n = n->next)
                if (qp_walk_node(n, mode, ctx, argument) < 0) return -1;
            return 0;
        case 15: {
            int nodes = 0, twos = 0, ones = 0;
            for (QpcCondNode *n = first; n != nullptr; n = n->next) {
                const int r = qp_walk_node(n, 15, ctx, argument);
                // An error was reported where it arose, so it is handed up without a second
                // message.
                if (r == 3) return 3;
                ++nodes;
                if (r == 2)
                    ++twos;
                else
                    ++ones;
            }
            const char *table =
                ctx->table != nullptr && ctx->table->name != nullptr ? ctx->table->name : "??";
            // Under AND one member may give the company specification. Members 2 and 1 give 2,
            // while 2 and 2 are an error.
            if (!is_or) {
                if (twos > 1) {
                    qc_error("Multiple AND's for %s.%s not allowed", table, "_compnr");
                    return 3;
                }
                return twos == 1 ? 2 : 1;
            }
            // Under OR the members must agree: 2 and 2 give 2, 1 and 1 give 1, but 2 and 1 would
            // leave one branch without the specification and is reported.
            if (twos != 0 && ones != 0) {
                qc_error("Incorrect usage of OR for %s.%s", table, "_compnr");
                return 3;
            }
            return nodes > 0 && twos == nodes ? 2 : 1;
        }
        // Modes 2, 4, 5 and 13 work by their side effects, so results are ignored and the walk
        // reaches the whole chain.
        default:
            for (QpcCondNode *n = first; n != nullptr; n = n->next)
                qp_walk_node(n, mode, ctx, argument);
            return 0;
    }
}

int qp_walk_predicate(QpcPredicate *p, int mode, QpWalkContext *ctx, int32_t argument) {
    if (!valid_mode(mode)) return refuse(__LINE__, mode, p != nullptr ? p->oper : 0);
    if (p == nullptr) return refuse(__LINE__, mode, 0);
    switch (mode) {
        case 1: {
            const int left = do_on_operand(p->left, 1, ctx, argument);
            if (left < 0) return -1;
            const int right = do_on_operand(p->right, 1, ctx, argument);
            if (right < 0) return -1;
            return predicate_class(p->oper, left, right);
        }
        case 2: {
            if (is_comparison_like(p->oper)) {
                // Both sides are tested in mode 3 before either is recorded. For T.a = U.b with T
                // as the context's table the left side depends on T, so the right walk records T
                // on U with kind 2; the left walk gets the inherited argument, and T.a adds
                // nothing.
                const bool left_depends = do_on_operand(p->left, 3, ctx, 0) == 1;
                const bool right_depends = do_on_operand(p->right, 3, ctx, 0) == 1;
                do_on_operand(p->right, 2, ctx, left_depends ? 2 : argument);
                do_on_operand(p->left, 2, ctx, right_depends ? 2 : argument);
            } else if (p->oper == QP_OP_EXISTS || p->oper == QP_OP_NOT_EXISTS) {
                do_on_operand(p->right, 2, ctx, argument);
            } else if (in(p->oper, QP_OP_REF_SKIP, QP_OP_REF_CLRUNREF)) {
                // A reference from the value of an enclosing query's row into a subquery's table
                // binds the subquery to that row as a comparison with it does.
                const bool enclosing =
                    ctx->table != nullptr && ctx->table->sel_part != ctx->sel_part;
                // The referring side must hold the context's table for anything to be recorded,
                // and only the referenced side is then walked.
                if (do_on_operand(p->left, 3, ctx, 0) == 1)
                    do_on_operand(p->right, 2, ctx, enclosing ? 2 : 4);
            } else if (p->oper == QP_OP_COMPNR) {
                // The dependency runs from the specified table to its value with kind 6. A value
                // that depends on the same table could not be known beforehand and is reported.
                const bool left_depends = do_on_operand(p->left, 3, ctx, 0) == 1;
                if (left_depends && do_on_operand(p->right, 3, ctx, 0) == 1) {
                    qc_error("Illegal usage of companynr specification");
                } else if (left_depends) {
                    do_on_operand(p->right, 2, ctx, 6);
                }
            }
            return 0;
        }
        case 3:
        case 8:
            return do_on_operand(p->left, mode, ctx, argument) == 1 ||
                   do_on_operand(p->right, mode, ctx, argument) == 1;
        case 4:
            // on_compnr_table collects nothing in mode 4, so the table's "_compnr" column is added
            // here, directly and without the view flag test of collect.
            if (p->oper == QP_OP_COMPNR && p->left != nullptr && p->left->kind == QPC_COMPNR_TBL) {
                QpcColUse *u = compnr_column(static_cast<QpcTable *>(p->left->value.record));
                if (u != nullptr)
                    list_add(ctx->columns, u, argument);
                else
                    qp_illegal("qp_walk.c", __LINE__);
            }
            do_on_operand(p->left, 4, ctx, argument);
            do_on_operand(p->right, 4, ctx, argument);
            return 0;
        case 6:
        case 9:
            return do_on_operand(p->left, mode, ctx, argument) == 1 &&
                   do_on_operand(p->right, mode, ctx, argument) == 1;
        case 7:
            return qpwalk::send_predicate(ctx, p);
        case 10: {
            if (p->oper == QP_OP_COMPNR) {
                // The company numbers are the value of the specification entry.
                const QpOperand *value = p->right;
                if (value != nullptr && value->kind == QP_COMPNR_OPER && value->value.record)
                    value = static_cast<const QpCompnrOper *>(value->value.record)->value;
                // The operator is set before the operands are walked, because the subquery hook
                // receives the context. A company specification has no comparison of its own: a
                // subquery as its value reads as IN, any other value as EQ.
                ctx->oper = value != nullptr &&
                                    (value->kind == QPC_SUBQUERY || value->kind == QPC_SUBQ_VIEW)
                                ? QP_OP_IN
                                : QP_OP_EQ;
            } else {
                ctx->oper = p->oper;
            }
            // Both sides are walked even when the left one fails, and either failure fails the
            // predicate.
            const int left = do_on_operand(p->left, 10, ctx, argument);
            const int right = do_on_operand(p->right, 10, ctx, argument);
            return left < 0 || right < 0 ? -1 : 0;
        }
        case 15: {
            const int left = do_on_operand(p->left, 15, ctx, argument);
            const int right = do_on_operand(p->right, 15, ctx, argument);
            // An error outranks a specification, and a specification on either side outranks none.
            if (left == 3 || right == 3) return 3;
            if (left == 2 || right == 2) return 2;
            return 1;
        }
        default:
            do_on_operand(p->left, mode, ctx, argument);
            do_on_operand(p->right, mode, ctx, argument);
            return 0;
    }
}

int qp_walk_subexpr(QpSubexprNode *node, int mode, QpWalkContext *ctx, int32_t argument) {
    if (!valid_mode(mode)) return refuse(__LINE__, mode, node != nullptr ? node->oper : 0);
    if (node == nullptr) return refuse(__LINE__, mode, QP_SUBEXPR);
    if (mode == 7) return qpwalk::send_subexpr(ctx, node);
    // Parentheses have just their first operand and pass its result through unchanged, so a
    // bracketed column keeps its class.
    if (node->oper == QP_OP_PAREN) return do_on_operand(node->operands[0], mode, ctx, argument);
    // A subscript has four operands and other operators two. An absent one is walked as null,
    // which do_on_operand passes with 1 in modes 6 and 9 so that it does not spoil the test.
    const int count = node->oper == QP_OP_SUBSCRIPT ? 4 : 2;
    int results[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        results[i] = do_on_operand(node->operands[i], mode, ctx, argument);
        // Only modes 1 and 10 use a negative result as failure; the others go on to the remaining
        // operands.
        if (results[i] < 0 && (mode == 1 || mode == 10)) return -1;
    }
    switch (mode) {
        case 1: {
            // A value computed from columns cannot be searched by an index.
            int result = 0;
            for (int i = 0; i < count; ++i) {
                // An operand of class 8 makes the whole value 8, and other nonzero classes become
                // 6: a column of class 1 plus a constant gives 6, two constants give 0.
                if (results[i] > 7) return 8;
                if (results[i] != 0) result = 6;
            }
            return result;
        }
        case 3:
        case 8:
            for (int i = 0; i < count; ++i)
                if (results[i] == 1) return 1;
            return 0;
        case 6:
        case 9:
            for (int i = 0; i < count; ++i)
                if (results[i] != 1) return 0;
            return 1;
        case 15:
            for (int i = 0; i < count; ++i)
                if (results[i] == 3) return 3;
            for (int i = 0; i < count; ++i)
                if (results[i] == 2) return 2;
            return 1;
        default:
            return 0;
    }
}

int do_on_operand(QpOperand *op, int mode, QpWalkContext *ctx, int32_t argument) {
    if (!valid_mode(mode)) return refuse(__LINE__, mode, op != nullptr ? op->kind : 0);
    // A missing operand needs no table, so it passes the tests of modes 6 and 9; mode 7 still
    // hands the null on to the sender.
    if (op == nullptr) {
        if (mode == 6 || mode == 9) return 1;
        if (mode == 7) return qp_send_operand(ctx, nullptr);
        return 0;
    }
    // This comes before the switch, so an enum constant is handled below as a long.
    qpwalk::enum_to_long(op);
    switch (op->kind) {
        case QP_STRING:
        case QP_LONG:
        case QP_DOUBLE:
        case QP_SET:
        case QP_BIND_VAR:
        case QPS_FIX_SET:
            // Constants and bind variables depend on no table and no driver, hence 1 in modes 6
            // and 9 and 0 in the others.
            if (mode == 6 || mode == 9) return 1;
            if (mode == 7) return qp_send_operand(ctx, op);
            return 0;
        case QP_COMPNR_OPER: {
            const auto *rec = static_cast<const QpCompnrOper *>(op->value.record);
            if (mode == 7) return qp_send_operand(ctx, op);
            // The specification entry is transparent: its value is walked in its place, and a
            // missing record acts as a missing operand.
            return do_on_operand(rec != nullptr ? rec->value : nullptr, mode, ctx, argument);
        }
        case QPC_HOSTVAR:
            // Host variables are collected in mode 4 whatever view or group is being planned,
            // since they belong to no table.
            if (mode == 4) list_add(ctx->hostvars, op->value.record, argument);
            if (mode == 6 || mode == 9) return 1;
            if (mode == 7) return qp_send_operand(ctx, op);
            return 0;
        case QP_SUBEXPR:
            return qp_walk_subexpr(static_cast<QpSubexprNode *>(op->value.record), mode, ctx,
                                   argument);
        case QPC_COL:
            return on_column(op, mode, ctx, argument);
        case QPC_HAVING:
            return on_having(op, mode, ctx, argument);
        case QPC_COMPNR_TBL:
            return on_compnr_table(op, mode, ctx);
        case QPC_COMBINED:
            if (mode == 7) return qp_send_operand(ctx, op);
            return on_list(static_cast<QpOperandList *>(op->value.record), mode, ctx, argument);
        case QPC_COMB_COL:
            return on_comb_col(op, mode, ctx, argument);
        case QPC_REF_TABLE:
            return on_ref_table(op, mode, ctx);
        case QPC_SUBQUERY:
        case QPC_SUBQ_VIEW:
            return on_subquery(op, mode, ctx, argument);
        case QPC_DB_VIEW:
            // Clearing may run over a tree that already holds database view operands, so mode 13
            // passes them by; other modes refuse them.
            if (mode == 13) return 0;
            return refuse(__LINE__, mode, op->kind);
        default:
            qp_trace(0, "Unexpected type %d in do_on_operand in %s, fmode %d \n", op->kind,
                     "Client", mode);
            qp_illegal("qp_walk.c", __LINE__);
            return refuse(__LINE__, mode, op->kind);
    }
}

int qp_restriction_class(QpcSelPart *sel, QpcTable *table) {
    QpWalkContext ctx{};
    ctx.sel_part = sel;
    ctx.table = table;
    // Besides returning the class, the walk stores it on the first node of the chain.
    return qp_walk_chain(qp_select_conditions(sel), 1, &ctx, 0);
}

void qp_table_dependencies(QpcSelPart *sel, QpcTable *table) {
    if (qp_trace_flags & 0x200)
        qp_trace(0, "Dependencies for table '%s'.\n",
                 table != nullptr && table->name != nullptr ? table->name : "??");
    QpWalkContext ctx{};
    ctx.sel_part = sel;
    ctx.table = table;
    // The walk starts with kind 0, so a column is not recorded until a predicate above it supplies
    // a kind.
    qp_walk_chain(qp_select_conditions(sel), 2, &ctx, 0);
}

int qp_operand_depends(QpOperand *op, QpWalkContext *ctx) {
    // Only a direct operand is tested. Expressions and subqueries answer 0 here, although mode 3
    // itself would look inside them.
    if (op == nullptr || op->kind == QP_SUBEXPR || op->kind == QPC_SUBQUERY ||
        op->kind == QPC_SUBQ_VIEW)
        return 0;
    return do_on_operand(op, 3, ctx, 0) == 1;
}

int qp_collect_conditions(QpcSelPart *sel, QpWalkContext *ctx, QpcCondNode **out, int capacity) {
    int count = 0;
    ctx->sel_part = sel;
    for (QpcCondNode *n = qp_select_conditions(sel); n != nullptr; n = n->next) {
        // A marked node was taken by an earlier call and is skipped. Nodes beyond the capacity
        // stay unmarked, so a later call can still take them.
        if ((n->kind & QPC_NODE_MARKED) || count >= capacity) continue;
        if (qp_walk_node(n, 6, ctx, 0) != 1) continue;
        n->kind |= QPC_NODE_MARKED;
        out[count++] = n;
    }
    return count;
}

void qp_collect_mode4(QpcCondNode **nodes, int count, QpWalkContext *ctx, int32_t argument,
                      int32_t *column_count, int32_t *hostvar_count) {
    for (int i = 0; i < count; ++i) qp_walk_node(nodes[i], 4, ctx, argument);
    // The counts are the totals of the context's lists, including what earlier calls with the same
    // context collected.
    if (column_count != nullptr) *column_count = ctx->columns.count;
    if (hostvar_count != nullptr) *hostvar_count = ctx->hostvars.count;
}

void qp_visit_unmarked(QpcSelPart *sel, QpWalkContext *ctx) {
    ctx->sel_part = sel;
    // Nodes that qp_collect_conditions has taken are left out, so mode 5 gathers what the
    // remaining conditions need from the current group.
    for (QpcCondNode *n = qp_select_conditions(sel); n != nullptr; n = n->next)
        if (!(n->kind & QPC_NODE_MARKED)) qp_walk_node(n, 5, ctx, 0);
}

QpcCondNode *qp_find_condition(QpWalkContext *ctx, QpcCondNode *chain) {
    // The caller sets ctx->subquery beforehand. The result is the member of this chain that
    // contains it, at whatever depth of nesting; not finding one is reported as an internal fault.
    for (QpcCondNode *n = chain; n != nullptr; n = n->next)
        if (qp_walk_node(n, 8, ctx, 0) == 1) return n;
    qp_illegal("qp_walk.c", __LINE__);
    return nullptr;
}

int qp_walk_mode9(QpcCondNode *node, QpWalkContext *ctx, int32_t position) {
    return qp_walk_node(node, 9, ctx, position);
}

int qp_walk_mode10(QpcCondNode *node, QpWalkContext *ctx) {
    return qp_walk_node(node, 10, ctx, 0);
}

int qp_check_compnr_conditions(QpcSelPart *sel) {
    if (sel == nullptr) return 0;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        // Tables without a company specification need no check. Each of the others gets a fresh
        // context, and the first error ends the check with -1.
        if (t->compnr_spec == nullptr) continue;
        QpWalkContext ctx{};
        ctx.sel_part = sel;
        ctx.table = t;
        if (qp_walk_chain(sel->where, 15, &ctx, 0) == 3) return -1;
    }
    return 0;
}

namespace {
void clear_marks(QpcCondNode *chain) {
    for (QpcCondNode *n = chain; n != nullptr; n = n->next) {
        n->kind &= static_cast<uint8_t>(~QPC_NODE_MARKED);
        // Marks are cleared in nested chains as well, but the recursion does not enter subqueries
        // held by a predicate.
        if (!(n->kind & QPC_NODE_LEAF)) clear_marks(n->chain);
    }
}
}  // namespace

void qp_clear_condition_marks(QpcSelPart *sel) {
    if (sel == nullptr) return;
    QpWalkContext ctx{};
    ctx.sel_part = sel;
    // The mode 13 walk resets the subqueries met in the conditions, while the marks on this select
    // part's own nodes need the two calls below.
    qp_walk_chain(qp_select_conditions(sel), 13, &ctx, 0);
    clear_marks(sel->where);
    clear_marks(sel->retry_condition);
}
