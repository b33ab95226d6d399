// The step walk of an evaluation record and the per-fetch loop: a depth-first walk with
// backtracking over an explicit stack of steps. A "DBView" step delivers the rows of its database
// view one at a time; "EndQ" marks a complete result row, whose values stay in the database view's
// row (a streamed main view keeps no store).
#include "classic/run/qp_view.h"

#include <cstring>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/run/qp_eval.h"
#include "classic/run/qp_plan_hooks.h"
#include "classic/run/qp_view_columns.h"
#include "classic/run/qp_view_outer.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_view_group.h"
#include "classic/run/qp_view_store.h"
#include "classic/run/qp_walk.h"
#include "platform/al_chkpnt.h"
#include "platform/al_mem.h"

namespace {

constexpr int kGrowth = 32;
constexpr int kAlternative = 0x4;  // a node kind bit that seeks alternatives like an OR member

int illegal(int line) {
    qp_illegal("qp_view.c", line);
    return -1;
}

int oper_of(const QpcCondNode *node) {
    return node != nullptr && node->predicate != nullptr ? node->predicate->oper : 0;
}

QpcDbView *view_of(const QpcCondNode *node) {
    const QpOperand *left = node->predicate != nullptr ? node->predicate->left : nullptr;
    return left != nullptr && left->kind == QPC_DB_VIEW
               ? static_cast<QpcDbView *>(left->value.record)
               : nullptr;
}

// The step after a leaf that held: its link (set by the planner), else the next of its chain.
QpcCondNode *link_of(const QpcCondNode *node) {
    if (node->predicate != nullptr && node->predicate->parent != nullptr)
        return node->predicate->parent;
    return node->next;
}

// Depth of a step chain: a leaf counts 1 plus the rest of its chain, a group 1 plus the larger of
// the rest and its sub-chain.
int step_depth(const QpcCondNode *node) {
    int depth = 0;
    for (int level = 0; node != nullptr; node = node->next, ++level) {
        int here = level + 1;
        if (!(node->kind & QPC_NODE_LEAF) && node->chain != nullptr)
            here = level + 1 + step_depth(node->chain);
        if (here > depth) depth = here;
    }
    return depth;
}

int push(QpcEvalRecord *e, QpcCondNode *node) {
    if (e->top >= e->capacity) {
        const int capacity = e->capacity + (e->capacity == 0 ? step_depth(e->steps) : kGrowth);
        if (capacity > INT16_MAX) {
            qc_error("Stack overflow [QueryId = %ld]",
                     static_cast<long>(Qpc_top != nullptr ? Qpc_top->compile_group : 0));
            return -1;
        }
        // With the plan's records, in the run-time group; the array it replaces is given back,
        // so that a stack grown step by step holds one array, not every one it outgrew.
        const auto bytes =
            static_cast<int32_t>(sizeof(QpcCondNode *) * static_cast<size_t>(capacity));
        auto **grown = static_cast<QpcCondNode **>(
            Qpc_top != nullptr
                ? al_alloc(bytes, AL_BY_ID | AL_ZERO | AL_FREEABLE, Qpc_top->runtime_group, nullptr)
                : al_alloc(bytes, AL_DEFAULT | AL_ZERO | AL_FREEABLE, 0, nullptr));
        if (grown == nullptr) return -1;
        if (e->top > 0) std::memcpy(grown, e->stack, sizeof(QpcCondNode *) * e->top);
        al_free(e->stack);
        e->stack = grown;
        e->capacity = static_cast<int16_t>(capacity);
    }
    e->stack[e->top++] = node;
    return 0;
}

// Pops until a "DBView" step is on top; 1 (state 4) when nothing is left.
int unwind(QpcEvalRecord *e) {
    while (e->top > 0 && oper_of(e->stack[e->top - 1]) != QP_OP_DBVIEW) --e->top;
    if (e->top == 0) {
        e->state = QPC_EVAL_AT_END;
        return 1;
    }
    return 0;
}

// 0 continue, 1 a row is complete, -1 error.
int descend(QpcEvalRecord *e, QpcCondNode *node) {
    while (node != nullptr && !(node->kind & QPC_NODE_LEAF)) {
        if (push(e, node) != 0) return -1;
        node = node->chain;
    }
    if (node == nullptr) {
        illegal(__LINE__);
        unwind(e);
        return -1;
    }
    if (oper_of(node) == QP_OP_END_QUERY) {
        unwind(e);
        return 1;
    }
    // A view reached by descent runs again for the new row of the steps before it.
    if (oper_of(node) == QP_OP_DBVIEW) qc_view_step_restart(view_of(node));
    return push(e, node);
}

// Whether `node` is `within` or lies in its sub-chains (a group's chain and their nexts).
bool contains(const QpcCondNode *within, const QpcCondNode *node) {
    if (within == node) return true;
    if (within->kind & QPC_NODE_LEAF) return false;
    for (const QpcCondNode *c = within->chain; c != nullptr; c = c->next)
        if (contains(c, node)) return true;
    return false;
}

// After a step that did not hold: pops steps that can deliver nothing more, until a "DBView" step
// that can or an untried alternative. An OR member (kind bit 0x2, 0x4 treated alike) with a next
// node that did not hold (the failed step is itself or lies in its sub-chain) is popped and the
// walk descends into its next alternative; a member that held is popped like any other step, so
// that a row its first alternative let through is not delivered again through the second.
// 0 continue the walk, 1 the alternative completed a row, -1 error.
int backtrack(QpcEvalRecord *e) {
    const QpcCondNode *failed = e->top > 0 ? e->stack[e->top - 1] : nullptr;
    while (e->top > 0) {
        QpcCondNode *p = e->stack[e->top - 1];
        if (oper_of(p) == QP_OP_DBVIEW) {
            QpcDbView *v = view_of(p);
            if (v == nullptr) return illegal(__LINE__);
            if (v->fetch_state == QPC_FETCH_MORE || v->fetch_state == QPC_FETCH_LAST) return 0;
            if (qp_plan_passes_remain(v)) return 0;  // the next company pass
        }
        --e->top;
        if ((p->kind & (QPC_NODE_OR | kAlternative)) && p->next != nullptr && contains(p, failed))
            return descend(e, p->next);
    }
    return 0;
}

// One step: 0 holds, 1 does not hold, -1 error.
int eval_step(QpcCondNode *node) {
    if (oper_of(node) == QP_OP_DBVIEW) {
        QpcDbView *v = view_of(node);
        if (v == nullptr) return illegal(__LINE__);
        return qc_view_step_fetch(v);
    }
    return eval_expression(node);
}

// 0 a row is complete, 1 no more rows, -1 error.
int run(QpcEvalRecord *e) {
    if (e->steps == nullptr) return illegal(__LINE__);
    while (e->top > 0) {
        QpcCondNode *p = e->stack[e->top - 1];
        const int r = eval_step(p);
        if (r < 0) return -1;
        if (r == 0) {
            const int d = descend(e, link_of(p));
            if (d < 0) return -1;
            if (d == 1) return 0;
            continue;
        }
        const int b = backtrack(e);
        if (b < 0) return -1;
        if (b == 1) return 0;
    }
    e->state = QPC_EVAL_AT_END;
    return 1;
}

// The row source of a main view collected in its store: the walk's next complete row built into
// the record's row. `argument` points at the flag that says whether the walk has started.
// 0 a row, 1 no more rows, -1 error.
int walk_row(QpcEvalRecord *e, void *argument) {
    auto *started = static_cast<bool *>(argument);
    int r;
    if (!*started) {
        *started = true;
        e->top = 0;
        const int d = descend(e, e->steps);
        if (d < 0) return -1;
        r = d == 1 ? 0 : run(e);
    } else {
        r = run(e);
    }
    if (r != 0) return r;
    qc_views_build_row(e);
    return 0;
}

// The next row of a main view that collects its rows in its store first; the values of a row
// that is not grouped go back to the database views' rows, from which SqlFetch delivers them.
int stored_next(QpcEvalRecord *e) {
    bool started = false;
    const int r = qp_view_next_stored(e, walk_row, &started);
    if (r == 0) qc_views_unpack_row(e);
    return r;
}

// The next row of a streamed main view.
int view_next(QpcEvalRecord *e) {
    if ((e->flags & QPC_EVAL_MODE) != QPC_EVAL_STREAMED) return stored_next(e);
    if (e->state == QPC_EVAL_AT_END) return 1;
    if (e->state == QPC_EVAL_NEW) e->state = QPC_EVAL_OPENED;
    if (e->state == QPC_EVAL_OPENED) {
        e->top = 0;
        if (descend(e, e->steps) < 0) return -1;
        e->state = QPC_EVAL_RUNNING;
    }
    if (e->row_limit > 0) {
        if (e->row_count >= e->row_limit) {
            e->state = QPC_EVAL_AT_END;
            return 1;
        }
        ++e->row_count;
    }
    return run(e);
}

int64_t ticks() {
    al_process_times times{};
    const int64_t t = process_times(&times);
    return t < 0 ? 0 : t;
}

}  // namespace

extern "C" {

QpPlanHooks qp_plan_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

int qp_plan_allowed_compnrs(QpcDbView *view) {
    if (qp_plan_hooks.allowed_compnrs == nullptr) return illegal(__LINE__);
    return qp_plan_hooks.allowed_compnrs(view);
}

int qp_plan_passes_remain(const QpcDbView *view) {
    return qp_plan_hooks.passes_remain != nullptr ? qp_plan_hooks.passes_remain(view) : 0;
}

void qp_plan_restart_passes(QpcDbView *view) {
    if (qp_plan_hooks.restart_passes != nullptr) qp_plan_hooks.restart_passes(view);
}

void qp_plan_passes_failed(QpcDbView *view) {
    if (qp_plan_hooks.passes_failed != nullptr) qp_plan_hooks.passes_failed(view);
}

int qp_plan_write_subquery(QpWalkContext *ctx, QpOperand *operand) {
    if (qp_plan_hooks.write_subquery != nullptr) return qp_plan_hooks.write_subquery(ctx, operand);
    ctx->failed = 1;
    return illegal(__LINE__);
}

int qp_view_push(QpcEvalRecord *record, QpcCondNode *node) {
    return push(record, node);
}

int qp_step_depth(const QpcCondNode *node) {
    return step_depth(node);
}

void qp_view_restart(QpcEvalRecord *record) {
    if (record == nullptr) return;
    record->state = QPC_EVAL_NEW;
    record->top = 0;
    record->row_count = 0;
}

int qp_view_materialise(QpcEvalRecord *record, QpViewResult *result) {
    if (record == nullptr || record->steps == nullptr) return illegal(__LINE__);
    bool started = false;
    return qp_view_materialise_rows(record, result, walk_row, &started);
}

int qp_view_next(QpcEvalRecord *e, QpViewResult *result) {
    if (e == nullptr) return illegal(__LINE__);
    const int mode = e->flags & QPC_EVAL_MODE;
    if (mode == 4 || mode == QPC_EVAL_STREAMED) return view_next(e);
    if (mode < 1 || mode > 3 || result == nullptr || result->value == nullptr)
        return illegal(__LINE__);
    if (e->state == QPC_EVAL_AT_END) return 1;
    if (e->state == QPC_EVAL_RUNNING && mode != 2) {
        // The value or flag was delivered; the next evaluation comes after a reset.
        e->top = 0;
        e->state = QPC_EVAL_OPENED;
        return 1;
    }
    if (e->state != QPC_EVAL_RUNNING) {
        const int r = qp_view_materialise(e, result);
        if (r < 0) return -1;
        if (mode != 2) return 0;  // a value (the null value for no row) or the flag
    }
    if (e->row_limit > 0) {
        if (e->row_count >= e->row_limit) {
            e->state = QPC_EVAL_AT_END;
            return 1;
        }
        ++e->row_count;
    }
    QpRds *set = result->set;
    if (set == nullptr) return illegal(__LINE__);
    std::vector<unsigned char> member(static_cast<size_t>(set->row_size > 0 ? set->row_size : 1));
    const int r = rds_fetch_next(set, member.data());
    if (r != 0) {
        e->state = QPC_EVAL_AT_END;
        return r < 0 ? -1 : 1;
    }
    return 0;
}

void qp_view_reset(QpcEvalRecord *e) {
    if (e == nullptr) return;
    e->state = QPC_EVAL_OPENED;
    e->top = 0;
    if (e->flags & QPC_EVAL_VIEW_INPUTS) return;
    // A view with input groups is restarted when the walk reaches it (dbv_restart), which also
    // has it run again with the new input rows.
    for (QpcCondNode *n = e->steps; n != nullptr; n = n->next)
        if (oper_of(n) == QP_OP_DBVIEW)
            if (QpcDbView *v = view_of(n); v != nullptr && v->groups == nullptr)
                v->fetch_state = QPC_FETCH_NEEDED;
}

int qp_fetch_main_row(QpcQuery *query) {
    QpcEvalRecord *e = qc_main_record(query);
    if (e == nullptr) return illegal(__LINE__);
    QpcFetchTimes *times = (qp_trace_flags & QC_TRACE_TIMES) ? query->fetch_times : nullptr;
    const int64_t start = times != nullptr ? ticks() : 0;
    const int r = view_next(e);
    if (times != nullptr) {
        const int32_t spent = static_cast<int32_t>(ticks() - start);
        times->total += spent;
        if (r == 0) {
            if (times->rows == 0) times->first_row = spent;
            if (spent > times->longest) times->longest = spent;
            ++times->rows;
        }
    }
    return r;
}

}  // extern "C"
